// A global search result opens the session the user chose, whatever the
// window's filters: each filter that would keep it out of its project's list
// gives way and is told, the others stay, and the session is selected with
// its message search filled in, for a session of every agent.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cctype>
#include <functional>
#include <tuple>

#include "Models/Filters.h"
#include "Views/Main/content_view_test_support.h"

namespace tamsel::app::testing {
namespace {

using namespace std::chrono_literals;

// Builds on a stored session and then rewrites agent, id and projectID so both id and projectID
// carry the agent's raw value as a prefix. For example, rawID "chosen" becomes "<agent raw
// value>:chosen".
AgentSession agentSession(CodeAgent agent, const QString& rawID, const QString& projectPath,
                          const QDateTime& updatedAt, const QString& model, const QString& title) {
  AgentSession s = storedSession(rawID, 2, 2, projectPath);
  s.agent = agent;
  s.id = rawValue(agent) + u':' + rawID;
  s.projectID = rawValue(agent) + u':' + projectPath;
  s.updatedAt = updatedAt;
  s.model = model;
  s.title = title;
  return s;
}

// Picks the agent filter whose raw value equals the agent's. The optional is dereferenced without
// a check, so every CodeAgent must have an AgentFilter spelled the same way.
AgentFilter filterFor(CodeAgent agent) { return *fromRawValue<AgentFilter>(rawValue(agent)); }

// The chosen session (old, its own model, in a project of its own agent
// where another agent's session is newer) and a second project beside it.
struct Library {
  // The initialisers read members declared earlier: chosen's path uses the agent, beside uses
  // chosen.projectPath(), and beside and elsewhere use other. The declaration order other, chosen,
  // beside, elsewhere is therefore what makes these reads valid. chosen is the oldest of the three
  // (04-05, against 04-29 and 04-30) and the only one on gpt-5.
  explicit Library(CodeAgent agent)
      : other(agent == CodeAgent::codex ? CodeAgent::claudeCode : CodeAgent::codex),
        chosen(agentSession(agent, QStringLiteral("chosen"),
                            QStringLiteral("/work/") + rawValue(agent) + QStringLiteral("-target"),
                            utc(2024, 4, 5), QStringLiteral("gpt-5"),
                            QStringLiteral("Rotate the tokenizer"))),
        beside(agentSession(other, QStringLiteral("beside"), chosen.projectPath(), utc(2024, 4, 30),
                            QStringLiteral("o3"), QStringLiteral("Deploy the target"))),
        elsewhere(agentSession(other, QStringLiteral("elsewhere"),
                               QStringLiteral("/work/neighbour"), utc(2024, 4, 29),
                               QStringLiteral("o3"), QStringLiteral("Deploy the neighbour"))) {}
  // The agent that is not the chosen one: claudeCode when the chosen agent is codex, codex for any
  // other agent.
  CodeAgent other;
  AgentSession chosen;
  // Shares chosen's project path but belongs to the other agent, so the project also holds a newer
  // session that is not chosen.
  AgentSession beside;
  AgentSession elsewhere;
  QList<AgentSession> all() const { return {chosen, beside, elsewhere}; }
};

// Declared ahead so FilterCase's setter can take the fixture by reference before the fixture is
// defined.
class SearchResultUnderFilters;

// One way of filtering the window. The name ends up in the generated test name.
struct FilterCase {
  const char* name;
  // Puts the window into the filtered state, using the library to name sessions to favourite,
  // archive or find.
  std::function<void(SearchResultUnderFilters&, const Library&)> set;
  // The filters expected to reset, in the order filtersGivenWay() reports them. The test compares
  // whole QLists, so the order matters.
  QList<SessionFilterKind> givingWay;
};

// Each filter's value as text, to see which ones moved.
QString valueOf(ContentView& window, SessionFilterKind kind) {
  FilterController& f = window.filters();
  // Boolean filters read as "on"/"off". The session search is read from the window rather than
  // from FilterController, because that is where its text lives.
  switch (kind) {
    case SessionFilterKind::agent:
      return rawValue(f.agentFilter());
    case SessionFilterKind::time:
      return rawValue(f.sessionTimeFilter());
    case SessionFilterKind::model:
      return f.sessionModelFilter();
    case SessionFilterKind::favoritesOnly:
      return f.showFavoritesOnly() ? QStringLiteral("on") : QStringLiteral("off");
    case SessionFilterKind::archived:
      return f.showArchivedOnly() ? QStringLiteral("on") : QStringLiteral("off");
    case SessionFilterKind::projectSearch:
      return f.projectQuery();
    case SessionFilterKind::sessionSearch:
      return window.sessionSearchText();
  }
  // Reached only for a value outside the listed enumerators.
  return {};
}

// What each filter reads once it gave way for `chosen`.
QString givenWayValue(SessionFilterKind kind, bool chosenIsArchived) {
  // The archived filter does not simply switch off: it ends up matching chosen's own state. For
  // example, "the session is archived, the archive is not shown" expects "on", while "the archive
  // is shown, the session is not archived" expects "off".
  switch (kind) {
    case SessionFilterKind::agent:
      return QStringLiteral("all");
    case SessionFilterKind::time:
      return QStringLiteral("allTime");
    case SessionFilterKind::model:
      return ContentDerivedState::allModels.toString();
    case SessionFilterKind::favoritesOnly:
      return QStringLiteral("off");
    case SessionFilterKind::archived:
      return chosenIsArchived ? QStringLiteral("on") : QStringLiteral("off");
    case SessionFilterKind::projectSearch:
    case SessionFilterKind::sessionSearch:
      return QString();
  }
  return {};
}

// Parameters: the filter case, the chosen session's agent, and whether the window starts on a
// project (true) or on insights (false).
class SearchResultUnderFilters
    : public ContentViewTest,
      public ::testing::WithParamInterface<std::tuple<FilterCase, CodeAgent, bool>> {
 public:
  using ContentViewTest::window;
  // Runs queued work, then moves the fake clock past the search debounce so any scheduled search
  // fires, then runs the work that search queued.
  void settle() {
    executor.runAll();
    clock.advance(SearchScheduler::debounce);
    executor.runAll();
  }
  // Stubs the service so every query returns `found`, then types the query and settles so the
  // result reaches the lists.
  void searchSessionsFor(const QString& query, QList<AgentSession> found) {
    service->search = [found](const QString&) { return found; };
    window().setSessionSearchText(query);
    settle();
  }
};

// Each case names the filters that would hide chosen. Every case runs for each agent and for both
// starting selections.
const FilterCase filterCases[] = {
    {"the agent filter names another agent",
     [](SearchResultUnderFilters& t, const Library& l) {
       // Agent filter set to the agent of beside and elsewhere, never chosen's.
       t.window().filters().setAgentFilter(filterFor(l.other));
     },
     {SessionFilterKind::agent}},
    {"the time filter ends after the session",
     [](SearchResultUnderFilters& t, const Library&) {
       // chosen (04-05) is the oldest session by more than three weeks.
       t.window().filters().setSessionTimeFilter(SessionTimeFilter::last7Days);
     },
     {SessionFilterKind::time}},
    {"the model filter names another model",
     [](SearchResultUnderFilters& t, const Library&) {
       // o3 is the model of beside and elsewhere. chosen is on gpt-5.
       t.window().filters().setSessionModelFilter(QStringLiteral("o3"));
     },
     {SessionFilterKind::model}},
    {"favourites only, the session is none",
     [](SearchResultUnderFilters& t, const Library& l) {
       // A favourite must exist, and it must not be chosen, so that favourites-only hides chosen.
       t.window().filters().toggleFavorite(l.beside.id);
       t.window().filters().setShowFavoritesOnly(true);
     },
     {SessionFilterKind::favoritesOnly}},
    {"the archive is shown, the session is not archived",
     [](SearchResultUnderFilters& t, const Library& l) {
       // Archived-only shows beside and leaves out chosen.
       t.window().filters().toggleArchive(l.beside.id);
       t.window().filters().setShowArchivedOnly(true);
     },
     {SessionFilterKind::archived}},
    {"the session is archived, the archive is not shown",
     [](SearchResultUnderFilters& t, const Library& l) {
       // Archiving chosen while the normal list is shown hides it from that list.
       t.window().filters().toggleArchive(l.chosen.id);
     },
     {SessionFilterKind::archived}},
    {"the project search names another project",
     [](SearchResultUnderFilters& t, const Library&) {
       // Matches only elsewhere's project path, /work/neighbour.
       t.window().filters().setProjectQuery(QStringLiteral("neighbour"));
     },
     {SessionFilterKind::projectSearch}},
    {"the session search lists other sessions",
     [](SearchResultUnderFilters& t, const Library& l) {
       // The session search lists only the other agent's sessions.
       t.searchSessionsFor(QStringLiteral("deploy"), {l.beside, l.elsewhere});
     },
     {SessionFilterKind::sessionSearch}},
    {"every filter at once",
     [](SearchResultUnderFilters& t, const Library& l) {
       FilterController& f = t.window().filters();
       f.setAgentFilter(filterFor(l.other));
       f.setSessionTimeFilter(SessionTimeFilter::last7Days);
       f.setSessionModelFilter(QStringLiteral("o3"));
       f.toggleFavorite(l.beside.id);
       f.setShowFavoritesOnly(true);
       f.toggleArchive(l.beside.id);
       f.setShowArchivedOnly(true);
       // "target" matches chosen's own project path, so the project search is the one filter that
       // stays in this case.
       f.setProjectQuery(QStringLiteral("target"));
       t.searchSessionsFor(QStringLiteral("deploy"), {l.beside, l.elsewhere});
     },
     {SessionFilterKind::agent, SessionFilterKind::time, SessionFilterKind::model,
      SessionFilterKind::favoritesOnly, SessionFilterKind::archived,
      SessionFilterKind::sessionSearch}},
    {"filters that list the session stay",
     [](SearchResultUnderFilters& t, const Library& l) {
       FilterController& f = t.window().filters();
       // Each setting here still lets chosen through: its agent, the 30-day window, its model,
       // favourites-only with chosen favourited, and its project. The expected given-way list is
       // empty.
       f.setAgentFilter(filterFor(l.chosen.agent));
       f.setSessionTimeFilter(SessionTimeFilter::last30Days);
       f.setSessionModelFilter(QStringLiteral("gpt-5"));
       f.toggleFavorite(l.chosen.id);
       f.setShowFavoritesOnly(true);
       f.setProjectQuery(QStringLiteral("target"));
       t.searchSessionsFor(QStringLiteral("rotate"), {l.chosen});
     },
     {}},
};

TEST_P(SearchResultUnderFilters, OpensTheChosenSessionWithItsMessageSearch) {
  const auto& [filterCase, agent, fromProject] = GetParam();
  const Library library(agent);
  // Starting from a project selects elsewhere in /work/neighbour. Starting from insights selects
  // no session.
  if (fromProject)
    restoreSelection(QStringLiteral("/work/neighbour"), library.elsewhere.id);
  else
    restoreSelection(ContentRoute::insightsSelectionID.toString(), std::nullopt);
  load(library.all());
  settle();
  filterCase.set(*this, library);
  settle();
  // Read after the setup, because a case may have archived chosen. The value decides what the
  // archived filter is expected to read.
  const bool archived = window().filters().archivedSessionIDs().contains(library.chosen.id);
  // Records every filter before the open, so the filters that do not give way can be checked as
  // unchanged.
  QMap<SessionFilterKind, QString> before;
  for (SessionFilterKind kind : allCases<SessionFilterKind>())
    before.insert(kind, valueOf(window(), kind));

  window().focusSessionSearch();
  // Connected before the open, so the notice it sends is counted.
  QSignalSpy told(&window(), &ContentView::filtersGaveWay);
  // The query carries surrounding spaces. The detail query is later expected as "tokenize", so the
  // spaces are trimmed.
  window().openGlobalSearchResult(library.chosen, QStringLiteral(" tokenize "));
  // The panel waits for the lists that hold the session.
  EXPECT_TRUE(window().isGlobalSearchPanelPresented());
  // Lets the lists that hold the session apply, after which the panel closes.
  executor.runAll();
  EXPECT_FALSE(window().isGlobalSearchPanelPresented());

  // One notice per opening, even when six filters give way at once.
  EXPECT_EQ(told.count(), 1);
  EXPECT_EQ(window().filtersGivenWay(), filterCase.givingWay);
  for (SessionFilterKind kind : allCases<SessionFilterKind>()) {
    SCOPED_TRACE(rawValue(kind).toStdString());
    // Filters that gave way must read their reset value. All other filters must read exactly what
    // they read before.
    if (filterCase.givingWay.contains(kind))
      EXPECT_EQ(valueOf(window(), kind), givenWayValue(kind, archived));
    else
      EXPECT_EQ(valueOf(window(), kind), before.value(kind));
  }

  // Selected, listed, shown with the message search, and still so after the
  // searches and rebuilds that follow (a reconciliation among them).
  const QString project = AgentSession::canonicalProjectID(library.chosen.projectPath());
  // The second pass runs after the forced rebuild and settle at the end of the first pass. It
  // shows that the selection, the listing and the message search survive later rebuilds.
  for (const char* when : {"as the lists apply", "after the next rebuild"}) {
    SCOPED_TRACE(when);
    EXPECT_EQ(window().currentRoute(), ContentRoute::project(project));
    EXPECT_EQ(window().selectedProjectID(), project);
    EXPECT_EQ(window().selectedSessionID(), library.chosen.id);
    EXPECT_TRUE(ids(window().derivedState().visibleSessions).contains(library.chosen.id));
    const auto listed = window().derivedState().visibleProjects;
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                            [&](const AgentProject& p) { return p.id == project; }));
    const auto shown = window().selectedSessionForDetail();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->id, library.chosen.id);
    EXPECT_EQ(window().detailSearchQuery(), QStringLiteral("tokenize"));
    window().updateDerivedState(true, true, false);
    settle();
  }
}

