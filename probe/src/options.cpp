#include "options.h"

#include "support/text.h"

namespace tamsel::tamsel_probe {

std::string argument_text(const char* argument) { return text::lossy_utf8(argument); }

std::filesystem::path argument_path(const char* argument) {
  return std::filesystem::path(std::string(argument));
}

}  // namespace tamsel::tamsel_probe
