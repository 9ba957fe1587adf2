// The benchmark corpus is only worth measuring if the readers take it in as
// the generator meant: these tests read a small corpus back with the real
// readers and check it is the same for the same seed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corpus/corpus.h"
#include "parsers/parsers.h"
#include "sources/sources.h"
#include "support/test_support.h"

namespace tamsel::bench {
namespace {

namespace fs = std::filesystem;

// Maps each regular file below root, keyed by its path relative to root, to its whole contents;
// directories are skipped, so two trees compare equal when they hold the same files with the same
// bytes, whatever empty folders they have.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(entry.path(), root).string()] = bytes.str();
  }
  return files;
}

// Sets only the home folder, seed and scale, so every other CorpusOptions field keeps its default
// in each test that calls this.
Result<CorpusSummary> generate(const fs::path& home, std::uint64_t seed, double scale) {
  CorpusOptions options;
  options.home = home;
  options.seed = seed;
  options.scale = scale;
  return generate_corpus(options);
}

TEST(BenchCorpus, SameSeedWritesTheSameBytesAndAnotherSeedDoesNot) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  ASSERT_TRUE(generate(home, 7, 0.004).ok());
  const auto first = snapshot(home);
  // The home is removed before each new run because the generator refuses a folder that already
  // holds files, as the next test shows.
  fs::remove_all(home);
  ASSERT_TRUE(generate(home, 7, 0.004).ok());
  const auto second = snapshot(home);

  // With equal counts, and every path of the first run found in the second, the two maps hold
  // exactly the same paths, so no file can be missing from either side.
  ASSERT_EQ(first.size(), second.size());
  for (const auto& [path, bytes] : first) {
    auto other = second.find(path);
    ASSERT_NE(other, second.end()) << path;
    // EXPECT_TRUE rather than EXPECT_EQ, so a failure prints only the path and not the full
    // contents of both files.
    EXPECT_TRUE(other->second == bytes) << path << " differs between two runs with one seed";
  }

  fs::remove_all(home);
  ASSERT_TRUE(generate(home, 8, 0.004).ok());
  // At the same scale, seed 8 must change at least one file's path or bytes.
  EXPECT_NE(snapshot(home), first);
}

// One existing file is enough to make the home count as not empty.
TEST(BenchCorpus, RefusesAFolderThatAlreadyHoldsFiles) {
  testing::TempDir dir;
  dir.write("home/.bashrc", "export PATH\n");
  auto result = generate(dir.path() / "home", 1, 0.004);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("not empty"), std::string::npos);
  // The whole temp dir still holds only the one file written above, so the refusal left nothing
  // behind.
  EXPECT_EQ(snapshot(dir.path()).size(), 1u);
}

// What the probe reads by default for each agent, under HOME.
fs::path default_source(AgentKind agent, const fs::path& home) {
  switch (agent) {
    // Unlike the other cases this path is not built from home: it comes from the latest state
    // database the sources lookup finds, or an empty path when it finds none.
    case AgentKind::Codex: return sources::latest_codex_state_database().value_or(fs::path());
    case AgentKind::ClaudeCode: return home / ".claude" / "projects";
    case AgentKind::Cursor:
      return home / testing::kCursorUserDir / "workspaceStorage";
    case AgentKind::OpenCode: return home / ".local" / "share" / "opencode" / "opencode.db";
    case AgentKind::Amp: return home / ".config" / "amp";
    case AgentKind::Factory: return home / ".factory";
    case AgentKind::PiAgent: return home / ".pi" / "agent" / "sessions";
  }
  return {};
}

TEST(BenchCorpus, ReadersListEverySessionAndMessageTheGeneratorWrote) {
  testing::TempHome home;
  auto summary = generate(home.path(), 3, 0.02);
  ASSERT_TRUE(summary.ok()) << summary.error();

  for (AgentKind agent : kAllAgents) {
    SCOPED_TRACE(std::string(display_name(agent)));
    // The generator's own tally for this agent is what every total the reader gives is checked
    // against.
    const AgentTally& expected = summary->of(agent);
    auto sessions = parsers::parse_history_source(agent, default_source(agent, home.path()));
    ASSERT_TRUE(sessions.ok()) << sessions.error().display();
    // Keeps the test from passing on nothing: with zero expected sessions, reading zero would
    // match too.
    ASSERT_GT(expected.sessions, 0u);

    std::uint64_t messages = 0;
    std::uint64_t tool_calls = 0;
    std::set<std::string> session_ids;
    for (const auto& s : *sessions) {
      messages += s.message_count;
      tool_calls += s.tool_call_count;
      // insert().second is false when the id was already present, so any repeat fails here.
      EXPECT_TRUE(session_ids.insert(s.id).second) << "session id repeats: " << s.id;
      // A repeated message id fails the index's primary key for the whole write.
      std::set<std::string> message_ids;
      for (const auto& m : s.messages) {
        EXPECT_TRUE(message_ids.insert(m.id).second) << s.id << " repeats message id " << m.id;
      }
      EXPECT_FALSE(s.project_path.empty()) << s.id;
    }
    EXPECT_EQ(sessions->size(), expected.sessions);
    EXPECT_EQ(messages, expected.messages);
    // Tool calls are summed from each session's tool_call_count, so this checks the reader counts
    // them exactly as the generator tallied them.
    EXPECT_EQ(tool_calls, expected.tool_calls) << "tool calls as each agent writes them";
  }
}

