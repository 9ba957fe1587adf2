/*
 * Tests for ContentDerivedState::build, which takes a ContentDerivedStateInput (sessions,
 * projects, filter settings, favourite, archived and pinned marks, and search state) plus a clock
 * and a time zone, and derives the filtered and visible session lists, their statistics, the
 * sidebar's projects with recomputed counts, the favourite and archived candidate counts and the
 * model filter options. Most tests start from a four-session Library, change a few input fields
 * and compare session ids, or "id=count" strings for projects. The fixture pins the clock at kNow
 * and builds in UTC, so every date window is reckoned from that instant. The static helpers
 * sortPinnedFirst, augmentedSessions and stats, and sessionStatistics, are also tested directly.
 */
#include <gtest/gtest.h>

#include "Stores/ContentDerivedState.h"
#include "Stores/SessionStatistics.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {
namespace content_derived_state_test {

using testing::utc;

// Wednesday 2024-05-15 12:00 UTC.
const QDateTime kNow = utc(2024, 5, 15, 12);

// Builds a session whose id and projectID are prefixed with the agent's raw value, so make("a",
// CodeAgent::codex, "/work/app", t) gives id "codex:a" and projectID "codex:/work/app". The tests
// compare these ids, never the raw ones.
AgentSession make(QString rawID, CodeAgent agent, QString projectPath, QDateTime updatedAt,
                  QString model = QStringLiteral("gpt-5"), QString title = {}) {
  AgentSession s = testing::session();
  s.rawID = rawID;
  s.id = rawValue(agent) + ":" + rawID;
  s.agent = agent;
  s.projectID = rawValue(agent) + ":" + projectPath;
  s.updatedAt = updatedAt;
  s.model = std::move(model);
  // An empty title falls back to the raw id. The title sort and the note search in this file
  // depend on that: "both" < "n1" < "r1".
  s.title = title.isEmpty() ? rawID : title;
  return s;
}

// The project id is the bare path, with no agent prefix. A missing name becomes the last path
// section, so "/work/lib" is named "lib", which the sidebar query test matches.
AgentProject project(QString path, QSet<CodeAgent> agents, QString name = {}) {
  AgentProject p;
  p.id = path;
  p.path = path;
  p.name = name.isEmpty() ? path.section('/', -1) : name;
  // Takes whichever agent the set yields first. QSet order is unspecified, so any test that
  // depends on the leading agent sets it explicitly afterwards.
  p.agent = *agents.begin();
  p.agents = std::move(agents);
  p.sessionCount = 99;  // replaced by the filtered count wherever the project is shown
  return p;
}

QStringList ids(const QList<AgentSession>& sessions) {
  QStringList out;
  for (const AgentSession& s : sessions) out.append(s.id);
  return out;
}

// Appending "=count" lets a single comparison check both which projects are shown and the session
// count build recomputed for each one.
QStringList ids(const QList<AgentProject>& projects) {
  QStringList out;
  for (const AgentProject& p : projects) out.append(p.id + "=" + QString::number(p.sessionCount));
  return out;
}

// Four sessions in two projects, newest first in this order:
//   codex:a   /work/app   today         gpt-5
//   claudeCode:b /work/app 3 days ago   opus
//   codex:c   /work/lib   10 days ago   gpt-5
//   amp:d     /work/lib   40 days ago   GPT-5
struct Library {
  // Relative to kNow these fall inside today, within 7 days, within 30 days and beyond 30 days.
  // Each time window therefore keeps a different prefix of the list.
  QList<AgentSession> sessions{
      make("a", CodeAgent::codex, "/work/app", kNow.addSecs(-3600)),
      make("b", CodeAgent::claudeCode, "/work/app", kNow.addDays(-3), "opus"),
      make("c", CodeAgent::codex, "/work/lib", kNow.addDays(-10)),
      make("d", CodeAgent::amp, "/work/lib", kNow.addDays(-40), "GPT-5"),
  };
  // Listed lib before app, the reverse of the sessions' order. The visible project list is
  // expected to keep this order, not follow recency.
  QList<AgentProject> projects{
      project("/work/lib", {CodeAgent::codex, CodeAgent::amp}),
      project("/work/app", {CodeAgent::codex, CodeAgent::claudeCode}),
  };

