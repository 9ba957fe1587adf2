#include "source_reading.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tamsel::tamsel_probe {
namespace {

using std::filesystem::path;

models::AgentSession session(std::string id, AgentKind agent, std::int64_t updated_s,
                             std::string project = "/w", std::optional<path> source = {}) {
  models::AgentSession s;
  s.id = std::move(id);
  s.agent = agent;
  s.project_path = std::move(project);
  s.source_path = std::move(source);
  s.updated_at = *models::instant_from_seconds(updated_s);
  return s;
}

// A reader that records every (agent, path) it is asked for and answers from
// a table keyed by the path text: sessions (with the files the reader left
// out), an error message, or (for paths not in the table) no sessions.
class FakeParser {
 public:
  struct Answer {
    std::vector<models::AgentSession> sessions;
    std::optional<std::string> error;
    files::SkippedFiles skipped = {};
  };
  std::map<std::string, Answer> answers;
  std::vector<std::string> calls;  // "<slug> <path>"

  SourceParser parser() {
    return [this](AgentKind agent, const path& p,
                  files::SkippedFiles* skipped) -> parsers::ParseResult {
      calls.push_back(std::string(slug(agent)) + " " + p.string());
      auto found = answers.find(p.string());
      if (found == answers.end()) return std::vector<models::AgentSession>{};
      if (found->second.error) return make_err(parsers::ParseError::message(*found->second.error));
      skipped->insert(skipped->end(), found->second.skipped.begin(), found->second.skipped.end());
      return found->second.sessions;
    };
  }
};

// A home where Codex has a state database and a profile, and Claude Code a
// profile projects folder; the other agents' defaults need not exist.
struct InstalledHome {
  testing::TempHome home;
  path codex_db, codex_profile_db, claude_default, claude_profile;
  InstalledHome() {
    codex_db = home.write(".codex/sqlite/state_5.sqlite", "");
    codex_profile_db = home.write(".codex-profiles/work/sqlite/state_1.sqlite", "");
    claude_default = home.path() / ".claude/projects";
    claude_profile = home.mkdir(".claude-profiles/work/projects");
  }
  path at(std::string_view relative) const { return home.path() / std::string(relative); }
};

TEST(SourceReading, FilterAllWalksAgentsInOrderWithTheExplicitPathAndCustomSources) {
  InstalledHome h;
  FakeParser fake;
  const CustomSources custom = {{AgentFilter::Amp, "/c/amp"}, {AgentFilter::Codex, "/c/codex"}};
  auto read = read_summaries_with_diagnostics(AgentFilter::All, path("/x"), custom, fake.parser());
  ASSERT_TRUE(read.ok()) << read.error();
  const std::vector<std::string> expected = {
      "codex /x",
      "codex " + h.codex_db.string(),
      "codex " + h.codex_profile_db.string(),
      "claudeCode /x",
      "claudeCode " + h.claude_default.string(),
      "claudeCode " + h.claude_profile.string(),
      // The other agents read the explicit path instead of their default.
      "cursor /x",
      "amp /x",
      "factory /x",
      "piAgent /x",
      "openCode /x",
      "amp /c/amp",
      "codex /c/codex",
  };
  EXPECT_EQ(fake.calls, expected);
  EXPECT_TRUE(read->sessions.empty());
  EXPECT_TRUE(read->issues.empty());
}

TEST(SourceReading, FilterAllWithoutInstalledAgentsSkipsMissingDefaultsSilently) {
  testing::TempHome home;
  FakeParser fake;
  auto read = read_summaries_with_diagnostics(AgentFilter::All, std::nullopt, {}, fake.parser());
  ASSERT_TRUE(read.ok());
  // No Codex database: Codex is not read at all. The single default folders
  // are handed to their readers whether they exist or not; a missing OpenCode
  // database is skipped, as no OpenCode history.
  const path p = home.path();
  const std::vector<std::string> expected = {
      "claudeCode " + (p / ".claude/projects").string(),
      "cursor " + (p / testing::kCursorUserDir / "workspaceStorage").string(),
      "amp " + (p / ".local/share/amp").string(),
      "amp " + (p / ".config/amp").string(),
      "factory " + (p / ".factory").string(),
      "piAgent " + (p / ".pi/agent/sessions").string(),
  };
  EXPECT_EQ(fake.calls, expected);
  EXPECT_TRUE(read->issues.empty());

  // Asked for alone it is still no history; once it exists it is read.
  fake.calls.clear();
  auto alone =
      read_summaries_with_diagnostics(AgentFilter::OpenCode, std::nullopt, {}, fake.parser());
  ASSERT_TRUE(alone.ok()) << alone.error();
  EXPECT_TRUE(fake.calls.empty());
  home.write(".local/share/opencode/opencode.db", "");
  fake.calls.clear();
  (void)read_summaries_with_diagnostics(AgentFilter::All, std::nullopt, {}, fake.parser());
  EXPECT_EQ(fake.calls.back(), "openCode " + (p / ".local/share/opencode/opencode.db").string());
}

TEST(SourceReading, ExplicitPathEqualToADefaultIsReadOnce) {
  InstalledHome h;
  FakeParser fake;
  auto read =
      read_summaries_with_diagnostics(AgentFilter::Claude, h.claude_default, {}, fake.parser());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"claudeCode " + h.claude_default.string(),
                                                  "claudeCode " + h.claude_profile.string()}));
  // A trailing slash makes another path text, so another location.
  fake.calls.clear();
  (void)read_summaries_with_diagnostics(AgentFilter::Claude, h.claude_default.string() + "/", {},
                                        fake.parser());
  EXPECT_EQ(fake.calls.size(), 3u);
}

