#include "source_snapshots.h"

#include <gtest/gtest.h>

#include "refresh/snapshots.h"
#include "source_signature.h"
#include "support/test_support.h"

namespace tamsel::tamsel_probe {
namespace {

using std::filesystem::path;

std::vector<std::string> keys(const std::vector<models::SourceSnapshot>& snapshots) {
  std::vector<std::string> out;
  for (const auto& s : snapshots) out.push_back(std::string(slug(s.agent)) + " " + s.path.string());
  return out;
}

TEST(SourceSnapshots, EmptyHomeListsEachSingleDefaultAsMissing) {
  testing::TempHome home;
  const path h = home.path();
  auto snapshots = collect_source_snapshots(AgentFilter::All, std::nullopt, {});
  // No Codex database: its folder stands for it. No profiles: nothing for them.
  EXPECT_EQ(keys(snapshots),
            (std::vector<std::string>{
                "codex " + (h / ".codex").string(),
                "claudeCode " + (h / ".claude/projects").string(),
                "cursor " + (h / testing::kCursorUserDir / "workspaceStorage").string(),
                "amp " + (h / ".local/share/amp").string(),
                "amp " + (h / ".config/amp").string(),
                "factory " + (h / ".factory").string(),
                "piAgent " + (h / ".pi/agent/sessions").string(),
                "openCode " + (h / ".local/share/opencode/opencode.db").string(),
            }));
  for (const auto& s : snapshots) {
    EXPECT_FALSE(s.exists) << s.path;
    EXPECT_FALSE(s.last_modified) << s.path;
    EXPECT_FALSE(s.indexed_fingerprint);
    EXPECT_FALSE(s.is_stale);
  }
}

TEST(SourceSnapshots, ExplicitPathGivesOneSnapshotPerSelectedAgent) {
  testing::TempHome home;
  const path x = home.mkdir("x");
  testing::set_mtime(x, 1700000000.75);
  auto all = collect_source_snapshots(AgentFilter::All, x, {});
  ASSERT_EQ(all.size(), 7u);
  const AgentKind order[] = {AgentKind::Codex,   AgentKind::ClaudeCode, AgentKind::Cursor,
                             AgentKind::Amp,     AgentKind::Factory,    AgentKind::PiAgent,
                             AgentKind::OpenCode};
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].agent, order[i]);
    EXPECT_EQ(all[i].path, x);
    EXPECT_TRUE(all[i].exists);
    // An empty folder holds no session data: no time of change, the
    // folder's own time is none.
    EXPECT_FALSE(all[i].last_modified);
    // The fingerprint is the in-process refresh's, so a snapshot one side
    // stored never reads as a change to the other.
    EXPECT_EQ(all[i].fingerprint, refresh::snapshot_source({order[i], x}).fingerprint);
    EXPECT_EQ(all[i].last_modified, refresh::snapshot_source({order[i], x}).last_modified);
  }
  EXPECT_NE(all[0].fingerprint, all[1].fingerprint);
  EXPECT_EQ(keys(collect_source_snapshots(AgentFilter::Pi, x, {})),
            std::vector<std::string>{"piAgent " + x.string()});
}

TEST(SourceSnapshots, CustomSourcesAreKeyedByAgentAndPathText) {
  testing::TempHome home;
  const path amp_default = home.path() / ".config/amp";
  const CustomSources custom = {
      {AgentFilter::Amp, amp_default},  // equals the default: listed once
      {AgentFilter::Factory, "/shared"},
      {AgentFilter::Pi, "/shared"},       // same path, other agent: its own source
      {AgentFilter::Pi, "/shared/"},      // other path text: its own source
      {AgentFilter::Factory, "/shared"},  // repeat: dropped
  };
  auto all = collect_source_snapshots(AgentFilter::All, std::nullopt, custom);
  auto tail = keys(all);
  tail.erase(tail.begin(), tail.begin() + 8);  // the defaults, Amp's two
  EXPECT_EQ(tail,
            (std::vector<std::string>{"factory /shared", "piAgent /shared", "piAgent /shared/"}));
  EXPECT_EQ(keys(collect_source_snapshots(AgentFilter::Amp, std::nullopt, custom)),
            (std::vector<std::string>{"amp " + (home.path() / ".local/share/amp").string(),
                                      "amp " + amp_default.string()}));
}

