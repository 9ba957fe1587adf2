/*
 * Widget tests for the dashboard's chart sections, ranking cards and activity heatmap, run under
 * an English locale. Each test builds a section or view directly and feeds it points or activity
 * in a chosen language. It then reads back picker titles, legend rows, axis ticks, row tints, cell
 * texts or accessible names. Several tests also save screenshots and require a non-empty saved
 * path. The last two build a whole InsightsView from the shared fixture library, to check that
 * picker choices survive redraws and that every chart kind appears.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QSet>
#include <QToolTip>

#include "Views/Insights/ActivityHeatmapView.h"
#include "Views/Insights/ChartPalette.h"
#include "Views/Insights/InsightCharts.h"
#include "Views/Insights/InsightsView.h"
#include "insights_fixture.h"
#include "screenshot.h"

namespace tamsel::app {
namespace {
namespace insight_charts_test {

using testing::saveScreenshot;

// A fixed "now", so the fixture library's relative dates and the heatmap's last column are the
// same on every run.
const QDateTime kNow = testing::utc(2026, 12, 10, 12);

class InsightChartsTest : public ::testing::Test {
 protected:
  // Held for the life of each test so formatted numbers and dates follow English conventions, such
  // as "1,234" and the month-day-year cell text.
  testing::EnglishLocale english_;
};

// One point per agent case, each with the same count for every metric, so the legend order can
// only come from the tie-break among equal values; the first agent-section test expects the names
// in alphabetical order.
QList<AgentChartPoint> allAgentsEqual() {
  QList<AgentChartPoint> points;
  for (CodeAgent agent : allCases<CodeAgent>()) points.append({agent, 2, 2, 2, 2});
  return points;
}

// The three pickers offer the same choices; each choice names its chart,
// so a reader tells them apart and no two read alike in the window.
TEST_F(InsightChartsTest, EveryPickersChoicesReadUniquelyInBothLanguages) {
  // Names are collected per language and compared only within that language; any duplicate among
  // the three pickers makes the set smaller than the list.
  for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
    AgentChartSection agents;
    ModelChartSection models;
    ProjectChartSection projects;
    QStringList names;
    for (SegmentedPicker* picker : {agents.picker(), models.picker(), projects.picker()}) {
      picker->setLanguage(language);
      for (QAbstractButton* button : picker->findChildren<QAbstractButton*>()) {
        // Requiring the accessible name to start with the visible title keeps the spoken name
        // matching the screen; the uniqueness check below then rests on what follows the title.
        const QString name = QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
        EXPECT_TRUE(name.startsWith(button->text())) << name.toStdString();
        names.append(name);
      }
    }
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size())
        << names.join(u" | ").toStdString();
  }
}

TEST_F(InsightChartsTest, AgentSectionStartsOnTokensAndReordersByMetric) {
  AgentChartSection section;
  section.setPoints(allAgentsEqual(), AppLanguage::english);
  // Tokens is the default metric and is the third picker choice, hence index 2.
  EXPECT_EQ(section.selectedMetric(), AgentChartMetric::tokens);
  EXPECT_EQ(section.picker()->currentIndex(), 2);
  EXPECT_EQ(section.picker()->titles(), (QStringList{"Sessions", "Messages", "Tokens", "Tools"}));
  QStringList names;
  for (const QStringList& row : section.chart()->legendRows()) names.append(row[0]);
  EXPECT_EQ(names, (QStringList{"Amp", "Claude Code", "Codex", "Cursor", "Factory", "OpenCode",
                                "Pi Agent"}));

  // Worked example: tokens of 1500 and 10 give 1500/1510 ≈ 99.3% and 10/1510 ≈ 0.7%, with 1500
  // shortened to 1.5K; rows are sorted by the selected metric, largest first.
  section.setPoints({{CodeAgent::codex, 1, 0, 1500, 0}, {CodeAgent::amp, 9, 0, 10, 0}},
                    AppLanguage::english);
  EXPECT_EQ(section.chart()->legendRows(),
            (QList<QStringList>{{"Codex", "1.5K", "99.3%"}, {"Amp", "10", "0.7%"}}));
  // Switching to sessions re-sorts the rows: 9 and 1 of 10 give 90.0% and 10.0%, the agent with 9
  // sessions now leads, and the picker moves to index 0.
  section.setSelectedMetric(AgentChartMetric::sessions);
  EXPECT_EQ(section.chart()->legendRows(),
            (QList<QStringList>{{"Amp", "9", "90.0%"}, {"Codex", "1", "10.0%"}}));
  EXPECT_EQ(section.picker()->currentIndex(), 0);
}

TEST_F(InsightChartsTest, AgentChartWithoutTokensShowsTheRing) {
  AgentChartSection section;
  // No point has any tokens, so the default metric has nothing to divide: the chart draws its
  // empty ring and each legend row reads 0 and 0%, in name order since all values tie.
  section.setPoints({{CodeAgent::codex, 3, 0, 0, 0}, {CodeAgent::amp, 1, 0, 0, 0}},
                    AppLanguage::english);
  EXPECT_TRUE(section.chart()->showsEmptyRing());
  EXPECT_EQ(section.chart()->legendRows(),
            (QList<QStringList>{{"Amp", "0", "0%"}, {"Codex", "0", "0%"}}));
  // Session counts are 3 and 1, so that metric draws real slices and the ring goes away.
  section.setSelectedMetric(AgentChartMetric::sessions);
  EXPECT_FALSE(section.chart()->showsEmptyRing());
}

TEST_F(InsightChartsTest, PickersFollowTheLanguage) {
  ModelChartSection models;
  models.setPoints({{"gpt-5", 1}}, AppLanguage::english);
  EXPECT_EQ(models.picker()->titles(),
            (QStringList{"Sessions", "Messages", "Tokens", "Cache Read", "Cache Write"}));
  // The model picker adds two cache metrics but still starts on Tokens at index 2.
  EXPECT_EQ(models.picker()->currentIndex(), 2);
  EXPECT_EQ(models.picker()->accessibleName(), "Models chart metric");
  // The same points with another language retitle the picker in place; only the fourth title and
  // the accessible name are checked.
  models.setPoints({{"gpt-5", 1}}, AppLanguage::simplifiedChinese);
  EXPECT_EQ(models.picker()->titles()[3], "缓存读取");
  EXPECT_EQ(models.picker()->accessibleName(), "模型图表指标");
  // The screenshot is taken at a fixed 700-pixel width and the section's preferred height.
  models.resize(700, models.sizeHint().height());
  EXPECT_FALSE(saveScreenshot(models, "insights-model-section-chinese").isEmpty());

  ProjectChartSection projects;
  projects.setPoints({{"/p", "p", "/p", 1}}, AppLanguage::english);
  // Unlike the other two sections, the project section defaults to the sessions metric at index 0.
  EXPECT_EQ(projects.picker()->currentIndex(), 0);
  EXPECT_EQ(projects.selectedMetric(), ProjectChartMetric::sessions);
}

TEST_F(InsightChartsTest, ModelChartHeightFollowsTheBars) {
  ModelChartSection section;
  QList<ModelChartPoint> points;
  // Thirty models with token totals 0, 1000, …, 29000; the chart's preferred height grows with the
  // number of bars.
  for (int i = 0; i < 30; ++i) points.append({QString("model-%1").arg(i), i, 0, i * 1000});
  section.setPoints(points, AppLanguage::english);
  EXPECT_EQ(section.chart()->sizeHint().height(), 852 + 28);
  // Feeding the same section a single point shows that the height is recomputed on each setPoints
  // rather than kept from the larger set.
  section.setPoints(points.first(1), AppLanguage::english);
  EXPECT_EQ(section.chart()->sizeHint().height(), 70 + 28);
  // Round marks from 0 past the largest value.
  section.setPoints({{"a", 1, 0, 2'345'678}}, AppLanguage::english);
  // Only bounds are checked: the ticks start at zero, reach at least the largest value and number
  // at most seven.
  const QList<qint64> ticks = section.chart()->axisTicks();
  EXPECT_EQ(ticks.first(), 0);
  EXPECT_GE(ticks.last(), 2'345'678);
  EXPECT_LE(ticks.size(), 7);
  // Corrupt sums near the limit still give marks, without overflow.
  section.setPoints({{"a", 1, 0, std::numeric_limits<qint64>::max()}}, AppLanguage::english);
  EXPECT_EQ(section.chart()->axisTicks().last(), std::numeric_limits<qint64>::max());
}

TEST_F(InsightChartsTest, ModelNamesThatFitAreNeverShortened) {
  // Fractional sizes give names whose measured width is just over or under a
  // whole pixel, where a rounded width used to shorten "claude" to "cl…de".
  const QStringList models{"claude", "o3", "gpt-5-codex", "claude-opus-4-1-20250805",
                           "gemini-2.5-pro"};
  // A 300-character name that cannot fit at any size, checked alongside the names that do fit.
  const QString endless(300, u'x');
  QList<ModelChartPoint> points;
  for (const QString& model : models) points.append({model, 1, 0, 1});
  QList<ModelChartPoint> withEndless = points;
  withEndless.append({endless, 1, 0, 1});
  QFont font = QApplication::font();
  // Sweeps 7 to 16 points in quarter-point steps, 37 sizes; SCOPED_TRACE tags any failure with the
  // size that caused it.
  for (double size = 7.0; size <= 16.0; size += 0.25) {
    font.setPointSizeF(size);
    SCOPED_TRACE(size);
    // At a width of 900 pixels every short name comes back unchanged.
    EXPECT_EQ(modelAxisLabels(points, font, 900), models);
    const QStringList shown = modelAxisLabels(withEndless, font, 900);
    EXPECT_EQ(shown.first(models.size()), models);
    // Only the overlong name is elided, and its measured width stays within 35% of the width, 315
    // pixels.
    EXPECT_TRUE(shown.last().contains(u'…'));
    EXPECT_LE(QFontMetricsF(font).horizontalAdvance(shown.last()), 900 * 0.35);
  }
}

TEST_F(InsightChartsTest, RankingRowsNumberColourAndScale) {
  QList<ToolUsagePoint> points;
  for (int i = 0; i < 12; ++i)
    points.append({ToolCategory{QString("tool-%1").arg(i), "Terminal", "terminal"}, 24 - i * 2});
  const QList<RankRow> rows = toolUsageRows(points, AppLanguage::simplifiedChinese);
  ASSERT_EQ(rows.size(), 12);
  // Ranks start at 1 and follow the descending input order.
  EXPECT_EQ(rows[0].rank, 1);
  EXPECT_EQ(rows[11].rank, 12);
  // The eleventh row's tint wraps back to the first palette colour and the twelfth takes the
  // second.
  EXPECT_EQ(rows[10].tint, ChartPalette::color(0));
  EXPECT_EQ(rows[11].tint, ChartPalette::color(1));
  EXPECT_EQ(rows[0].title, "终端");
  EXPECT_EQ(rows[0].systemImage, "terminal");

  RankingCard card;
  card.setRows(rows);
  // fillWidth needs the card laid out at a real size: 600 pixels wide at its preferred height.
  card.resize(600, card.sizeHint().height());
  const double track = card.fillWidth(0);
  EXPECT_GT(track, 300);  // the largest fills the whole track
  // The smallest count, 2, gets 2/24 of the track that the largest count, 24, fills.
  EXPECT_NEAR(card.fillWidth(11), track * 2 / 24, 0.001);

  const QList<RankRow> zeros =
      projectRows({{"/a", "a", "/a", 0}, {"/b", "b", "/b", 0}}, ProjectChartMetric::sessions);
  card.setRows(zeros);
  EXPECT_EQ(card.fillWidth(0), 4);
  EXPECT_EQ(card.fillWidth(1), 4);

  const QList<RankRow> skills =
      skillUsageRows({{"pdf", "PDF", 3, 1, {"Skill File"}}}, AppLanguage::english);
  EXPECT_EQ(skills[0].subtitle, "1 session · Skill File");
  EXPECT_EQ(skills[0].value, "3");
}

TEST_F(InsightChartsTest, HeatmapCellsAnswerTooltipsAndAssistiveTools) {
  // UTC with weeks starting on Sunday, so each column's rows run from Sunday at 0 to Saturday at
  // 6.
  const HeatmapCalendar calendar{QTimeZone::utc(), Qt::Sunday};
  ActivityHeatmapView view;
  // The given day is today, and its week fills the last of the 53 columns.
  view.setCalendar(calendar, {2026, 12, 10});
  view.setActivity({{QDate(2026, 12, 9).startOfDay(QTimeZone::utc()), 3, 1234}},
                   AppLanguage::english);
  HeatmapGrid* grid = view.grid();
  grid->resize(900, grid->sizeHint().height());
  ASSERT_EQ(grid->columnCount(), 53);
  EXPECT_EQ(grid->metrics(), (HeatmapMetrics{12, 4}));
  // 9 December 2026 is a Wednesday in the last column.
  const QRectF cell = grid->cellRect(52, 3);
  EXPECT_EQ(grid->cellAt(cell.center()), std::make_pair(52, 3));
  EXPECT_EQ(grid->cellText(52, 3), "Dec 9, 2026: 3 sessions, 1,234 messages");
  // cellAt returns an empty optional there rather than the nearest cell.
  EXPECT_FALSE(grid->cellAt(cell.bottomRight() + QPointF(1.5, 1.5)).has_value());  // a gap

  // A synthetic tooltip event at the cell centre, in widget and global coordinates, sent straight
  // to the grid.
  QHelpEvent help(QEvent::ToolTip, cell.center().toPoint(),
                  grid->mapToGlobal(cell.center().toPoint()));
  QCoreApplication::sendEvent(grid, &help);
  EXPECT_EQ(QToolTip::text(), "Dec 9, 2026: 3 sessions, 1,234 messages");
  // Hidden so the tooltip does not carry over into later tests.
  QToolTip::hideText();

  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
  ASSERT_NE(table, nullptr);
  // The accessible table has one child per cell, 53 × 7 = 371, indexed column by column as column
  // × 7 + row.
  EXPECT_EQ(table->childCount(), 53 * 7);
  QAccessibleInterface* day = table->child(52 * 7 + 3);
  ASSERT_NE(day, nullptr);
  EXPECT_EQ(day->text(QAccessible::Name), "Dec 9, 2026: 3 sessions, 1,234 messages");
  EXPECT_EQ(table->indexOfChild(day), 52 * 7 + 3);
  // Row 5 of the last column is Friday, the day after today, and it reads as a future date rather
  // than as zero activity.
  EXPECT_EQ(table->child(52 * 7 + 5)->text(QAccessible::Name), "Dec 11, 2026: future date");
}

TEST_F(InsightChartsTest, HeatmapRangeMenuOffersRecentMonthsAndYears) {
  const HeatmapCalendar calendar{QTimeZone::utc(), Qt::Monday};
  ActivityHeatmapView view;
  view.setCalendar(calendar, {2026, 12, 10});
  // Activity exists in only one earlier year, so the menu offers the rolling range, the current
  // year and that year, but no year without activity between them.
  view.setActivity({{QDate(2024, 6, 3).startOfDay(QTimeZone::utc()), 2, 2}}, AppLanguage::english);
  QComboBox* menu = view.rangePicker();
  ASSERT_EQ(menu->count(), 3);
  EXPECT_EQ(menu->itemText(0), "Recent 12 Months");
  EXPECT_EQ(menu->itemText(1), "2026");
  EXPECT_EQ(menu->itemText(2), "2024");
  EXPECT_EQ(menu->accessibleName(), "Activity Range");

  // Emitting the activated signal directly acts as a user choosing the third entry.
  menu->activated(2);
  EXPECT_EQ(view.selectedRange(), HeatmapRange::year(2024));
  // With Monday-start weeks, the first week of that year begins on its first day, because the
  // first of January falls on a Monday.
  EXPECT_EQ(view.weeks().first().startDate, QDate(2024, 1, 1));  // a Monday
  // The chosen year stays offered when the activity no longer lists it.
  view.setActivity({}, AppLanguage::english);
  EXPECT_EQ(menu->count(), 3);
  EXPECT_EQ(menu->currentIndex(), 2);
}

// The menu sized for one language's "Recent 12 Months" showed the other's
// cut ("Recent 12 M") after a switch.
TEST_F(InsightChartsTest, HeatmapRangeMenuShowsItsChoiceWholeInBothLanguages) {
  // Both orders are tried, so each language's text is checked after the other language has sized
  // the menu.
  for (const auto& [first, second] :
       {std::pair{AppLanguage::simplifiedChinese, AppLanguage::english},
        std::pair{AppLanguage::english, AppLanguage::simplifiedChinese}}) {
    ActivityHeatmapView view;
    view.setCalendar({QTimeZone::utc(), Qt::Monday}, {2026, 12, 10});
    view.setActivity({}, first);
    view.resize(900, view.sizeHint().height());
    view.show();
    // Showing the view and processing events once sizes the menu for the first language before the
    // switch.
    QCoreApplication::processEvents();
    view.setActivity({}, second);
    // Posted layout requests are flushed first, so the relayout caused by the switch is done
    // before clipped labels are collected.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    // clippedText on the menu's parent lists any text that is cut short; an empty list means
    // everything fits, and a failure prints the current choice.
    EXPECT_EQ(testing::clippedText(*view.rangePicker()->parentWidget()), QStringList())
        << view.rangePicker()->currentText().toStdString();
  }
}

TEST_F(InsightChartsTest, DashboardKeepsPickerChoicesUntilTheSectionGoesAway) {
  InsightsView::Arguments a;
  // The fixture library with tokens, plus statistics derived from those same sessions.
  a.sessions = testing::fixtureLibrary(kNow);
  a.stats = sessionStatistics(a.sessions);
  InsightsView view(a, AppLanguage::english);
  auto* agents = view.findChild<AgentChartSection*>();
  ASSERT_NE(agents, nullptr);
  // Changes the choice on the live section.
  agents->setSelectedMetric(AgentChartMetric::sessions);
  // Updating with identical arguments must keep the same section object, so the choice survives.
  view.update(a, AppLanguage::english);
  EXPECT_EQ(view.findChild<AgentChartSection*>(), agents);
  EXPECT_EQ(agents->selectedMetric(), AgentChartMetric::sessions);

  a.isFiltering = true;
  // While filtering, the section is removed together with its state, so the section that returns
  // afterwards starts on the default tokens metric.
  view.update(a, AppLanguage::english);
  EXPECT_EQ(view.findChild<AgentChartSection*>(), nullptr);
  a.isFiltering = false;
  view.update(a, AppLanguage::english);
  ASSERT_NE(view.findChild<AgentChartSection*>(), nullptr);
  EXPECT_EQ(view.findChild<AgentChartSection*>()->selectedMetric(), AgentChartMetric::tokens);
}

TEST_F(InsightChartsTest, DashboardScreenshots) {
  for (bool withTokens : {true, false}) {
    InsightsView::Arguments a;
    // Runs once with tokens and once without; with withTokens false every session's token counts
    // are zero.
    a.sessions = testing::fixtureLibrary(kNow, withTokens);
    a.stats = sessionStatistics(a.sessions);
    a.showsTokenStats = true;
    InsightsView view(a, AppLanguage::english);
    view.setCalendar({QTimeZone::utc(), Qt::Sunday}, kNow.date());
    // The canvas is found by object name and sized to its full height at a width of 1000, so the
    // screenshot covers every section.
    QWidget* canvas = view.findChild<QWidget*>("insights-canvas");
    ASSERT_NE(canvas, nullptr);
    view.resize(1000, 900);
    canvas->resize(1000, canvas->sizeHint().height());
    canvas->adjustSize();
    // heightForWidth returns -1 when the widget has no height-for-width, and then the size hint's
    // height is used instead.
    canvas->resize(1000, canvas->heightForWidth(1000) > 0 ? canvas->heightForWidth(1000)
                                                          : canvas->sizeHint().height());
    ASSERT_NE(view.findChild<AgentUsageChart*>(), nullptr);
    // The agent chart shows the empty ring exactly when the library has no tokens.
    EXPECT_EQ(view.findChild<AgentUsageChart*>()->showsEmptyRing(), !withTokens);
    EXPECT_NE(view.findChild<ModelUsageChart*>(), nullptr);
    EXPECT_NE(view.findChild<RankingCard*>("tool-usage-ranking"), nullptr);
    EXPECT_NE(view.findChild<RankingCard*>("skill-usage-ranking"), nullptr);
    EXPECT_NE(view.findChild<ActivityHeatmapView*>(), nullptr);
    EXPECT_FALSE(
        saveScreenshot(*canvas, withTokens ? "insights-charts" : "insights-charts-no-tokens")
            .isEmpty());
  }
}

}  // namespace insight_charts_test
}  // namespace
}  // namespace tamsel::app