// Builds a gtest-safe name. Each non-alphanumeric byte becomes '_', giving for example
// "every_filter_at_once_<agent>_fromInsights". The cast to unsigned char keeps std::isalnum
// defined for bytes above 127.
std::string caseName(const ::testing::TestParamInfo<SearchResultUnderFilters::ParamType>& info) {
  const auto& [filterCase, agent, fromProject] = info.param;
  std::string name = filterCase.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name + '_' + rawValue(agent).toStdString() +
         (fromProject ? "_fromAProject" : "_fromInsights");
}

// Ten filter cases times every CodeAgent times two starting selections.
INSTANTIATE_TEST_SUITE_P(EveryFilterAndAgent, SearchResultUnderFilters,
                         ::testing::Combine(::testing::ValuesIn(filterCases),
                                            ::testing::ValuesIn(allCases<CodeAgent>()),
                                            ::testing::Bool()),
                         caseName);

class SearchResultOpening : public ContentViewTest {
 protected:
  void settle() {
    executor.runAll();
    clock.advance(SearchScheduler::debounce);
    executor.runAll();
  }
  // The index changed since this window last read it (another process, or
  // a refresh here when `readHere`).
  void indexNowHolds(QList<AgentSession> sessions, bool readHere) {
    service->snapshot = [sessions] { return snapshotOf(sessions); };
    if (readHere) {
      store.refresh(false);
      settle();
    }
  }
};