TEST(SourceReading, SingleLocationAgentsReadOnlyTheExplicitPath) {
  testing::TempHome home;
  FakeParser fake;
  auto read = read_summaries_with_diagnostics(AgentFilter::Cursor, path("/ws"), {}, fake.parser());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(fake.calls, std::vector<std::string>{"cursor /ws"});
}

TEST(SourceReading, FailingLocationsBecomeIssuesWhileOthersYieldSessions) {
  testing::TempHome home;
  FakeParser fake;
  fake.answers["/x"].sessions = {session("a", AgentKind::Amp, 10)};
  fake.answers["/bad"].error = "boom";
  const CustomSources custom = {{AgentFilter::Factory, "/bad"}};
  auto read = read_summaries_with_diagnostics(AgentFilter::All, std::nullopt,
                                              {{AgentFilter::Amp, "/x"}, custom[0]}, fake.parser());
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->sessions.size(), 1u);
  EXPECT_EQ(read->issues, std::vector<std::string>{"Factory source failed at /bad: boom"});
}

TEST(SourceReading, FilesLeftOutAreIssuesOfTheirSourceWhichStillCounts) {
  testing::ScopedEnv no_home("HOME", std::nullopt);
  FakeParser fake;
  fake.answers["/amp"].sessions = {session("a", AgentKind::Amp, 10)};
  fake.answers["/amp"].skipped = {{"/amp/t/x.jsonl", "Is a directory (os error 21)"},
                                  {"/amp/t/y.jsonl", "Invalid argument (os error 22)"}};
  fake.answers["/gone"].error = "boom";
  // A single-agent read with sessions does not end on them.
  auto read = read_summaries_with_diagnostics(AgentFilter::Amp, path("/amp"),
                                              {{AgentFilter::Amp, "/gone"}}, fake.parser());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->sessions.size(), 1u);
  EXPECT_EQ(read->issues,
            (std::vector<std::string>{
                "Amp source at /amp: skipped /amp/t/x.jsonl: Is a directory (os error 21)",
                "Amp source at /amp: skipped /amp/t/y.jsonl: Invalid argument (os error 22)",
                "Amp source failed at /gone: boom"}));
  using Source = models::UnreadHistory::Source;
  EXPECT_EQ(read->unread.read_sources, (std::vector<Source>{{AgentKind::Amp, "/amp"}}));
  EXPECT_EQ(read->unread.failed_sources, (std::vector<Source>{{AgentKind::Amp, "/gone"}}));
  EXPECT_EQ(read->unread.skipped, (std::vector<path>{"/amp/t/x.jsonl", "/amp/t/y.jsonl"}));

  // With nothing read, the files left out are the error like any failure.
  fake.answers["/amp"].sessions.clear();
  auto nothing = read_summaries_with_diagnostics(AgentFilter::Amp, path("/amp"), {}, fake.parser());
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(), read->issues[0] + "\n" + read->issues[1]);
}

