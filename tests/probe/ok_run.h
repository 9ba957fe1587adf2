#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_line.h"
#include "probe_run.h"

namespace tamsel::tamsel_probe::fixtures {

// Runs the probe in this process over `index` and returns what it printed;
// a refused command line or a failed run fails the calling test, naming
// the arguments.
inline std::string ok_run(const std::vector<std::string>& args,
                          const std::filesystem::path& index) {
  auto options = parse_command_line(args, index);
  EXPECT_TRUE(options.ok()) << ::testing::PrintToString(args);
  if (!options.ok()) return "";
  auto run = run_probe(*options);
  EXPECT_EQ(run.exit_status, 0) << ::testing::PrintToString(args) << ": " << run.error;
  return run.output;
}

}  // namespace tamsel::tamsel_probe::fixtures
