/*
 * Tests runJoined. It starts every callable of a tuple on an executor at once and reports each
 * arrival through an optional landed callback, which gets the results so far as optionals. It then
 * calls the completion exactly once with all the results. ManualExecutor parks the work so that
 * each case picks the order in which the parts finish.
 */
#include "Platform/Join.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <optional>
#include <tuple>
#include <vector>

#include "Platform/Executor.h"

namespace tamsel::app::platform {
namespace {

// Which of the three parts a `landed` call saw, as "i-s" with a dash for one still out.
QString seenSoFar(const std::optional<int>& i, const std::optional<QString>& s,
                  const std::optional<bool>& b) {
  // For example, with only the bool result in, this gives "--b".
  return QString("%1%2%3").arg(i ? "i" : "-", s ? "s" : "-", b ? "b" : "-");
}

TEST(Join, CompletesOnceWithEveryPartsResultWhateverOrderTheyFinishIn) {
  struct Case {
    const char* name;
    // runAt removes the item it runs, so {0, 0, 0} releases the parts in start order and {2, 1, 0}
    // releases the last part first.
    QList<qsizetype> releaseOrder;  // indexes into the parked work, taken one by one
    QStringList landed;
  };
  const std::vector<Case> cases{
      {"in order", {0, 0, 0}, {"i--", "is-", "isb"}},
      {"last first", {2, 1, 0}, {"--b", "-sb", "isb"}},
      {"the middle one last", {0, 1, 0}, {"i--", "i-b", "isb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualExecutor executor;
    QStringList landed;
    int completions = 0;
    std::optional<std::tuple<int, QString, bool>> results;
    runJoined(
        executor,
        std::tuple([] { return 7; }, [] { return QString("seven"); }, [] { return true; }),
        [&](const auto& i, const auto& s, const auto& b) {
          landed.append(seenSoFar(i, s, b));
          // The completion must come only after the last part's landed call, never before one.
          EXPECT_EQ(completions, 0) << "a part landed after the completion";
        },
        [&](int i, QString s, bool b) {
          ++completions;
          results.emplace(i, s, b);
        });
    // Every part is under way before any has finished.
    EXPECT_EQ(executor.pendingCount(), 3);
    for (qsizetype index : c.releaseOrder) {
      EXPECT_EQ(completions, 0);
      executor.runAt(index);
    }
    EXPECT_EQ(landed, c.landed);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(results, std::make_tuple(7, QString("seven"), true));
  }
}

TEST(Join, ASinglePartAndNoLandedCallbackStillComplete) {
  ManualExecutor executor;
  QList<int> completed;
  // Only a completion is given; runAll drains the single parked part, which completes with its
  // value.
  runJoined(executor, std::tuple([] { return 1; }), [&](int v) { completed.append(v); });
  executor.runAll();
  EXPECT_EQ(completed, QList<int>{1});
}

}  // namespace
}  // namespace tamsel::app::platform