TEST(SourceReading, NoSessionAndSomeFailuresIsAnErrorOfEveryIssueInReadingOrder) {
  InstalledHome h;
  FakeParser fake;
  fake.answers[h.codex_db.string()].error = "no such table: threads";
  fake.answers["/c"].error = "bad";
  auto read = read_summaries_with_diagnostics(AgentFilter::All, std::nullopt,
                                              {{AgentFilter::Pi, "/c"}}, fake.parser());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Codex source failed at " + h.codex_db.string() +
                              ": no such table: threads\nPi Agent source failed at /c: bad");
}

TEST(SourceReading, SingleAgentNotFoundTexts) {
  // HOME unset is the account's home: only a process without an account
  // has none.
  testing::WithoutHome no_home;
  if (!no_home.ready()) GTEST_SKIP() << "this account has a home";
  struct Case {
    AgentFilter filter;
    const char* error;
  };
  const Case cases[] = {
      {AgentFilter::Codex, "could not find a Codex state database"},
      {AgentFilter::Claude, "could not find a Claude projects directory"},
      {AgentFilter::Cursor, "could not find a Cursor workspace storage directory"},
      {AgentFilter::Amp, "could not find an Amp history directory"},
      {AgentFilter::Factory, "could not find a Factory history directory"},
      {AgentFilter::Pi, "could not find a Pi Agent sessions directory"},
      {AgentFilter::OpenCode, "could not find an OpenCode database"},
  };
  for (const auto& c : cases) {
    FakeParser fake;
    // A custom source of the same agent is never reached.
    auto read = read_summaries_with_diagnostics(c.filter, std::nullopt, {{c.filter, "/custom"}},
                                                fake.parser());
    ASSERT_FALSE(read.ok()) << c.error;
    EXPECT_EQ(read.error(), c.error);
    EXPECT_TRUE(fake.calls.empty()) << c.error;
  }
  // Under the filter all the same home is no error.
  FakeParser fake;
  EXPECT_TRUE(
      read_summaries_with_diagnostics(AgentFilter::All, std::nullopt, {}, fake.parser()).ok());
}

TEST(SourceReading, SingleAgentFailuresEndTheRun) {
  InstalledHome h;
  struct Case {
    const char* name;
    AgentFilter filter;
    std::optional<path> explicit_path;
    CustomSources custom;
    std::map<std::string, FakeParser::Answer> answers;
    std::string error;  // empty: the read succeeds
    std::size_t calls;
  };
  const std::string db = h.codex_db.string(), profile = h.codex_profile_db.string();
  const Case cases[] = {
      {"every Codex database fails",
       AgentFilter::Codex,
       {},
       {{AgentFilter::Codex, "/later"}},
       {{db, {{}, "e1"}}, {profile, {{}, "e2"}}},
       "Codex source failed at " + db + ": e1\nCodex source failed at " + profile + ": e2",
       2},
      {"one Codex database fails, another yields a session",
       AgentFilter::Codex,
       {},
       {},
       {{db, {{}, "e1"}}, {profile, {{session("s", AgentKind::Codex, 1)}, {}}}},
       "",
       2},
      {"the one Cursor location fails",
       AgentFilter::Cursor,
       path("/ws"),
       {{AgentFilter::Cursor, "/later"}},
       {{"/ws", {{}, "locked"}}},
       "Cursor source failed at /ws: locked",
       1},
      {"a failing custom source before any session stops the walk",
       AgentFilter::Amp,
       path("/amp"),
       {{AgentFilter::Amp, "/c1"}, {AgentFilter::Amp, "/c2"}},
       {{"/c1", {{}, "bad"}}, {"/c2", {{session("s", AgentKind::Amp, 1)}, {}}}},
       "Amp source failed at /c1: bad",
       2},
      {"a failing custom source after a session is only an issue",
       AgentFilter::Amp,
       path("/amp"),
       {{AgentFilter::Amp, "/c1"}, {AgentFilter::Amp, "/c2"}},
       {{"/amp", {{session("s", AgentKind::Amp, 1)}, {}}}, {"/c1", {{}, "bad"}}},
       "",
       3},
  };
  for (const auto& c : cases) {
    FakeParser fake;
    fake.answers = c.answers;
    auto read = read_summaries_with_diagnostics(c.filter, c.explicit_path, c.custom, fake.parser());
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << c.name << ": " << read.error();
    } else {
      ASSERT_FALSE(read.ok()) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
    }
    EXPECT_EQ(fake.calls.size(), c.calls) << c.name;
  }
}