// Each pass leaves the first choice halfway, with its filter moved but its lists not yet applied.
// The second choice then needs no filter moved. The notice it ends with must still name the agent
// filter moved for the first choice.
TEST_F(SearchResultOpening, AChoiceMadeBeforeTheListsCameIsToldWithTheOneBefore) {
  // The first choice moved the agent filter (the index answered and the
  // session was read) but its lists have not come; the second needs nothing
  // moved, and the user has heard nothing yet when it is made.
  const std::function<void(ContentView&)> between[] = {
      [](ContentView&) {}, [](ContentView& w) { w.focusSessionSearch(); },  // Ctrl+F again
  };
  for (const auto& act : between) {
    const Library library(CodeAgent::claudeCode);
    load(library.all());
    window().filters().setAgentFilter(filterFor(library.other));
    settle();
    window().focusSessionSearch();
    window().openGlobalSearchResult(library.chosen, QStringLiteral("tokenize"));
    // Runs queued tasks one at a time. It stops as soon as the first choice reports a given-way
    // filter, or when runNext finds the queue empty.
    while (window().filtersGivenWay().isEmpty() && executor.runNext()) {
    }
    ASSERT_EQ(window().filtersGivenWay(), QList<SessionFilterKind>{SessionFilterKind::agent});
    act(window());
    window().openGlobalSearchResult(library.elsewhere, QStringLiteral("deploy"));
    settle();
    EXPECT_FALSE(window().isGlobalSearchPanelPresented());
    EXPECT_EQ(window().selectedSessionID(), library.elsewhere.id);
    // The second choice moved nothing itself, yet the notice still names the filter moved for the
    // unannounced first choice.
    EXPECT_EQ(window().filtersGivenWay(), QList<SessionFilterKind>{SessionFilterKind::agent});

    // A panel opened afresh starts with nothing to tell.
    window().focusSessionSearch();
    window().openGlobalSearchResult(library.chosen, QStringLiteral("tokenize"));
    settle();
    EXPECT_EQ(window().selectedSessionID(), library.chosen.id);
    // A panel opened afresh starts with an empty given-way list: nothing from the earlier choices
    // is carried into it.
    EXPECT_TRUE(window().filtersGivenWay().isEmpty());
    // Drops this pass's window before the next pass.
    window_.reset();
  }
}

