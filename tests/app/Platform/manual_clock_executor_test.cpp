/*
 * Tests the manual time and work primitives. ManualClock runs scheduled actions as advance moves
 * its time forward, and ManualExecutor parks background work until the test releases it.
 * LatestResult keeps only the newest request's result. Its cases pin down how superseding,
 * cancelling and destroying the owner drop results, raise the SupersededFlag seen by the work, and
 * decide whether the dropped callback still runs. ThreadPoolExecutor's wait also covers destroying
 * what its work captured.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "app_test_support.h"

namespace tamsel::app::platform {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, RunsDueActionsInOrderAndSkipsCancelledOnes) {
  ManualClock clock(testing::utc(2024, 1, 1));
  QStringList ran;
  QList<QDateTime> seenAt;
  // Each handle is held so its action stays scheduled; resetting a handle, as done to the one at
  // 50ms, cancels that action.
  auto late = clock.schedule(200ms, [&] { ran.append("late"); });
  auto early = clock.schedule(100ms, [&] {
    ran.append("early");
    seenAt.append(clock.now());
  });
  auto sameTime = clock.schedule(100ms, [&] { ran.append("second at 100"); });
  auto cancelled = clock.schedule(50ms, [&] { ran.append("cancelled"); });
  std::unique_ptr<ScheduledAction> chained;
  auto chaining = clock.schedule(
      150ms, [&] { chained = clock.schedule(10ms, [&] { ran.append("chained"); }); });
  cancelled.reset();

  clock.advance(99ms);
  EXPECT_TRUE(ran.isEmpty());
  // 99 + 101 = 200ms: the two at 100ms run in schedule order, chained runs at 160ms and late at
  // 200ms, while the cancelled one at 50ms is skipped.
  clock.advance(101ms);
  EXPECT_EQ(ran, (QStringList{"early", "second at 100", "chained", "late"}));
  // Inside an action, now() reads that action's due time (100ms), not the target of the advance.
  EXPECT_EQ(seenAt, QList<QDateTime>{testing::utc(2024, 1, 1).addMSecs(100)});
  EXPECT_EQ(clock.now(), testing::utc(2024, 1, 1).addMSecs(200));
  // Every action has run or been cancelled, so nothing stays queued.
  EXPECT_EQ(clock.scheduledCount(), 0u);
}

TEST(ManualExecutor, ParksWorkUntilReleasedInAnyOrder) {
  ManualExecutor executor;
  QStringList log;
  for (const char* name : {"a", "b", "c"})
    runInBackground(
        executor,
        [&, name] {
          log.append(QString("work ") + name);
          return QString(name);
        },
        [&](QString result) { log.append("done " + result); });
  EXPECT_TRUE(log.isEmpty());
  // Releases the second parked item, b; its work and its completion both run at once, and the call
  // reports true.
  EXPECT_TRUE(executor.runAt(1));
  EXPECT_EQ(log, (QStringList{"work b", "done b"}));
  // runAll reports how many items it ran (the remaining a and c, in start order), and runNext then
  // finds nothing parked.
  EXPECT_EQ(executor.runAll(), 2);
  EXPECT_EQ(log, (QStringList{"work b", "done b", "work a", "done a", "work c", "done c"}));
  EXPECT_FALSE(executor.runNext());
}

TEST(LatestResult, OnlyTheNewestRequestApplies) {
  struct Case {
    const char* name;
    QList<qsizetype> releaseOrder;  // indexes into the parked work, taken one by one
  };
  // Three requests: 1, 2, 3. Whatever order their work finishes in, only 3 lands.
  const std::vector<Case> cases{
      {"in order", {0, 0, 0}},
      {"newest first", {2, 1, 0}},
      {"an older one last", {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualExecutor executor;
    LatestResult<int> latest(executor);
    QList<int> applied;
    for (int n : {1, 2, 3})
      latest.request([n] { return n * 10; }, [&](int v) { applied.append(v); });
    EXPECT_TRUE(latest.isPending());
    // {0, 1, 0} runs request 1, then 3, then 2, so a superseded result can arrive after the
    // newest.
    for (qsizetype index : c.releaseOrder) executor.runAt(index);
    EXPECT_EQ(applied, QList<int>{30});
    EXPECT_FALSE(latest.isPending());
  }
}

TEST(LatestResult, CancelledOrOrphanedResultsAreDropped) {
  ManualExecutor executor;
  QList<int> applied;
  {
    LatestResult<int> latest(executor);
    latest.request([] { return 1; }, [&](int v) { applied.append(v); });
    // Cancel drops request 1 before its work runs. Request 2 is then made, and the owner is
    // destroyed while that request is still parked.
    latest.cancel();
    EXPECT_FALSE(latest.isPending());
    executor.runAll();
    latest.request([] { return 2; }, [&](int v) { applied.append(v); });
  }
  // The owner is gone before its work finished.
  executor.runAll();
  // Neither the cancelled result nor the orphaned one reaches its callback.
  EXPECT_TRUE(applied.isEmpty());
}

TEST(LatestResult, WorkThatAsksIsToldWhenItsResultWillBeDropped) {
  // Each piece of work records, when it runs, whether it was already superseded.
  struct Case {
    const char* name;
    // Runs after the first request and before any work, deciding whether that request is still the
    // newest when its work reads the flag.
    std::function<void(LatestResult<int>&, QList<bool>&)> after_first;
    QList<bool> seen;
  };
  const std::vector<Case> cases{
      {"a newer request",
       [](LatestResult<int>& latest, QList<bool>& seen) {
         latest.request(
             [&seen](const SupersededFlag& flag) {
               // Work that takes a SupersededFlag can read it while it runs, to learn whether its
               // result will be dropped.
               seen.append(flag.isRaised());
               return 2;
             },
             [](int) {});
       },
       {true, false}},
      {"cancelled", [](LatestResult<int>& latest, QList<bool>&) { latest.cancel(); }, {true}},
      {"still the newest", [](LatestResult<int>&, QList<bool>&) {}, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualExecutor executor;
    LatestResult<int> latest(executor);
    QList<bool> seen;
    latest.request(
        [&seen](const SupersededFlag& flag) {
          seen.append(flag.isRaised());
          return 1;
        },
        [](int) {});
    c.after_first(latest, seen);
    executor.runAll();
    EXPECT_EQ(seen, c.seen);
  }
  // The owner gone: the work still out is told too.
  ManualExecutor executor;
  QList<bool> seen;
  {
    LatestResult<int> latest(executor);
    latest.request(
        [&seen](const SupersededFlag& flag) {
          seen.append(flag.isRaised());
          return 1;
        },
        [](int) {});
  }
  executor.runAll();
  // Destroying the owner raises the flag of work still parked.
  EXPECT_EQ(seen, QList<bool>{true});
}

TEST(LatestResult, ADroppedResultStillEndsItsRequestUnlessTheOwnerIsGone) {
  // Two requests, 1 then 2; each logs "applied n" or "dropped n" on the main thread.
  struct Case {
    const char* name;
    std::function<void(LatestResult<int>&)> afterBoth;
    bool ownerGone;
    QStringList log;
  };
  const std::vector<Case> cases{
      {"the newer one wins", [](LatestResult<int>&) {}, false, {"dropped 1", "applied 2"}},
      {"both cancelled",
       [](LatestResult<int>& latest) { latest.cancel(); },
       false,
       {"dropped 1", "dropped 2"}},
      {"the owner gone", [](LatestResult<int>&) {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualExecutor executor;
    QStringList log;
    {
      auto latest = std::make_unique<LatestResult<int>>(executor);
      for (int n : {1, 2})
        latest->request([n] { return n; }, [&](int v) { log.append(QString("applied %1").arg(v)); },
                        [&, n] { log.append(QString("dropped %1").arg(n)); });
      c.afterBoth(*latest);
      // With the owner destroyed before the work runs, neither callback fires and the log stays
      // empty.
      if (c.ownerGone) latest.reset();
      executor.runAll();
    }
    EXPECT_EQ(log, c.log);
  }
}

TEST(LatestResult, WorkAnsweringThroughItsOwnCallbackIsGuardedTheSameWay) {
  // No executor: the test holds each started piece of work's answer and
  // gives it back in the order of the case.
  struct Case {
    const char* name;
    QList<int> answerOrder;  // indexes of the three requests
    QStringList log;
  };
  const std::vector<Case> cases{
      {"in order", {0, 1, 2}, {"dropped 0", "dropped 1", "applied 2"}},
      {"newest first", {2, 0, 1}, {"applied 2", "dropped 0", "dropped 1"}},
      {"an older one last", {1, 2, 0}, {"dropped 1", "applied 2", "dropped 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built without an executor: start hands each piece of work a deliver callback and lets it
    // answer whenever it likes.
    LatestResult<int> latest;
    QList<std::function<void(int)>> answers;
    QList<SupersededFlag> flags;
    QStringList log;
    for (int n : {0, 1, 2})
      latest.start(
          [&](const SupersededFlag& flag, std::function<void(int)> deliver) {
            flags.append(flag);
            answers.append(std::move(deliver));
          },
          [&](int v) { log.append(QString("applied %1").arg(v)); },
          [&, n] { log.append(QString("dropped %1").arg(n)); });
    // Starting a newer request raises the older flags at once, before any answer arrives.
    EXPECT_EQ((QList<bool>{flags[0].isRaised(), flags[1].isRaised(), flags[2].isRaised()}),
              (QList<bool>{true, true, false}));
    EXPECT_TRUE(latest.isPending());
    // Each request answers with its own index. An answer from a superseded request logs its
    // dropped callback when it arrives, and only 2 is applied.
    for (int i : c.answerOrder) answers[i](i);
    EXPECT_EQ(log, c.log);
    EXPECT_FALSE(latest.isPending());
  }
}

// What the work captured is let go before its wait returns: an owner that
// waits may then free what those captures still refer to.
TEST(ThreadPoolExecutor, TheWaitCoversWhatTheWorkCaptured) {
  struct SlowToLetGo {
    std::atomic<bool>* gone;
    ~SlowToLetGo() {
      // Slow on purpose: a wait that returned before this release ends sees `gone` unset.
      std::this_thread::sleep_for(20ms);
      gone->store(true);
    }
  };
  // Several rounds are run, since a wait that returns too early could still pass by chance in a
  // single round.
  for (int round = 0; round < 5; ++round) {
    std::atomic<bool> gone{false};
    ThreadPoolExecutor executor;
    // The shared pointer in the closure is the only owner, so SlowToLetGo's destructor runs only
    // when the executor releases the closure after the work.
    executor.run([held = std::make_shared<SlowToLetGo>(&gone)] { (void)held; }, [] {});
    // Must not return before that destructor finishes, so gone is already true when it is checked.
    executor.waitForRunningWork();
    EXPECT_TRUE(gone.load()) << round;
  }
}

}  // namespace
}  // namespace tamsel::app::platform
