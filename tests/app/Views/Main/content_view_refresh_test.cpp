/*
 * Tests the window's background refresh loop, its debounced search, how often its lists are
 * rebuilt, and the launch and onboarding refresh path. Each test drives the shared fixture by
 * hand: moving the manual clock fires what was scheduled on it, and running the executor completes
 * the service calls and list builds that were queued. Results are read from the fake service's
 * record of calls, the store's sessions and log, and the window's derived lists.
 */
#include <gtest/gtest.h>

#include "Views/Main/content_view_test_support.h"

namespace tamsel::app::testing {
namespace {

using namespace std::chrono_literals;

// The project ID the first task selects once onboarding is complete; the launch tests compare the
// selection with it.
const QString insightsID = QStringLiteral("__tamsel_insights__");

// A window whose library is loaded, with its loop running and the calls so
// far forgotten.
class AutoRefreshTest : public ContentViewTest {
 protected:
  // The library is loaded before the loop starts, and the load's calls are cleared, so every
  // recorded call afterwards comes from the loop itself.
  void SetUp() override {
    load(twoProjects());
    window().autoRefresh().start();
    service->calls.clear();
  }

  // Moves the clock and lets every service call it started finish.
  void wait(std::chrono::milliseconds by) {
    // Advancing the clock only starts what falls due; running the executor lets the started
    // service call answer before the test reads the calls.
    clock.advance(by);
    executor.runAll();
  }

