/*
 * Tests GlobalSearchPanel, the widget-free state behind global search. PanelHarness builds a panel
 * over a manual clock and records each search it starts: the query, its superseded flag and its
 * completion callback, which is kept rather than called. A test therefore decides when, in what
 * order and with what each search answers. The harness also records picks and dismissals. The
 * tests cover the 180 ms typing delay, trimming, the fifty-result cap, stale or late answers,
 * cancellation, failures, and opening results with Return or a row.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Platform/Clock.h"
#include "Views/GlobalSearch/GlobalSearchPanel.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

using namespace std::chrono_literals;
using Content = GlobalSearchPanel::ResultContent;

// Ids run codex:s<n>, and the project id is "codex:" followed by the path, so equal n gives equal
// sessions.
AgentSession result(int n, const QString& projectPath = "/work/app") {
  AgentSession s = testing::session();
  s.id = QStringLiteral("codex:s%1").arg(n);
  s.projectID = "codex:" + projectPath;
  return s;
}

// Ids run s0 up to s(count-1) in order, so results(50) is the first fifty of results(51).
QList<AgentSession> results(int count) {
  QList<AgentSession> out;
  for (int i = 0; i < count; ++i) out.append(result(i));
  return out;
}

// A panel over a manual clock whose searches wait until the test answers them.
struct PanelHarness {
  struct Pick {
    QString sessionID;
    QString query;
    friend bool operator==(const Pick&, const Pick&) = default;
  };

  // The three callbacks search, pick and dismiss, in that order. All of them capture this, so the
  // harness has to stay where it was built.
  explicit PanelHarness(GlobalSearchPanel::InitialState initial = {})
      : panel(std::make_unique<GlobalSearchPanel>(
            clock, AppLanguage::english,
            [this](const QString& query, const platform::SupersededFlag& superseded,
                   GlobalSearchPanel::SearchCompletion done) {
              searches.append(query);
              flags.append(superseded);
              pending.append(std::move(done));
            },
            [this](const AgentSession& s, const QString& query) {
              picks.append({s.id, query});
            },
            [this] { ++dismissals; }, std::move(initial))) {}

  // Answers the search started `index`-th (0 is the first).
  void answer(qsizetype index, QList<AgentSession> found) { pending.at(index)(std::move(found)); }
  void fail(qsizetype index, const QString& description) {
    // A failure is answered with a readerFailed ServiceError whose description is the given text.
    pending.at(index)(ServiceError{ServiceError::Kind::readerFailed, {}, description});
  }

  // Nothing fires until a test advances this clock, so each search's timing is set by the test.
  platform::ManualClock clock{testing::utc(2024, 3, 1)};
  QStringList searches;
  QList<platform::SupersededFlag> flags;  // one per search, in order
  QList<GlobalSearchPanel::SearchCompletion> pending;
  QList<Pick> picks;
  int dismissals = 0;
  // The panel is declared last, so it is destroyed first, before the lists its callbacks write to.
  std::unique_ptr<GlobalSearchPanel> panel;
};

TEST(GlobalSearchPanel, TypingWithinTheDelaySearchesOnceWithTheWholeText) {
  PanelHarness h;
  h.panel->setQuery("a");
  EXPECT_TRUE(h.panel->isSearching());
  // Each edit restarts the delay. Typing at 0 ms and then at 100 ms makes the search fire at 280
  // ms, one millisecond after the 279 ms reached here.
  h.clock.advance(100ms);
  h.panel->setQuery("ab");
  h.clock.advance(179ms);
  EXPECT_TRUE(h.searches.isEmpty());
  h.clock.advance(1ms);
  EXPECT_EQ(h.searches, QStringList({"ab"}));
  // The delay has ended, so no further search follows on its own.
  h.clock.advance(1000ms);
  EXPECT_EQ(h.searches.size(), 1);

  h.answer(0, results(2));
  EXPECT_EQ(h.panel->results(), results(2));
  EXPECT_FALSE(h.panel->isSearching());
  EXPECT_EQ(h.panel->resultContent(), Content::resultList);
}

TEST(GlobalSearchPanel, SearchesTheTrimmedTextAndABlankQuerySearchesNothing) {
  PanelHarness h;
  h.panel->setQuery("  auth flow \n");
  h.clock.advance(180ms);
  ASSERT_EQ(h.searches, QStringList({"auth flow"}));
  h.answer(0, results(3));

  // Text that trims to nothing clears the results, ends searching and shows the idle content,
  // without starting a search.
  h.panel->setQuery(" \t ");
  EXPECT_TRUE(h.panel->results().isEmpty());
  EXPECT_FALSE(h.panel->isSearching());
  EXPECT_EQ(h.panel->resultContent(), Content::searchEverything);
  h.clock.advance(1000ms);
  EXPECT_EQ(h.searches.size(), 1);
}

TEST(GlobalSearchPanel, KeepsTheFirstFiftyResultsInOrder) {
  PanelHarness h;
  h.panel->setQuery("x");
  h.clock.advance(180ms);
  // The 51st result is dropped, and the first fifty keep their order.
  h.answer(0, results(51));
  EXPECT_EQ(h.panel->results(), results(50));
}

TEST(GlobalSearchPanel, OnlyTheNewestSearchStoresResults) {
  PanelHarness h;
  h.panel->setQuery("a");
  h.clock.advance(180ms);
  h.answer(0, results(1));
  h.panel->setQuery("ab");
  h.clock.advance(180ms);
  h.panel->setQuery("abc");  // "ab" is running, "abc" waits
  // The answer for "ab" is ignored because "abc" was typed after it started.
  h.answer(1, results(7));
  // The earlier results stay on screen while the newer search waits.
  EXPECT_EQ(h.panel->results(), results(1));
  EXPECT_TRUE(h.panel->isSearching());

  h.clock.advance(180ms);
  ASSERT_EQ(h.searches, QStringList({"a", "ab", "abc"}));
  // An empty answer from the newest search shows noResults, not the idle content.
  h.answer(2, {});
  EXPECT_TRUE(h.panel->results().isEmpty());
  EXPECT_FALSE(h.panel->isSearching());
  EXPECT_EQ(h.panel->resultContent(), Content::noResults);
}

TEST(GlobalSearchPanel, AFailedSearchShowsItsErrorNotNoResults) {
  PanelHarness h;
  h.panel->setQuery("a");
  h.clock.advance(180ms);
  h.answer(0, results(2));
  h.panel->setQuery("ab");
  h.clock.advance(180ms);
  // A failure clears the earlier results and keeps the error's description for display.
  h.fail(1, "database is locked");
  EXPECT_TRUE(h.panel->results().isEmpty());
  EXPECT_EQ(h.panel->resultContent(), Content::searchFailed);
  EXPECT_EQ(h.panel->searchError(), "database is locked");

  // While the next search runs the list shows; its answer replaces the error.
  h.panel->setQuery("abc");
  // Typing again hides the error at once and shows the list while the next search waits.
  EXPECT_EQ(h.panel->resultContent(), Content::resultList);
  h.clock.advance(180ms);
  h.answer(2, {});
  EXPECT_EQ(h.panel->searchError(), std::nullopt);
  EXPECT_EQ(h.panel->resultContent(), Content::noResults);
}

TEST(GlobalSearchPanel, AnOlderAnswerNeverReplacesANewerOne) {
  // "ab" and then "abc" both reach the search; they answer in the case's order.
  for (const QList<qsizetype>& order : {QList<qsizetype>{0, 1}, QList<qsizetype>{1, 0}}) {
    SCOPED_TRACE(order.first());
    PanelHarness h;
    h.panel->setQuery("ab");
    h.clock.advance(180ms);
    h.panel->setQuery("abc");
    h.clock.advance(180ms);
    ASSERT_EQ(h.searches, QStringList({"ab", "abc"}));
    for (qsizetype index : order) h.answer(index, results(index == 0 ? 7 : 3));
    EXPECT_EQ(h.panel->results(), results(3));
    EXPECT_FALSE(h.panel->isSearching());
  }
}

TEST(GlobalSearchPanel, ALateResultAfterClearingOrClosingIsDropped) {
  {  // Cleared while the search runs.
    PanelHarness h;
    h.panel->setQuery("abc");
    h.clock.advance(180ms);
    // Clearing makes the running search stale, so its later answer of four is ignored.
    h.panel->setQuery("");
    EXPECT_TRUE(h.panel->results().isEmpty());
    h.answer(0, results(4));
    EXPECT_TRUE(h.panel->results().isEmpty());
    EXPECT_FALSE(h.panel->isSearching());
  }
  {  // Taken off screen while the search waits: it never runs.
    PanelHarness h;
    h.panel->setQuery("abc");
    // Cancelling before the delay ends drops the armed search, so advancing the clock starts
    // nothing.
    h.panel->cancelSearchTask();
    EXPECT_FALSE(h.panel->hasPendingSearch());
    h.clock.advance(1000ms);
    EXPECT_TRUE(h.searches.isEmpty());
  }
  {  // Taken off screen while the search runs, then discarded.
    PanelHarness h;
    h.panel->setQuery("abc");
    h.clock.advance(180ms);
    h.panel->cancelSearchTask();
    h.answer(0, results(4));
    EXPECT_TRUE(h.panel->results().isEmpty());
    h.panel.reset();
    // The completion outlives the panel and must do nothing once the panel is gone.
    h.answer(0, results(4));  // reaches no panel
  }
}

TEST(GlobalSearchPanel, ARunningSearchIsToldToStopOnceItIsOutdated) {
  // Each case makes the one running search stale in a different way. The flag it was given must be
  // raised in every case.
  const struct {
    const char* name;
    std::function<void(PanelHarness&)> outdate;
  } cases[] = {
      {"a newer query typed", [](PanelHarness& h) { h.panel->setQuery("abcd"); }},
      {"the query cleared", [](PanelHarness& h) { h.panel->setQuery(""); }},
      {"the panel off screen", [](PanelHarness& h) { h.panel->cancelSearchTask(); }},
      {"the panel gone", [](PanelHarness& h) { h.panel.reset(); }},
  };
  for (const auto& c : cases) {
    PanelHarness h;
    h.panel->setQuery("abc");
    h.clock.advance(180ms);
    ASSERT_EQ(h.flags.size(), 1) << c.name;
    EXPECT_FALSE(h.flags[0].isRaised()) << c.name;
    c.outdate(h);
    EXPECT_TRUE(h.flags[0].isRaised()) << c.name;
  }
  // The newest search's own flag stays down.
  PanelHarness h;
  h.panel->setQuery("a");
  h.clock.advance(180ms);
  h.panel->setQuery("ab");
  h.clock.advance(180ms);
  ASSERT_EQ(h.flags.size(), 2);
  EXPECT_TRUE(h.flags[0].isRaised());
  EXPECT_FALSE(h.flags[1].isRaised());
}

TEST(GlobalSearchPanel, ASearchThatAnswersAtOnceIsStored) {
  platform::ManualClock clock(testing::utc(2024, 3, 1));
  // The search answers from inside the call itself, before it returns. The pick and dismiss
  // callbacks are left empty.
  GlobalSearchPanel panel(clock, AppLanguage::english,
                          [](const QString&, const platform::SupersededFlag&,
                             GlobalSearchPanel::SearchCompletion done) { done(results(2)); },
                          {}, {});
  panel.setQuery("x");
  clock.advance(180ms);
  EXPECT_EQ(panel.results().size(), 2);
  EXPECT_FALSE(panel.isSearching());
}

TEST(GlobalSearchPanel, ReturnOpensTheFirstResultWithTheTrimmedQuery) {
  const struct {
    const char* label;
    QString query;
    int resultCount;
    QList<PanelHarness::Pick> expected;
  } cases[] = {
      {"spaces around the query", "  git  ", 3, {{"codex:s0", "git"}}},
      {"empty field", "", 3, {}},
      {"blank field", "   ", 3, {}},
      {"no results", "git", 0, {}},
  };
  for (const auto& c : cases) {
    // The panel starts with the case's query and results, so Return acts without any search.
    PanelHarness h({c.query, results(c.resultCount), false});
    h.panel->openFirstResult();
    EXPECT_EQ(h.picks, c.expected) << c.label;
    EXPECT_TRUE(h.searches.isEmpty()) << c.label;
  }
}

TEST(GlobalSearchPanel, ReturnActsOnTheResultsShownWhileANewerSearchWaits) {
  PanelHarness h;
  h.panel->setQuery("first");
  h.clock.advance(180ms);
  h.answer(0, {result(9), result(1)});
  h.panel->setQuery(" second ");
  h.panel->openFirstResult();
  // Return picks the first result still on screen, from "first", but passes the newly typed query,
  // trimmed.
  EXPECT_EQ(h.picks, QList<PanelHarness::Pick>({{"codex:s9", "second"}}));
}

TEST(GlobalSearchPanel, StartingValuesShowWithoutASearch) {
  // Starting values show at once, and no search runs even after the delay.
  PanelHarness h({"tool:exec_command git", {result(1)}, false});
  h.clock.advance(1000ms);
  EXPECT_TRUE(h.searches.isEmpty());
  EXPECT_EQ(h.panel->resultContent(), Content::resultList);
  // A row's click passes the trimmed query; dismissal reaches the window.
  h.panel->select(result(1));
  h.panel->dismiss();
  EXPECT_EQ(h.picks, QList<PanelHarness::Pick>({{"codex:s1", "tool:exec_command git"}}));
  EXPECT_EQ(h.dismissals, 1);
}

TEST(GlobalSearchPanel, ResultAreaShowsTheListWhileTheFirstSearchRuns) {
  PanelHarness h;
  EXPECT_EQ(h.panel->resultContent(), Content::searchEverything);
  h.panel->setQuery("x");
  // As soon as a query is typed, the list content shows, though it has no groups yet.
  EXPECT_EQ(h.panel->resultContent(), Content::resultList);
  EXPECT_TRUE(h.panel->resultGroups().isEmpty());
}

}  // namespace
}  // namespace tamsel::app
