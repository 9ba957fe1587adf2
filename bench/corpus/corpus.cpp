/*
 * Builds the benchmark corpus in an empty home folder and writes a key=value manifest that
 * describes it. generate_corpus checks the folder, builds a CorpusContext from the seed and the
 * scale's plan, and runs each agent's writer in a fixed order against that context and one shared
 * summary, stopping at the first error. The context derives each session's seed and start time and
 * decides which sessions carry which secrets. manifest_text then turns the summed tallies into the
 * manifest.
 */
#include "corpus/corpus.h"

#include <charconv>
#include <system_error>

#include "corpus/file_sink.h"

namespace tamsel::bench {

namespace {

// 2024-01-01T00:00:00Z.
constexpr std::int64_t kCorpusStartMs = 1'704'067'200'000;
// 700 days: 700 * 86,400,000 = 60,480,000,000 ms after the start.
constexpr std::int64_t kCorpusSpanMs = 700LL * 86'400'000;

void line(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out.push_back('=');
  out += value;
  out.push_back('\n');
}

void line(std::string& out, std::string_view key, std::uint64_t value) {
  line(out, key, std::to_string(value));
}

}  // namespace

// Adds each field of every agent's tally; the manifest's overall lines come from this sum.
AgentTally CorpusSummary::total() const {
  AgentTally t;
  for (const AgentTally& a : agents) {
    t.sessions += a.sessions;
    t.messages += a.messages;
    t.turns += a.turns;
    t.tool_calls += a.tool_calls;
    t.files += a.files;
    t.bytes += a.bytes;
  }
  return t;
}

CorpusContext::CorpusContext(std::filesystem::path home, std::uint64_t seed, CorpusPlan plan)
    : home_(std::move(home)), seed_(seed), plan_(plan) {}

std::uint64_t CorpusContext::session_seed(AgentKind agent, std::uint64_t index,
                                          std::uint64_t stream) const {
  // The agent goes above bit 8 and the stream into the low byte, so an agent whose value is 1 with
  // stream 2 salts the seed with 0x102; pairs stay distinct while stream is under 256.
  return derive_seed(seed_, (static_cast<std::uint64_t>(agent) << 8) | stream, index);
}

std::int64_t CorpusContext::session_start_ms(Rng& rng) const {
  return kCorpusStartMs + static_cast<std::int64_t>(rng.below(kCorpusSpanMs));
}

std::vector<std::pair<SecretRule, std::uint64_t>> CorpusContext::secrets_for(
    AgentKind agent, std::uint32_t index) const {
  // Secret j lives in Codex when j % 3 == 2, else in Claude Code, in a
  // session chosen by a fixed stride so that the secrets spread out.
  std::vector<std::pair<SecretRule, std::uint64_t>> out;
  // Secret j belongs to rule j / secrets_per_rule, so the first secrets_per_rule indices are rule
  // 0, the next ones rule 1, and so on.
  const std::uint64_t total = static_cast<std::uint64_t>(plan_.secrets_per_rule) * kSecretRuleCount;
  for (std::uint64_t j = 0; j < total; ++j) {
    const AgentKind host = j % 3 == 2 ? AgentKind::Codex : AgentKind::ClaudeCode;
    if (host != agent) continue;
    const std::uint64_t sessions =
        host == AgentKind::Codex ? plan_.codex_sessions : plan_.claude_sessions;
    // Session 0 of Claude Code is the paging session; keep it clean.
    std::uint64_t target = (j * 7 + 3) % sessions;
    if (host == AgentKind::ClaudeCode && target == 0 && sessions > 1) target = 1;
    if (target != index) continue;
    // j itself goes with the rule, to be passed later to fake_secret_snippet.
    out.emplace_back(static_cast<SecretRule>(j / plan_.secrets_per_rule), j);
  }
  return out;
}

Result<CorpusSummary> generate_corpus(const CorpusOptions& options) {
  std::error_code ec;
  if (std::filesystem::exists(options.home, ec)) {
    if (!std::filesystem::is_directory(options.home, ec)) {
      return make_err(options.home.string() + " is not a folder");
    }
    // An error while checking emptiness is also refused, as is any existing file.
    if (!std::filesystem::is_empty(options.home, ec) || ec) {
      return make_err(options.home.string() + " is not empty; the corpus is only written into an empty folder");
    }
  }
  std::filesystem::create_directories(options.home, ec);
  if (ec) return make_err(options.home.string() + ": " + ec.message());
  // Absolute, because Codex threads record their rollout files by absolute path.
  const std::filesystem::path home = std::filesystem::absolute(options.home, ec);
  if (ec) return make_err(options.home.string() + ": " + ec.message());

  CorpusSummary summary;
  summary.plan = plan_for_scale(options.scale);
  summary.seed = options.seed;
  const CorpusContext ctx(home, options.seed, summary.plan);

  using Writer = Status<> (*)(const CorpusContext&, CorpusSummary&);
  // Each writer adds its tallies to the summary; on a failure the files already written stay, so a
  // rerun needs the folder emptied.
  const Writer writers[] = {write_claude_code, write_codex, write_cursor, write_opencode,
                            write_amp, write_factory, write_pi_agent};
  for (Writer w : writers) {
    auto status = w(ctx, summary);
    if (!status) return make_err(status.error());
  }
  // The same count that secrets_for hands out over both host agents.
  summary.secrets = static_cast<std::uint64_t>(summary.plan.secrets_per_rule) * kSecretRuleCount;

  // The manifest is written last, only once every writer has succeeded.
  auto written = write_whole_file(home / kManifestName, manifest_text(summary));
  if (!written) return make_err(written.error());
  return summary;
}

std::string manifest_text(const CorpusSummary& s) {
  std::string out;
  line(out, "generator", std::to_string(kGeneratorVersion));
  line(out, "seed", s.seed);
  char scale[32];
  // to_chars writes the scale without regard to locale; its error code is not checked.
  auto [end, ec] = std::to_chars(scale, scale + sizeof scale, s.plan.scale);
  (void)ec;
  line(out, "scale", std::string_view(scale, static_cast<std::size_t>(end - scale)));
  const AgentTally total = s.total();
  line(out, "sessions", total.sessions);
  // The manifest's messages are the tally's turns, while reader_messages holds its messages field.
  line(out, "messages", total.turns);
  line(out, "reader_messages", total.messages);
  line(out, "files", total.files);
  line(out, "bytes", total.bytes);
  line(out, "secrets", s.secrets);
  // Per-agent lines are keyed by the agent's slug, such as the slug followed by ".sessions".
  for (AgentKind agent : kAllAgents) {
    const AgentTally& a = s.of(agent);
    const std::string prefix(slug(agent));
    line(out, prefix + ".sessions", a.sessions);
    line(out, prefix + ".messages", a.turns);
    line(out, prefix + ".reader_messages", a.messages);
    line(out, prefix + ".bytes", a.bytes);
  }
  line(out, "page_session", s.page_session_id);
  line(out, "touch_file", s.touch_file);
  line(out, "touch_session", s.touch_session_id);
  return out;
}

}  // namespace tamsel::bench
