#include "discovery/discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "db/sqlite.h"
#include "sources/sources.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

using std::filesystem::path;

TEST(Discovery, NothingWithoutHome) {
  // HOME unset is the account's home: only a process without an account
  // has none.
  testing::WithoutHome no_home;
  if (!no_home.ready()) GTEST_SKIP() << "this account has a home";
  EXPECT_TRUE(discovery::default_history_locations().empty());
  EXPECT_EQ(sources::latest_codex_state_database(), std::nullopt);
  EXPECT_TRUE(sources::claude_profile_project_dirs().empty());
  EXPECT_TRUE(sources::codex_profile_state_databases().empty());
}

TEST(Discovery, NewestStateDatabaseIsChosenByNumber) {
  testing::TempDir dir;
  for (const char* name : {"state_3.sqlite", "state_12.sqlite", "state_2.sqlite", "state_.sqlite",
                           "state_x.sqlite", "state_-1.sqlite", "state_4294967296.sqlite",
                           "state_99.sqlite-wal", "other.sqlite"})
    dir.write(name, "");
  EXPECT_EQ(sources::latest_codex_state_database_in(dir.path()), dir.path() / "state_12.sqlite");
  EXPECT_EQ(sources::latest_codex_state_database_in(dir.path() / "missing"), std::nullopt);
  dir.write("state_+40.sqlite", "");
  EXPECT_EQ(sources::latest_codex_state_database_in(dir.path()), dir.path() / "state_+40.sqlite");
}

enum class Content { Threads, OtherTables, Empty, Text, Folder, Fifo };

void make_state_file(const testing::TempHome& home, const std::string& relative, Content content) {
  switch (content) {
    case Content::Folder:
      home.mkdir(relative);
      return;
    case Content::Fifo:
      home.mkdir(path(relative).parent_path().string());
      ASSERT_EQ(::mkfifo((home.path() / relative).c_str(), 0600), 0);
      return;
    case Content::Empty:
      home.write(relative, "");
      return;
    case Content::Text:
      home.write(relative, "not a database");
      return;
    case Content::Threads:
    case Content::OtherTables: {
      home.mkdir(path(relative).parent_path().string());
      auto connection = db::SqliteConnection::open(home.path() / relative, db::kOpenReadWrite);
      ASSERT_TRUE(connection.ok());
      ASSERT_TRUE(connection
                      ->execute(content == Content::Threads ? "CREATE TABLE threads (id TEXT)"
                                                            : "CREATE TABLE logs (id TEXT)")
                      .ok());
    }
  }
}

// Codex keeps "state_<n>.sqlite" in ".codex" (every public installation) or in
// ".codex/sqlite"; a profile keeps it in "sqlite", ".codex/sqlite" or itself.
TEST(Discovery, CodexStateDatabaseIsTheNewestThatHoldsThreads) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Content>> files;
    std::optional<std::string> chosen;  // relative to HOME
  };
  using enum Content;
  const Case cases[] = {
      {"in .codex itself", {{".codex/state_5.sqlite", Threads}}, ".codex/state_5.sqlite"},
      {"the highest number across both folders",
       {{".codex/sqlite/state_4.sqlite", Threads}, {".codex/state_5.sqlite", Threads}},
       ".codex/state_5.sqlite"},
      {"a tie goes to .codex/sqlite",
       {{".codex/state_5.sqlite", Threads}, {".codex/sqlite/state_5.sqlite", Threads}},
       ".codex/sqlite/state_5.sqlite"},
      {"a stray empty newer file",
       {{".codex/state_5.sqlite", Threads}, {".codex/state_6.sqlite", Empty}},
       ".codex/state_5.sqlite"},
      {"a newer file that is no database",
       {{".codex/state_5.sqlite", Threads}, {".codex/sqlite/state_6.sqlite", Text}},
       ".codex/state_5.sqlite"},
      {"a newer database without threads",
       {{".codex/state_5.sqlite", Threads}, {".codex/state_7.sqlite", OtherTables}},
       ".codex/state_5.sqlite"},
      {"a newer folder",
       {{".codex/state_5.sqlite", Threads}, {".codex/state_9.sqlite", Folder}},
       ".codex/state_5.sqlite"},
      // Opening it would wait for a writer forever.
      {"a newer FIFO", {{".codex/state_5.sqlite", Threads}, {".codex/state_8.sqlite", Fifo}},
       ".codex/state_5.sqlite"},
      {"only a FIFO", {{".codex/state_8.sqlite", Fifo}}, std::nullopt},
      // Nothing readable: the newest is still read, so its failure is seen.
      {"only unreadable candidates",
       {{".codex/state_2.sqlite", Text}, {".codex/sqlite/state_3.sqlite", Empty}},
       ".codex/sqlite/state_3.sqlite"},
      {"no candidate", {{".codex/sqlite/other.sqlite", Threads}}, std::nullopt},
      {"profile: newest across its folders",
       {{".codex-profiles/p/sqlite/state_1.sqlite", Threads},
        {".codex-profiles/p/state_3.sqlite", Threads},
        {".codex-profiles/p/.codex/sqlite/state_2.sqlite", Threads}},
       ".codex-profiles/p/state_3.sqlite"},
      {"profile: a stray empty newer file",
       {{".codex-profiles/p/state_3.sqlite", Threads},
        {".codex-profiles/p/sqlite/state_4.sqlite", Empty}},
       ".codex-profiles/p/state_3.sqlite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    for (const auto& [relative, content] : c.files) make_state_file(home, relative, content);
    std::optional<path> chosen = sources::latest_codex_state_database();
    if (!chosen) {
      auto profiles = sources::codex_profile_state_databases();
      if (!profiles.empty()) chosen = profiles.front();
    }
    EXPECT_EQ(chosen, c.chosen ? std::optional<path>(home.path() / *c.chosen) : std::nullopt);
  }
}

