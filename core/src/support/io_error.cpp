#include "support/io_error.h"

#include <cstring>

namespace tamsel {

std::string IoError::message() const {
  if (kind == Kind::InvalidUtf8) return "stream did not contain valid UTF-8";
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tamsel