TEST(BenchCorpus, ManifestNamesALongClaudeSessionAndAFileToChange) {
  testing::TempHome home;
  auto summary = generate(home.path(), 5, 0.004);
  ASSERT_TRUE(summary.ok()) << summary.error();

  auto sessions = parsers::parse_history_source(AgentKind::ClaudeCode,
                                                home.path() / ".claude" / "projects");
  ASSERT_TRUE(sessions.ok());
  bool found_page = false;
  bool found_touch = false;
  for (const auto& s : *sessions) {
    if (s.id == summary->page_session_id) {
      found_page = true;
      // 160 is two full pages of 80 messages.
      EXPECT_GE(s.messages.size(), 160u) << "two full pages of 80";
    }
    if (s.id == summary->touch_session_id) {
      found_touch = true;
      // The session to change must be read from the very file the manifest names, relative to
      // home.
      EXPECT_EQ(s.source_path, home.path() / summary->touch_file);
    }
  }
  EXPECT_TRUE(found_page);
  EXPECT_TRUE(found_touch);

  std::ifstream manifest(home.path() / kManifestName);
  std::ostringstream text;
  text << manifest.rdbuf();
  // The manifest on disk must equal manifest_text for this summary, and it must also hold the
  // generator version and page session lines.
  EXPECT_EQ(text.str(), manifest_text(*summary));
  EXPECT_NE(text.str().find("generator=" + std::to_string(kGeneratorVersion) + "\n"), std::string::npos);
  EXPECT_NE(text.str().find("page_session=" + summary->page_session_id + "\n"), std::string::npos);
}

TEST(BenchCorpus, HoldsLongToolOutputLinesCjkTextEverySecretShapeAndWhatAgentsWrite) {
  testing::TempHome home;
  ASSERT_TRUE(generate(home.path(), 11, 0.004).ok());
  std::size_t longest_claude_line = 0;
  std::size_t longest_codex_line = 0;
  bool cjk = false;
  std::string everything;
  for (const auto& [path, bytes] : snapshot(home.path())) {
    std::istringstream lines(bytes);
    std::string line;
    while (std::getline(lines, line)) {
      // Line lengths are tracked per agent folder, so each folder needs at least one line of 100
      // 000 bytes or more.
      if (path.starts_with(".claude")) longest_claude_line = std::max(longest_claude_line, line.size());
      if (path.starts_with(".codex/sessions")) longest_codex_line = std::max(longest_codex_line, line.size());
    }
    if (bytes.find("索引") != std::string::npos || bytes.find("テスト") != std::string::npos) cjk = true;
    // Only these two agents' files are joined for the marker searches below.
    if (path.starts_with(".claude") || path.starts_with(".codex/sessions")) everything += bytes;
  }
  EXPECT_GE(longest_claude_line, 100'000u);
  EXPECT_GE(longest_codex_line, 100'000u);
  EXPECT_TRUE(cjk);
  // One marker per scanner rule; a rule may be met by either of two forms.
  const std::vector<std::vector<std::string>> markers = {
      {"PRIVATE KEY-----"},
      {"api_key = \\\""},
      {"=tamsel-fake-"},
      {"Authorization: Bearer "},
      {"postgres://"},
      {"AKIATAMSELFAKE"},
      {"hooks.slack.com/services/", "discord.com/api/webhooks/"},
      {"eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."},
  };
  // A rule passes when any one of its forms occurs; a failure names the rule by its first form.
  for (const auto& forms : markers) {
    bool seen = false;
    for (const auto& form : forms) seen = seen || everything.find(form) != std::string::npos;
    EXPECT_TRUE(seen) << forms.front();
  }
  // What agents write besides: Codex's context blocks and calls of several
  // kinds, patches with their a/ and b/ headers, a tool's JSON with escaped
  // slashes, and Chinese, accented and Cyrillic words inside English text.
  const std::vector<std::vector<std::string>> realistic = {
      {"<user_instructions>"},
      {"<environment_context>"},
      {R"(\"name\":\"update_plan\")", R"("name":"update_plan")"},
      {R"("name":"exec_command")"},
      {R"("name":"apply_patch")"},
      {"--- a/src/", "--- a/app/", "--- a/Sources/", "--- a/internal/"},
      {"u002f"},
      {"\\\\/"},
      {"缓存失效", "更新文档", "失效问题"},
      {"кэша", "résumé", "İstanbul", "Über"},
      // Every other record kind Codex writes to a rollout.
      {R"("type":"custom_tool_call")"},
      {R"("type":"custom_tool_call_output")"},
      {R"("type":"local_shell_call")"},
      {R"("type":"web_search_call")"},
      {R"("type":"ghost_snapshot")"},
      {R"("type":"compaction")"},
      {R"("type":"compacted")"},
      {R"("type":"agent_reasoning")"},
      {R"("type":"turn_aborted")"},
      {R"("type":"entered_review_mode")"},
      // And Claude Code to a project's session files, a subagent's too.
      {R"("type":"file-history-snapshot")"},
      {R"("subtype":"compact_boundary")"},
      {R"("isCompactSummary":true)"},
      {R"("type":"queue-operation")"},
      {R"("type":"progress")"},
      {R"("type":"thinking")"},
      {R"("isMeta":true)"},
      {R"("name":"Task")"},
      {R"("isSidechain":true)"},
  };
  // Same any-form check as the scanner markers above.
  for (const auto& forms : realistic) {
    bool seen = false;
    for (const auto& form : forms) seen = seen || everything.find(form) != std::string::npos;
    EXPECT_TRUE(seen) << forms.front();
  }
}

}  // namespace
}  // namespace tamsel::bench