TEST(SourceSnapshots, MarkingAgainstStoredSnapshots) {
  auto snap = [](AgentKind agent, const char* p, const char* fingerprint) {
    models::SourceSnapshot s;
    s.agent = agent;
    s.path = p;
    s.fingerprint = fingerprint;
    return s;
  };
  const std::vector<models::SourceSnapshot> current = {
      snap(AgentKind::Amp, "/a", "1"),        // current
      snap(AgentKind::Amp, "/b", "2"),        // stale
      snap(AgentKind::Amp, "/new", "3"),      // added since: stale, nothing indexed
      snap(AgentKind::Factory, "/a", "1"),    // same path, agent never stored
      snap(AgentKind::PiAgent, "/dup", "5"),  // the later stored row wins
  };
  const std::vector<models::SourceSnapshot> stored = {
      snap(AgentKind::Amp, "/a", "1"),       snap(AgentKind::Amp, "/b", "9"),
      snap(AgentKind::Amp, "/removed", "4"), snap(AgentKind::PiAgent, "/dup", "5"),
      snap(AgentKind::PiAgent, "/dup", "6"),
  };
  auto marked = mark_source_snapshots(current, stored);
  ASSERT_EQ(marked.size(), current.size());
  struct Expect {
    std::optional<std::string> indexed;
    std::optional<bool> stale;
  };
  const Expect expected[] = {{"1", false}, {"9", true}, {{}, true}, {{}, true}, {"6", true}};
  for (std::size_t i = 0; i < marked.size(); ++i) {
    EXPECT_EQ(marked[i].indexed_fingerprint, expected[i].indexed) << i;
    EXPECT_EQ(marked[i].is_stale, expected[i].stale) << i;
    EXPECT_EQ(marked[i].path, current[i].path);
  }
  // Nothing stored: everything unindexed.
  for (const auto& s : mark_source_snapshots(current, {})) EXPECT_FALSE(s.is_stale);
}

// Each file an Amp source reads is covered: its thread documents and the
// logs in the cache for the data folder, the thread files for the config
// folder.
TEST(SourceSnapshots, FingerprintChangesWhenACoveredFileChanges) {
  struct Case {
    const char* file;
    std::size_t source;  // 0 the data folder, 1 the config folder
  };
  for (const Case& c :
       {Case{".config/amp/t/one.jsonl", 1}, Case{".local/share/amp/threads/T-1.json", 0},
        Case{".local/share/amp/threads/T-1.log", 0}, Case{".cache/amp/logs/threads/T-2.log", 0}}) {
    SCOPED_TRACE(c.file);
    testing::TempHome home;
    const path file = home.write(c.file, "{}\n");
    testing::set_mtime(file, 1700000000.0);
    auto before = collect_source_snapshots(AgentFilter::Amp, std::nullopt, {});
    testing::set_mtime(file, 1700000000.5);
    auto after =
        mark_source_snapshots(collect_source_snapshots(AgentFilter::Amp, std::nullopt, {}), before);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[c.source].is_stale, std::optional<bool>(true));
    EXPECT_EQ(after[1 - c.source].is_stale, std::optional<bool>(false));
    auto again =
        mark_source_snapshots(collect_source_snapshots(AgentFilter::Amp, std::nullopt, {}),
                              collect_source_snapshots(AgentFilter::Amp, std::nullopt, {}));
    EXPECT_EQ(again[c.source].is_stale, std::optional<bool>(false));
  }
}

}  // namespace
}  // namespace tamsel::tamsel_probe
