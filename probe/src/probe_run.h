#pragma once

// One probe run: the mode the options choose, run over the core's readers and
// index, with everything it prints gathered for standard output.

#include <string>

#include "options.h"

namespace tamsel::tamsel_probe {

struct RunOutcome {
  int exit_status = 0;  // 0 success, 1 runtime error
  std::string output;   // for standard output
  std::string error;    // for standard error (one text, no line feed); empty on success
};

RunOutcome run_probe(const Options& options);

}  // namespace tamsel::tamsel_probe