// A database Codex is writing at this moment may still be the current one;
// passing over it would show older threads as the latest.
TEST(Discovery, LockedNewerCodexDatabaseIsStillChosen) {
  testing::TempHome home;
  make_state_file(home, ".codex/state_5.sqlite", Content::Threads);
  make_state_file(home, ".codex/state_6.sqlite", Content::Threads);
  auto writer =
      db::SqliteConnection::open(home.path() / ".codex/state_6.sqlite", db::kOpenReadWrite);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer->execute("BEGIN EXCLUSIVE; INSERT INTO threads VALUES ('t');").ok());
  EXPECT_EQ(sources::latest_codex_state_database(), home.path() / ".codex/state_6.sqlite");
  ASSERT_TRUE(writer->execute("COMMIT").ok());
}

TEST(Discovery, DefaultsThenSortedProfiles) {
  testing::TempHome home;
  const path h = home.path();
  home.mkdir(".codex");
  home.mkdir(".claude-profiles/work/projects");
  home.mkdir(".claude-profiles/work/.claude/projects");
  home.mkdir(".claude-profiles/alpha/.claude/projects");
  home.write(".claude-profiles/plain/projects", "not a folder");
  home.write(".claude-profiles/file", "");
  // Codex profiles: the highest number across "sqlite", ".codex/sqlite" and
  // the profile itself.
  home.write(".codex-profiles/b/sqlite/state_1.sqlite", "");
  home.write(".codex-profiles/b/.codex/sqlite/state_9.sqlite", "");
  home.write(".codex-profiles/a/.codex/sqlite/state_4.sqlite", "");
  home.write(".codex-profiles/c/state_2.sqlite", "");
  home.mkdir(".codex-profiles/empty");

  auto locations = discovery::discover_history_locations();
  std::vector<std::pair<AgentKind, path>> got;
  for (auto& l : locations) got.emplace_back(l.agent, l.path);
  const std::vector<std::pair<AgentKind, path>> expected = {
      {AgentKind::ClaudeCode, h / ".claude/projects"},
      {AgentKind::Codex, h / ".codex"},
      {AgentKind::Cursor, h / testing::kCursorUserDir / "workspaceStorage"},
      {AgentKind::OpenCode, h / ".local/share/opencode"},
      {AgentKind::Amp, h / ".local/share/amp"},
      {AgentKind::Amp, h / ".config/amp"},
      {AgentKind::Factory, h / ".factory"},
      {AgentKind::PiAgent, h / ".pi/agent/sessions"},
      {AgentKind::ClaudeCode, h / ".claude-profiles/alpha/.claude/projects"},
      {AgentKind::ClaudeCode, h / ".claude-profiles/work/.claude/projects"},
      {AgentKind::ClaudeCode, h / ".claude-profiles/work/projects"},
      {AgentKind::Codex, h / ".codex-profiles/a/.codex/sqlite/state_4.sqlite"},
      {AgentKind::Codex, h / ".codex-profiles/b/.codex/sqlite/state_9.sqlite"},
      {AgentKind::Codex, h / ".codex-profiles/c/state_2.sqlite"},
  };
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(locations[0].exists);
  EXPECT_TRUE(locations[1].exists);  // .codex exists even without a database
  for (std::size_t i = 8; i < locations.size(); ++i) EXPECT_TRUE(locations[i].exists);
  for (auto& l : discovery::default_history_locations()) EXPECT_FALSE(l.exists);
}

}  // namespace
}  // namespace tamsel
