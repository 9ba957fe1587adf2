#pragma once

// One probe run: the mode the options choose, run over the core's readers and
// index, with everything it prints gathered for standard output.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace tamsel::tamsel_probe {

struct RunOutcome {
  int exit_status = 0;  // 0 success, 1 runtime error
  std::string output;   // for standard output
  std::string error;    // for standard error (one text, no line feed); empty on success
  // Sources that failed or left files out while the run still succeeded; each
  // goes to standard error as one line, whatever the exit status.
  std::vector<std::string> notices;
  // Written to standard output after `output`, piece by piece as it is made
  // (search results can come to many megabytes of JSON); answers false at the
  // first piece `write` refuses.
  std::function<bool(const std::function<bool(std::string_view)>& write)> streamed_output;
};

RunOutcome run_probe(const Options& options);

}  // namespace tamsel::tamsel_probe
