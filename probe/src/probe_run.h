#pragma once

// One probe run: the mode the options choose, run over the core's readers and
// index, with everything it prints gathered for standard output.

#include <string>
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
};

RunOutcome run_probe(const Options& options);

}  // namespace tamsel::tamsel_probe
