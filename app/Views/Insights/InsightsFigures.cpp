/*
 * Fills the dashboard's figures from the sessions in one call, and turns those figures plus the
 * library stats into the metric-card models. compute sums message counts, asks the chart-data
 * functions for each chart's points, then sums tool calls from the tool points; libraryCards looks
 * up each title, groups each count's digits and adds the tokens card only when asked.
 */
#include "Views/Insights/InsightsFigures.h"

#include "Support/Formatting.h"
#include "Support/L10n.h"

namespace tamsel::app {

InsightsFigures InsightsFigures::compute(const QList<AgentSession>& sessions,
                                         const QHash<QString, AgentProject>& projectsByID,
                                         const QTimeZone& timeZone) {
  InsightsFigures figures;
  for (const AgentSession& session : sessions)
    figures.totalMessages = saturatingAdd(figures.totalMessages, session.messageCount);
  figures.currentDailyActivity = app::currentDailyActivity(sessions, timeZone);
  figures.agentChartPoints = app::agentChartPoints(sessions);
  figures.modelChartPoints = app::modelChartPoints(sessions);
  figures.projectChartPoints = app::projectChartPoints(sessions, projectsByID);
  figures.toolUsagePoints = app::toolUsagePoints(sessions);
  figures.skillUsagePoints = app::skillUsagePoints(sessions);
  // Summed after the tool points exist, so the total counts every tool, not only the ranked few
  // shown.
  for (const ToolUsagePoint& point : figures.toolUsagePoints)
    figures.totalToolCalls = saturatingAdd(figures.totalToolCalls, point.count);
  return figures;
}

QList<InsightMetricCardModel> libraryCards(const ConversationStats& stats,
                                           const InsightsFigures& figures, bool showsTokenStats,
                                           AppLanguage language) {
  // A card with a looked-up title, a digit-grouped value and no footnote.
  auto card = [&](const char* title, qint64 value, const char* image) {
    return InsightMetricCardModel{L10n::text(QString::fromUtf8(title), language),
                                  groupedInteger(value), QString::fromUtf8(image), std::nullopt};
  };
  QList<InsightMetricCardModel> cards{
      card("Indexed Projects", stats.projectCount, "folder"),
      card("Indexed Sessions", stats.sessionCount, "bubble.left.and.bubble.right"),
      card("Indexed Messages", figures.totalMessages, "text.bubble"),
      card("Tool Calls", figures.totalToolCalls, "wrench.and.screwdriver"),
  };
  if (showsTokenStats) {
    // Input plus output tokens; a sum below 1 shows "Unavailable" in place of 0, yet the card
    // still gets the token source note as its footnote.
    const qint64 tokens = saturatingAdd(stats.inputTokens, stats.outputTokens);
    InsightMetricCardModel tokenCard = card("Indexed Tokens", tokens, "chart.bar");
    if (tokens < 1) tokenCard.value = L10n::text(QStringLiteral("Unavailable"), language);
    tokenCard.footnote = stats.tokenSourceNote(language);
    cards.append(tokenCard);
  }
  return cards;
}

}  // namespace tamsel::app
