#pragma once

// The real probe, run as a user runs it, for the tests that hold what it
// answers against what the app's core answers.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "support/reachable.h"
#include "tamsel_test_paths.h"

namespace tamsel::testing {

#ifdef TAMSEL_PROBE_BINARY
inline constexpr bool kProbeBuilt = true;
#else
inline constexpr bool kProbeBuilt = false;
#endif

// Places the probe where any user can start it: called before a test gives
// up root, as that user cannot read the build's own file.
inline void place_probe_for_any_user() {
#ifdef TAMSEL_PROBE_BINARY
  (void)reachable_program(TAMSEL_PROBE_BINARY);
  (void)reachable_sanitizer_environment();
#endif
}

// Standard output of the probe run with `args` over the index at `index`
// (paths here hold no blanks or quotes); none in a build without the probe.
// Run from a copy any user can start: a test may ask it as another user
// (placed before that test gives up root, see `reachable_program`).
inline std::optional<std::string> probe_output(const std::string& args,
                                               const std::filesystem::path& index) {
#ifdef TAMSEL_PROBE_BINARY
  // A sanitizer build's probe reads the files its options name as the
  // user it runs as.
  std::string command;
  for (const auto& [name, value] : reachable_sanitizer_environment()) {
    command += name + "='";
    for (char c : value) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "' ";
  }
  command += reachable_program(TAMSEL_PROBE_BINARY).string() + " --index-path " + index.string() +
             " " + args + " 2>/dev/null";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
#else
  (void)args;
  (void)index;
  return std::nullopt;
#endif
}

}  // namespace tamsel::testing