  // Counts only source checks; refresh and search calls are not counted.
  qsizetype checks() const { return service->calls.count(QStringLiteral("hasSourceChanges()")); }
};

TEST_F(AutoRefreshTest, AnUnchangedLibraryCostsOneCheckAMinuteAndChangesNothing) {
  const QStringList sessionsBefore = ids(store.sessions());
  const QStringList logBefore = logLines(store);
  // Waiting 59s and then 1s pins the interval at exactly one minute: no check at 59s, one at 60s.
  wait(59s);
  EXPECT_EQ(checks(), 0) << "the first check comes a full minute after the start";
  wait(1s);
  EXPECT_EQ(checks(), 1);
  wait(60s);
  wait(60s);
  // Two more minutes bring two more checks, three in all, and because nothing changed no refresh
  // call follows any of them.
  EXPECT_EQ(service->calls, QStringList(3, QStringLiteral("hasSourceChanges()")));
  EXPECT_EQ(ids(store.sessions()), sessionsBefore);
  EXPECT_EQ(logLines(store), logBefore);
}

// A change the check found is taken in whatever the launch preference says
// (reading the index as it stands would show nothing new); a failed check
// refreshes as that preference says.
TEST_F(AutoRefreshTest, AChangeIsTakenInAndAFailedCheckRefreshesAsTheLaunchPreferenceSays) {
  struct Case {
    const char* name;
    Answer<bool> answer;
    bool indexOnLaunch;
    QString refreshCall;
    QString warning;  // the log entry the check itself adds, if any
  };
  // Both 'changed' cases expect loadSnapshot(1) whatever indexOnLaunch says; the failed check
  // expects loadSnapshot(0) with indexOnLaunch false, plus its own warning in the log.
  const Case cases[] = {
      {"changed, rebuild", [] { return true; }, true, "loadSnapshot(1)", {}},
      {"changed, read", [] { return true; }, false, "loadSnapshot(1)", {}},
      {"failed", [] { return ServiceResult<bool>(serviceError("The index is locked.")); }, false,
       "loadSnapshot(0)",
       "warning: Source check failed: Tamsel will refresh to avoid missing new sessions. The "
       "index is locked."},
  };
  // The loop keeps running from one case to the next, so each case starts one minute after the
  // previous case ended.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setPreference(PreferenceKeys::indexOnLaunch, c.indexOnLaunch);
    service->sourceChanges = c.answer;
    // The snapshot adds c1 in a third project to the three sessions of twoProjects, so four listed
    // sessions prove the refresh was taken in.
    service->snapshot = [] {
      QList<AgentSession> more = twoProjects();
      more.append(storedSession(QStringLiteral("c1"), 2, 2, QStringLiteral("/work/gamma")));
      return snapshotOf(more);
    };
    service->calls.clear();
    const qsizetype logBefore = store.activityLog().size();
    wait(60s);
    ASSERT_GE(service->calls.size(), 2);
    EXPECT_EQ(service->calls.at(0), QStringLiteral("hasSourceChanges()"));
    EXPECT_EQ(service->calls.at(1), c.refreshCall);
    EXPECT_TRUE(ids(store.sessions()).contains(QStringLiteral("codex:c1")));
    EXPECT_EQ(window().derivedState().filteredSessions.size(), 4);
    const QStringList log = logLines(store).mid(0, store.activityLog().size() - logBefore);
    // The refresh adds one log entry; a failed check adds its warning as a second entry.
    EXPECT_EQ(log.size(), c.warning.isEmpty() ? 1 : 2);
    if (!c.warning.isEmpty()) {
      EXPECT_EQ(log.last(), c.warning);
    }
    // The loop goes on: the next check a minute after the refresh ended.
    service->calls.clear();
    // From here the check reports no change, so the 59s/1s pair measures when the next check comes
    // without starting another refresh.
    service->sourceChanges = [] { return false; };
    wait(59s);
    EXPECT_EQ(checks(), 0);
    wait(1s);
    EXPECT_EQ(checks(), 1);
    service->calls.clear();
  }
}

// With no index yet (the welcome sheet's Open Settings reads none) every
// history is new to it: the loop's next turn builds it without a check.
TEST_F(ContentViewTest, WithNoIndexYetTheLoopBuildsOneAtItsNextTurn) {
  setPreference(PreferenceKeys::indexOnLaunch, false);
  window().openSettingsFromOnboarding();
  window().autoRefresh().start();
  executor.runAll();
  EXPECT_TRUE(store.hasNoIndexYet());
  service->snapshot = [] { return snapshotOf(twoProjects()); };
  clock.advance(60s);
  executor.runAll();
  // The turn skips the check and goes straight to a refresh, which leaves the store holding the
  // three sessions of twoProjects.
  EXPECT_EQ(service->calls.count(QStringLiteral("hasSourceChanges()")), 0);
  EXPECT_TRUE(service->calls.contains(QStringLiteral("loadSnapshot(0)")));
  EXPECT_FALSE(store.hasNoIndexYet());
  EXPECT_EQ(store.sessions().size(), 3);
}

TEST_F(AutoRefreshTest, SwitchingTheLoopOffDuringARefreshLetsItFinishAndChecksNoMore) {
  service->sourceChanges = [] { return true; };
  clock.advance(60s);
  // runNext runs only the check, so the refresh it starts is still pending when the preference is
  // switched off.
  ASSERT_TRUE(executor.runNext());  // the check
  ASSERT_TRUE(store.isRefreshing());
  setPreference(PreferenceKeys::autoRefreshIndex, false);
  executor.runAll();
  EXPECT_FALSE(store.isRefreshing());
  EXPECT_TRUE(service->calls.contains(QStringLiteral("loadSnapshot(1)")));
  service->calls.clear();
  // Ten quiet minutes show that the loop stayed off once the refresh had finished.
  wait(10min);
  EXPECT_TRUE(service->calls.isEmpty());

  // Switched on again: a fresh minute before the first check.
  setPreference(PreferenceKeys::autoRefreshIndex, true);
  wait(59s);
  EXPECT_EQ(checks(), 0);
  wait(1s);
  EXPECT_EQ(checks(), 1);
}

TEST_F(AutoRefreshTest, SwitchingTheLoopOffDuringACheckLetsItAnswerButRefreshesNothing) {
  service->sourceChanges = [] { return true; };
  clock.advance(60s);
  // The check is queued but has not answered; it still records its call, yet its 'changed' answer
  // leads to no refresh.
  ASSERT_TRUE(executor.hasPending());  // the check is under way
  setPreference(PreferenceKeys::autoRefreshIndex, false);
  wait(5min);
  EXPECT_EQ(service->calls, QStringList{QStringLiteral("hasSourceChanges()")});
}

// After a restart at 30s, the first check comes 60s after the restart and not at the old 60s mark.
// A second loop left running would show up as extra checks at 60s or 120s.
TEST_F(AutoRefreshTest, ARestartDuringTheWaitLeavesOneLoop) {
  wait(30s);
  setPreference(PreferenceKeys::autoRefreshIndex, false);
  setPreference(PreferenceKeys::autoRefreshIndex, true);
  wait(30s);
  EXPECT_EQ(checks(), 0) << "the old wait ended with the restart";
  wait(30s);
  EXPECT_EQ(checks(), 1);
  wait(60s);
  EXPECT_EQ(checks(), 2);
}

TEST_F(AutoRefreshTest, AClosedWindowChecksNoMore) {
  // stop() stands for the window closing; the preference toggles afterwards must not start the
  // loop again.
  window().autoRefresh().stop();
  wait(5min);
  EXPECT_TRUE(service->calls.isEmpty());
  // A preference change after closing does not bring the loop back.
  setPreference(PreferenceKeys::autoRefreshIndex, false);
  setPreference(PreferenceKeys::autoRefreshIndex, true);
  wait(5min);
  EXPECT_TRUE(service->calls.isEmpty());
}

TEST_F(AutoRefreshTest, AWindowGoneDuringACheckLeavesNothingBehind) {
  service->sourceChanges = [] { return true; };
  clock.advance(60s);
  ASSERT_TRUE(executor.hasPending());
  // The window is destroyed while its check is pending; its answer then starts no refresh and
  // leaves nothing scheduled on the clock.
  window_.reset();
  executor.runAll();
  EXPECT_EQ(service->calls, QStringList{QStringLiteral("hasSourceChanges()")});
  EXPECT_EQ(clock.scheduledCount(), 0u);
}

TEST_F(ContentViewTest, WithTheLoopOffNoCheckEverRuns) {
  // The preference is off before start(), so start() never schedules a check.
  setPreference(PreferenceKeys::autoRefreshIndex, false);
  load(twoProjects());
  window().autoRefresh().start();
  service->calls.clear();
  clock.advance(10min);
  executor.runAll();
  EXPECT_TRUE(service->calls.isEmpty());
}

// --- debounced search ---------------------------------------------------------

TEST_F(ContentViewTest, TypingQuicklySearchesOnceForTheLastText) {
  load(twoProjects());
  service->search = [](const QString&) {
    return QList<AgentSession>{storedSession(QStringLiteral("b1"), 2, 2, "/work/beta")};
  };
  service->calls.clear();
  // Keystrokes 120ms apart each fall inside the 200ms wait and restart it, so no search runs while
  // the user keeps typing.
  for (const char* typed : {"a", "ab", "abc"}) {
    store.setSearchQuery(QString::fromUtf8(typed));
    clock.advance(120ms);
    executor.runAll();
  }
  EXPECT_FALSE(service->calls.contains(QStringLiteral("searchSessions(abc)")));
  // The wait counts from the last keystroke: 120ms plus 79ms is 199ms, too early; 1ms more reaches
  // 200ms, and a single search runs for "abc".
  clock.advance(79ms);
  executor.runAll();
  EXPECT_TRUE(service->calls.isEmpty());
  clock.advance(1ms);
  executor.runAll();
  EXPECT_EQ(service->calls.filter(QStringLiteral("searchSessions")),
            QStringList{QStringLiteral("searchSessions(abc)")});
  // A search replaces the store's sessions with its results, here the single session b1.
  EXPECT_EQ(ids(store.sessions()), QStringList{QStringLiteral("codex:b1")});
  EXPECT_FALSE(window().isFilteringDerivedState());

  // Clearing the field shows the whole list after the same pause.
  store.setSearchQuery(QString());
  // Clearing waits the same 200ms: at 199ms the one search result is still shown, and at 200ms all
  // three sessions return.
  clock.advance(199ms);
  executor.runAll();
  EXPECT_EQ(store.sessions().size(), 1);
  clock.advance(1ms);
  executor.runAll();
  EXPECT_EQ(store.sessions().size(), 3);
  EXPECT_EQ(window().derivedState().filteredSessions.size(), 3);
}

TEST_F(ContentViewTest, ASearchPastItsWaitRunsToItsEndDespiteANewerKeystroke) {
  load(twoProjects());
  service->calls.clear();
  store.setSearchQuery(QStringLiteral("a"));
  // Once its 200ms wait is over the search for "a" is started, so the newer keystroke cannot
  // cancel it and both searches are recorded.
  clock.advance(200ms);  // the search for "a" is now under way
  store.setSearchQuery(QStringLiteral("ab"));
  executor.runAll();
  clock.advance(200ms);
  executor.runAll();
  EXPECT_EQ(
      service->calls.filter(QStringLiteral("searchSessions")),
      (QStringList{QStringLiteral("searchSessions(a)"), QStringLiteral("searchSessions(ab)")}));
}

// Each change the user makes builds the window's lists once: the store's
// own list changes during a refresh or a search are that operation's, not
// changes of their own. The builds are the executor's work that is no
// service call.
TEST_F(ContentViewTest, EachChangeBuildsTheListsOnce) {
  // With all sessions selected, every change to the store's list reaches the window's derived
  // lists.
  restoreSelection(QStringLiteral("__tamsel_all_sessions__"), std::nullopt);
  load(twoProjects());
  struct Case {
    const char* name;
    std::function<void()> change;
    int builds;
  };
  // Favourites and notes change no list the window derives, so they expect no build and no
  // derivedStateChanged.
  const Case cases[] = {
      {"refresh", [this] { window().refreshAndLoadSelection(); }, 1},
      {"search after its wait",
       [this] {
         store.setSearchQuery(QStringLiteral("a"));
         clock.advance(200ms);
       },
       1},
      {"search cleared",
       [this] {
         store.setSearchQuery(QString());
         clock.advance(200ms);
       },
       1},
      {"filter", [this] { window().filters().setAgentFilter(AgentFilter::codex); }, 1},
      {"favourite", [this] { window().filters().toggleFavorite(QStringLiteral("codex:a1")); }, 0},
      {"note", [this] { window().filters().updateNote(QStringLiteral("codex:a1"), "n"); }, 0},
  };
  for (const Case& c : cases) {
    service->calls.clear();
    int applied = 0;
    const auto connection =
        QObject::connect(&window(), &ContentView::derivedStateChanged, [&] { ++applied; });
    c.change();
    int jobs = 0;
    // runAll is repeated until nothing runs, since finished jobs can queue more. Every job that is
    // not a recorded service call counts as one list build.
    for (int ran = executor.runAll(); ran > 0; ran = executor.runAll()) jobs += ran;
    QObject::disconnect(connection);
    EXPECT_EQ(jobs - service->calls.size(), c.builds) << c.name;
    EXPECT_EQ(applied, c.builds) << c.name;
  }
}

// --- launch and onboarding ----------------------------------------------------

TEST_F(ContentViewTest, StartIndexingRefreshesWithoutTheDefaultRoute) {
  restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a2"));
  service->snapshot = [] { return snapshotOf(twoProjects()); };
  // Without completed onboarding the first task does nothing, so no service call is recorded.
  window().runFirstTask();  // onboarding not complete: nothing
  executor.runAll();
  EXPECT_TRUE(service->calls.isEmpty());
  window().completeOnboardingAndRefresh();
  executor.runAll();
  EXPECT_TRUE(service->calls.contains(QStringLiteral("loadSnapshot(1)")));
  // Completing onboarding refreshes but keeps the restored selection instead of applying the
  // default route.
  EXPECT_FALSE(window().didApplyDefaultSelection());
  EXPECT_EQ(window().selectedProjectID(), QStringLiteral("/work/alpha"));
  EXPECT_EQ(window().selectedSessionID(), QStringLiteral("codex:a2"));
}

TEST_F(ContentViewTest, TheInsightsRouteIsAppliedOncePerWindow) {
  setPreference(PreferenceKeys::hasCompletedOnboarding, true);
  service->snapshot = [] { return snapshotOf(twoProjects()); };
  // The first task applies the insights route; the later first task, default-selection call and
  // refresh must not apply it again over the user's choice of beta.
  window().runFirstTask();
  executor.runAll();
  EXPECT_EQ(window().selectedProjectID(), insightsID);
  window().setSidebarSelection(QStringLiteral("/work/beta"));
  executor.runAll();
  window().applyDefaultSelectionIfNeeded();
  window().refreshAndLoadSelection();
  window().runFirstTask();
  executor.runAll();
  EXPECT_EQ(window().selectedProjectID(), QStringLiteral("/work/beta"));
  EXPECT_EQ(window().selectedSessionID(), QStringLiteral("codex:b1"));
}

TEST_F(ContentViewTest, ARefreshSequenceGoesOnAfterAFailedRefresh) {
  setPreference(PreferenceKeys::indexOnLaunch, false);
  // Both preferences hold values no view offers. After the failed refresh the sort order is back
  // to "newest", while the unknown model filter is kept as it was.
  setPreference(PreferenceKeys::sessionSortOrder, QStringLiteral("sideways"));
  setPreference(PreferenceKeys::sessionModelFilter, QStringLiteral("no-such-model"));
  service->snapshot = [] { return ServiceResult<ConversationSnapshot>(serviceError("gone")); };
  bool finished = false;
  // The completion runs even though the snapshot fails, and the failure's message is kept as the
  // store's refresh error.
  window().refreshAndLoadSelection([&] { finished = true; });
  executor.runAll();
  EXPECT_TRUE(finished);
  EXPECT_EQ(store.refreshError(), QStringLiteral("gone"));
  EXPECT_EQ(preferences->string(PreferenceKeys::sessionSortOrder), QStringLiteral("newest"));
  EXPECT_EQ(preferences->string(PreferenceKeys::sessionModelFilter),
            QStringLiteral("no-such-model"));
}

}  // namespace
}  // namespace tamsel::app::testing