  // Baseline input: every session shown, the allModels sentinel as the model filter so no model
  // narrows the list, and no favourites, archives, pins or search.
  ContentDerivedStateInput input() const {
    ContentDerivedStateInput in;
    in.sessions = sessions;
    in.projects = projects;
    in.isAllSessionsSelected = true;
    in.modelFilter = ContentDerivedState::allModels.toString();
    return in;
  }
};

class ContentDerivedStateTest : public ::testing::Test {
 protected:
  ContentDerivedState build(const ContentDerivedStateInput& in) const {
    // All fixture builds use the manual clock and UTC. "Today" is therefore the UTC date of kNow,
    // 2024-05-15.
    return ContentDerivedState::build(in, clock_, QTimeZone::utc());
  }

  // Held for the fixture's lifetime, so any formatting done while a test runs sees the English
  // locale.
  testing::EnglishLocale locale_;
  platform::ManualClock clock_{kNow};
  Library library_;
};

// With no sessions, every list, stat and count derived from sessions is empty. The project map
// still holds both projects with their stored count of 99, and the options offer only the selected
// model.
TEST_F(ContentDerivedStateTest, EmptyListStillMapsProjectsAndOffersTheSelectedModel) {
  ContentDerivedStateInput in = library_.input();
  in.sessions.clear();
  in.modelFilter = "o3";
  const ContentDerivedState state = build(in);
  EXPECT_TRUE(state.filteredSessions.isEmpty());
  EXPECT_TRUE(state.visibleSessions.isEmpty());
  EXPECT_TRUE(state.visibleProjects.isEmpty());
  EXPECT_EQ(state.filteredStats, ConversationStats{});
  EXPECT_EQ(state.visibleStats, ConversationStats{});
  EXPECT_EQ(state.favoriteCandidateCount, 0);
  EXPECT_EQ(state.archivedCandidateCount, 0);
  EXPECT_EQ(state.modelFilterOptions, QStringList{"o3"});
  EXPECT_EQ(state.projectsByID.keys().size(), 2);
  EXPECT_EQ(state.projectsByID.value("/work/app").sessionCount, 99);  // unchanged copy
}

// Table test for the filters and the two candidate counts. The counts follow the agent, time and
// model filters but ignore the favourites-only and archived-only switches, and they include
// archived sessions. For example, with no filter the favourite count is 2 (a and d) even though d
// is archived and hidden.
TEST_F(ContentDerivedStateTest, FiltersPerAgentTimeModelAndMarks) {
  struct Case {
    const char* name;
    std::function<void(ContentDerivedStateInput&)> set;
    QStringList filtered;
    qint64 favorites;
    qint64 archived;
  };
  // Favourites: a and d; archived: b and d.
  const std::vector<Case> cases{
      {"no filter hides archived", [](auto&) {}, {"codex:a", "codex:c"}, 2, 2},
      {"agent",
       [](auto& in) { in.agentFilter = AgentFilter::codex; },
       {"codex:a", "codex:c"},
       1,
       0},
      {"today", [](auto& in) { in.timeFilter = SessionTimeFilter::today; }, {"codex:a"}, 1, 0},
      {"last 7 days",
       [](auto& in) { in.timeFilter = SessionTimeFilter::last7Days; },
       {"codex:a"},
       1,
       1},
      {"last 30 days",
       [](auto& in) { in.timeFilter = SessionTimeFilter::last30Days; },
       {"codex:a", "codex:c"},
       1,
       1},
      // The model test is exact: "GPT-5" is another model.
      {"model", [](auto& in) { in.modelFilter = "gpt-5"; }, {"codex:a", "codex:c"}, 1, 0},
      {"favourites only", [](auto& in) { in.showFavoritesOnly = true; }, {"codex:a"}, 2, 2},
      {"archived only",
       [](auto& in) { in.showArchivedOnly = true; },
       {"claudeCode:b", "amp:d"},
       2,
       2},
      {"favourite and archived only",
       [](auto& in) {
         in.showFavoritesOnly = true;
         in.showArchivedOnly = true;
       },
       {"amp:d"},
       2,
       2},
      {"favourites only with no favourite",
       [](auto& in) {
         in.showFavoritesOnly = true;
         in.favoriteIDs.clear();
       },
       {},
       0,
       2},
      {"archived only with no archive",
       [](auto& in) {
         in.showArchivedOnly = true;
         in.archivedIDs.clear();
       },
       {},
       2,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentDerivedStateInput in = library_.input();
    // Fixed marks for every case. A case's set() may then clear them, as the last two cases do.
    in.favoriteIDs = {"codex:a", "amp:d"};
    in.archivedIDs = {"claudeCode:b", "amp:d"};
    c.set(in);
    const ContentDerivedState state = build(in);
    EXPECT_EQ(ids(state.filteredSessions), c.filtered);
    EXPECT_EQ(ids(state.visibleSessions), c.filtered);
    // The stored statistics must equal ContentDerivedState::stats applied to the same filtered
    // list.
    EXPECT_EQ(state.filteredStats, ContentDerivedState::stats(state.filteredSessions));
    EXPECT_EQ(state.favoriteCandidateCount, c.favorites);
    EXPECT_EQ(state.archivedCandidateCount, c.archived);
  }
}

// A session 60 seconds after kNow is excluded by the 7 and 30 day windows, so those windows end at
// now. "Today" compares only the calendar date, so it keeps that session.
TEST_F(ContentDerivedStateTest, TimeWindowsExcludeSessionsDatedAfterNow) {
  ContentDerivedStateInput in = library_.input();
  in.sessions.append(make("future", CodeAgent::codex, "/work/app", kNow.addSecs(60)));
  for (SessionTimeFilter filter : {SessionTimeFilter::last7Days, SessionTimeFilter::last30Days}) {
    in.timeFilter = filter;
    EXPECT_FALSE(ids(build(in).filteredSessions).contains("codex:future"));
  }
  in.timeFilter = SessionTimeFilter::today;
  EXPECT_TRUE(ids(build(in).filteredSessions).contains("codex:future"));
}

TEST_F(ContentDerivedStateTest, SevenDayWindowCountsCalendarDaysAcrossDaylightSaving) {
  // Berlin moves to summer time on 2024-03-31. Seven calendar days before
  // 2024-04-02 12:00 CEST is 2024-03-26 12:00 CET = 11:00 UTC, an hour
  // earlier than seven times 24 hours would give.
  const QTimeZone berlin("Europe/Berlin");
  // Without zone data for Berlin the expectations below would be meaningless, so the test stops
  // here.
  ASSERT_TRUE(berlin.isValid());
  const QDateTime now(QDate(2024, 4, 2), QTime(12, 0), berlin);
  platform::ManualClock clock(now);
  ContentDerivedStateInput in = library_.input();
  in.sessions = {make("inside", CodeAgent::codex, "/p", utc(2024, 3, 26, 11, 30)),
                 make("edge", CodeAgent::codex, "/p", utc(2024, 3, 26, 11, 0)),
                 make("outside", CodeAgent::codex, "/p", utc(2024, 3, 26, 10, 59))};
  in.timeFilter = SessionTimeFilter::last7Days;
  // The session at exactly 11:00 UTC is kept and the one at 10:59 is dropped. The window's start
  // bound is therefore inclusive.
  EXPECT_EQ(ids(ContentDerivedState::build(in, clock, berlin).filteredSessions),
            (QStringList{"codex:inside", "codex:edge"}));

  // "Today" is the calendar's day, not UTC's: 23:30 UTC on 2024-04-01 is
  // already 2 April in Berlin.
  in.sessions = {make("late", CodeAgent::codex, "/p", utc(2024, 4, 1, 23, 30))};
  in.timeFilter = SessionTimeFilter::today;
  EXPECT_EQ(ContentDerivedState::build(in, clock, berlin).filteredSessions.size(), 1);
  // Now is 2024-04-02 10:00 in UTC, so under UTC the 23:30 session falls on 1 April and is not
  // today.
  EXPECT_EQ(ContentDerivedState::build(in, clock, QTimeZone::utc()).filteredSessions.size(), 0);
}

// The favourite count does not change when showFavoritesOnly is set. It still counts archived d,
// so it is 2. With the model filter "GPT-5" only d qualifies, so the count drops to 1.
TEST_F(ContentDerivedStateTest, FavouriteCountIgnoresTheSwitchesButFollowsTheModel) {
  ContentDerivedStateInput in = library_.input();
  in.favoriteIDs = {"codex:a", "amp:d"};
  in.archivedIDs = {"amp:d"};
  const qint64 off = build(in).favoriteCandidateCount;
  in.showFavoritesOnly = true;
  EXPECT_EQ(build(in).favoriteCandidateCount, off);
  EXPECT_EQ(off, 2);  // the archived favourite counts
  in.modelFilter = "GPT-5";
  EXPECT_EQ(build(in).favoriteCandidateCount, 1);
}

// With d archived, the projects read lib=1 (only c) and app=2 (a and b).
TEST_F(ContentDerivedStateTest, ProjectSelectionNarrowsOnlyTheVisibleList) {
  ContentDerivedStateInput in = library_.input();
  in.archivedIDs = {"amp:d"};
  const ContentDerivedState all = build(in);
  EXPECT_EQ(ids(all.visibleProjects), (QStringList{"/work/lib=1", "/work/app=2"}));  // store order

  in.isAllSessionsSelected = false;
  // Selecting lib narrows only the visible sessions and their stats to c. The filtered list, its
  // stats and the sidebar rows are checked to stay identical to the unselected build.
  in.selectedProjectID = "/work/lib";
  const ContentDerivedState selected = build(in);
  EXPECT_EQ(ids(selected.visibleSessions), QStringList{"codex:c"});
  EXPECT_EQ(selected.visibleStats.sessionCount, 1);
  EXPECT_EQ(selected.visibleProjects, all.visibleProjects);
  EXPECT_EQ(selected.filteredSessions, all.filteredSessions);
  EXPECT_EQ(selected.filteredStats, all.filteredStats);

  // Insights and all sessions ignore a remembered project selection.
  in.isInsightsSelected = true;
  // isAllSessionsSelected stays false and the project id stays set, yet with insights selected the
  // visible list is the whole filtered list again.
  EXPECT_EQ(build(in).visibleSessions, all.filteredSessions);
}

// The sidebar shows a project only when the agent and other filters leave it at least one session,
// with that number as its count. The query is trimmed and matched case-insensitively against the
// name or the path.
TEST_F(ContentDerivedStateTest, SidebarProjectsFollowAgentCountsAndQuery) {
  struct Case {
    const char* name;
    AgentFilter agent;
    QString query;
    QStringList projects;
  };
  const std::vector<Case> cases{
      {"all", AgentFilter::all, "", {"/work/lib=2", "/work/app=2"}},
      {"agent narrows the counts", AgentFilter::codex, "", {"/work/lib=1", "/work/app=1"}},
      // The project of a filtered-out agent is not offered even with no session left.
      {"agent without sessions", AgentFilter::cursor, "", {}},
      {"query matches the name, ignoring case", AgentFilter::all, "  LIB\n", {"/work/lib=2"}},
      {"query matches the path", AgentFilter::all, "work/ap", {"/work/app=2"}},
      {"query matching nothing", AgentFilter::all, "zzz", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentDerivedStateInput in = library_.input();
    in.agentFilter = c.agent;
    in.projectQuery = c.query;
    EXPECT_EQ(ids(build(in).visibleProjects), c.projects);
  }
  // A project with sessions that all fail the filters stays only in the map.
  ContentDerivedStateInput in = library_.input();
  // Only a (one hour old) and b (three days old) fall within seven days, so app keeps both and
  // lib, whose sessions are 10 and 40 days old, drops out of the list.
  in.timeFilter = SessionTimeFilter::last7Days;
  const ContentDerivedState state = build(in);
  EXPECT_EQ(ids(state.visibleProjects), QStringList{"/work/app=2"});
  EXPECT_TRUE(state.projectsByID.contains("/work/lib"));
}

// A row names the agent whose sessions it counts: under each agent filter
// that agent, though another leads the project across all its sessions.
TEST_F(ContentDerivedStateTest, AProjectRowNamesTheAgentWhoseSessionsItCounts) {
  ContentDerivedStateInput in = library_.input();
  in.sessions.clear();
  QSet<CodeAgent> every;
  qint64 count = 0;
  // Agent k holds k + 1 sessions, so no two counts agree.
  for (CodeAgent agent : allCases<CodeAgent>()) {
    every.insert(agent);
    // count starts at 0, so the k-th agent, counted from 0, gets k + 1 sessions. Raw ids such as
    // "<raw>-0" stay unique because they include the agent.
    for (int i = 0; i <= count; ++i)
      in.sessions.append(make(QStringLiteral("%1-%2").arg(rawValue(agent)).arg(i), agent,
                              "/work/atlas", kNow.addSecs(-60)));
    ++count;
  }
  in.projects = {project("/work/atlas", every)};
  // Sets the leading agent explicitly, because the project helper's choice depends on QSet order.
  in.projects[0].agent = leadingAgent(every);
  ASSERT_EQ(in.projects[0].agent, CodeAgent::amp);  // "Amp" leads by name

  for (const auto& [filter, raw] : EnumRawValues<AgentFilter>::cases) {
    SCOPED_TRACE(raw.toString().toStdString());
    in.agentFilter = filter;
    const ContentDerivedState state = build(in);
    ASSERT_EQ(state.visibleProjects.size(), 1);
    const AgentProject& row = state.visibleProjects.first();
    qint64 counted = 0;
    // The expected count is recomputed with includes() instead of being hard-coded, so it stays
    // correct if agents are added to CodeAgent.
    for (const AgentSession& s : in.sessions) counted += includes(filter, s.agent) ? 1 : 0;
    EXPECT_EQ(row.sessionCount, counted);
    if (filter == AgentFilter::all) {
      EXPECT_EQ(row.agent, CodeAgent::amp);  // unchanged without a filter
    } else {
      EXPECT_TRUE(includes(filter, row.agent));
    }
  }
}

// Options are the distinct non-blank models sorted ignoring case, with exact duplicates merged and
// case variants kept. A non-blank selected model that no session carries goes first. A selected
// model that is present stays in its sorted place, and names are not trimmed.
TEST_F(ContentDerivedStateTest, ModelOptions) {
  struct Case {
    const char* name;
    QStringList models;
    QString selected;
    QStringList options;
  };
  const QString all = ContentDerivedState::allModels.toString();
  const std::vector<Case> cases{
      {"sorted ignoring case, case variants kept, blanks dropped",
       {"opus", "GPT-5", " ", "", "gpt-5", "opus", "Haiku"},
       all,
       {"GPT-5", "gpt-5", "Haiku", "opus"}},
      {"selected model carried by no session heads the list", {"opus"}, "o3", {"o3", "opus"}},
      {"selected model present stays in place", {"opus", "o3"}, "o3", {"o3", "opus"}},
      {"blank selection is not offered", {"opus"}, "  ", {"opus"}},
      {"names keep their own spacing", {" spaced "}, all, {" spaced "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentDerivedStateInput in = library_.input();
    in.sessions.clear();
    int n = 0;
    // One codex session per listed model, ids "0", "1" and so on, all at kNow so no time filter
    // interferes.
    for (const QString& model : c.models)
      in.sessions.append(make(QString::number(n++), CodeAgent::codex, "/p", kNow, model));
    in.modelFilter = c.selected;
    const QStringList options = build(in).modelFilterOptions;
    // Names equal ignoring case have no fixed order between them.
    if (c.options.contains("gpt-5")) {
      EXPECT_EQ(QSet<QString>(options.begin(), options.begin() + 2),
                (QSet<QString>{"GPT-5", "gpt-5"}));
      EXPECT_EQ(options.mid(2), c.options.mid(2));
    } else {
      EXPECT_EQ(options, c.options);
    }
  }
  // The options ignore the model filter itself but follow the other filters.
  ContentDerivedStateInput in = library_.input();
  in.modelFilter = "opus";
  in.agentFilter = AgentFilter::codex;
  EXPECT_EQ(build(in).modelFilterOptions, (QStringList{"opus", "gpt-5"}));
}

// Four sessions in one project. 1 and 2 share time t, 3 is a minute older and 4 a minute newer. 1
// and 4 have 5 messages each, 2 has 10 input tokens and 3 has 20 output tokens. The titles "Alpha"
// and "alpha" tie ignoring case.
TEST_F(ContentDerivedStateTest, SortOrdersWithPinnedSessionsFirst) {
  const QDateTime t = kNow.addDays(-1);
  QList<AgentSession> sessions{make("1", CodeAgent::codex, "/p", t, "m", "beta"),
                               make("2", CodeAgent::codex, "/p", t, "m", "Alpha"),
                               make("3", CodeAgent::codex, "/p", t.addSecs(-60), "m", "alpha"),
                               make("4", CodeAgent::codex, "/p", t.addSecs(60), "m", "gamma")};
  sessions[0].messageCount = 5;
  sessions[3].messageCount = 5;
  sessions[1].inputTokens = 10;
  sessions[2].outputTokens = 20;
  struct Case {
    SessionSortOrder order;
    QSet<QString> pinned;
    QStringList expected;
  };
  // For the message and token orders, the expected lists put 4 ahead of 1 and 2 ahead of 3, the
  // newer of each tied pair first. For newest with 3 and 1 pinned, 1 (time t) precedes 3 (t - 60)
  // and the unpinned 4 then 2 follow.
  const std::vector<Case> cases{
      // Equal dates fall back to the title, ignoring case.
      {SessionSortOrder::newest, {}, {"codex:4", "codex:2", "codex:1", "codex:3"}},
      {SessionSortOrder::oldest, {}, {"codex:3", "codex:2", "codex:1", "codex:4"}},
      // "Alpha" and "alpha" are equal ignoring case and keep their input order.
      {SessionSortOrder::title, {}, {"codex:2", "codex:3", "codex:1", "codex:4"}},
      {SessionSortOrder::messageCount, {}, {"codex:4", "codex:1", "codex:2", "codex:3"}},
      {SessionSortOrder::tokenCount, {}, {"codex:3", "codex:2", "codex:4", "codex:1"}},
      // Pinned sessions lead in every order, ordered among themselves.
      {SessionSortOrder::newest,
       {"codex:3", "codex:1"},
       {"codex:1", "codex:3", "codex:4", "codex:2"}},
      {SessionSortOrder::oldest,
       {"codex:3", "codex:1"},
       {"codex:3", "codex:1", "codex:2", "codex:4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rawValue(c.order).toStdString());
    ContentDerivedStateInput in = library_.input();
    in.sessions = sessions;
    in.sortOrder = c.order;
    in.pinnedIDs = c.pinned;
    EXPECT_EQ(ids(build(in).filteredSessions), c.expected);
    // Within a project the pinned ones still lead.
    in.isAllSessionsSelected = false;
    in.selectedProjectID = "/p";
    EXPECT_EQ(ids(build(in).visibleSessions), c.expected);
  }
}

// sortPinnedFirst is a stable partition. An empty pin set returns the list unchanged. Pinned
// sessions keep their input order, not the order of the pin set, and an id such as "gone" that
// matches no session is ignored.
TEST_F(ContentDerivedStateTest, SortPinnedFirstIsAStablePartition) {
  const QList<AgentSession> list{
      make("1", CodeAgent::codex, "/p", kNow), make("2", CodeAgent::codex, "/p", kNow),
      make("3", CodeAgent::codex, "/p", kNow), make("4", CodeAgent::codex, "/p", kNow)};
  EXPECT_EQ(ContentDerivedState::sortPinnedFirst(list, {}), list);
  EXPECT_EQ(ids(ContentDerivedState::sortPinnedFirst(list, {"codex:4", "codex:2", "gone"})),
            (QStringList{"codex:2", "codex:4", "codex:1", "codex:3"}));
}

// augmentedSessions appends the noted sessions whose note contains the query, case-insensitively,
// after the search results. It skips any session already among the results. It does so only while
// searching with a non-blank query.
TEST_F(ContentDerivedStateTest, SearchAddsSessionsWhoseNoteMatches) {
  const QList<AgentSession> results{make("r1", CodeAgent::codex, "/p", kNow),
                                    make("both", CodeAgent::codex, "/p", kNow)};
  const QList<AgentSession> noted{make("both", CodeAgent::codex, "/p", kNow),
                                  make("n1", CodeAgent::codex, "/p", kNow),
                                  make("n2", CodeAgent::codex, "/p", kNow)};
  const QHash<QString, QString> notes{
      {"codex:both", "Deploy key"}, {"codex:n1", "the DEPLOY script"}, {"codex:n2", "unrelated"}};
  struct Case {
    const char* name;
    bool searching;
    QString query;
    QStringList expected;
  };
  const std::vector<Case> cases{
      {"not searching", false, "deploy", {"codex:r1", "codex:both"}},
      {"blank query", true, " \n", {"codex:r1", "codex:both"}},
      {"no note matches", true, "nothing", {"codex:r1", "codex:both"}},
      {"notes follow the results, each session once",
       true,
       "deploy",
       {"codex:r1", "codex:both", "codex:n1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        ids(ContentDerivedState::augmentedSessions(results, noted, c.searching, c.query, notes)),
        c.expected);
  }
  // build works on the same list, then sorts it.
  ContentDerivedStateInput in = library_.input();
  in.sessions = results;
  in.allSessionsForNotes = noted;
  in.isSearchingGlobally = true;
  in.searchQuery = "deploy";
  in.notes = notes;
  in.sortOrder = SessionSortOrder::title;
  // The title sort reorders the augmented list: both, n1, r1, because titles default to raw ids.
  EXPECT_EQ(ids(build(in).filteredSessions), (QStringList{"codex:both", "codex:n1", "codex:r1"}));
}

// The security route ignores the agent, time, model, favourite and archived filters and shows only
// the sessions whose ids are in securitySessionIDs. It shows no sidebar projects but still fills
// the project map.
TEST_F(ContentDerivedStateTest, SecurityRouteListsItsSessionsWhateverTheFilters) {
  ContentDerivedStateInput in = library_.input();
  in.isAllSessionsSelected = false;
  in.isSecuritySelected = true;
  in.agentFilter = AgentFilter::cursor;
  in.timeFilter = SessionTimeFilter::today;
  in.modelFilter = "o3";
  in.showFavoritesOnly = true;
  in.archivedIDs = {"amp:d"};
  in.favoriteIDs = {"amp:d", "codex:a"};
  in.pinnedIDs = {"codex:c"};

  // nullopt means no security result yet, so nothing is listed.
  in.securitySessionIDs = std::nullopt;
  const ContentDerivedState none = build(in);
  EXPECT_TRUE(none.filteredSessions.isEmpty());
  EXPECT_TRUE(none.visibleSessions.isEmpty());
  EXPECT_EQ(none.filteredStats, ConversationStats{});
  EXPECT_TRUE(none.visibleProjects.isEmpty());
  EXPECT_EQ(none.projectsByID.size(), 2);
  // Every model of the base list, without the selected one added.
  EXPECT_EQ(none.modelFilterOptions.size(), 3);
  EXPECT_FALSE(none.modelFilterOptions.contains("o3"));

  // "claudeCode:x" matches no session and is ignored. d appears although it is archived and fails
  // the agent, time and model filters.
  in.securitySessionIDs = QSet<QString>{"amp:d", "codex:c", "claudeCode:x"};
  const ContentDerivedState some = build(in);
  EXPECT_EQ(ids(some.filteredSessions), (QStringList{"codex:c", "amp:d"}));
  EXPECT_EQ(some.visibleSessions, some.filteredSessions);
  EXPECT_EQ(some.visibleStats, some.filteredStats);
  EXPECT_EQ(some.filteredStats.sessionCount, 2);
  // Only d, a favourite, and d, archived, are among the two listed sessions, so each count is 1.
  // Favourite a is not listed.
  EXPECT_EQ(some.favoriteCandidateCount, 1);
  EXPECT_EQ(some.archivedCandidateCount, 1);
  EXPECT_TRUE(some.visibleProjects.isEmpty());
}

// sessionStatistics counts projects by a canonical path key, with every blank path folded into one
// project. It sums tokens and gives one breakdown per agent, ordered by name. The trace: /work/app
// (twice), blank (twice) and /work/lib make 3 projects. Input tokens 1+10+100+1000+5 = 1116;
// output tokens 2+20+200+2000+5 = 2227.
TEST(SessionStatistics, CountsProjectsByCanonicalKeyAndOrdersAgentsByName) {
  EXPECT_EQ(sessionStatistics({}), ConversationStats{});

  QList<AgentSession> sessions;
  const auto add = [&](CodeAgent agent, QString path, qint64 in, qint64 out) {
    // The id is the list size at the time, so every added session gets a distinct id.
    AgentSession s = make(QString::number(sessions.size()), agent, path, kNow);
    s.inputTokens = in;
    s.outputTokens = out;
    sessions.append(s);
  };
  add(CodeAgent::piAgent, "/work/app", 1, 2);
  add(CodeAgent::codex, "/work/tmp/../app", 10, 20);  // the same project, written differently
  add(CodeAgent::claudeCode, "\t", 100, 200);
  add(CodeAgent::amp, "  ", 1000, 2000);  // blank paths are one "unknown" project
  add(CodeAgent::codex, "/work/lib", 5, 5);
  const ConversationStats stats = sessionStatistics(sessions);
  EXPECT_EQ(stats.sessionCount, 5);
  EXPECT_EQ(stats.projectCount, 3);
  EXPECT_EQ(stats.inputTokens, 1116);
  EXPECT_EQ(stats.outputTokens, 2227);
  const QList<AgentStats> expected{{CodeAgent::amp, 1, 1000, 2000},
                                   {CodeAgent::claudeCode, 1, 100, 200},
                                   {CodeAgent::codex, 2, 15, 25},
                                   {CodeAgent::piAgent, 1, 1, 2}};
  // Codex sums its two sessions: 10 + 5 input and 20 + 5 output tokens.
  EXPECT_EQ(stats.agentBreakdowns, expected);
}

}  // namespace content_derived_state_test
}  // namespace
}  // namespace tamsel::app
