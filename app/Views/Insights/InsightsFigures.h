#pragma once

// Every figure of the insights dashboard, computed in one pass from its
// inputs, so the widgets only present them and a repaint computes nothing.

#include <QHash>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/ConversationStats.h"
#include "Support/AppLanguage.h"
#include "Views/Insights/ChartData.h"
#include "Views/Insights/ToolUsage.h"

namespace tamsel::app {

struct InsightMetricCardModel {
  QString title;  // looked up
  QString value;
  QString systemImage;
  std::optional<QString> footnote;

  friend bool operator==(const InsightMetricCardModel&, const InsightMetricCardModel&) = default;
};

struct InsightsFigures {
  qint64 totalMessages = 0;
  qint64 totalToolCalls = 0;  // over every tool point, not only those shown
  QList<BackendDailyActivityStats> currentDailyActivity;
  QList<AgentChartPoint> agentChartPoints;  // unordered; the sections order them
  QList<ModelChartPoint> modelChartPoints;
  QList<ProjectChartPoint> projectChartPoints;
  QList<ToolUsagePoint> toolUsagePoints;  // ranked, whole list
  QList<SkillUsagePoint> skillUsagePoints;

  friend bool operator==(const InsightsFigures&, const InsightsFigures&) = default;

  // `timeZone` decides which day a session counts on.
  static InsightsFigures compute(const QList<AgentSession>& sessions,
                                 const QHash<QString, AgentProject>& projectsByID,
                                 const QTimeZone& timeZone);
};

// The library cards in their order; the tokens card only with `showsTokenStats`.
QList<InsightMetricCardModel> libraryCards(const ConversationStats& stats,
                                           const InsightsFigures& figures, bool showsTokenStats,
                                           AppLanguage language);

// The first 12 points of a ranking; a section's emptiness is decided before.
template <class T>
QList<T> rankingCut(const QList<T>& points) {
  return points.size() > 12 ? points.first(12) : points;
}

}  // namespace tamsel::app
