/*
 * Tests the whole insights dashboard built from the shared fixture library: which metric cards,
 * sections and empty texts it shows, in what order and language, how it scrolls and how it
 * computes figures. libraryArguments builds the standard inputs, and small helpers read card
 * values, named sections and visible empty texts. A manual executor lets the figure tests hold,
 * reorder and release computations. This checks that only the newest request's figures are kept
 * and that the reader's scroll place survives. The last tests cover the metric card's footnote
 * mark, plain-text labels and the adaptive grid's column count.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "Platform/Executor.h"
#include "screenshot.h"
#include "Views/Insights/InsightWidgets.h"
#include "Views/Insights/InsightsView.h"
#include "insights_fixture.h"
#include "screenshot.h"

namespace tamsel::app {
namespace {
namespace insights_view_test {

using testing::fixtureLibrary;
using testing::saveScreenshot;

// The same fixed now as the chart tests, so the fixture's day offsets give the same figures.
const QDateTime kNow = testing::utc(2026, 12, 10, 12);

// showsTokenStats adds the fifth card, for tokens; withTokens false zeroes every token count in
// the library.
InsightsView::Arguments libraryArguments(bool showsTokenStats, bool withTokens = true) {
  InsightsView::Arguments a;
  a.sessions = fixtureLibrary(kNow, withTokens);
  a.stats = sessionStatistics(a.sessions);
  a.showsTokenStats = showsTokenStats;
  return a;
}

// Card values in child order, which the tests take to be the order on screen.
QStringList cardValues(const InsightsView& view) {
  QStringList values;
  for (const InsightMetricCard* card : view.findChildren<InsightMetricCard*>())
    values.append(card->value());
  return values;
}

InsightSection* section(const InsightsView& view, const char* name) {
  return view.findChild<InsightSection*>(QString::fromUtf8(name));
}

// Collects only empty texts that were not explicitly hidden; isHidden ignores whether ancestors
// are shown, so this also works on a view that was never shown.
QStringList visibleEmptyTexts(const InsightsView& view) {
  QStringList texts;
  for (const EmptyInsightView* empty : view.findChildren<EmptyInsightView*>())
    if (!empty->isHidden()) texts.append(empty->text());
  return texts;
}

class InsightsViewTest : public ::testing::Test {
 protected:
  testing::EnglishLocale english_;
};

TEST_F(InsightsViewTest, LibraryCardsFourThenFiveWithTheTokenFootnote) {
  InsightsView view(libraryArguments(false), AppLanguage::english);
  view.setCalendar({QTimeZone::utc(), Qt::Sunday}, kNow.date());
  view.resize(1000, 1400);
  // Four cards from the fixture: 4 distinct project paths, 8 sessions, 140 messages (the sum of
  // each session's 3n + 4), and a fourth count.
  EXPECT_EQ(cardValues(view), (QStringList{"4", "8", "140", "42"}));
  EXPECT_FALSE(saveScreenshot(view, "insights-dashboard-four-cards").isEmpty());

  view.update(libraryArguments(true), AppLanguage::english);
  const QList<InsightMetricCard*> cards = view.findChildren<InsightMetricCard*>();
  ASSERT_EQ(cards.size(), 5);
  EXPECT_EQ(cards[4]->title(), "Indexed Tokens");
  // The sum of input plus output tokens over all fixture sessions.
  EXPECT_EQ(cards[4]->value(), "2,523,700");
  ASSERT_NE(cards[4]->footnoteMark(), nullptr);  // a Cursor session has tokens
  EXPECT_TRUE(cards[4]->footnoteMark()->toolTip().startsWith("Includes Cursor Agent"));
  // Only the token card carries a footnote mark.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cards[i]->footnoteMark(), nullptr);
  EXPECT_FALSE(saveScreenshot(view, "insights-dashboard-five-cards").isEmpty());
}

TEST_F(InsightsViewTest, AWheelNotchScrollsAFewLines) {
  InsightsView view(libraryArguments(true), AppLanguage::english);
  view.setCalendar({QTimeZone::utc(), Qt::Sunday}, kNow.date());
  view.resize(1000, 300);
  view.show();
  // Three rounds give deferred layout and size changes time to settle before the scroll range is
  // read.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();  // the charts settle their sizes
  auto* area = view.findChild<QScrollArea*>("insights-scroll");
  ASSERT_NE(area, nullptr);
  ASSERT_GT(area->verticalScrollBar()->maximum(), 0);
  QWidget* viewport = area->viewport();
  const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
  // A single notch: an angle delta of −120 on the vertical axis and no pixel delta, sent at the
  // viewport's centre.
  QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &wheel);
  const int lineHeight = area->fontMetrics().lineSpacing();
  // As far as a notch moves the session list: several lines of text.
  EXPECT_GE(area->verticalScrollBar()->value(), 5 * lineHeight);
  EXPECT_LE(area->verticalScrollBar()->value(), 8 * lineHeight);
}

TEST_F(InsightsViewTest, TokenCardReadsUnavailableWithoutTokens) {
  InsightsView view(libraryArguments(true, false), AppLanguage::english);
  // With token stats on but every count zero, the last card reads Unavailable instead of 0.
  EXPECT_EQ(cardValues(view).last(), "Unavailable");
}

TEST_F(InsightsViewTest, FilteringShowsOnlyHeaderAndPlaceholderAndComputesNothing) {
  InsightsView::Arguments a = libraryArguments(true);
  a.isFiltering = true;
  InsightsView view(a, AppLanguage::english);
  view.resize(1000, 800);
  auto* skeleton = view.findChild<InsightsSkeletonView*>();
  ASSERT_NE(skeleton, nullptr);
  EXPECT_FALSE(skeleton->isHidden());
  EXPECT_EQ(skeleton->labelText(), "Filtering insights...");
  // The library section's container stays hidden while filtering.
  EXPECT_TRUE(section(view, "insights-section-library")->parentWidget()->isHidden());
  // Nothing is computed while filtering, so the figures keep their defaults until filtering ends.
  EXPECT_EQ(view.figures().totalMessages, 0);
  EXPECT_FALSE(saveScreenshot(view, "insights-filtering").isEmpty());

  a.isFiltering = false;
  view.update(a, AppLanguage::english);
  EXPECT_TRUE(skeleton->isHidden());
  EXPECT_EQ(view.figures().totalMessages, 140);
}

TEST_F(InsightsViewTest, FiguresFromTheExecutorEqualTheInlineOnesAndOnlyTheNewestLands) {
  const HeatmapCalendar utcCalendar{QTimeZone::utc(), Qt::Sunday};
  // Reference figures computed inline by a throwaway view that uses the same calendar.
  const auto inlineFigures = [&](const InsightsView::Arguments& a) {
    InsightsView view(a, AppLanguage::english);
    view.setCalendar(utcCalendar, kNow.date());
    return view.figures();
  };
  InsightsView::Arguments whole = libraryArguments(true);
  InsightsView::Arguments part = whole;
  part.sessions = whole.sessions.first(3);
  part.stats = sessionStatistics(part.sessions);
  const InsightsFigures expectedPart = inlineFigures(part);
  // The first three sessions must give different figures from the whole library, or the ordering
  // checks below could not tell the two apart.
  ASSERT_NE(inlineFigures(whole), expectedPart);

  platform::ManualExecutor executor;
  InsightsView view(InsightsView::Arguments{}, AppLanguage::english);
  // From here on, figure computations queue on the manual executor and run only when the test
  // asks.
  view.computeFiguresOn(executor);
  view.setCalendar(utcCalendar, kNow.date());
  view.resize(1000, 800);
  auto* skeleton = view.findChild<InsightsSkeletonView*>();
  ASSERT_NE(skeleton, nullptr);
  // Runs the computation for the empty start so that the skeleton goes away.
  executor.runAll();
  ASSERT_TRUE(skeleton->isHidden());

  // While figures are out the sections keep showing the last ones; the
  // older request's figures, finishing first, never land.
  view.update(whole, AppLanguage::english);
  EXPECT_TRUE(view.isComputingFigures());
  EXPECT_TRUE(skeleton->isHidden());
  EXPECT_FALSE(section(view, "insights-section-library")->parentWidget()->isHidden());
  view.update(part, AppLanguage::english);
  // Two queued tasks: first the whole library, then its first three sessions.
  ASSERT_EQ(executor.pendingCount(), 2);
  executor.runNext();
  // The older task ran but had been superseded, so the view still holds the empty start's figures.
  EXPECT_EQ(view.figures(), InsightsFigures{});
  executor.runNext();
  EXPECT_TRUE(skeleton->isHidden());
  EXPECT_EQ(view.figures(), expectedPart);
  // The second card counts sessions, 3 for the part.
  EXPECT_EQ(cardValues(view).at(1), "3");

  // Redraws with the same inputs reuse the figures.
  view.update(part, AppLanguage::english);
  // Inputs equal to those of the figures already shown queue no work.
  EXPECT_FALSE(executor.hasPending());
  EXPECT_TRUE(skeleton->isHidden());

  // The newer request finishing first, the older one arriving after it is dropped.
  view.update(whole, AppLanguage::english);
  view.update(part, AppLanguage::english);
  // Runs the newer task first; the older task then finishes and must not overwrite its result.
  executor.runAt(1);
  EXPECT_EQ(view.figures(), expectedPart);
  executor.runAll();
  EXPECT_EQ(view.figures(), expectedPart);
  EXPECT_TRUE(skeleton->isHidden());
}

// A refresh that takes in new lines updates the figures in place: the
// dashboard stays where the reader scrolled it while they are computed and
// after they land. After a filtering they wait behind the placeholder.
TEST_F(InsightsViewTest, NewFiguresKeepTheReadersPlace) {
  platform::ManualExecutor executor;
  InsightsView::Arguments before = libraryArguments(true);
  InsightsView view(before, AppLanguage::english);
  view.computeFiguresOn(executor);
  view.setCalendar({QTimeZone::utc(), Qt::Sunday}, kNow.date());
  view.resize(1000, 400);
  view.show();
  executor.runAll();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();  // the charts settle their sizes
  auto* area = view.findChild<QScrollArea*>("insights-scroll");
  auto* skeleton = view.findChild<InsightsSkeletonView*>();
  ASSERT_NE(area, nullptr);
  ASSERT_NE(skeleton, nullptr);
  QScrollBar* bar = area->verticalScrollBar();
  // The page must scroll more than 600 pixels, so that a place 40 pixels from the bottom is far
  // from the top.
  ASSERT_GT(bar->maximum(), 600);
  bar->setValue(bar->maximum() - 40);
  const int place = bar->value();

  InsightsView::Arguments after = before;
  // One session gains 12 messages and a later update time, which gives new inputs: 140 + 12 = 152
  // once the figures land.
  after.sessions.first().messageCount += 12;
  after.sessions.first().updatedAt = after.sessions.first().updatedAt.addSecs(60);
  after.stats = sessionStatistics(after.sessions);
  view.update(after, AppLanguage::english);
  ASSERT_TRUE(view.isComputingFigures());
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  // A refresh without filtering keeps the sections on screen, not the skeleton, while the figures
  // compute.
  EXPECT_TRUE(skeleton->isHidden());
  EXPECT_EQ(bar->value(), place);
  executor.runAll();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  EXPECT_EQ(view.figures().totalMessages, 152);
  EXPECT_EQ(bar->value(), place);

  after.isFiltering = true;
  // After a filtering, the skeleton stays up until the next figures arrive.
  view.update(after, AppLanguage::english);
  EXPECT_FALSE(skeleton->isHidden());
  after.isFiltering = false;
  // Dropping a session changes the inputs, so a new computation is queued.
  after.sessions.removeLast();
  view.update(after, AppLanguage::english);
  EXPECT_TRUE(view.isComputingFigures());
  EXPECT_FALSE(skeleton->isHidden());
  executor.runAll();
  EXPECT_TRUE(skeleton->isHidden());
}

TEST_F(InsightsViewTest, SecuritySectionOnlyWithASummary) {
  InsightsView::Arguments a = libraryArguments(false);
  InsightsView view(a, AppLanguage::english);
  EXPECT_TRUE(section(view, "insights-section-security")->isHidden());
  // An empty but present summary is enough to show the section.
  a.securitySummary = SecurityScanSummary{};
  view.update(a, AppLanguage::english);
  EXPECT_FALSE(section(view, "insights-section-security")->isHidden());
  EXPECT_EQ(section(view, "insights-section-security")->title(), "Security Review");
}

TEST_F(InsightsViewTest, SectionsInTheirOrder) {
  InsightsView::Arguments a = libraryArguments(false);
  a.securitySummary = SecurityScanSummary{};
  InsightsView view(a, AppLanguage::english);
  view.resize(1000, 3000);
  // grab() renders the view, which lays out the column so that the section positions are real.
  view.grab();  // lays the column out
  auto* column = view.findChild<QWidget*>("insights-column");
  ASSERT_NE(column, nullptr);
  QList<std::pair<int, QString>> placed;
  // Visible sections are sorted by their top edge within the column, which gives the order on
  // screen.
  for (const InsightSection* s : view.findChildren<InsightSection*>())
    if (!s->isHidden()) placed.append({s->mapTo(column, QPoint(0, 0)).y(), s->title()});
  std::sort(placed.begin(), placed.end());
  QStringList titles;
  for (const auto& [y, title] : placed) titles.append(title);
  EXPECT_EQ(titles, (QStringList{"Indexed Library", "Security Review", "Indexed Activity", "Agents",
                                 "Models", "Top Projects", "Popular Tools", "Agent Skills"}));
}

TEST_F(InsightsViewTest, NoSessionsShowZerosAndTheFiveEmptyTexts) {
  InsightsView view(InsightsView::Arguments{}, AppLanguage::english);
  view.resize(1000, 1000);
  // With no sessions every count is 0, and the token card reads Unavailable.
  EXPECT_EQ(cardValues(view), (QStringList{"0", "0", "0", "0", "Unavailable"}));
  EXPECT_EQ(visibleEmptyTexts(view),
            (QStringList{"No agent activity in the current filters.",
                         "No model names are available in the current filters.",
                         "No projects match the current filters.",
                         "No tool calls are available in the current filters.",
                         "No explicit skill usage was found in the current filters."}));
  EXPECT_FALSE(saveScreenshot(view, "insights-empty").isEmpty());
}

TEST_F(InsightsViewTest, NoIndexYetSaysSoInEverySectionNotThatFiltersMatchNothing) {
  InsightsView::Arguments a;
  // noIndexYet replaces each of the five empty texts with the same no-index title, in either
  // language.
  a.noIndexYet = true;
  for (AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
    InsightsView view(a, language);
    view.resize(1000, 1000);
    const QString title = language == AppLanguage::english ? "No Index Yet" : "尚无索引";
    EXPECT_EQ(visibleEmptyTexts(view), QStringList(5, title));
  }
}

TEST_F(InsightsViewTest, TitlesFollowTheWindowLanguage) {
  InsightsView view(libraryArguments(false), AppLanguage::simplifiedChinese);
  EXPECT_EQ(section(view, "insights-section-library")->title(), "已索引的资料库");
  EXPECT_EQ(view.findChild<QLabel*>("insights-title")->text(), "概览");
  view.resize(1000, 900);
  EXPECT_FALSE(saveScreenshot(view, "insights-dashboard-chinese").isEmpty());
  // Updating with another language retitles the existing sections.
  view.update(libraryArguments(false), AppLanguage::english);
  EXPECT_EQ(section(view, "insights-section-library")->title(), "Indexed Library");
}

TEST_F(InsightsViewTest, MetricCardFootnoteMarkFollowsPresenceNotContent) {
  // A present but empty footnote still makes a mark, with an empty tooltip; only nullopt leaves
  // the mark out.
  InsightMetricCard withEmpty("Title", "1", "folder", QString());
  ASSERT_NE(withEmpty.footnoteMark(), nullptr);
  EXPECT_EQ(withEmpty.footnoteMark()->toolTip(), "");
  InsightMetricCard without("Title", "1", "folder", std::nullopt);
  EXPECT_EQ(without.footnoteMark(), nullptr);
  // Short texts still make a card 96 high in the grid.
  QWidget host;
  // A grid whose columns are at least 150 wide with 12 pixels of spacing; the card must still be
  // at least 96 high.
  auto* grid = new AdaptiveGridLayout(150, 12, &host);
  auto* card = new InsightMetricCard("T", "1", "folder", std::nullopt);
  grid->addWidget(card);
  host.resize(400, grid->heightForWidth(400));
  grid->setGeometry(host.rect());
  EXPECT_GE(card->height(), 96);
}

TEST_F(InsightsViewTest, HistoryTextsShowAsPlainText) {
  InsightMetricCard card("<b>bold</b>", "1", "folder", std::nullopt);
  // Labels whose text is markup must be plain text, so the tags show literally instead of
  // formatting the text.
  for (const QLabel* label : card.findChildren<QLabel*>())
    if (label->text() == "<b>bold</b>") {
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
  EmptyInsightView empty("<i>x</i>");
  for (const QLabel* label : empty.findChildren<QLabel*>())
    if (label->text() == "<i>x</i>") {
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

TEST_F(InsightsViewTest, AdaptiveGridFitsColumnsOfAtLeast150) {
  QWidget host;
  auto* grid = new AdaptiveGridLayout(150, 12, &host);
  for (int i = 0; i < 5; ++i) grid->addWidget(new QWidget);
  struct Case {
    int width;
    int columns;
  } cases[] = {{100, 1}, {311, 1}, {312, 2}, {474, 3}, {940, 5}, {2000, 5}};
  for (const Case& c : cases) EXPECT_EQ(grid->columnCount(c.width), c.columns) << c.width;
}

}  // namespace insights_view_test
}  // namespace
}  // namespace tamsel::app
