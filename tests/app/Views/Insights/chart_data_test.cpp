/*
 * Tests the step that turns agent sessions into chart points per agent, per model and per project.
 * They also cover how those points are sorted, cut and labelled, how metric names are parsed, how
 * activity is grouped by day, and the figures and library cards built on top. Most sessions start
 * from the support `session()` and then get their fields overwritten. Expectations are pinned with
 * `EnglishLocale` or a scoped locale wherever grouping separators or display names decide the
 * result.
 */
#include <gtest/gtest.h>

#include "Platform/Paths.h"
#include "Views/Insights/ChartData.h"
#include "Views/Insights/InsightsFigures.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

using testing::session;
using testing::utc;

// Builds on the support helper's default session and overrides only the id, agent, project id,
// model and message count. Token, cache and tool counts keep whatever `session()` gives, so tests
// that need them set them afterwards.
AgentSession sessionWith(QString id, CodeAgent agent, QString projectID, QString model,
                         qint64 messages = 0) {
  AgentSession s = session();
  s.id = std::move(id);
  s.agent = agent;
  s.projectID = std::move(projectID);
  s.model = std::move(model);
  s.messageCount = messages;
  return s;
}

TEST(ChartData, ModelKeysTrimButKeepCase) {
  struct Case {
    QString model;
    QString key;
  } cases[] = {
      {"", "Unknown Model"}, {" ", "Unknown Model"}, {"\n", "Unknown Model"},
      {"  gpt-5 ", "gpt-5"}, {"GPT-5", "GPT-5"},     {"claude opus", "claude opus"},
  };
  // Blank or whitespace-only models all fall under "Unknown Model". Other models lose their
  // surrounding whitespace but keep their case, so "GPT-5" and "gpt-5" stay distinct keys.
  for (const Case& c : cases) {
    AgentSession s = session();
    s.model = c.model;
    EXPECT_EQ(modelKey(s), c.key) << c.model.toStdString();
  }
  // Five sessions fold into three points. "" and " \n" give Unknown Model with 2 sessions, "gpt-5"
  // and " gpt-5 " give gpt-5 with 2, and "GPT-5" stands alone.
  const QList<ModelChartPoint> points = modelChartPoints(
      {sessionWith("1", CodeAgent::codex, "", ""), sessionWith("2", CodeAgent::codex, "", " \n"),
       sessionWith("3", CodeAgent::codex, "", "gpt-5"),
       sessionWith("4", CodeAgent::codex, "", " gpt-5 "),
       sessionWith("5", CodeAgent::codex, "", "GPT-5")});
  ASSERT_EQ(points.size(), 3);
  EXPECT_EQ(points[0].model, "Unknown Model");
  EXPECT_EQ(points[0].sessionCount, 2);
  EXPECT_EQ(points[1].model, "gpt-5");
  EXPECT_EQ(points[1].sessionCount, 2);
  EXPECT_EQ(points[2].model, "GPT-5");
}

// The key is the text after the first colon only, so "a:/x:y" gives "/x:y". That text is trimmed,
// "~" is expanded to the home directory, and trailing slashes and ".." are resolved. An id with no
// colon, or nothing after it, is used whole. Whitespace alone gives "unknown". The home directory
// is read at run time so the cases hold on any machine.
TEST(ChartData, ProjectKeys) {
  const QString home = platform::homeDirectory();
  struct Case {
    QString projectID;
    QString key;
  } cases[] = {
      {"codex:~/work/app", home + "/work/app"},
      {"codex:" + home + "/work/app/", home + "/work/app"},
      {"codex:/a/b/../c", "/a/c"},
      {"a:/x:y", "/x:y"},
      {"plain-name", "plain-name"},
      {"codex:", "codex:"},  // nothing after the only colon: the whole identifier
      {"codex:  \n", "unknown"},
      {"codex: relative/dir ", "relative/dir"},
  };
  for (const Case& c : cases) {
    // One session per case, so exactly one point. The empty second argument means no known
    // projects.
    const QList<ProjectChartPoint> points =
        projectChartPoints({sessionWith("1", CodeAgent::codex, c.projectID, "m")}, {});
    ASSERT_EQ(points.size(), 1);
    EXPECT_EQ(points[0].id, c.key) << c.projectID.toStdString();
  }
}

