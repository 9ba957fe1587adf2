/*
 * Tests ConversationStore against a scripted service, a manual executor that runs queued work only
 * when told, and a manual clock. Each test sets the service's lambdas, calls a store method, then
 * drains the executor or runs chosen tasks. It then checks the store's lists, the calls the
 * service recorded, the activity log lines, and the order of change signals that Signals captured.
 * Because work waits until runAll or runAt, a test can inspect state between a call and its
 * completion, or release queued tasks out of order to mimic racing searches and refreshes.
 */
#include <gtest/gtest.h>

#include "Stores/ContentDerivedState.h"
#include "Stores/ConversationStore.h"
#include "store_test_support.h"

namespace tamsel::app {
namespace {
namespace conversation_store_test {

using testing::ids;
using testing::logLines;
using testing::serviceError;
using testing::storedSession;

// Records the store's change signals by field name, in order.
class Signals {
 public:
  // Connects every listed signal to a lambda that appends its name. The store emits from the
  // test's own thread, so each lambda runs during the emit, and names ends up in emission order.
  explicit Signals(ConversationStore& store) {
    using S = ConversationStore;
    // Pairs each no-argument signal with the name recorded for it. A signal missing from this
    // table is never recorded, so an expected sequence only ever speaks about these fourteen.
    const std::vector<std::pair<void (S::*)(), const char*>> all{
        {&S::projectsChanged, "projects"},
        {&S::sessionsChanged, "sessions"},
        {&S::searchQueryChanged, "searchQuery"},
        {&S::isRefreshingChanged, "isRefreshing"},
        {&S::loadingDetailSessionIDChanged, "loadingDetailSessionID"},
        {&S::refreshErrorChanged, "refreshError"},
        {&S::isSearchingChanged, "isSearching"},
        {&S::securitySummaryChanged, "securitySummary"},
        {&S::sessionFileEditsChanged, "sessionFileEdits"},
        {&S::loadingMoreDetailSessionIDChanged, "loadingMoreDetailSessionID"},
        {&S::loadingAllDetailSessionIDChanged, "loadingAllDetailSessionID"},
        {&S::allSessionsChanged, "allSessions"},
        {&S::loadedDetailSessionIDsChanged, "loadedDetailSessionIDs"},
        {&S::fullyLoadedDetailSessionIDsChanged, "fullyLoadedDetailSessionIDs"},
    };
    for (const auto& [signal, name] : all)
      QObject::connect(&store, signal, [this, name = QString(name)] { names.append(name); });
  }
  // Tests clear this between phases to check only what a later call emits.
  QStringList names;
};

class ConversationStoreRefresh : public testing::StoreTest {};

// refresh(true) must raise isRefreshing before any work runs and hold back its completion until
// the executor runs. It then reads the current index, rebuilds it, and loads the security scan, in
// that order.
TEST_F(ConversationStoreRefresh, ReplacesListsThenTheScanThenCachesThenLogs) {
  SecurityScanSummary scan;
  scan.findingCount = 1;
  service->securityScan = [scan] { return scan; };
  service->snapshot = [] {
    return testing::snapshotOf({storedSession("a"), storedSession("b", 0, 0, "/work/lib")});
  };
  Signals seen(store);
  bool finished = false;
  store.refresh(true, [&] { finished = true; });
  EXPECT_TRUE(store.isRefreshing());
  EXPECT_FALSE(finished);
  // runAll also runs work that earlier tasks queued, so the whole refresh chain finishes here.
  executor.runAll();

  EXPECT_TRUE(finished);
  // The index as it is shows first, while the rebuild runs.
  EXPECT_EQ(service->calls,
            (QStringList{"loadSnapshot(0)", "loadSnapshot(1)", "loadSecurityScan(0)"}))
      << "the index's statistics are shown nowhere and are not read";
  // Expected order: the flag goes up, then the lists are replaced and the scan set, then the
  // loaded-detail sets and file edits are cleared, and the flag goes down last.
  EXPECT_EQ(seen.names,
            (QStringList{"isRefreshing", "projects", "allSessions", "sessions", "securitySummary",
                         "loadedDetailSessionIDs", "fullyLoadedDetailSessionIDs",
                         "sessionFileEdits", "isRefreshing"}));
  EXPECT_EQ(ids(store.sessions()), (QStringList{"codex:a", "codex:b"}));
  EXPECT_EQ(store.projects().size(), 2);
  EXPECT_EQ(store.securitySummary(), scan);
  EXPECT_FALSE(store.isRefreshing());
  // The default project path of storedSession differs from "/work/lib", which gives two projects
  // for two sessions.
  EXPECT_EQ(logLines(store), QStringList{"success: Index refreshed: 2 sessions across 2 projects"});

  // The same snapshot again: assignments of equal values stay silent, the
  // in-place clears and the log still signal.
  seen.names.clear();
  // false asks for a read of the index without a rebuild, and it logs under a different title.
  store.refresh(false);
  executor.runAll();
  EXPECT_EQ(seen.names,
            (QStringList{"isRefreshing", "loadedDetailSessionIDs", "fullyLoadedDetailSessionIDs",
                         "sessionFileEdits", "isRefreshing"}));
  // New log entries go to the front, so first() is the newest.
  EXPECT_EQ(store.activityLog().first().title, "Existing index loaded");
}

// Indices 0 to 1233 taken modulo 56 give paths /p/0 to /p/55, so 56 projects. The expected "1,234"
// depends on the fixture store's locale, which groups thousands with a comma.
TEST_F(ConversationStoreRefresh, CountsAreGroupedForTheLocale) {
  QList<AgentSession> sessions;
  for (int i = 0; i < 1234; ++i)
    sessions.append(storedSession(QString::number(i), 0, 0, QStringLiteral("/p/%1").arg(i % 56)));
  loadSnapshot(sessions);
  EXPECT_EQ(store.activityLog().first().message, "1,234 sessions across 56 projects");
}

// A refresh arriving while another is pending must call its own completion at once, emit nothing
// and queue nothing.
TEST_F(ConversationStoreRefresh, ASecondRefreshWhileOneRunsChangesNothing) {
  store.refresh(true);
  ASSERT_EQ(executor.pendingCount(), 1);
  Signals seen(store);
  bool secondFinished = false;
  store.refresh(false, [&] { secondFinished = true; });
  EXPECT_TRUE(secondFinished);
  EXPECT_TRUE(seen.names.isEmpty());
  EXPECT_EQ(executor.pendingCount(), 1);
  executor.runAll();
  // The first refresh's own read of the index as it is, and its rebuild.
  EXPECT_EQ(service->calls,
            (QStringList{"loadSnapshot(0)", "loadSnapshot(1)", "loadSecurityScan(0)"}));
  // The only log entry is the one from the first refresh.
  EXPECT_EQ(store.activityLog().size(), 1);
}

// Details for codex:a are loaded first, so the test can show that a failed snapshot does not clear
// the loaded-detail set.
TEST_F(ConversationStoreRefresh, FailedSnapshotKeepsEverythingAndReports) {
  loadSnapshot({storedSession("a", 2, 2)});
  store.loadDetailsIfNeeded(QString("codex:a"));
  executor.runAll();
  const auto scan = store.securitySummary();

  service->snapshot = [] { return serviceError("probe exploded"); };
  store.refresh(true);
  executor.runAll();
  // The error's description becomes refreshError as it is and is also logged as a failure; the
  // lists and the scan stay as they were.
  EXPECT_EQ(store.refreshError(), "probe exploded");
  EXPECT_EQ(logLines(store).first(), "failure: Index refresh failed: probe exploded");
  EXPECT_EQ(ids(store.sessions()), QStringList{"codex:a"});
  EXPECT_EQ(store.securitySummary(), scan);
  EXPECT_TRUE(store.loadedDetailSessionIDs().contains("codex:a"));
  EXPECT_FALSE(store.isRefreshing());

  // The next refresh clears the error at its start.
  service->snapshot = [] { return testing::snapshotOf({}); };
  store.refresh(true);
  // The check runs before runAll, so the clearing happens synchronously when refresh is called.
  EXPECT_EQ(store.refreshError(), std::nullopt);
  executor.runAll();
}

// At the end of the app a rebuild still running is told to stop; whatever it
// answers then changes nothing, and no refresh starts after it.
TEST_F(ConversationStoreRefresh, StoppedWorkTellsTheRefreshAndDropsItsAnswer) {
  loadSnapshot({storedSession("a")});
  service->snapshot = [] { return testing::snapshotOf({storedSession("b")}); };
  bool finished = false;
  store.refresh(true, [&] { finished = true; });
  // A search is started before stopWork so the test can also check that stopping reaches pending
  // searches.
  store.setSearchQuery("older");
  store.search();
  store.stopWork();
  executor.runAll();
  // The scripted service keeps the stop flag the rebuild was given; it must exist, and it must be
  // raised by the time the rebuild runs.
  ASSERT_NE(service->refreshStop, nullptr);
  EXPECT_TRUE(service->refreshStop->load()) << "the rebuild was asked with the raised flag";
  // The search reached the service with its superseded flag already raised.
  EXPECT_EQ(service->searchesSuperseded, QList<bool>{true});
  // Even a refresh that was stopped calls its completion and lowers the flag, but its snapshot is
  // never applied.
  EXPECT_TRUE(finished);
  EXPECT_FALSE(store.isRefreshing());
  EXPECT_EQ(ids(store.sessions()), QStringList{"codex:a"});
  EXPECT_EQ(store.refreshError(), std::nullopt);
  // The one entry is from the earlier loadSnapshot; the stopped refresh logs neither success nor
  // failure.
  EXPECT_EQ(store.activityLog().size(), 1);

  service->calls.clear();
  // After stopWork, a refresh queues nothing and calls nothing on the service.
  store.refresh(true);
  EXPECT_FALSE(executor.hasPending());
  EXPECT_TRUE(service->calls.isEmpty());
}

// A scan failure clears the summary but is not treated as a refresh failure: refreshError stays
// empty and a success is logged.
TEST_F(ConversationStoreRefresh, AFailedScanLeavesItEmptyButSucceeds) {
  loadSnapshot({storedSession("a")});
  // The earlier load produced a summary, so clearing it is observable.
  ASSERT_TRUE(store.securitySummary().has_value());
  service->securityScan = [] { return serviceError("no scan"); };
  store.refresh(true);
  executor.runAll();
  EXPECT_EQ(store.securitySummary(), std::nullopt);
  EXPECT_EQ(store.refreshError(), std::nullopt);
  EXPECT_EQ(logLines(store),
            (QStringList{"success: Index refreshed: 1 sessions across 1 projects",
                         "success: Existing index loaded: 1 sessions across 1 projects"}));
}

// The window reads the index again when its count is not the one the lists
// were read at: a count that moved on, one of an index built again from a
// smaller count, and any count where the lists' own could not be read. An
// unknown count now, or lists not yet shown, asks nothing.
TEST_F(ConversationStoreRefresh, ListsAreBehindAnIndexCountedOtherwiseThanTheyWereRead) {
  // listed is the count that the generation hook returns while the lists are read; now is the
  // count passed to listsBehind. For example, listed 5 and now 1 differ, so the lists are behind
  // even though the count went down.
  const struct {
    const char* label;
    std::optional<quint64> listed, now;
    bool behind;
  } cases[] = {
      {"unchanged", 5, 5, false},
      {"written since", 5, 6, true},
      {"built again, counting from less", 5, 1, true},
      {"the lists' count unreadable", std::nullopt, 7, true},
      {"the count unreadable now", 5, std::nullopt, false},
      {"both unreadable", std::nullopt, std::nullopt, false},
  };
  // Before any lists are loaded, no count makes them behind.
  EXPECT_FALSE(store.listsBehind(7)) << "nothing shown yet";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The hook captures c by reference, so loadSnapshot sees this round's listed value.
    service->generation = [&] { return c.listed; };
    loadSnapshot({});
    EXPECT_EQ(store.listsBehind(c.now), c.behind);
    // Reading again with the hook returning now records now. In the unknown-now cases the recorded
    // count is unknown too, and listsBehind is false anyway.
    service->generation = [&] { return c.now; };
    loadSnapshot({});
    EXPECT_FALSE(store.listsBehind(c.now)) << "read again at the count it compared";
  }
}

// Another process's write landing after the lists were read, before the
// store takes them in (a probe's refresh that took in a new session and
// stored the new source state): the lists keep the count they were read
// at, so the next check finds them behind and reads again, after a read
// and after a rebuild alike.
TEST_F(ConversationStoreRefresh, AWriteLandingAfterTheListsWereReadIsSeenAtTheNextCheck) {
  // Outlives the loop: the next round's first read still asks this count.
  quint64 count = 5;
  // The same scenario runs after a plain read and after a rebuild.
  for (const bool rebuild : {false, true}) {
    SCOPED_TRACE(rebuild ? "a rebuild" : "a read");
    loadSnapshot({storedSession("a")});
    count = 5;
    service->generation = [&] { return count; };
    // Bumps the count after the lists are read, which mimics another process writing in between.
    // The lists record 5 while the index reports 6.
    service->afterLists = [&] { ++count; };
    store.refresh(rebuild);
    executor.runAll();
    // Cleared so that the rereading refresh does not bump the count again.
    service->afterLists = [] {};
    EXPECT_TRUE(store.listsBehind(service->indexGeneration()));
    store.refresh(false);
    executor.runAll();
    EXPECT_FALSE(store.listsBehind(service->indexGeneration())) << "read again at its count";
  }
  // The hook holds a reference to count, a local of this test. Replacing it keeps the service from
  // reading it after the test body returns.
  service->generation = [] { return std::optional<quint64>(); };
}

// Standalone store with the C locale and its own executor and clock. It records 81 entries one
// second apart; the oldest, "1", must be dropped, leaving "81" first and "2" last.
TEST(ConversationStoreLog, KeepsTheNewest80) {
  platform::ManualExecutor executor;
  platform::ManualClock clock(testing::utc(2024, 1, 1));
  ConversationStore store(std::make_shared<testing::ScriptedService>(), executor, clock,
                          QLocale::c());
  for (int i = 1; i <= 81; ++i) {
    clock.advance(std::chrono::seconds(1));
    store.recordActivity(ActivityLogEntry::Kind::warning, QString::number(i), "m");
  }
  ASSERT_EQ(store.activityLog().size(), 80);
  EXPECT_EQ(store.activityLog().first().title, "81");
  EXPECT_EQ(store.activityLog().last().title, "2");
  // The clock advanced 81 seconds before the last entry was recorded, and the entry takes its time
  // from the clock.
  EXPECT_EQ(store.activityLog().first().createdAt, testing::utc(2024, 1, 1).addSecs(81));
  // Neighbouring entries must get distinct ids, even with equal kind and message.
  EXPECT_NE(store.activityLog().at(0).id, store.activityLog().at(1).id);
}

class ConversationStoreSearch : public testing::StoreTest {
 protected:
  // Snapshot order is other, both, local; "other" matches nothing, so it marks which sessions a
  // search leaves out.
  void SetUp() override {
    // "abc" matches locally in the title of "local" and in the project path of "both".
    AgentSession local = storedSession("local");
    local.title = "the abc fix";
    AgentSession both = storedSession("both", 0, 0, "/work/abc");
    loadSnapshot({storedSession("other"), both, local});
  }
};

// The backend returns remote, both and a second remote. The merged list keeps the backend's order
// and drops the repeated remote. It then appends local matches not already present, here only
// local, because both came from the backend.
TEST_F(ConversationStoreSearch, MergesBackendResultsFirstWithoutDuplicates) {
  AgentSession backendBoth = storedSession("both", 0, 0, "/work/abc");
  backendBoth.searchSnippet = "…abc…";
  service->search = [backendBoth](const QString&) {
    return QList<AgentSession>{storedSession("remote"), backendBoth, storedSession("remote")};
  };
  // The query is trimmed before it reaches the service, as the recorded "searchSessions(abc)"
  // shows.
  store.setSearchQuery("  abc\n");
  store.search();
  EXPECT_TRUE(store.isSearching());
  executor.runAll();
  EXPECT_EQ(service->calls, QStringList{"searchSessions(abc)"});
  EXPECT_EQ(ids(store.sessions()), (QStringList{"codex:remote", "codex:both", "codex:local"}));
  EXPECT_EQ(store.sessions().at(1).searchSnippet, "…abc…");  // the backend's copy wins
  EXPECT_FALSE(store.isSearching());
  // The count in the message is the merged total, 3, not the backend's 3 raw rows including the
  // duplicate.
  EXPECT_EQ(logLines(store).first(), "success: Search completed: \"abc\" matched 3 sessions");
}

// Sets up an empty result and then a failed search, so restoring can be checked against both the
// list and the leftover error and log.
TEST_F(ConversationStoreSearch, BlankQueryRestoresTheSnapshotAndTouchesNothingElse) {
  service->search = [](const QString&) { return QList<AgentSession>{}; };
  store.setSearchQuery("zzz");
  store.search();
  executor.runAll();
  ASSERT_TRUE(store.sessions().isEmpty());
  service->search = [](const QString&) { return serviceError("down"); };
  store.search();
  executor.runAll();
  const QStringList log = logLines(store);

  Signals seen(store);
  // A whitespace-only query restores the snapshot synchronously, with no service call. It emits
  // only the query and list signals, leaves the earlier error in place and adds no log entry.
  store.setSearchQuery(" \n\t");
  store.search();
  EXPECT_EQ(executor.pendingCount(), 0);
  EXPECT_EQ(ids(store.sessions()), (QStringList{"codex:other", "codex:both", "codex:local"}));
  EXPECT_EQ(seen.names, (QStringList{"searchQuery", "sessions"}));
  EXPECT_EQ(store.refreshError(), "down");
  EXPECT_EQ(logLines(store), log);
}

// The first search puts one result on screen, so the later failure can be shown to leave it
// untouched.
TEST_F(ConversationStoreSearch, FailureKeepsTheListAndReports) {
  service->search = [](const QString&) { return QList<AgentSession>{storedSession("remote")}; };
  store.setSearchQuery("abc");
  store.search();
  executor.runAll();
  const QList<AgentSession> before = store.sessions();
  service->search = [](const QString&) { return serviceError("index locked"); };
  store.search();
  executor.runAll();
  EXPECT_EQ(store.sessions(), before);
  EXPECT_EQ(store.refreshError(), "index locked");
  EXPECT_FALSE(store.isSearching());
  EXPECT_EQ(logLines(store).first(), "failure: Search failed: index locked");
}

// The service fails only for "old", so if a stale answer ever wrote, refreshError would show it.
TEST_F(ConversationStoreSearch, AnOutdatedSearchWritesNothing) {
  service->search = [](const QString& q) -> ServiceResult<QList<AgentSession>> {
    if (q == "old") return serviceError("old failed");
    return QList<AgentSession>{storedSession(q)};
  };
  struct Case {
    const char* name;
    QString newer;  // the query of the search started after "old"
    QStringList shown;
  };
  const std::vector<Case> cases{
      {"a newer query", "new", {"codex:new"}},
      {"the field cleared", "", {"codex:other", "codex:both", "codex:local"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qsizetype logSize = store.activityLog().size();
    store.setSearchQuery("old");
    store.search();
    // An empty newer query restores at once and queues nothing, leaving only the "old" task
    // pending.
    store.setSearchQuery(c.newer);
    store.search();
    // The newer search lands first (or at once, when blank); the old one after it.
    if (!c.newer.isEmpty()) {
      EXPECT_TRUE(store.isSearching());
      // Runs the newer search's task, which sits at index 1, ahead of the older task at index 0.
      executor.runAt(1);
    }
    EXPECT_FALSE(store.isSearching());
    executor.runAll();
    EXPECT_EQ(ids(store.sessions()), c.shown);
    EXPECT_EQ(store.refreshError(), std::nullopt);
    EXPECT_FALSE(store.isSearching());
    // Only a newer, non-blank search logs; the stale "old" failure logs nothing.
    EXPECT_EQ(store.activityLog().size(), logSize + (c.newer.isEmpty() ? 0 : 1));
  }
  // While the latest search waits, an older one landing keeps the flag up.
  store.setSearchQuery("old");
  store.search();
  store.setSearchQuery("new");
  store.search();
  // Lets the older task land first; isSearching must stay up because the newest search is still
  // waiting.
  executor.runAt(0);
  EXPECT_TRUE(store.isSearching());
  executor.runAll();
  EXPECT_FALSE(store.isSearching());
}

// releaseOrder indexes the tasks still pending, so {0, 0} takes the first task and then the one
// that moved into index 0. With a blank newer query only "old" is queued, and "new" ends
// synchronously, which is why it comes first in ended.
TEST_F(ConversationStoreSearch, EverySearchEndsForItsCallerAndOnlyTheNewestWrites) {
  service->search = [](const QString& q) { return QList<AgentSession>{storedSession(q)}; };
  struct Case {
    const char* name;
    QString newer;                  // the query of the search started after "old"
    QList<qsizetype> releaseOrder;  // indexes into the parked work, taken one by one
    QStringList ended;
    QStringList shown;
  };
  const std::vector<Case> cases{
      {"in order", "new", {0, 0}, {"old", "new"}, {"codex:new"}},
      {"the newer first", "new", {1, 0}, {"new", "old"}, {"codex:new"}},
      {"the field cleared", "", {0}, {"new", "old"}, {"codex:other", "codex:both", "codex:local"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList ended;
    store.setSearchQuery("old");
    store.search([&] { ended.append("old"); });
    store.setSearchQuery(c.newer);
    store.search([&] { ended.append("new"); });
    // Whatever the order, only the newest query's result may be shown, and every completion must
    // run.
    for (qsizetype index : c.releaseOrder) executor.runAt(index);
    EXPECT_FALSE(executor.hasPending());
    EXPECT_EQ(ended, c.ended);
    EXPECT_EQ(ids(store.sessions()), c.shown);
    EXPECT_FALSE(store.isSearching());
  }
  // A store gone before its search answers calls nothing.
  QStringList ended;
  {
    // The store is destroyed while its task is still queued; running that task later must not
    // invoke the completion.
    ConversationStore shortLived{service, executor, clock,
                                 QLocale(QLocale::English, QLocale::UnitedStates)};
    shortLived.setSearchQuery("gone");
    shortLived.search([&] { ended.append("gone"); });
  }
  executor.runAll();
  EXPECT_TRUE(ended.isEmpty());
}

// searchesSuperseded records, for each search that reaches the service, whether its flag was
// already raised. With a blank newer query only the older search reaches the service.
TEST_F(ConversationStoreSearch, ASupersededSearchIsToldToStop) {
  service->search = [](const QString&) { return QList<AgentSession>{storedSession("remote")}; };
  for (const char* newer : {"newer", ""}) {
    service->searchesSuperseded.clear();
    store.setSearchQuery("older");
    store.search();
    store.setSearchQuery(newer);
    store.search();
    executor.runAll();
    // The older one reached the service already told; the newer one was not.
    EXPECT_EQ(service->searchesSuperseded,
              QString(newer).isEmpty() ? QList<bool>{true} : (QList<bool>{true, false}))
        << newer;
  }
}

// The caller's own flag is raised before the task runs. The service's error is then answered as an
// empty success, and nothing is logged.
TEST_F(ConversationStoreSearch, ASupersededPreviewAnswersNothingAndLogsNothing) {
  service->search = [](const QString&) { return serviceError("interrupted"); };
  const auto logSize = store.activityLog().size();
  platform::SupersededFlag superseded;
  std::optional<ServiceResult<QList<AgentSession>>> result;
  store.previewSearch("abc", superseded,
                      [&](ServiceResult<QList<AgentSession>> r) { result = std::move(r); });
  superseded.raise();
  executor.runAll();
  EXPECT_EQ(service->searchesSuperseded, QList<bool>{true});
  ASSERT_TRUE(result && result->hasValue());
  EXPECT_EQ(result->value(), QList<AgentSession>{});
  EXPECT_EQ(store.activityLog().size(), logSize);
}

// A blank preview answers an empty list synchronously and queues nothing.
TEST_F(ConversationStoreSearch, PreviewSearchChangesOnlyTheLog) {
  Signals seen(store);
  std::optional<ServiceResult<QList<AgentSession>>> result;
  const auto keep = [&](ServiceResult<QList<AgentSession>> r) { result = std::move(r); };
  store.previewSearch(" \n", keep);
  ASSERT_TRUE(result && result->hasValue());
  EXPECT_EQ(result->value(), QList<AgentSession>{});
  EXPECT_EQ(executor.pendingCount(), 0);

  service->search = [](const QString&) { return QList<AgentSession>{storedSession("remote")}; };
  // The preview trims the query and merges backend and local matches like search, but emits no
  // signal, so the displayed list is untouched.
  store.previewSearch(" abc ", keep);
  executor.runAll();
  EXPECT_EQ(service->calls, QStringList{"searchSessions(abc)"});
  ASSERT_TRUE(result->hasValue());
  EXPECT_EQ(ids(result->value()), (QStringList{"codex:remote", "codex:both", "codex:local"}));
  EXPECT_TRUE(seen.names.isEmpty());

  // A failed search answers its error, never an empty list.
  service->search = [](const QString&) { return serviceError("busy"); };
  store.previewSearch("abc", keep);
  executor.runAll();
  ASSERT_FALSE(result->hasValue());
  EXPECT_EQ(result->error().description, "busy");
  // A failed preview leaves refreshError alone, unlike search, yet still writes a log entry.
  EXPECT_EQ(store.refreshError(), std::nullopt);
  EXPECT_EQ(logLines(store).first(), "failure: Search preview failed: busy");
  EXPECT_TRUE(seen.names.isEmpty());
}

class ConversationStoreLookup : public testing::StoreTest {};

// An empty search result is put on screen first, so that lookups are shown to read the snapshot
// rather than the displayed list.
TEST_F(ConversationStoreLookup, FindsByIdOrRawIdInSnapshotOrder) {
  loadSnapshot({storedSession("a"), storedSession("b"), storedSession("c")});
  // A search result plays no part.
  service->search = [](const QString&) { return QList<AgentSession>{}; };
  store.setSearchQuery("nothing");
  store.search();
  executor.runAll();
  ASSERT_TRUE(store.sessions().isEmpty());

  // Raw ids such as "c" and prefixed ids such as "codex:a" both match; unknown ids are skipped.
  // Results follow snapshot order, not set order.
  EXPECT_EQ(ids(store.sessions(QSet<QString>{"c", "codex:a", "codex:zz"})),
            (QStringList{"codex:a", "codex:c"}));
  EXPECT_TRUE(store.sessions(QSet<QString>{}).isEmpty());
  EXPECT_EQ(store.session(QString("b"))->id, "codex:b");
  EXPECT_EQ(store.session(std::nullopt), std::nullopt);
  EXPECT_EQ(store.session(QString("zz")), std::nullopt);
}

// The shown copy takes its snippet from the search result and its messages from the snapshot. That
// is why it has 3 messages starting at m0, not the lone m17.
TEST_F(ConversationStoreLookup, DisplayedCopyCarriesTheSnapshotsMessages) {
  loadSnapshot({storedSession("a", 3, 40)});
  // The search's copy holds only the one message that matched.
  AgentSession found = storedSession("a", 0, 40);
  found.messages = {testing::message("m17", MessageRole::user, "match")};
  found.searchSnippet = "snippet";
  service->search = [found](const QString&) { return QList<AgentSession>{found}; };
  store.setSearchQuery("q");
  store.search();
  executor.runAll();
  const auto shown = store.session(QString("codex:a"));
  EXPECT_EQ(shown->searchSnippet, "snippet");
  EXPECT_EQ(ids(QList<AgentSession>{*shown}), QStringList{"codex:a"});
  EXPECT_EQ(shown->messages.size(), 3);
  EXPECT_EQ(shown->messages.first().id, "m0");
}

// The reload keeps loaded details as a refresh does: an unchanged session
// stays loaded; a changed one keeps its messages until it is loaded again.
TEST_F(ConversationStoreLookup, AReloadForUnknownIdentifiersKeepsLoadedMessages) {
  loadSnapshot({storedSession("a", 1, 3), storedSession("b", 1, 3)});
  // Loading details yields as many messages as the session's messageCount, which lets a changed
  // count show up as a different message total.
  service->messages = [](const AgentSession& s) {
    QList<ConversationMessage> out;
    for (qint64 i = 0; i < s.messageCount; ++i)
      out.append(testing::message(QStringLiteral("m%1").arg(i), MessageRole::user, "text"));
    return out;
  };
  store.loadDetailsIfNeeded(QString("codex:a"));
  store.loadDetailsIfNeeded(QString("codex:b"));
  executor.runAll();

  // b changes both its arguments and its update time, so the reload sees it as a different
  // session.
  AgentSession changed = storedSession("b", 1, 4);
  changed.updatedAt = changed.updatedAt.addSecs(60);
  service->snapshot = [changed] {
    return testing::snapshotOf({storedSession("a", 1, 3), changed, storedSession("new")});
  };
  // codex:new is unknown, which forces a reload of the existing index. The result callback is
  // ignored here.
  store.loadSessionsFromExistingIndex({"codex:new"}, [](QList<AgentSession>) {});
  executor.runAll();
  EXPECT_EQ(store.session(QString("codex:a"))->messages.size(), 3);
  EXPECT_EQ(store.session(QString("codex:b"))->messages.size(), 3);
  // a stays loaded; b keeps its old 3 messages but drops out of the loaded set, so the next
  // request reloads it.
  EXPECT_EQ(store.loadedDetailSessionIDs(), QSet<QString>{"codex:a"});

  service->calls.clear();
  store.loadDetailsIfNeeded(QString("codex:b"));
  executor.runAll();
  EXPECT_EQ(service->calls.first(), "loadMessages(codex:b)");
  EXPECT_EQ(store.session(QString("codex:b"))->messages.size(), 4);
}

TEST_F(ConversationStoreLookup, ReloadsTheExistingIndexOnlyForUnknownIdentifiers) {
  loadSnapshot({storedSession("a")});
  std::optional<QList<AgentSession>> result;
  const auto keep = [&](QList<AgentSession> r) { result = r; };

  // A known id is answered synchronously, without queuing a reload.
  store.loadSessionsFromExistingIndex({"a"}, keep);
  EXPECT_EQ(ids(*result), QStringList{"codex:a"});
  EXPECT_EQ(executor.pendingCount(), 0);

  // With a search active, the reload replaces the snapshot but not the result.
  service->search = [](const QString&) { return QList<AgentSession>{}; };
  store.setSearchQuery("q");
  store.search();
  executor.runAll();
  service->snapshot = [] {
    return testing::snapshotOf({storedSession("a"), storedSession("new")});
  };
  store.loadSessionsFromExistingIndex({"codex:new"}, keep);
  executor.runAll();
  EXPECT_EQ(ids(*result), QStringList{"codex:new"});
  EXPECT_TRUE(store.sessions().isEmpty());
  EXPECT_EQ(ids(store.sessions(QSet<QString>{"new"})), QStringList{"codex:new"});
  // The two entries are the first load and the search.
  EXPECT_EQ(store.activityLog().size(), 2);  // only the two from before: a reload logs nothing

  // Without a query the displayed list follows; an empty set reloads once.
  store.setSearchQuery("");
  service->calls.clear();
  // An empty set still reloads once and answers an empty list. With the query now empty, the
  // displayed list follows the new snapshot even though no search was run.
  store.loadSessionsFromExistingIndex({}, keep);
  executor.runAll();
  EXPECT_EQ(service->calls, QStringList{"loadSnapshot(0)"});
  EXPECT_EQ(result, QList<AgentSession>{});
  EXPECT_EQ(ids(store.sessions()), (QStringList{"codex:a", "codex:new"}));

  service->snapshot = [] { return serviceError("gone"); };
  // A failed reload answers an empty list, sets refreshError and logs under "Index load failed".
  store.loadSessionsFromExistingIndex({"missing"}, keep);
  executor.runAll();
  EXPECT_EQ(result, QList<AgentSession>{});
  EXPECT_EQ(store.refreshError(), "gone");
  EXPECT_EQ(logLines(store).first(), "failure: Index load failed: gone");
}

// The store's stats must equal ContentDerivedState's for the same sessions. The paths " ", "\n"
// and "/x" give a projectCount of 2, so the two whitespace-only paths do not make two distinct
// projects. No sessions give default stats.
TEST_F(ConversationStoreLookup, StatisticsAreTheDerivedStateRule) {
  QList<AgentSession> sessions{storedSession("a", 0, 0, " "), storedSession("b", 0, 0, "\n"),
                               storedSession("c", 0, 0, "/x")};
  sessions[0].inputTokens = 7;
  sessions[2].agent = CodeAgent::amp;
  const ConversationStats stats = ConversationStore::stats(sessions);
  EXPECT_EQ(stats, ContentDerivedState::stats(sessions));
  EXPECT_EQ(stats.projectCount, 2);
  EXPECT_EQ(ConversationStore::stats({}), ConversationStats{});
}

}  // namespace conversation_store_test
}  // namespace
}  // namespace tamsel::app
