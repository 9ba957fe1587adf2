#include <gtest/gtest.h>

#include "discovery/discovery.h"
#include "sources/sources.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

using std::filesystem::path;

TEST(Discovery, NothingWithoutHome) {
  testing::ScopedEnv no_home("HOME", std::nullopt);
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

TEST(Discovery, DefaultsThenSortedProfiles) {
  testing::TempHome home;
  const path h = home.path();
  home.mkdir(".codex");
  home.mkdir(".claude-profiles/work/projects");
  home.mkdir(".claude-profiles/work/.claude/projects");
  home.mkdir(".claude-profiles/alpha/.claude/projects");
  home.write(".claude-profiles/plain/projects", "not a folder");
  home.write(".claude-profiles/file", "");
  // Codex profiles: "sqlite" beats ".codex/sqlite" beats the profile itself.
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
      {AgentKind::Cursor, h / "Library/Application Support/Cursor/User/workspaceStorage"},
      {AgentKind::OpenCode, h / ".local/share/opencode"},
      {AgentKind::Amp, h / ".config/amp"},
      {AgentKind::Factory, h / ".factory"},
      {AgentKind::PiAgent, h / ".pi/agent/sessions"},
      {AgentKind::ClaudeCode, h / ".claude-profiles/alpha/.claude/projects"},
      {AgentKind::ClaudeCode, h / ".claude-profiles/work/.claude/projects"},
      {AgentKind::ClaudeCode, h / ".claude-profiles/work/projects"},
      {AgentKind::Codex, h / ".codex-profiles/a/.codex/sqlite/state_4.sqlite"},
      {AgentKind::Codex, h / ".codex-profiles/b/sqlite/state_1.sqlite"},
      {AgentKind::Codex, h / ".codex-profiles/c/state_2.sqlite"},
  };
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(locations[0].exists);
  EXPECT_TRUE(locations[1].exists);  // .codex exists even without a database
  for (std::size_t i = 7; i < locations.size(); ++i) EXPECT_TRUE(locations[i].exists);
  for (auto& l : discovery::default_history_locations()) EXPECT_FALSE(l.exists);
}

}  // namespace
}  // namespace tamsel