TEST(ChartData, ProjectTitlesFromKnownProjectsOrTheFirstRawPath) {
  const QString home = platform::homeDirectory();
  AgentProject known;
  known.name = "App";
  known.path = home + "/work/app";
  // Sessions 1 and 2 differ in agent prefix and in spelling the home as "~" or in full, but they
  // normalise to the same key and merge into 2 sessions and 3 + 4 = 7 messages. The known project
  // at that path supplies the title "App". Sessions 3 and 4 merge under "/tmp/x", and with no
  // known project the title and subtitle keep the first session's raw path, "/tmp/x/./", not the
  // normalised key.
  const QList<ProjectChartPoint> points = projectChartPoints(
      {sessionWith("1", CodeAgent::codex, "codex:~/work/app", "m", 3),
       sessionWith("2", CodeAgent::claudeCode, "claudeCode:" + home + "/work/app", "m", 4),
       sessionWith("3", CodeAgent::codex, "codex:/tmp/x/./", "m"),
       sessionWith("4", CodeAgent::codex, "codex:/tmp/x", "m")},
      {{home + "/work/app", known}});
  ASSERT_EQ(points.size(), 2);
  EXPECT_EQ(points[0],
            (ProjectChartPoint{home + "/work/app", "App", home + "/work/app", 2, 7, 0, 0}));
  EXPECT_EQ(points[1].id, "/tmp/x");
  EXPECT_EQ(points[1].title, "/tmp/x/./");
  EXPECT_EQ(points[1].subtitle, "/tmp/x/./");
}

// Only input plus output tokens count towards token totals: 10 + 5 = 15. The cache-only session
// adds nothing. The agent point reads {cursor, 2 sessions, 0 messages, 15 tokens, 3 tool calls}.
// The model point still carries the cache reads (500) and cache creations (70) in their own
// fields.
TEST(ChartData, TokenSumsLeaveCacheTokensOut) {
  AgentSession cacheOnly = sessionWith("1", CodeAgent::cursor, "cursor:/p", "m");
  cacheOnly.cacheReadTokens = 500;
  cacheOnly.cacheCreationTokens = 70;
  AgentSession io = sessionWith("2", CodeAgent::cursor, "cursor:/p", "m");
  io.inputTokens = 10;
  io.outputTokens = 5;
  io.toolCallCount = 3;
  const QList<AgentSession> sessions{cacheOnly, io};
  EXPECT_EQ(agentChartPoints(sessions), (QList<AgentChartPoint>{{CodeAgent::cursor, 2, 0, 15, 3}}));
  EXPECT_EQ(modelChartPoints(sessions), (QList<ModelChartPoint>{{"m", 2, 0, 15, 500, 70}}));
  EXPECT_EQ(projectChartPoints(sessions, {})[0].tokenCount, 15);
  EXPECT_EQ(projectChartPoints({cacheOnly}, {})[0].tokenCount, 0);
}

// Each session contributes the qint64 maximum plus 1, so a plain sum would overflow. The expected
// total stays pinned at the maximum.
TEST(ChartData, SumsSaturate) {
  AgentSession a = sessionWith("1", CodeAgent::amp, "amp:/p", "m");
  a.inputTokens = std::numeric_limits<qint64>::max();
  a.outputTokens = 1;
  AgentSession b = a;
  b.id = "2";
  EXPECT_EQ(agentChartPoints({a, b})[0].tokenCount, std::numeric_limits<qint64>::max());
}

// Points are ordered by the chosen metric, largest first, and ties fall back to names. The English
// locale fixes the display names used for the ties.
TEST(ChartData, SortsByValueThenNameAndCuts) {
  testing::EnglishLocale english;
  // Agents: every value equal, the order is the display names'.
  QList<AgentChartPoint> agents;
  // All seven agents carry equal values, so the order comes from their display names alone.
  for (CodeAgent agent : allCases<CodeAgent>()) agents.append({agent, 1, 1, 1, 1});
  QStringList names;
  for (const AgentChartPoint& p : sortedPoints(agents, AgentChartMetric::tokens))
    names.append(displayName(p.agent));
  EXPECT_EQ(names, (QStringList{"Amp", "Claude Code", "Codex", "Cursor", "Factory", "OpenCode",
                                "Pi Agent"}));
  // The metric decides the order.
  const QList<AgentChartPoint> two{{CodeAgent::codex, 5, 1, 0, 0}, {CodeAgent::amp, 1, 9, 0, 0}};
  EXPECT_EQ(sortedPoints(two, AgentChartMetric::sessions)[0].agent, CodeAgent::codex);
  EXPECT_EQ(sortedPoints(two, AgentChartMetric::messages)[0].agent, CodeAgent::amp);

  QList<ModelChartPoint> models;
  // 27 models are cut to 24. Sessions m24 down to m04 fill indices 0 to 20. The three ties at 3
  // then sort alpha, Beta, m03, so "alpha" precedes "Beta" despite the capital. m02, m01 and m00
  // fall off.
  for (int i = 0; i < 25; ++i) models.append({QString("m%1").arg(i, 2, 10, QChar('0')), i});
  models.append({"Beta", 3});
  models.append({"alpha", 3});
  const QList<ModelChartPoint> sortedModels = sortedPoints(models, ModelChartMetric::sessions);
  ASSERT_EQ(sortedModels.size(), 24);
  EXPECT_EQ(sortedModels.first().model, "m24");
  EXPECT_EQ(sortedModels[21].model, "alpha");
  EXPECT_EQ(sortedModels[22].model, "Beta");
  EXPECT_EQ(sortedModels[23].model, "m03");
  // A list already at the cut keeps all 24.
  EXPECT_EQ(sortedPoints(models.first(24), ModelChartMetric::sessions).size(), 24);

  QList<ProjectChartPoint> projects;
  // Projects are cut at 10, not 24. Sessions 0 to 10 leave p10 first and p1 last, and p0 is
  // dropped.
  for (int i = 0; i < 11; ++i) projects.append({QString::number(i), QString("p%1").arg(i), "", i});
  const QList<ProjectChartPoint> top = sortedPoints(projects, ProjectChartMetric::sessions);
  ASSERT_EQ(top.size(), 10);
  EXPECT_EQ(top.first().title, "p10");
  EXPECT_EQ(top.last().title, "p1");
  EXPECT_EQ(sortedPoints(projects.first(10), ProjectChartMetric::sessions).size(), 10);
}

