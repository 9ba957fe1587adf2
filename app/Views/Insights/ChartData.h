#pragma once

// The sessions summed per agent, model and project for the dashboard's
// charts, the order in which each chart lists them, the metrics the pickers
// offer, and the numbers and shares the charts write.

#include <QHash>
#include <QList>
#include <QString>
#include <QTimeZone>

#include "Models/AgentSession.h"
#include "Models/CodeAgent.h"
#include "Models/ConversationStats.h"
#include "Models/RawValueEnum.h"
#include "Support/AppLanguage.h"

namespace tamsel::app {

struct AgentChartPoint {
  CodeAgent agent = CodeAgent::codex;
  qint64 sessionCount = 0;
  qint64 messageCount = 0;
  qint64 tokenCount = 0;  // input plus output, never cache tokens
  qint64 toolCallCount = 0;

  friend bool operator==(const AgentChartPoint&, const AgentChartPoint&) = default;
};

struct ModelChartPoint {
  QString model;  // trimmed; "Unknown Model" for sessions without one
  qint64 sessionCount = 0;
  qint64 messageCount = 0;
  qint64 tokenCount = 0;
  qint64 cacheReadTokenCount = 0;
  qint64 cacheCreationTokenCount = 0;

  friend bool operator==(const ModelChartPoint&, const ModelChartPoint&) = default;
};

struct ProjectChartPoint {
  QString id;  // canonical project key
  QString title;
  QString subtitle;
  qint64 sessionCount = 0;
  qint64 messageCount = 0;
  qint64 tokenCount = 0;
  qint64 toolCallCount = 0;

  friend bool operator==(const ProjectChartPoint&, const ProjectChartPoint&) = default;
};

enum class AgentChartMetric { sessions, messages, tokens, tools };
enum class ModelChartMetric { sessions, messages, tokens, cacheRead, cacheCreation };
enum class ProjectChartMetric { sessions, messages, tokens, tools };

template <>
struct EnumRawValues<AgentChartMetric> {
  static constexpr std::array<std::pair<AgentChartMetric, QStringView>, 4> cases{{
      {AgentChartMetric::sessions, u"sessions"},
      {AgentChartMetric::messages, u"messages"},
      {AgentChartMetric::tokens, u"tokens"},
      {AgentChartMetric::tools, u"tools"},
  }};
};

template <>
struct EnumRawValues<ModelChartMetric> {
  static constexpr std::array<std::pair<ModelChartMetric, QStringView>, 5> cases{{
      {ModelChartMetric::sessions, u"sessions"},
      {ModelChartMetric::messages, u"messages"},
      {ModelChartMetric::tokens, u"tokens"},
      {ModelChartMetric::cacheRead, u"cacheRead"},
      {ModelChartMetric::cacheCreation, u"cacheCreation"},
  }};
};

template <>
struct EnumRawValues<ProjectChartMetric> {
  static constexpr std::array<std::pair<ProjectChartMetric, QStringView>, 4> cases{{
      {ProjectChartMetric::sessions, u"sessions"},
      {ProjectChartMetric::messages, u"messages"},
      {ProjectChartMetric::tokens, u"tokens"},
      {ProjectChartMetric::tools, u"tools"},
  }};
};

// English picker titles, looked up when shown.
QString title(AgentChartMetric metric);
QString title(ModelChartMetric metric);
QString title(ProjectChartMetric metric);

qint64 value(const AgentChartPoint& point, AgentChartMetric metric);
qint64 value(const ModelChartPoint& point, ModelChartMetric metric);
qint64 value(const ProjectChartPoint& point, ProjectChartMetric metric);

// One point per key present, in order of first appearance.
QList<AgentChartPoint> agentChartPoints(const QList<AgentSession>& sessions);
QList<ModelChartPoint> modelChartPoints(const QList<AgentSession>& sessions);
QList<ProjectChartPoint> projectChartPoints(const QList<AgentSession>& sessions,
                                            const QHash<QString, AgentProject>& projectsByID);
// The model key: the trimmed model, or "Unknown Model".
QString modelKey(const AgentSession& session);

// Larger value first, ties by name ignoring case (stable); the model list is
// cut to 24 and the project list to 10, the agent list keeps every point.
QList<AgentChartPoint> sortedPoints(const QList<AgentChartPoint>& points, AgentChartMetric metric);
QList<ModelChartPoint> sortedPoints(const QList<ModelChartPoint>& points, ModelChartMetric metric);
QList<ProjectChartPoint> sortedPoints(const QList<ProjectChartPoint>& points,
                                      ProjectChartMetric metric);

// "1.5K", "2.3M", "2.5B" (one decimal, a point whatever the locale); the
// grouped integer below 1,000.
QString compactCount(qint64 count);
// Compact for the token metrics, grouped for sessions and messages.
QString axisLabel(qint64 value, ModelChartMetric metric);
QString label(const ModelChartPoint& point, ModelChartMetric metric);
QString valueLabel(const AgentChartPoint& point, AgentChartMetric metric);
QString valueLabel(const ProjectChartPoint& point, ProjectChartMetric metric);

// The agent donut: the total, the share of one point ("42.9%"; "0%" for a
// total of 0) and each sector's angle value, which is at least 1.2 % of the
// total so that a small agent stays visible.
qint64 totalValue(const QList<AgentChartPoint>& points, AgentChartMetric metric);
QString percentageLabel(const AgentChartPoint& point, const QList<AgentChartPoint>& points,
                        AgentChartMetric metric);
struct PieSlice {
  qsizetype index = 0;  // position in the chart's list, which picks the colour
  double angleValue = 0;

  friend bool operator==(const PieSlice&, const PieSlice&) = default;
};
// The points with a value of 1 or more, each keeping its position.
QList<PieSlice> piePoints(const QList<AgentChartPoint>& points, AgentChartMetric metric);

// Height of the model bar chart for `count` bars: 34 each, plus 36; 70 empty.
int modelChartHeight(qsizetype count);

// The largest row value, at least 1.
qint64 maxValue(const QList<qint64>& values);
// A ranking bar's fill: its share of the track, never under 4 points.
double barFillWidth(qint64 value, qint64 maxValue, double trackWidth);

// "3 sessions · Explicit Trigger": the session count and the first source key.
struct SkillUsagePoint;
QString skillSubtitle(const SkillUsagePoint& point, AppLanguage language);

// Per-day counts of the sessions, keyed by the start of the day of their
// last update in `timeZone`; in order of first appearance.
QList<BackendDailyActivityStats> currentDailyActivity(const QList<AgentSession>& sessions,
                                                      const QTimeZone& timeZone);

}  // namespace tamsel::app
