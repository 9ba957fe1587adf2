#pragma once

// Generates a history tree under a home folder for all seven agents, in the
// files and databases their readers take in, from a seed and a scale.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "corpus/plan.h"
#include "corpus/secrets.h"
#include "models/models.h"
#include "support/result.h"

namespace tamsel::bench {

// Bump whenever the output for a given seed and scale changes, so cached
// corpora are regenerated.
inline constexpr int kGeneratorVersion = 4;

// The name of the description file written last into the home folder.
inline constexpr const char* kManifestName = "bench-corpus.txt";

struct AgentTally {
  // Sessions the agent's reader lists.
  std::uint64_t sessions = 0;
  // The readers' message counts of those sessions, summed.
  std::uint64_t messages = 0;
  // Conversation turns written (requests, answers, tool calls and results).
  std::uint64_t turns = 0;
  // Tool calls as the reader counts them (Codex and Claude Code).
  std::uint64_t tool_calls = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

struct CorpusSummary {
  CorpusPlan plan;
  std::uint64_t seed = 0;
  std::array<AgentTally, 7> agents{};  // indexed by AgentKind
  // A long Claude Code session, for paging.
  std::string page_session_id;
  // A Claude Code session file (relative to the home folder) and its
  // session id, for changing one source.
  std::string touch_file;
  std::string touch_session_id;
  std::uint64_t secrets = 0;

  AgentTally& of(AgentKind agent) { return agents[static_cast<std::size_t>(agent)]; }
  const AgentTally& of(AgentKind agent) const { return agents[static_cast<std::size_t>(agent)]; }
  AgentTally total() const;
};

struct CorpusOptions {
  std::filesystem::path home;
  std::uint64_t seed = 1;
  double scale = 1.0;
};

// Everything a writer needs to know about the corpus it contributes to.
class CorpusContext {
 public:
  CorpusContext(std::filesystem::path home, std::uint64_t seed, CorpusPlan plan);

  const std::filesystem::path& home() const { return home_; }
  const CorpusPlan& plan() const { return plan_; }
  // Seed of one session's stream (`stream` separates independent uses).
  std::uint64_t session_seed(AgentKind agent, std::uint64_t index, std::uint64_t stream = 0) const;
  // Start of a session: spread over about two years from 2024-01-01.
  std::int64_t session_start_ms(Rng& rng) const;
  // The fake secrets that session `index` of `agent` carries.
  std::vector<std::pair<SecretRule, std::uint64_t>> secrets_for(AgentKind agent,
                                                                std::uint32_t index) const;

 private:
  std::filesystem::path home_;
  std::uint64_t seed_;
  CorpusPlan plan_;
};

// Writes the corpus into `options.home`, which must be empty or missing (a
// real home folder is never written into), then the manifest.
Result<CorpusSummary> generate_corpus(const CorpusOptions& options);

// The manifest's text: one "key=value" line each.
std::string manifest_text(const CorpusSummary& summary);

// The per-agent writers, each adding its agent's tally to `summary`.
Status<> write_claude_code(const CorpusContext& ctx, CorpusSummary& summary);
Status<> write_codex(const CorpusContext& ctx, CorpusSummary& summary);
Status<> write_cursor(const CorpusContext& ctx, CorpusSummary& summary);
Status<> write_opencode(const CorpusContext& ctx, CorpusSummary& summary);
Status<> write_amp(const CorpusContext& ctx, CorpusSummary& summary);
Status<> write_factory(const CorpusContext& ctx, CorpusSummary& summary);
Status<> write_pi_agent(const CorpusContext& ctx, CorpusSummary& summary);

}  // namespace tamsel::bench