TEST(ChartData, CompactCountsAndAxisLabels) {
  testing::EnglishLocale english;
  struct Case {
    qint64 count;
    QString text;
  } cases[] = {
      {0, "0"},          {999, "999"},         {1000, "1.0K"},
      {1500, "1.5K"},    {999999, "1000.0K"},  {1000000, "1.0M"},
      {2345678, "2.3M"}, {2500000000, "2.5B"},
  };
  // Below 1000 the count prints whole. Above that it is divided into K, M or B with one decimal,
  // and 999999 stays "1000.0K" rather than rounding up to M.
  for (const Case& c : cases) EXPECT_EQ(compactCount(c.count), c.text) << c.count;
  {
    // Under a German locale the compact form keeps a point, while axis labels for sessions use the
    // locale's grouping, giving "12.345".
    platform::ScopedCurrentLocale german(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(compactCount(1500), "1.5K");  // a point whatever the locale
    EXPECT_EQ(axisLabel(12345, ModelChartMetric::sessions), "12.345");
  }
  // Back under English grouping, sessions and messages axes print full grouped counts, while the
  // cache-read axis uses the compact form.
  EXPECT_EQ(axisLabel(12345, ModelChartMetric::messages), "12,345");
  EXPECT_EQ(axisLabel(12345, ModelChartMetric::cacheRead), "12.3K");
  // The point has 1500 sessions, 0 messages and 1500 tokens. The tokens label is compact and the
  // sessions label is a full grouped count.
  EXPECT_EQ(label(ModelChartPoint{"m", 1500, 0, 1500}, ModelChartMetric::tokens), "1.5K");
  EXPECT_EQ(label(ModelChartPoint{"m", 1500, 0, 1500}, ModelChartMetric::sessions), "1,500");
}

TEST(ChartData, MetricsFromRawValuesAreExact) {
  // Parsing is exact. A different case, a leading space, or a name that belongs only to another
  // chart's metrics all give nullopt.
  EXPECT_EQ(fromRawValue<AgentChartMetric>(u"tools"), AgentChartMetric::tools);
  EXPECT_EQ(fromRawValue<AgentChartMetric>(u"Tools"), std::nullopt);
  EXPECT_EQ(fromRawValue<ModelChartMetric>(u"cacheCreation"), ModelChartMetric::cacheCreation);
  EXPECT_EQ(fromRawValue<ModelChartMetric>(u"tools"), std::nullopt);
  EXPECT_EQ(fromRawValue<ProjectChartMetric>(u" sessions"), std::nullopt);
}

TEST(ChartData, DailyActivityGroupsByLocalDay) {
  // Berlin is UTC+1 before 29 March 2026 and UTC+2 after it. So 23:30 UTC on the 28th lands on the
  // 29th and 22:00 UTC lands on the 28th.
  const QTimeZone berlin("Europe/Berlin");
  AgentSession late = session();
  late.updatedAt = utc(2026, 3, 28, 23, 30);  // 00:30 on 29 March in Berlin
  late.messageCount = 4;
  AgentSession early = late;
  early.updatedAt = utc(2026, 3, 29, 21, 0);  // 23:00 on 29 March, after the DST change
  early.messageCount = 6;
  AgentSession before = late;
  before.updatedAt = utc(2026, 3, 28, 22, 0);
  before.messageCount = 1;
  // Days come out newest first, each starting at local midnight in the given zone. The 29th has 2
  // sessions and 4 + 6 = 10 messages.
  const QList<BackendDailyActivityStats> days = currentDailyActivity({late, early, before}, berlin);
  ASSERT_EQ(days.size(), 2);
  EXPECT_EQ(days[0].dayStart, QDate(2026, 3, 29).startOfDay(berlin));
  EXPECT_EQ(days[0].sessionCount, 2);
  EXPECT_EQ(days[0].messageCount, 10);
  EXPECT_EQ(days[1].dayStart, QDate(2026, 3, 28).startOfDay(berlin));
  EXPECT_EQ(days[1].sessionCount, 1);
  EXPECT_TRUE(currentDailyActivity({}, berlin).isEmpty());
}

TEST(InsightsFiguresTest, LibraryCards) {
  testing::EnglishLocale english;
  ConversationStats stats{2, 3, 3, 1, {{CodeAgent::cursor, 1, 4, 0}}};
  // The single tool message carries a summary count of 1200, which becomes the tool-call total.
  // The message total comes from `messageCount`, not from the message list.
  AgentSession s = session({testing::message("1", MessageRole::tool, "toolSummaryCount=1200")});
  s.messageCount = 1234;
  const InsightsFigures figures = InsightsFigures::compute({s}, {}, QTimeZone::utc());
  EXPECT_EQ(figures.totalMessages, 1234);
  EXPECT_EQ(figures.totalToolCalls, 1200);

  // With false there are four cards, with values grouped by the English locale and no footnotes.
  QList<InsightMetricCardModel> cards = libraryCards(stats, figures, false, AppLanguage::english);
  QStringList values;
  for (const auto& c : cards) values.append(c.value);
  EXPECT_EQ(values, (QStringList{"2", "3", "1,234", "1,200"}));
  EXPECT_EQ(cards[0].title, "Indexed Projects");
  for (const auto& c : cards) EXPECT_FALSE(c.footnote.has_value());

  // With true a fifth "Indexed Tokens" card appears, carrying a footnote and showing "4", the only
  // 4 among the stats' fields.
  cards = libraryCards(stats, figures, true, AppLanguage::english);
  ASSERT_EQ(cards.size(), 5);
  EXPECT_EQ(cards[4].title, "Indexed Tokens");
  EXPECT_EQ(cards[4].value, "4");
  EXPECT_TRUE(cards[4].footnote.has_value());

  // All-zero stats leave the token card without a value or footnote. Its text follows the language
  // argument, not the locale.
  stats = ConversationStats{0, 0, 0, 0, {}};
  cards = libraryCards(stats, figures, true, AppLanguage::simplifiedChinese);
  EXPECT_EQ(cards[4].value, QString::fromUtf8("不可用"));  // the window's language, as the title
  EXPECT_EQ(cards[4].title, "已索引的 Token");
  EXPECT_FALSE(cards[4].footnote.has_value());
}

// 13 distinct tool names give 13 points and 13 calls. `rankingCut` trims only the displayed list
// to 12, and a list of 12 passes through whole.
TEST(InsightsFiguresTest, ToolCallsSumTheWholeListWhileRankingsShowTwelve) {
  QList<ConversationMessage> messages;
  for (int i = 0; i < 13; ++i)
    messages.append(
        testing::message(QString::number(i), MessageRole::tool, "", QString("tool%1").arg(i)));
  const InsightsFigures figures =
      InsightsFigures::compute({session(messages)}, {}, QTimeZone::utc());
  EXPECT_EQ(figures.toolUsagePoints.size(), 13);
  EXPECT_EQ(figures.totalToolCalls, 13);
  EXPECT_EQ(rankingCut(figures.toolUsagePoints).size(), 12);
  EXPECT_EQ(rankingCut(figures.toolUsagePoints.first(12)).size(), 12);
}

TEST(InsightsFiguresTest, NoSessionsGiveEmptyLists) {
  // With no sessions every total is 0 and every list is empty.
  const InsightsFigures figures = InsightsFigures::compute({}, {}, QTimeZone::utc());
  EXPECT_EQ(figures.totalMessages, 0);
  EXPECT_EQ(figures.totalToolCalls, 0);
  EXPECT_TRUE(figures.currentDailyActivity.isEmpty());
  EXPECT_TRUE(figures.agentChartPoints.isEmpty());
  EXPECT_TRUE(figures.modelChartPoints.isEmpty());
  EXPECT_TRUE(figures.projectChartPoints.isEmpty());
  EXPECT_TRUE(figures.toolUsagePoints.isEmpty());
  EXPECT_TRUE(figures.skillUsagePoints.isEmpty());
}

}  // namespace
}  // namespace tamsel::app
