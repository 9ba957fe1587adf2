/*
 * Exercises ContentView and ContentRoute with gtest, driving each window over a ConversationStore
 * whose background work runs on a test executor that the tests step by hand with runAll, runAt and
 * runNext, so an asynchronous rebuild lands only when a test lets it. Most tests restore a stored
 * selection, load a library, change filters or the sidebar, then check the reconciled project and
 * session selection, the derived lists, the filtering indicator and what reached the preferences.
 * Several tests queue overlapping builds and run them out of order to show that only the newest
 * result is shown. The last test starts fresh views over a real preferences file to check that
 * repeated starts leave its bytes and inode unchanged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <filesystem>
#include <functional>

#include "Views/Main/content_view_test_support.h"

namespace tamsel::app::testing {
namespace {
namespace content_view_test {

// Sidebar identifier for the Insights route; the route tests expect it both for an absent
// selection and for any value starting with the security prefix, matched case-sensitively.
const QString insightsID = QStringLiteral("__tamsel_insights__");
// Sidebar identifier for the all-sessions route; while it is selected, choosing a session never
// moves the project selection.
const QString allSessionsID = QStringLiteral("__tamsel_all_sessions__");

// --- routes ----------------------------------------------------------------

TEST(ContentRouteTest, DecodesSelectionIdentifiersAndWritesTheirTextForm) {
  // One row per stored selection: the route kind it should decode to and the identifier the route
  // writes back, which becomes the insights identifier whenever the input falls back to Insights.
  struct Case {
    std::optional<QString> selection;
    ContentRoute::Kind kind;
    QString written;
  };
  // A security-prefixed value reads as Insights rather than as a security route, an upper-case
  // copy of the insights identifier is only a project path, and an empty string still decodes as a
  // project with an empty identifier.
  const Case cases[] = {
      {std::nullopt, ContentRoute::Kind::insights, insightsID},
      {insightsID, ContentRoute::Kind::insights, insightsID},
      {allSessionsID, ContentRoute::Kind::allSessions, allSessionsID},
      {QStringLiteral("__tamsel_security__x"), ContentRoute::Kind::insights, insightsID},
      {QStringLiteral("__TAMSEL_INSIGHTS__"), ContentRoute::Kind::project,
       QStringLiteral("__TAMSEL_INSIGHTS__")},
      {QStringLiteral("/work/app"), ContentRoute::Kind::project, QStringLiteral("/work/app")},
      {QString(), ContentRoute::Kind::project, QString()},
  };
  for (const Case& c : cases) {
    const ContentRoute route(c.selection);
    // The streamed text names the failing row, printing a placeholder when the selection is
    // absent.
    EXPECT_EQ(route.kind(), c.kind) << c.selection.value_or("<absent>").toStdString();
    EXPECT_EQ(route.selectionID(), c.written);
    // Only routes built by securityResults carry session IDs, so no decoded route may.
    EXPECT_FALSE(route.securitySessionIDs());
  }
}

TEST(ContentRouteTest, SecurityResultsCarryTheirSessionsAndCompareByThem) {
  AgentSession b = storedSession(QStringLiteral("b"));
  AgentSession a = storedSession(QStringLiteral("a"));
  // The route is built from b then a, yet its identifier lists codex:a before codex:b, so the IDs
  // are sorted before they are joined.
  const ContentRoute route = ContentRoute::securityResults({b, a});
  EXPECT_EQ(route.selectionID(), QStringLiteral("codex:a,codex:b"));
  EXPECT_EQ(route.securitySessionIDs(), (QSet<QString>{"codex:a", "codex:b"}));
  AgentSession changed = a;
  changed.messages.append(message("m9", MessageRole::user, "later"));
  // Adding a message to a keeps its ID but makes the route unequal, so two security routes match
  // only when their sessions' contents match too, not just their IDs.
  EXPECT_NE(route, ContentRoute::securityResults({b, changed}));
  EXPECT_EQ(route, ContentRoute::securityResults({b, a}));
}

// --- selection reconciliation -----------------------------------------------

struct ReconcileCase {
  // Used in gtest failure output and as the generated test name.
  const char* name;
  // Selection found in the stored values before the first load; nullopt means nothing was stored.
  std::optional<QString> storedProject;
  std::optional<QString> storedSession;
  // An empty query or filter means the default; agentFilter is written only when it is non-empty.
  QString projectQuery;
  QString agentFilter;
  // Project and session expected after the load and all queued work have finished.
  std::optional<QString> project;
  std::optional<QString> session;
};

// Lets gtest print a failing parameter by its name instead of dumping the struct.
void PrintTo(const ReconcileCase& c, std::ostream* os) { *os << c.name; }

// Fixture combining the shared ContentView setup with one ReconcileCase parameter.
class ReconcileTest : public ContentViewTest,
                      public ::testing::WithParamInterface<ReconcileCase> {};

TEST_P(ReconcileTest, TheFirstLoadLeavesAValidSelection) {
  const ReconcileCase& c = GetParam();
  // The stored selection must be in place before load, so the first reconciliation starts from it.
  restoreSelection(c.storedProject, c.storedSession);
  load(twoProjects());
  // Filters are applied after the load, and runAll then drains whatever rebuild they queued, so
  // the asserted selection is the one left once the filtered lists are in.
  if (!c.agentFilter.isEmpty()) setPreference(PreferenceKeys::agentFilter, c.agentFilter);
  window().filters().setProjectQuery(c.projectQuery);
  executor.runAll();
  EXPECT_EQ(window().selectedProjectID(), c.project);
  EXPECT_EQ(window().selectedSessionID(), c.session);
}

// Row fields: name, stored project, stored session, project query, agent filter, expected project,
// expected session. RemovedProjectGivesTheFirstVisible stores /work/gone with codex:b1, finds no
// such project, and takes /work/alpha with its first session codex:a1.
// ProjectHiddenBySearchIsPulledBack keeps /work/beta although the query alpha hides it. With the
// claudeCode or amp agent filter none of the codex sessions is listed, so the session clears. The
// security-prefixed row keeps its stored text as the project but drops the session.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReconcileTest,
    ::testing::Values(
        ReconcileCase{"NewWindow", std::nullopt, std::nullopt, {}, {}, insightsID, std::nullopt},
        ReconcileCase{"SecurityPrefixStaysOnInsights",
                      QStringLiteral("__tamsel_security__abc"),
                      QStringLiteral("codex:a1"),
                      {},
                      {},
                      QStringLiteral("__tamsel_security__abc"),
                      std::nullopt},
        ReconcileCase{"RemovedProjectGivesTheFirstVisible",
                      QStringLiteral("/work/gone"),
                      QStringLiteral("codex:b1"),
                      {},
                      {},
                      QStringLiteral("/work/alpha"),
                      QStringLiteral("codex:a1")},
        ReconcileCase{"ProjectHiddenBySearchIsPulledBack",
                      QStringLiteral("/work/beta"),
                      QStringLiteral("codex:b1"),
                      QStringLiteral("alpha"),
                      {},
                      QStringLiteral("/work/beta"),
                      QStringLiteral("codex:b1")},
        ReconcileCase{"NoVisibleProjectGivesInsights",
                      QStringLiteral("/work/alpha"),
                      QStringLiteral("codex:a1"),
                      {},
                      QStringLiteral("claudeCode"),
                      insightsID,
                      std::nullopt},
        ReconcileCase{"SessionOutsideTheProjectGivesItsFirst",
                      QStringLiteral("/work/beta"),
                      QStringLiteral("codex:a1"),
                      {},
                      {},
                      QStringLiteral("/work/beta"),
                      QStringLiteral("codex:b1")},
        ReconcileCase{"AllSessionsKeepsAListedSession",
                      allSessionsID,
                      QStringLiteral("codex:b1"),
                      {},
                      {},
                      allSessionsID,
                      QStringLiteral("codex:b1")},
        ReconcileCase{"AllSessionsReplacesAMissingSession",
                      allSessionsID,
                      QStringLiteral("codex:gone"),
                      {},
                      {},
                      allSessionsID,
                      QStringLiteral("codex:a1")},
        ReconcileCase{"AllSessionsWithNothingListedClears",
                      allSessionsID,
                      QStringLiteral("codex:a1"),
                      {},
                      QStringLiteral("amp"),
                      allSessionsID,
                      std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContentViewTest, ChoosingASessionPullsTheProjectSelectionToItsProject) {
  restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  load(twoProjects());
  // codex:b1 belongs to /work/beta, so picking it while /work/alpha is selected must move the
  // project selection once the queued work runs.
  window().setSelectedSessionID(QStringLiteral("codex:b1"));
  executor.runAll();
  EXPECT_EQ(window().selectedProjectID(), QStringLiteral("/work/beta"));
  EXPECT_EQ(window().selectedSessionID(), QStringLiteral("codex:b1"));

  // On the all-sessions route the project selection never moves.
  window().setSidebarSelection(allSessionsID);
  executor.runAll();
  // codex:a2 is under /work/alpha, yet the project selection stays on the all-sessions identifier.
  window().setSelectedSessionID(QStringLiteral("codex:a2"));
  executor.runAll();
  EXPECT_EQ(window().selectedProjectID(), allSessionsID);
}

TEST_F(ContentViewTest, ASelectionChangeLoadsThatSessionsDetails) {
  restoreSelection(allSessionsID, QStringLiteral("codex:a1"));
  load(twoProjects());
  // Clearing the recorded calls leaves only those caused by the selection change below.
  service->calls.clear();
  window().setSelectedSessionID(QStringLiteral("codex:b1"));
  executor.runAll();
  // The fake service records each call as text, so the check is on the exact call string; on
  // failure every recorded call is printed.
  EXPECT_TRUE(service->calls.contains(QStringLiteral("loadFileEdits(codex:b1)")))
      << service->calls.join(", ").toStdString();
}

// --- transient list ----------------------------------------------------------

TEST_F(ContentViewTest, GoingBackFromATransientListRestoresThePreviousRoute) {
  // before is the return route handed to presentTransientRoute; project and session are what going
  // back must leave selected.
  struct Case {
    std::optional<ContentRoute> before;
    QString project;
    std::optional<QString> session;
  };
  // With no return route, or the Insights route, going back lands on Insights with no session; a
  // project or all-sessions return route brings back codex:a2, the session chosen inside the list.
  const Case cases[] = {
      {std::nullopt, insightsID, std::nullopt},
      {ContentRoute::insights(), insightsID, std::nullopt},
      {ContentRoute::project(QStringLiteral("/work/alpha")), QStringLiteral("/work/alpha"),
       QStringLiteral("codex:a2")},
      {ContentRoute::allSessions(), allSessionsID, QStringLiteral("codex:a2")},
  };
  load(twoProjects());
  // store.sessions with a set of IDs yields the sessions the security list will hold, here only
  // codex:a2.
  const QList<AgentSession> affected = store.sessions(QSet<QString>{"codex:a2"});
  for (const Case& c : cases) {
    // Each row starts again from /work/alpha so an earlier row leaves no selection behind.
    window().setSidebarSelection(QStringLiteral("/work/alpha"));
    executor.runAll();
    // The navigation target points the list at codex:a2; going back must clear it along with the
    // list itself.
    window().presentTransientRoute(ContentRoute::securityResults(affected), c.before,
                                   SecurityNavigationTarget{"codex:a2", std::nullopt, "key"});
    window().setSelectedSessionID(QStringLiteral("codex:a2"));
    executor.runAll();
    // Selecting in the security list leaves the project selection alone.
    EXPECT_EQ(window().selectedProjectID(), QStringLiteral("/work/alpha"));
    // The route stays on the security list while a session inside it is chosen.
    EXPECT_EQ(window().currentRoute().kind(), ContentRoute::Kind::securityResults);

    window().navigateBackFromTransientList();
    executor.runAll();
    EXPECT_EQ(window().selectedProjectID(), c.project);
    EXPECT_EQ(window().selectedSessionID(), c.session);
    // The transient route, the stored return route and the focused security message must all be
    // empty after going back.
    EXPECT_FALSE(window().transientRoute());
    EXPECT_FALSE(window().routeBeforeTransientList());
    EXPECT_FALSE(window().focusedSecurityMessage());
  }
}

TEST_F(ContentViewTest, WritingTheSidebarSelectionLeavesATransientListEvenForTheSameEntry) {
  load(twoProjects());
  window().setSidebarSelection(QStringLiteral("/work/alpha"));
  executor.runAll();
  // The return route given is the very project already selected.
  window().presentTransientRoute(ContentRoute::securityResults(store.sessions()),
                                 ContentRoute::project(QStringLiteral("/work/alpha")),
                                 std::nullopt);
  // Writing the same sidebar entry still leaves the transient list at once, with no runAll needed.
  window().setSidebarSelection(QStringLiteral("/work/alpha"));
  EXPECT_EQ(window().currentRoute(), ContentRoute::project(QStringLiteral("/work/alpha")));
  // The return route stays until something clears it.
  EXPECT_TRUE(window().routeBeforeTransientList());
}

TEST_F(ContentViewTest, ASessionOnlyTheSecurityListHoldsStillShowsInTheDetail) {
  load(twoProjects());
  // This session is not in the loaded library; only the security list holds it.
  const AgentSession gone = storedSession(QStringLiteral("gone"));
  window().presentTransientRoute(ContentRoute::securityResults({gone}), std::nullopt, std::nullopt);
  window().setSelectedSessionID(gone.id);
  // The detail column finds the selected session in the transient list when the store does not
  // have it.
  ASSERT_TRUE(window().selectedSessionForDetail());
  EXPECT_EQ(window().selectedSessionForDetail()->id, gone.id);
  // An ID held by neither the store nor the list gives no detail session.
  window().setSelectedSessionID(QStringLiteral("codex:nowhere"));
  EXPECT_FALSE(window().selectedSessionForDetail());
}

// --- stored values -----------------------------------------------------------

TEST_F(ContentViewTest, UnknownStoredValuesReadAsDefaultsUntilTheNextRefreshRepairsThem) {
  // Stored text that matches none of the filter or sort options.
  setPreference(PreferenceKeys::agentFilter, QStringLiteral("gemini"));
  setPreference(PreferenceKeys::sessionTimeFilter, QStringLiteral("yesterday"));
  setPreference(PreferenceKeys::sessionSortOrder, QStringLiteral("random"));
  setPreference(PreferenceKeys::sessionModelFilter, QStringLiteral("no-such-model"));

  // Reads fall back to the defaults: all agents, all time, newest first.
  EXPECT_EQ(window().filters().agentFilter(), AgentFilter::all);
  EXPECT_EQ(window().filters().sessionTimeFilter(), SessionTimeFilter::allTime);
  EXPECT_EQ(window().filters().sessionSortOrder(), SessionSortOrder::newest);
  // The input built for a derived-state rebuild uses the same fallbacks.
  const ContentDerivedStateInput input = window().makeDerivedStateInput(window().currentRoute());
  EXPECT_EQ(input.agentFilter, AgentFilter::all);
  EXPECT_EQ(input.timeFilter, SessionTimeFilter::allTime);
  EXPECT_EQ(input.sortOrder, SessionSortOrder::newest);
  // Reading never rewrites.
  EXPECT_EQ(preferences->string(PreferenceKeys::agentFilter), QStringLiteral("gemini"));

  // Only a refresh writes the defaults back; the model filter keeps its text because any string is
  // accepted there.
  window().refreshAndLoadSelection();
  executor.runAll();
  EXPECT_EQ(preferences->string(PreferenceKeys::agentFilter), QStringLiteral("all"));
  EXPECT_EQ(preferences->string(PreferenceKeys::sessionTimeFilter), QStringLiteral("allTime"));
  EXPECT_EQ(preferences->string(PreferenceKeys::sessionSortOrder), QStringLiteral("newest"));
  // Any text is a valid model filter.
  EXPECT_EQ(preferences->string(PreferenceKeys::sessionModelFilter),
            QStringLiteral("no-such-model"));
}

TEST_F(ContentViewTest, ActiveSidebarFiltersAndClearingThem) {
  // set changes one filter; active is what hasActiveFilters must report after it.
  struct Case {
    const char* name;
    std::function<void(ContentView&)> set;
    bool active;
  };
  // An unknown agent reads as all and so is inactive; a blank model filter counts as active, since
  // clearing writes __all_models__ rather than an empty string; a whitespace-only project query
  // counts as empty and is inactive.
  const Case cases[] = {
      {"nothing", [](ContentView&) {}, false},
      {"unknown agent",
       [this](ContentView&) {
         // Captures this because setPreference belongs to the fixture; the view argument is
         // unused.
         setPreference(PreferenceKeys::agentFilter, QStringLiteral("gemini"));
       },
       false},
      {"agent", [](ContentView& w) { w.filters().setAgentFilter(AgentFilter::cursor); }, true},
      {"time", [](ContentView& w) { w.filters().setSessionTimeFilter(SessionTimeFilter::today); },
       true},
      {"model", [](ContentView& w) { w.filters().setSessionModelFilter(QStringLiteral("o3")); },
       true},
      {"blank model", [](ContentView& w) { w.filters().setSessionModelFilter(QString()); }, true},
      {"favourites", [](ContentView& w) { w.filters().setShowFavoritesOnly(true); }, true},
      {"archive", [](ContentView& w) { w.filters().setShowArchivedOnly(true); }, true},
      {"project query", [](ContentView& w) { w.filters().setProjectQuery(QStringLiteral(" al ")); },
       true},
      {"blank project query",
       [](ContentView& w) { w.filters().setProjectQuery(QStringLiteral(" \n ")); }, false},
  };
  for (const Case& c : cases) {
    window().filters().clearFilters();
    // A non-default sort order is set before each row so the check below can show clearFilters
    // leaves it alone.
    window().filters().setSessionSortOrder(SessionSortOrder::title);
    c.set(window());
    EXPECT_EQ(window().filters().hasActiveFilters(), c.active) << c.name;
    window().filters().clearFilters();
    EXPECT_FALSE(window().filters().hasActiveFilters()) << c.name;
    // Clearing writes the all-models marker into the stored model filter.
    EXPECT_EQ(preferences->string(PreferenceKeys::sessionModelFilter),
              QStringLiteral("__all_models__"));
    EXPECT_EQ(window().filters().sessionSortOrder(), SessionSortOrder::title)
        << "sort order is kept";
  }
}

// A session search that lists nothing stays on the project it was typed in,
// with its query in the field, until the field or Clear Filters clears it.
TEST_F(ContentViewTest, ASessionSearchThatFindsNothingStaysInViewUntilCleared) {
  using namespace std::chrono_literals;
  // A Claude Code session in /work/gamma whose title holds zebra; its id and project id carry the
  // claudeCode prefix, so the codex agent filter excludes it.
  AgentSession c1 = storedSession(QStringLiteral("c1"), 2, 2, QStringLiteral("/work/gamma"));
  c1.agent = CodeAgent::claudeCode;
  c1.id = QStringLiteral("claudeCode:c1");
  c1.projectID = QStringLiteral("claudeCode:/work/gamma");
  c1.title = QStringLiteral("zebra crossing");
  QList<AgentSession> library = twoProjects();
  library.append(c1);
  load(library);
  // Drains queued work, moves the test clock past the search debounce, then drains again so the
  // debounced search and the rebuild it starts both finish.
  const auto settle = [this] {
    executor.runAll();
    clock.advance(SearchScheduler::debounce);
    executor.runAll();
  };
  // savedAgent is the agent filter in force when the query is typed; found is what the fake search
  // returns.
  struct Case {
    const char* name;
    AgentFilter savedAgent;
    const char* query;
    QList<AgentSession> found;
  };
  // Both rows end with nothing listed: the first search finds nothing, the second finds only c1,
  // which the codex filter then hides.
  const Case cases[] = {
      {"no session holds the word", AgentFilter::all, "quokka", {}},
      {"the saved agent filter excludes the match", AgentFilter::codex, "zebra", {c1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The closure copies the row's list, so the fake returns it for any query.
    service->search = [found = c.found](const QString&) { return found; };
    window().filters().setAgentFilter(c.savedAgent);
    window().setSidebarSelection(QStringLiteral("/work/alpha"));
    settle();
    ASSERT_EQ(window().selectedProjectID(), QStringLiteral("/work/alpha"));

    window().setSessionSearchText(QString::fromUtf8(c.query));
    settle();
    EXPECT_EQ(window().currentRoute().kind(), ContentRoute::Kind::project);
    EXPECT_EQ(window().selectedProjectID(), QStringLiteral("/work/alpha"));
    EXPECT_EQ(window().sessionSearchText(), QString::fromUtf8(c.query));
    EXPECT_TRUE(window().derivedState().visibleSessions.isEmpty());
    // With nothing listed no session stays selected, yet the route stays on the project and the
    // query stays in the field.
    EXPECT_EQ(window().selectedSessionID(), std::nullopt);
    // The search text counts toward the window's active filters.
    EXPECT_TRUE(window().hasActiveFilters());

    // clearFilters on the window clears the search text as well as the saved filters, bringing
    // back alpha's two sessions.
    window().clearFilters();
    settle();
    EXPECT_EQ(window().sessionSearchText(), QString());
    EXPECT_FALSE(window().hasActiveFilters());
    EXPECT_EQ(window().selectedProjectID(), QStringLiteral("/work/alpha"));
    EXPECT_EQ(ids(window().derivedState().visibleSessions),
              (QStringList{QStringLiteral("codex:a1"), QStringLiteral("codex:a2")}));
  }

  // A search that finds sessions elsewhere still moves to the first project listing them.
  service->search = [b1 = library[2]](const QString&) { return QList<AgentSession>{b1}; };
  // library[2] is codex:b1 in /work/beta, so a search finding only it moves the project selection
  // to beta.
  window().setSessionSearchText(QStringLiteral("upgrade"));
  settle();
  EXPECT_EQ(window().selectedProjectID(), QStringLiteral("/work/beta"));
}

TEST_F(ContentViewTest, WindowsKeepTheirOwnSelection) {
  // The second view shares store, preferences, executor and clock but gets its own WindowValues
  // built with 2, so its selection is kept apart from the first window's.
  ContentView second(store, *preferences, WindowValues(*preferences, 2), executor, clock,
                     QTimeZone::utc());
  window().setSidebarSelection(QStringLiteral("/work/alpha"));
  second.setSidebarSelection(allSessionsID);
  EXPECT_EQ(window().selectedProjectID(), QStringLiteral("/work/alpha"));
  EXPECT_EQ(second.selectedProjectID(), allSessionsID);
}

TEST_F(ContentViewTest, DetailSearchUsesTheOverrideOnlyForItsSession) {
  load(twoProjects());
  // The store's query is trimmed before the detail uses it.
  store.setSearchQuery(QStringLiteral("  needle "));
  window().setSelectedSessionID(QStringLiteral("codex:a1"));
  EXPECT_EQ(window().detailSearchQuery(), QStringLiteral("needle"));
  // The override applies only while codex:a1 is selected, and is trimmed as well.
  window().setDetailSearchOverride(QStringLiteral(" hint "), QStringLiteral("codex:a1"));
  EXPECT_EQ(window().detailSearchQuery(), QStringLiteral("hint"));
  // Moving to another session falls back to the store's query.
  window().setSelectedSessionID(QStringLiteral("codex:b1"));
  EXPECT_EQ(window().detailSearchQuery(), QStringLiteral("needle"));
}

TEST_F(ContentViewTest, FocusedSessionIsAbsentOnTheInsightsRoute) {
  restoreSelection(allSessionsID, QStringLiteral("codex:a1"));
  load(twoProjects());
  // On all-sessions the restored session is the focused one.
  EXPECT_EQ(window().focusedSelectedSessionID(), QStringLiteral("codex:a1"));
  window().setSidebarSelection(insightsID);
  // Insights has no focused session.
  EXPECT_FALSE(window().focusedSelectedSessionID());
  // Asking for session search from Insights presents the global search panel.
  window().focusSessionSearch();
  EXPECT_TRUE(window().isGlobalSearchPanelPresented());
}

TEST_F(ContentViewTest, InitialInsightsLoadingOnlyWhileTheFirstRefreshRunsOnInsights) {
  // The fake service answers the load with the two-project snapshot.
  service->snapshot = [] { return snapshotOf(twoProjects()); };
  // Building the window before the refresh lets it see the refresh start.
  window();
  store.refresh(false);
  // While the first refresh is in flight on Insights with an empty store, the loading flag is up.
  EXPECT_TRUE(window().isInitialInsightsLoading());
  executor.runAll();
  // A second refresh after sessions have arrived does not count as the initial one.
  store.refresh(false);
  EXPECT_FALSE(window().isInitialInsightsLoading()) << "the store holds sessions";
  // Drains the second refresh so nothing stays queued.
  executor.runAll();
}

// --- derived state -----------------------------------------------------------

TEST_F(ContentViewTest, AFilterChangeRebuildsWithTheIndicatorAndOtherPreferencesDoNot) {
  restoreSelection(allSessionsID, std::nullopt);
  load(twoProjects());
  // twoProjects holds three sessions, all listed on the all-sessions route.
  ASSERT_EQ(window().derivedState().visibleSessions.size(), 3);

  // A preference that no filter reads queues no rebuild and shows no indicator.
  setPreference(PreferenceKeys::showTokenStats, false);
  EXPECT_FALSE(executor.hasPending());
  EXPECT_FALSE(window().isFilteringDerivedState());

  // Changing the model filter raises the indicator at once and queues exactly one build.
  window().filters().setSessionModelFilter(QStringLiteral("o3"));
  EXPECT_TRUE(window().isFilteringDerivedState());
  ASSERT_EQ(executor.pendingCount(), 1);
  executor.runAll();
  EXPECT_FALSE(window().isFilteringDerivedState());
  // Only codex:b1 matches o3; with no restored session, the first visible one becomes selected.
  EXPECT_EQ(ids(window().derivedState().visibleSessions), QStringList{"codex:b1"});
  EXPECT_EQ(window().selectedSessionID(), QStringLiteral("codex:b1"));

  // A note or a favourite only redraws its row: no filter shown depends on it.
  window().filters().updateNote(QStringLiteral("codex:b1"), QStringLiteral("remember"));
  // A note and a favourite queue no rebuild at all.
  window().filters().toggleFavorite(QStringLiteral("codex:b1"));
  EXPECT_FALSE(executor.hasPending());
  EXPECT_FALSE(window().isFilteringDerivedState());
  // favoriteCount follows the mark at once, without a rebuild.
  EXPECT_EQ(window().favoriteCount(), 1) << "the count follows the mark at once";
}

TEST_F(ContentViewTest, OnlyTheLatestOfOverlappingRequestsApplies) {
  restoreSelection(allSessionsID, std::nullopt);
  load(twoProjects());
  window().filters().setSessionModelFilter(QStringLiteral("o3"));       // request 1
  window().filters().setSessionModelFilter(QStringLiteral("gpt-5"));    // request 2
  window().filters().setSessionModelFilter(QStringLiteral("missing"));  // request 3
  // Each change queues its own build and none has run yet.
  ASSERT_EQ(executor.pendingCount(), 3);
  // Indices count from zero, so this runs the third build, for missing, ahead of the other two.
  executor.runAt(2);
  // No session has the model missing, so the list empties.
  EXPECT_TRUE(window().derivedState().visibleSessions.isEmpty());
  // The older ones still finish their builds, and change nothing.
  executor.runAll();
  // The o3 and gpt-5 builds finish later but are older, so the empty list stays and the indicator
  // is off.
  EXPECT_TRUE(window().derivedState().visibleSessions.isEmpty());
  EXPECT_FALSE(window().isFilteringDerivedState());
}

// A keystroke in the sidebar's project search searches the listed projects on
// the executor and nothing else: the session lists stay, no indicator
// shows, the newest query wins whatever order the searches end in, and a
// query typed while a build is on its way is searched over the new lists.
TEST_F(ContentViewTest, TheProjectSearchSearchesOnlyTheProjectsOffTheGuiThread) {
  restoreSelection(allSessionsID, QStringLiteral("codex:b1"));
  load(twoProjects());
  const ContentDerivedState before = window().derivedState();
  // Both projects are listed before any project query.
  ASSERT_EQ(before.visibleProjects.size(), 2);

  window().filters().setProjectQuery(QStringLiteral("al"));
  // Two keystrokes queue two project searches; the leading space in the second query does not stop
  // it matching /work/beta.
  window().filters().setProjectQuery(QStringLiteral(" beta"));
  EXPECT_FALSE(window().isFilteringDerivedState());
  // The derived state stays as it was until the executor runs.
  EXPECT_EQ(window().derivedState(), before) << "nothing is searched on the GUI thread";
  ASSERT_EQ(executor.pendingCount(), 2);
  // The newer search runs first, then the older one; the newer still wins.
  executor.runAt(1);
  executor.runAll();
  ASSERT_EQ(window().derivedState().visibleProjects.size(), 1);
  EXPECT_EQ(window().derivedState().visibleProjects.first().id, QStringLiteral("/work/beta"));
  // listedProjects and the session lists keep their earlier values; only visibleProjects narrows.
  EXPECT_EQ(window().derivedState().listedProjects, before.listedProjects);
  EXPECT_EQ(window().derivedState().visibleSessions, before.visibleSessions);
  EXPECT_EQ(window().selectedSessionID(), QStringLiteral("codex:b1"));

  // Typed while a filter's build is out: that build's projects are searched.
  window().filters().setSessionModelFilter(QStringLiteral("gpt-5"));
  // The gpt-5 build is queued before this query, and the query is searched over that build's
  // projects.
  window().filters().setProjectQuery(QStringLiteral("alp"));
  executor.runAll();
  ASSERT_EQ(window().derivedState().visibleProjects.size(), 1);
  EXPECT_EQ(window().derivedState().visibleProjects.first().id, QStringLiteral("/work/alpha"));
  // alpha is found with a session count of 2.
  EXPECT_EQ(window().derivedState().visibleProjects.first().sessionCount, 2);
  window().filters().setProjectQuery(QString());
  executor.runAll();
  // An empty query makes visibleProjects equal the full listed set again.
  EXPECT_EQ(window().derivedState().visibleProjects, window().derivedState().listedProjects);
}

TEST_F(ContentViewTest, ANewerRequestWithoutTheIndicatorSwitchesItOffAtOnce) {
  restoreSelection(allSessionsID, std::nullopt);
  load(twoProjects());
  window().filters().setSessionModelFilter(QStringLiteral("o3"));
  EXPECT_TRUE(window().isFilteringDerivedState());
  // A newer request made without the indicator turns it off straight away, before any build runs.
  window().updateDerivedState(true, false, false);
  EXPECT_FALSE(window().isFilteringDerivedState());
  // Drains both builds so no work stays queued.
  executor.runAll();
}

TEST_F(ContentViewTest, AnAwaitedResultOlderThanTheShownOneIsDroppedButStillReconciles) {
  restoreSelection(allSessionsID, QStringLiteral("codex:a1"));
  load(twoProjects());
  bool done = false;
  // The awaited request takes a completion callback; done flips only once its build has finished.
  window().updateDerivedStateImmediately(true, true, [&] { done = true; });  // request 1
  window().filters().setSessionModelFilter(QStringLiteral("o3"));            // request 2
  ASSERT_EQ(executor.pendingCount(), 2);
  // The newer filtered build lands first and shows codex:b1 alone.
  executor.runAt(1);
  EXPECT_EQ(ids(window().derivedState().visibleSessions), QStringList{"codex:b1"});
  // The older awaited build then completes and calls back, but its list of all three sessions is
  // dropped.
  executor.runAll();
  EXPECT_TRUE(done);
  // The awaited build saw all three sessions; the newer, filtered list stays.
  EXPECT_EQ(ids(window().derivedState().visibleSessions), QStringList{"codex:b1"});
  // Reconciliation still ran, moving the selection from codex:a1, which is no longer listed, to
  // codex:b1.
  EXPECT_EQ(window().selectedSessionID(), QStringLiteral("codex:b1"));
}

TEST_F(ContentViewTest, AnAwaitedRequestCancelsThePendingBackgroundOne) {
  restoreSelection(allSessionsID, std::nullopt);
  load(twoProjects());
  window().filters().setSessionModelFilter(QStringLiteral("o3"));  // background, filtered
  window().filters().setSessionModelFilter(QStringLiteral("__all_models__"));
  // Filtered then unfiltered: after runAll all three sessions are listed again.
  executor.runAll();
  window().filters().setSessionModelFilter(QStringLiteral("o3"));
  // Queued after the background build for o3, the awaited request cancels it.
  window().updateDerivedStateImmediately(false, false);
  // Index 1 is the awaited build, applied first.
  executor.runAt(1);  // the awaited build applies
  executor.runAll();  // the cancelled background build does not
  // One session remains, so the awaited build used the o3 filter too.
  EXPECT_EQ(window().derivedState().visibleSessions.size(), 1)
      << "the awaited build read the filter too";
}

TEST_F(ContentViewTest, BeforeTheFirstResultTheColumnsSeeAStateComputedOnTheSpot) {
  restoreSelection(allSessionsID, std::nullopt);
  service->snapshot = [] { return snapshotOf(twoProjects()); };
  window();
  store.refresh(false);
  // Run the service's snapshot call only; the rebuild stays parked.
  while (store.sessions().isEmpty() && executor.runNext()) {
  }
  ASSERT_FALSE(store.sessions().isEmpty());
  // derivedState still shows the empty lists from before the load.
  EXPECT_TRUE(window().derivedState().visibleSessions.isEmpty());
  // resolvedDerivedState computes lists from the store on the spot, giving the three sessions.
  EXPECT_EQ(window().resolvedDerivedState().visibleSessions.size(), 3);
  executor.runAll();
}

TEST_F(ContentViewTest, TwoWindowsOverOneStoreBothSeeARefresh) {
  restoreSelection(allSessionsID, std::nullopt);
  ContentView second(store, *preferences, WindowValues(*preferences, 2), executor, clock,
                     QTimeZone::utc());
  // The second window also shows all sessions, so both lists can be compared.
  second.setSidebarSelection(allSessionsID);
  load(twoProjects());
  EXPECT_EQ(window().derivedState().visibleSessions.size(), 3);
  EXPECT_EQ(second.derivedState().visibleSessions.size(), 3);

  QList<AgentSession> more = twoProjects();
  more.append(storedSession(QStringLiteral("c1"), 0, 0, QStringLiteral("/work/gamma")));
  service->snapshot = [more] { return snapshotOf(more); };
  // A refresh from the second window updates the shared store, and both windows rebuild to four
  // sessions.
  second.refreshAndLoadSelection();
  executor.runAll();
  EXPECT_EQ(window().derivedState().visibleSessions.size(), 4);
  EXPECT_EQ(second.derivedState().visibleSessions.size(), 4);
}

// --- launch and onboarding ----------------------------------------------------

TEST_F(ContentViewTest, BeforeOnboardingTheFirstTaskLoadsNothing) {
  // Without completed onboarding, the first task calls no service method and shows the onboarding
  // sheet.
  window().runFirstTask();
  executor.runAll();
  EXPECT_TRUE(service->calls.isEmpty());
  EXPECT_TRUE(window().onboardingSheetPresented());
  window().setOnboardingSheetPresented(true);  // ignored
  EXPECT_TRUE(window().onboardingSheetPresented());
}

TEST_F(ContentViewTest, StartIndexingCompletesOnboardingAndRefreshes) {
  service->snapshot = [] { return snapshotOf(twoProjects()); };
  setPreference(PreferenceKeys::indexOnLaunch, false);
  // Completing onboarding hides the sheet at once; the load itself waits for the executor.
  window().completeOnboardingAndRefresh();
  EXPECT_FALSE(window().onboardingSheetPresented());
  executor.runAll();
  // With indexOnLaunch off the recorded call reads loadSnapshot(0), while the first-task test
  // below, with the default, sees loadSnapshot(1).
  EXPECT_TRUE(service->calls.contains(QStringLiteral("loadSnapshot(0)")));
  EXPECT_EQ(window().selectedProjectID(), insightsID);
}

TEST_F(ContentViewTest, OpenSettingsCompletesOnboardingWithoutLoading) {
  int requested = 0;
  // Counts settingsRequested emissions.
  QObject::connect(&window(), &ContentView::settingsRequested, [&] { ++requested; });
  window().openSettingsFromOnboarding();
  executor.runAll();
  EXPECT_EQ(requested, 1);
  EXPECT_TRUE(window().filters().hasCompletedOnboarding());
  // Opening settings marks onboarding done but calls no service method.
  EXPECT_TRUE(service->calls.isEmpty());
}

TEST_F(ContentViewTest, TheFirstTaskShowsInsightsOverARestoredSelection) {
  setPreference(PreferenceKeys::hasCompletedOnboarding, true);
  restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  service->snapshot = [] { return snapshotOf(twoProjects()); };
  window().runFirstTask();
  executor.runAll();
  EXPECT_TRUE(service->calls.contains(QStringLiteral("loadSnapshot(1)")));
  // The restored alpha selection gives way to Insights, with no session.
  EXPECT_EQ(window().selectedProjectID(), insightsID);
  EXPECT_FALSE(window().selectedSessionID());
}

// A start opens on Insights whatever was selected, and the store stays as it
// is over many starts: the selection it clears takes its lines with it, and a
// start that changes nothing writes nothing.
TEST_F(ContentViewTest, StartsOverAStoredSelectionLeaveTheStoreAsTheFirstLeftIt) {
  // A temporary directory holds a real preferences file so its bytes and inode can be compared
  // across starts.
  tamsel::testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "Tamsel.conf";
  const QString path = QString::fromStdString(file.string());
  service->snapshot = [] { return snapshotOf(twoProjects()); };
  // Each start builds fresh preferences, store and view over the same file, runs the first task,
  // applies then, drains the executor and syncs to disk; all three objects end with the lambda.
  const auto start = [&](const std::function<void(ContentView&)>& then) {
    Preferences started(path);
    started.setValue(PreferenceKeys::hasCompletedOnboarding, true);
    ConversationStore startedStore{service, executor, clock,
                                   QLocale(QLocale::English, QLocale::UnitedStates)};
    ContentView view(startedStore, started, WindowValues(started, 1), executor, clock,
                     QTimeZone::utc());
    view.runFirstTask();
    executor.runAll();
    then(view);
    executor.runAll();
    EXPECT_TRUE(started.sync());
  };
  // Reads the whole file, or an empty array when it cannot be opened.
  const auto bytes = [&] {
    QFile stored(path);
    return stored.open(QIODevice::ReadOnly) ? stored.readAll() : QByteArray();
  };
  // The first start chooses alpha and codex:a2, which must reach the file.
  start([](ContentView& view) {
    view.setSidebarSelection(QStringLiteral("/work/alpha"));
    view.setSelectedSessionID(QStringLiteral("codex:a2"));
  });
  const QByteArray chosen = bytes();
  ASSERT_TRUE(chosen.contains("selectedSessionID=codex:a2")) << chosen.toStdString();
  // The second start opens on Insights, clearing that choice.
  start([](ContentView& view) { EXPECT_EQ(view.selectedProjectID(), insightsID); });
  const QByteArray settled = bytes();
  // The cleared session takes its line with it.
  EXPECT_EQ(settled.count('\n'), chosen.count('\n') - 1) << settled.toStdString();
  struct stat before {};
  // Records the inode after the settled start.
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // Four more starts must each leave the bytes equal and the inode unchanged; a new inode means
  // the file was replaced.
  for (int again = 1; again <= 4; ++again) {
    SCOPED_TRACE(again);
    start([](ContentView& view) {
      EXPECT_EQ(view.selectedProjectID(), insightsID);
      EXPECT_FALSE(view.selectedSessionID());
    });
    EXPECT_EQ(bytes(), settled);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten";
  }
}

}  // namespace content_view_test
}  // namespace
}  // namespace tamsel::app::testing
