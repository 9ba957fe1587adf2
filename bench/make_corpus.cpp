// make_corpus: writes a deterministic history corpus of all seven agents
// under a folder that then serves as HOME for the probe.
//
//   make_corpus --home DIR (--size small|medium|large | --scale X) [--seed N]
//   make_corpus --version

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corpus/corpus.h"

namespace {

// Prints both command forms to stderr and returns 2, the status main passes on for any malformed
// command line; a failed generation exits with 1 instead.
int usage() {
  std::fprintf(stderr,
               "usage: make_corpus --home DIR (--size small|medium|large | --scale X) [--seed N]\n"
               "       make_corpus --version\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tamsel::bench;
  CorpusOptions options;
  bool have_home = false;
  bool have_scale = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A flag that takes a value but comes last fails this test, falls through to the final else
    // and so ends in usage.
    const bool has_value = i + 1 < argc;
    if (arg == "--version") {
      std::printf("%d\n", kGeneratorVersion);
      return 0;
    } else if (arg == "--home" && has_value) {
      options.home = argv[++i];
      have_home = true;
    } else if (arg == "--size" && has_value) {
      // An unrecognised size name gives an empty result, which sends the run to usage.
      const auto scale = scale_for_size(argv[++i]);
      if (!scale) return usage();
      options.scale = *scale;
      have_scale = true;
    } else if (arg == "--scale" && has_value) {
      char* end = nullptr;
      options.scale = std::strtod(argv[++i], &end);
      // The parse must use up the whole argument, so "1.5x" or an empty value is rejected; the
      // negated comparison also rejects NaN, which leaves (0, 100] as the range, so "0" fails and
      // "100" passes.
      if (*end != '\0' || !(options.scale > 0.0) || options.scale > 100.0) return usage();
      have_scale = true;
    } else if (arg == "--seed" && has_value) {
      char* end = nullptr;
      // Without --seed, options.seed keeps whatever CorpusOptions starts it at.
      options.seed = std::strtoull(argv[++i], &end, 10);
      if (*end != '\0') return usage();
    } else {
      return usage();
    }
  }
  // --size and --scale both set the scale, so if both are given the later one wins.
  if (!have_home || !have_scale) return usage();

  // Only generate_corpus is timed, not argument parsing or the table printed after it.
  const auto started = std::chrono::steady_clock::now();
  auto summary = generate_corpus(options);
  if (!summary) {
    std::fprintf(stderr, "make_corpus: %s\n", summary.error().c_str());
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const AgentTally total = summary->total();
  std::printf("%-12s %9s %10s %10s %9s\n", "agent", "sessions", "messages", "files", "MB");
  for (tamsel::AgentKind agent : tamsel::kAllAgents) {
    const AgentTally& a = summary->of(agent);
    // Bytes are shown in decimal megabytes: 2,500,000 bytes prints as 2.5.
    std::printf("%-12s %9llu %10llu %10llu %9.1f\n", std::string(tamsel::slug(agent)).c_str(),
                static_cast<unsigned long long>(a.sessions), static_cast<unsigned long long>(a.turns),
                static_cast<unsigned long long>(a.files), static_cast<double>(a.bytes) / 1e6);
  }
  std::printf("%-12s %9llu %10llu %10llu %9.1f\n", "total",
              static_cast<unsigned long long>(total.sessions),
              static_cast<unsigned long long>(total.turns),
              static_cast<unsigned long long>(total.files), static_cast<double>(total.bytes) / 1e6);
  std::printf("written in %.1f s (%.0f MB/s)\n", seconds,
              static_cast<double>(total.bytes) / 1e6 / (seconds > 0 ? seconds : 1));
  return 0;
}
