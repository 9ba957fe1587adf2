// The numbers the charts and rankings draw: shares, sectors, bar widths,
// heights and subtitles.

#include <gtest/gtest.h>

#include "Views/Insights/ChartData.h"
#include "Views/Insights/ChartPalette.h"
#include "Views/Insights/ToolUsage.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

// Builds a point with only the token value set and every other metric 0, so the tokens metric is
// the only one that varies.
AgentChartPoint tokens(CodeAgent agent, qint64 value) { return {agent, 0, 0, value, 0}; }

// The label is the first point's share of the sum, to one decimal. For example 3 of 7 is 42.857 %,
// shown as "42.9%", and 2 of 3 is "66.7%". A zero total prints "0%" with no decimal, and 1 in a
// million rounds to "0.0%".
TEST(AgentChartShapes, Percentages) {
  struct Case {
    qint64 value;
    qint64 other;
    QString label;
  } cases[] = {
      {3, 4, "42.9%"},      {0, 7, "0.0%"},         {0, 0, "0%"},    {7, 0, "100.0%"},
      {1, 999'999, "0.0%"}, {999'999, 1, "100.0%"}, {1, 1, "50.0%"}, {2, 1, "66.7%"},
  };
  for (const Case& c : cases) {
    const QList<AgentChartPoint> points{tokens(CodeAgent::codex, c.value),
                                        tokens(CodeAgent::amp, c.other)};
    EXPECT_EQ(percentageLabel(points[0], points, AgentChartMetric::tokens), c.label)
        << c.value << " of " << c.value + c.other;
  }
}

// The total is 1,000,000. The zero point gets no slice, but later slices keep their original
// index, which is 2 for Cursor. The value 1 is raised to 1.2 % of the total, which is 12,000.
TEST(AgentChartShapes, SectorsKeepTheirPositionAndAMinimumSlice) {
  const QList<AgentChartPoint> points{tokens(CodeAgent::codex, 999'999), tokens(CodeAgent::amp, 0),
                                      tokens(CodeAgent::cursor, 1)};
  EXPECT_EQ(totalValue(points, AgentChartMetric::tokens), 1'000'000);
  // The zero gets no sector; the small one is drawn at 1.2 % of the total.
  EXPECT_EQ(piePoints(points, AgentChartMetric::tokens),
            (QList<PieSlice>{{0, 999'999.0}, {2, 12'000.0}}));
  // Below a total of 84 the minimum is 1, never less.
  const QList<AgentChartPoint> small{tokens(CodeAgent::codex, 50), tokens(CodeAgent::amp, 1)};
  // 1.2 % of 51 is 0.612, so the floor of 1 applies and the small slice stays 1.
  EXPECT_EQ(piePoints(small, AgentChartMetric::tokens), (QList<PieSlice>{{0, 50.0}, {1, 1.0}}));
  // A zero-only list and an empty list both give no slices at all.
  EXPECT_TRUE(piePoints({tokens(CodeAgent::codex, 0)}, AgentChartMetric::tokens).isEmpty());
  EXPECT_TRUE(piePoints({}, AgentChartMetric::tokens).isEmpty());
}

TEST(AgentChartShapes, LegendValueLabelsAndCentre) {
  testing::EnglishLocale english;
  // The fields are sessions 1500, messages and tokens 2,345,678, and tool calls 12. Sessions print
  // grouped in full, tokens compact, and the centre total goes through `compactCount`.
  const AgentChartPoint p{CodeAgent::codex, 1500, 2'345'678, 2'345'678, 12};
  EXPECT_EQ(valueLabel(p, AgentChartMetric::sessions), "1,500");
  EXPECT_EQ(valueLabel(p, AgentChartMetric::tokens), "2.3M");
  EXPECT_EQ(compactCount(totalValue({p}, AgentChartMetric::sessions)), "1.5K");
}

TEST(ChartPaletteTest, ColoursFollowPositionModuloTen) {
  // Ten colours, picked by index modulo 10, so 10 and 11 repeat 0 and 1.
  ASSERT_EQ(ChartPalette::colors().size(), 10);
  EXPECT_EQ(ChartPalette::color(10), ChartPalette::color(0));
  EXPECT_EQ(ChartPalette::color(11), ChartPalette::color(1));
  EXPECT_NE(ChartPalette::color(0), ChartPalette::color(1));
}

TEST(ModelChartShapes, HeightGrowsWithBars) {
  struct Case {
    qsizetype bars;
    int height;
  } cases[] = {{0, 70}, {1, 70}, {2, 104}, {24, 852}};
  // 0 or 1 bar gives 70, then 34 more for each extra bar: 2 bars give 104, and 24 bars give 70 +
  // 23 × 34 = 852.
  for (const Case& c : cases) EXPECT_EQ(modelChartHeight(c.bars), c.height) << c.bars;
  // 25 models are cut to 24 before the height is taken.
  QList<ModelChartPoint> models;
  for (int i = 0; i < 25; ++i) models.append({QString::number(i), i});
  EXPECT_EQ(modelChartHeight(sortedPoints(models, ModelChartMetric::sessions).size()), 852);
}

TEST(RankingShapes, BarWidths) {
  struct Case {
    qint64 value;
    qint64 max;
    double track;
    double fill;
  } cases[] = {
      {50, 50, 300, 300},                                   // the largest fills the track
      {25, 50, 300, 150}, {0, 50, 300, 4},                  // never under 4 points
      {1, 1000, 300, 4},  {0, 1, 300, 4},  {5, 0, 300, 4},  // a scale below 1 gives no ratio
  };
  // The fill is value / max × track, with a floor of 4. For example 25 / 50 × 300 = 150, while 1 /
  // 1000 × 300 = 0.3 is raised to 4.
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(barFillWidth(c.value, c.max, c.track), c.fill) << c.value << "/" << c.max;
  // An empty or all-zero list gives 1, so the result can always be used as the max of a ratio.
  EXPECT_EQ(maxValue({}), 1);
  EXPECT_EQ(maxValue({0, 0}), 1);
  EXPECT_EQ(maxValue({3, 9, 2}), 9);
}

// The count reads "session" only at 1, is grouped by the English locale, and is followed by the
// first source. With no sources the subtitle falls back to "Skill Evidence". Chinese swaps both
// words.
TEST(RankingShapes, SkillSubtitles) {
  testing::EnglishLocale english;
  struct Case {
    qint64 sessions;
    QStringList sources;
    AppLanguage language;
    QString subtitle;
  } cases[] = {
      {1, {"Skill File"}, AppLanguage::english, "1 session · Skill File"},
      {0, {"Explicit Trigger"}, AppLanguage::english, "0 sessions · Explicit Trigger"},
      {3,
       {"Explicit Trigger", "Skill File"},
       AppLanguage::english,
       "3 sessions · Explicit Trigger"},
      {1234, {"Skill File"}, AppLanguage::english, "1,234 sessions · Skill File"},
      {2, {}, AppLanguage::english, "2 sessions · Skill Evidence"},
      {2, {}, AppLanguage::simplifiedChinese, "2 个会话 · 技能证据"},
  };
  for (const Case& c : cases) {
    const SkillUsagePoint point{"x", "x", 1, c.sessions, c.sources};
    EXPECT_EQ(skillSubtitle(point, c.language), c.subtitle);
  }
}

}  // namespace
}  // namespace tamsel::app