TEST_F(SearchResultOpening, AChoiceReplacedBeforeTheIndexAnsweredMovesNothing) {
  // The newest choice wins: the first is asked of the index, and the second
  // comes before the answer; only the second opens, and what the first
  // would have moved stays.
  const Library library(CodeAgent::claudeCode);
  load(library.all());
  window().filters().setAgentFilter(filterFor(library.other));
  settle();
  window().focusSessionSearch();
  // Neither call is followed by running the executor, so the first choice's index read has not
  // answered when the second choice arrives.
  window().openGlobalSearchResult(library.chosen, QStringLiteral("tokenize"));
  window().openGlobalSearchResult(library.elsewhere, QStringLiteral("deploy"));
  settle();
  EXPECT_FALSE(window().isGlobalSearchPanelPresented());
  EXPECT_EQ(window().selectedSessionID(), library.elsewhere.id);
  EXPECT_TRUE(window().filtersGivenWay().isEmpty());
  // The agent filter is still set to the other agent: what the first choice would have moved was
  // never applied.
  EXPECT_EQ(window().filters().agentFilter(), filterFor(library.other));
  EXPECT_EQ(window().detailSearchQuery(), QStringLiteral("deploy"));
}

TEST_F(SearchResultOpening, OpensTheSessionTheIndexHoldsNowOrSaysItIsGone) {
  const Library library(CodeAgent::codex);
  struct Case {
    const char* name;
    bool inIndexNow;
    bool readHere;
  };
  const Case cases[] = {
      {"refreshed here, the session removed", false, true},
      // The window's lists still hold it: only the index can tell.
      {"removed by another process, not read here yet", false, false},
      {"added by another process, not read here yet", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In every case the window's lists start opposite to the index. When the index holds chosen,
    // the lists lack it, and the reverse.
    const bool listedBefore = !c.inIndexNow;
    restoreSelection(QStringLiteral("/work/neighbour"), library.elsewhere.id);
    load(listedBefore ? library.all() : QList<AgentSession>{library.beside, library.elsewhere});
    // Because chosen is older than seven days, opening it must move the time filter when it is
    // found.
    window().filters().setSessionTimeFilter(SessionTimeFilter::last7Days);
    settle();
    window().focusSessionSearch();
    indexNowHolds(
        c.inIndexNow ? library.all() : QList<AgentSession>{library.beside, library.elsewhere},
        c.readHere);
    QSignalSpy gone(&window(), &ContentView::globalSearchResultUnavailable);
    QSignalSpy told(&window(), &ContentView::filtersGaveWay);
    window().openGlobalSearchResult(library.chosen, QStringLiteral("tokenize"));
    settle();
    if (c.inIndexNow) {
      EXPECT_EQ(gone.count(), 0);
      EXPECT_EQ(told.count(), 1);
      EXPECT_FALSE(window().isGlobalSearchPanelPresented());
      EXPECT_EQ(window().selectedSessionID(), library.chosen.id);
      EXPECT_TRUE(ids(window().derivedState().visibleSessions).contains(library.chosen.id));
      ASSERT_TRUE(window().selectedSessionForDetail().has_value());
    } else {
      ASSERT_EQ(gone.count(), 1);
      // The signal's first argument is the id of the session that could not be found.
      EXPECT_EQ(gone.at(0).at(0).toString(), library.chosen.id);
      EXPECT_EQ(told.count(), 0);
      // Nothing moved: the panel stays for another choice.
      EXPECT_TRUE(window().isGlobalSearchPanelPresented());
      EXPECT_EQ(window().filters().sessionTimeFilter(), SessionTimeFilter::last7Days);
      EXPECT_EQ(window().selectedSessionID(), library.elsewhere.id);
      EXPECT_EQ(window().selectedProjectID(), QStringLiteral("/work/neighbour"));
    }
    window_.reset();
  }
}

TEST_F(SearchResultOpening, TheNewestChoiceWinsOverOneStillBeingRead) {
  const Library library(CodeAgent::codex);
  // chosen is missing from the lists but present in the index. Opening it needs an index read,
  // while elsewhere can be opened at once.
  load({library.beside, library.elsewhere});
  indexNowHolds(library.all(), false);
  window().focusSessionSearch();
  window().openGlobalSearchResult(library.chosen, QStringLiteral("tokenize"));
  window().openGlobalSearchResult(library.elsewhere, QStringLiteral("deploy"));
  settle();
  EXPECT_EQ(window().selectedSessionID(), library.elsewhere.id);
  EXPECT_EQ(window().detailSearchQuery(), QStringLiteral("deploy"));
  EXPECT_FALSE(window().isGlobalSearchPanelPresented());
}

TEST_F(SearchResultOpening, ClosedWhileItOpensThePanelGoesAsTheOpeningEnds) {
  // Escape or the close button before the lists came (or before the index
  // was read): the panel goes once, when the opened session is listed, or
  // when it proved gone.
  const Library library(CodeAgent::codex);
  struct Case {
    const char* name;
    QList<AgentSession> listedHere;
    QList<AgentSession> inIndexNow;
    bool opens;
  };
  const Case cases[] = {
      {"listed here", library.all(), library.all(), true},
      {"read from the index", {library.beside, library.elsewhere}, library.all(), true},
      {"gone from the index",
       {library.beside, library.elsewhere},
       {library.beside, library.elsewhere},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restoreSelection(QStringLiteral("/work/neighbour"), library.elsewhere.id);
    load(c.listedHere);
    indexNowHolds(c.inIndexNow, false);
    window().filters().setAgentFilter(filterFor(library.other));
    settle();
    window().focusSessionSearch();
    QSignalSpy panel(&window(), &ContentView::globalSearchPanelChanged);
    window().openGlobalSearchResult(library.chosen, QStringLiteral("tokenize"));
    // Closing while the opening is still under way is deferred. The panel stays presented and no
    // change is signalled yet.
    window().setGlobalSearchPanelPresented(false);
    EXPECT_TRUE(window().isGlobalSearchPanelPresented());
    EXPECT_EQ(panel.count(), 0);
    settle();
    EXPECT_FALSE(window().isGlobalSearchPanelPresented());
    // In each of the three cases the panel goes exactly once, whether the session opened or proved
    // gone.
    EXPECT_EQ(panel.count(), 1);
    if (c.opens) {
      EXPECT_EQ(window().selectedSessionID(), library.chosen.id);
      EXPECT_TRUE(ids(window().derivedState().visibleSessions).contains(library.chosen.id));
    } else {
      EXPECT_EQ(window().selectedSessionID(), library.elsewhere.id);
    }
    window_.reset();
  }
}

TEST_F(SearchResultOpening, FiltersAreJudgedOnTheSessionAsIndexedNow) {
  // Since the search found it, the session was written again: recent now,
  // with another model. Neither filter hides it, and neither is said to.
  const Library library(CodeAgent::codex);
  AgentSession now = library.chosen;
  now.updatedAt = utc(2024, 4, 30);
  now.model = QStringLiteral("o3");
  // The window holds the rewritten copy: recent and on o3. The open below passes the older copy
  // from the search result, and the filters are expected to be judged on the rewritten one.
  load({now, library.beside, library.elsewhere});
  window().filters().setSessionTimeFilter(SessionTimeFilter::last7Days);
  window().filters().setSessionModelFilter(QStringLiteral("o3"));
  settle();
  window().focusSessionSearch();
  window().openGlobalSearchResult(library.chosen, QStringLiteral("tokenize"));
  settle();
  EXPECT_TRUE(window().filtersGivenWay().isEmpty());
  EXPECT_EQ(window().filters().sessionTimeFilter(), SessionTimeFilter::last7Days);
  EXPECT_EQ(window().filters().sessionModelFilter(), QStringLiteral("o3"));
  EXPECT_EQ(window().selectedSessionID(), library.chosen.id);
  EXPECT_TRUE(ids(window().derivedState().visibleSessions).contains(library.chosen.id));
}

TEST(FiltersGivenWayNotice, NamesTheFiltersAsTheWindowLabelsThem) {
  struct Case {
    QList<SessionFilterKind> kinds;
    AppLanguage language;
    const char* said;
  };
  // The empty case gives an empty string. Names follow the order given. English joins them with ",
  // ", and Simplified Chinese with "、" after a full-width colon.
  const Case cases[] = {
      {{}, AppLanguage::english, ""},
      {{SessionFilterKind::time},
       AppLanguage::english,
       "Filters changed to show this session: Time"},
      {{SessionFilterKind::agent, SessionFilterKind::archived, SessionFilterKind::sessionSearch},
       AppLanguage::english,
       "Filters changed to show this session: Agent, Archived, Session search"},
      {{SessionFilterKind::model, SessionFilterKind::projectSearch},
       AppLanguage::simplifiedChinese,
       "已更改筛选以显示此会话：模型、项目搜索"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(filtersGivenWayNotice(c.kinds, c.language), QString::fromUtf8(c.said));
}

}  // namespace
}  // namespace tamsel::app::testing