TEST(SourceReading, RepeatedCustomSourceIsReadTwiceAndCollapses) {
  testing::TempHome home;
  FakeParser fake;
  fake.answers["/a"].sessions = {session("s", AgentKind::Amp, 1, "/w", path("/a/s.jsonl"))};
  fake.answers["/bad"].error = "bad";
  const CustomSources custom = {{AgentFilter::Amp, "/a"},
                                {AgentFilter::Amp, "/a"},
                                {AgentFilter::Amp, "/bad"},
                                {AgentFilter::Amp, "/bad"}};
  auto read =
      read_summaries_with_diagnostics(AgentFilter::All, std::nullopt, custom, fake.parser());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->sessions.size(), 1u);
  EXPECT_EQ(read->issues, std::vector<std::string>(2, "Amp source failed at /bad: bad"));
}

TEST(SourceReading, ResultIsNewestFirstAndEqualTimesKeepReadingOrder) {
  testing::TempHome home;
  FakeParser fake;
  fake.answers["/1"].sessions = {session("old", AgentKind::Amp, 1),
                                 session("tie-a", AgentKind::Amp, 5)};
  fake.answers["/2"].sessions = {session("new", AgentKind::Amp, 9),
                                 session("tie-b", AgentKind::Amp, 5)};
  auto with_fake = read_summaries_with_diagnostics(
      AgentFilter::All, std::nullopt, {{AgentFilter::Amp, "/1"}, {AgentFilter::Amp, "/2"}},
      fake.parser());
  ASSERT_TRUE(with_fake.ok());
  std::vector<std::string> ids;
  for (const auto& s : with_fake->sessions) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "tie-a", "tie-b", "old"}));
}

TEST(SourceReading, DuplicatesAgreeInIdProjectAgentAndSourcePathText) {
  const path src = "/h/s.jsonl";
  std::vector<models::AgentSession> input = {
      session("a", AgentKind::Amp, 1, "/w", src),
      session("a", AgentKind::Amp, 2, "/w", src),                   // duplicate: dropped
      session("a", AgentKind::Amp, 3, "/other", src),               // other project: kept
      session("a", AgentKind::Amp, 4, "/w", path("/h/./s.jsonl")),  // other path text: kept
      session("a", AgentKind::Factory, 5, "/w", src),               // other agent: kept
      session("a", AgentKind::Amp, 6, "/w"),                        // no source path: kept
      session("a", AgentKind::Amp, 7, "/w", path("")),  // empty text equals none: dropped
  };
  auto kept = deduplicate_sessions(input);
  std::vector<std::int64_t> times;
  for (const auto& s : kept)
    times.push_back(
        std::chrono::duration_cast<std::chrono::seconds>(s.updated_at.time_since_epoch()).count());
  EXPECT_EQ(times, (std::vector<std::int64_t>{1, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace tamsel::tamsel_probe
