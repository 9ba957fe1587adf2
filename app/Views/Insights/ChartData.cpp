/*
 * Turns a list of agent sessions into chart rows. One templated pass groups the sessions by agent,
 * by trimmed model or by canonical project and sums their counts. A second templated pass orders
 * those rows by the picked metric and trims the long lists. The value overloads map each metric
 * enum onto a row field. The rest formats those values, computes donut shares, sector sizes, bar
 * widths and chart height, or buckets sessions into per-day activity by local date. Callers group
 * first and sort afterwards; sorting reads rows only through value(), so a new metric needs a case
 * there as well as in title().
 */
#include "Views/Insights/ChartData.h"

#include <QCollator>
#include <algorithm>

#include "Platform/LocalizedText.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Views/Insights/ToolUsage.h"

namespace tamsel::app {

namespace {

// Token totals leave out the cache counts, which only the model rows carry, as separate fields.
qint64 tokens(const AgentSession& session) {
  return saturatingAdd(session.inputTokens, session.outputTokens);
}

// Groups in order of first appearance, so the lists come out the same way on
// every evaluation.
template <class Point, class Key, class KeyOf, class Make>
QList<Point> grouped(const QList<AgentSession>& sessions, KeyOf keyOf, Make make) {
  QList<Point> points;
  // indexByKey maps each key to its row in points, so rows keep their first-appearance order while
  // lookups stay hashed.
  QHash<Key, qsizetype> indexByKey;
  for (const AgentSession& session : sessions) {
    const Key key = keyOf(session);
    auto it = indexByKey.constFind(key);
    if (it == indexByKey.constEnd()) {
      // Only the first session of a key reaches make(); the project rows rely on this for their
      // fallback title and subtitle.
      indexByKey.insert(key, points.size());
      points.append(make(key, session));
    }
    // The sums run for every session, the first one included, because make() starts each row at
    // zero counts.
    Point& point = points[indexByKey.value(key)];
    point.sessionCount = saturatingAdd(point.sessionCount, 1);
    point.messageCount = saturatingAdd(point.messageCount, session.messageCount);
    point.tokenCount = saturatingAdd(point.tokenCount, tokens(session));
    // Compile-time checks add tool calls only to row types that have that field (agents, projects)
    // and cache tokens only to model rows.
    if constexpr (requires { point.toolCallCount; })
      point.toolCallCount = saturatingAdd(point.toolCallCount, session.toolCallCount);
    if constexpr (requires { point.cacheReadTokenCount; }) {
      point.cacheReadTokenCount = saturatingAdd(point.cacheReadTokenCount, session.cacheReadTokens);
      point.cacheCreationTokenCount =
          saturatingAdd(point.cacheCreationTokenCount, session.cacheCreationTokens);
    }
  }
  return points;
}

template <class Point, class Metric, class NameOf>
QList<Point> sortedBy(QList<Point> points, Metric metric, NameOf nameOf, qsizetype cut) {
  // The collator is built once per sort; it breaks ties between equal values by localized,
  // case-insensitive name.
  const QCollator collator = platform::localizedCaseInsensitiveCollator();
  std::stable_sort(points.begin(), points.end(), [&](const Point& a, const Point& b) {
    const qint64 va = value(a, metric);
    const qint64 vb = value(b, metric);
    // Example: values 5, 5, 3 named "beta", "Alpha", "gamma" sort to Alpha, beta, gamma;
    // stable_sort keeps the incoming order of rows whose names also compare equal.
    if (va != vb) return va > vb;
    return collator.compare(nameOf(a), nameOf(b)) < 0;
  });
  // A cut of 0 or less keeps every row.
  if (cut > 0 && points.size() > cut) points.resize(cut);
  return points;
}

}  // namespace

QString title(AgentChartMetric metric) {
  switch (metric) {
    case AgentChartMetric::sessions:
      return QStringLiteral("Sessions");
    case AgentChartMetric::messages:
      return QStringLiteral("Messages");
    case AgentChartMetric::tokens:
      return QStringLiteral("Tokens");
    case AgentChartMetric::tools:
      return QStringLiteral("Tools");
  }
  // This is reached only for a value outside the enum, which gets an empty title.
  return {};
}

QString title(ModelChartMetric metric) {
  switch (metric) {
    case ModelChartMetric::sessions:
      return QStringLiteral("Sessions");
    case ModelChartMetric::messages:
      return QStringLiteral("Messages");
    case ModelChartMetric::tokens:
      return QStringLiteral("Tokens");
    case ModelChartMetric::cacheRead:
      return QStringLiteral("Cache Read");
    case ModelChartMetric::cacheCreation:
      return QStringLiteral("Cache Write");
  }
  return {};
}

// This relies on ProjectChartMetric listing the same metrics in the same order as
// AgentChartMetric; reordering either enum changes the titles shown.
QString title(ProjectChartMetric metric) { return title(static_cast<AgentChartMetric>(metric)); }

qint64 value(const AgentChartPoint& point, AgentChartMetric metric) {
  switch (metric) {
    case AgentChartMetric::sessions:
      return point.sessionCount;
    case AgentChartMetric::messages:
      return point.messageCount;
    case AgentChartMetric::tokens:
      return point.tokenCount;
    case AgentChartMetric::tools:
      return point.toolCallCount;
  }
  // An out-of-range metric counts as 0.
  return 0;
}

qint64 value(const ModelChartPoint& point, ModelChartMetric metric) {
  switch (metric) {
    case ModelChartMetric::sessions:
      return point.sessionCount;
    case ModelChartMetric::messages:
      return point.messageCount;
    case ModelChartMetric::tokens:
      return point.tokenCount;
    case ModelChartMetric::cacheRead:
      return point.cacheReadTokenCount;
    case ModelChartMetric::cacheCreation:
      return point.cacheCreationTokenCount;
  }
  return 0;
}

qint64 value(const ProjectChartPoint& point, ProjectChartMetric metric) {
  switch (metric) {
    case ProjectChartMetric::sessions:
      return point.sessionCount;
    case ProjectChartMetric::messages:
      return point.messageCount;
    case ProjectChartMetric::tokens:
      return point.tokenCount;
    case ProjectChartMetric::tools:
      return point.toolCallCount;
  }
  return 0;
}

QList<AgentChartPoint> agentChartPoints(const QList<AgentSession>& sessions) {
  return grouped<AgentChartPoint, CodeAgent>(
      sessions, [](const AgentSession& s) { return s.agent; },
      [](CodeAgent agent, const AgentSession&) { return AgentChartPoint{agent}; });
}

// Thus " x " and "x" group as one model, and blank or whitespace-only names share the Unknown
// Model row.
QString modelKey(const AgentSession& session) {
  const QString trimmed = session.model.trimmed();
  return trimmed.isEmpty() ? QStringLiteral("Unknown Model") : trimmed;
}

QList<ModelChartPoint> modelChartPoints(const QList<AgentSession>& sessions) {
  return grouped<ModelChartPoint, QString>(
      sessions, modelKey,
      [](const QString& key, const AgentSession&) { return ModelChartPoint{key}; });
}

QList<ProjectChartPoint> projectChartPoints(const QList<AgentSession>& sessions,
                                            const QHash<QString, AgentProject>& projectsByID) {
  // Rows are keyed by AgentSession::canonicalProjectID of the project path, which is the same key
  // projectsByID is searched with.
  return grouped<ProjectChartPoint, QString>(
      sessions,
      [](const AgentSession& s) { return AgentSession::canonicalProjectID(s.projectPath()); },
      [&](const QString& key, const AgentSession& first) {
        auto it = projectsByID.constFind(key);
        // A known project supplies its name as title and its path as subtitle; otherwise both fall
        // back to the first session's project path.
        if (it != projectsByID.constEnd()) return ProjectChartPoint{key, it->name, it->path};
        const QString path = first.projectPath();
        return ProjectChartPoint{key, path, path};
      });
}

QList<AgentChartPoint> sortedPoints(const QList<AgentChartPoint>& points, AgentChartMetric metric) {
  // Agents break ties by display name and are never cut.
  return sortedBy(
      points, metric, [](const AgentChartPoint& p) { return displayName(p.agent); }, 0);
}

QList<ModelChartPoint> sortedPoints(const QList<ModelChartPoint>& points, ModelChartMetric metric) {
  return sortedBy(
      points, metric, [](const ModelChartPoint& p) { return p.model; }, 24);
}

QList<ProjectChartPoint> sortedPoints(const QList<ProjectChartPoint>& points,
                                      ProjectChartMetric metric) {
  return sortedBy(
      points, metric, [](const ProjectChartPoint& p) { return p.title; }, 10);
}

QString compactCount(qint64 count) {
  const double v = static_cast<double>(count);
  // The thresholds test the integer, so the unit is chosen exactly; 2,345,678 gives "2.3M", and
  // negative counts go to groupedInteger.
  if (count >= 1'000'000'000) return QString::asprintf("%.1fB", v / 1'000'000'000.0);
  if (count >= 1'000'000) return QString::asprintf("%.1fM", v / 1'000'000.0);
  if (count >= 1'000) return QString::asprintf("%.1fK", v / 1'000.0);
  return groupedInteger(count);
}

QString axisLabel(qint64 value, ModelChartMetric metric) {
  switch (metric) {
    case ModelChartMetric::sessions:
    case ModelChartMetric::messages:
      return groupedInteger(value);
    // tokens, cacheRead and cacheCreation land here.
    default:
      return compactCount(value);
  }
}

QString label(const ModelChartPoint& point, ModelChartMetric metric) {
  return axisLabel(value(point, metric), metric);
}

QString valueLabel(const AgentChartPoint& point, AgentChartMetric metric) {
  const qint64 v = value(point, metric);
  return metric == AgentChartMetric::tokens ? compactCount(v) : groupedInteger(v);
}

QString valueLabel(const ProjectChartPoint& point, ProjectChartMetric metric) {
  const qint64 v = value(point, metric);
  return metric == ProjectChartMetric::tokens ? compactCount(v) : groupedInteger(v);
}

qint64 totalValue(const QList<AgentChartPoint>& points, AgentChartMetric metric) {
  qint64 total = 0;
  for (const AgentChartPoint& p : points) total = saturatingAdd(total, value(p, metric));
  return total;
}

QString percentageLabel(const AgentChartPoint& point, const QList<AgentChartPoint>& points,
                        AgentChartMetric metric) {
  // The total is recomputed on every call, so labelling n points walks the list n times. Example:
  // 3 of a total of 7 gives 0.4286, written "42.9%".
  const qint64 total = totalValue(points, metric);
  if (total <= 0) return QStringLiteral("0%");
  const double share = static_cast<double>(value(point, metric)) / static_cast<double>(total);
  return QString::asprintf("%.1f%%", share * 100.0);
}

QList<PieSlice> piePoints(const QList<AgentChartPoint>& points, AgentChartMetric metric) {
  // The floor is 1.2% of the total but never below 1. Example: a total of 1000 sets it to 12, so a
  // point of 3 gets angle value 12 while 600 stays 600; the angle values can then sum above the
  // total.
  const double minimum = std::max(static_cast<double>(totalValue(points, metric)) * 0.012, 1.0);
  QList<PieSlice> slices;
  for (qsizetype i = 0; i < points.size(); ++i) {
    const qint64 v = value(points[i], metric);
    // Zero and negative values get no sector, but i keeps each sector's original index, so colours
    // stay tied to list positions.
    if (v >= 1) slices.append(PieSlice{i, std::max(static_cast<double>(v), minimum)});
  }
  return slices;
}

int modelChartHeight(qsizetype count) {
  // An empty list is sized as one bar. Example: 5 bars give 5 * 34 + 36 = 206.
  return static_cast<int>(std::max<qsizetype>(count, 1)) * 34 + 36;
}

qint64 maxValue(const QList<qint64>& values) {
  // Starting at 1 makes an empty list give 1 and keeps the result usable as a nonzero divisor.
  qint64 largest = 1;
  for (qint64 v : values) largest = std::max(largest, v);
  return largest;
}

double barFillWidth(qint64 value, qint64 maxValue, double trackWidth) {
  // Example: 50 of 200 on a 300-point track gives 75; a value of 0 gives the 4-point minimum, as
  // does any maxValue below 1.
  const double ratio =
      maxValue >= 1 ? static_cast<double>(value) / static_cast<double>(maxValue) : 0.0;
  return std::max(trackWidth * ratio, 4.0);
}

QString skillSubtitle(const SkillUsagePoint& point, AppLanguage language) {
  const QString source =
      point.sourceKeys.isEmpty() ? QStringLiteral("Skill Evidence") : point.sourceKeys.first();
  return L10n::counted(point.sessionCount, groupedInteger(point.sessionCount),
                       QStringLiteral("session"), QStringLiteral("sessions"), language) +
         QStringLiteral(" \u00B7 ") + L10n::text(source, language);
}

QList<BackendDailyActivityStats> currentDailyActivity(const QList<AgentSession>& sessions,
                                                      const QTimeZone& timeZone) {
  QList<BackendDailyActivityStats> days;
  QHash<QDate, qsizetype> indexByDay;
  for (const AgentSession& session : sessions) {
    // The date of the last update in the given zone decides the day, so the same sessions can fall
    // on different days in another zone.
    const QDate day = session.updatedAt.toTimeZone(timeZone).date();
    auto it = indexByDay.constFind(day);
    if (it == indexByDay.constEnd()) {
      // insert returns the new iterator, which is reused below; each day's record starts at zero
      // counts, with its dayStart at the zone's start of that day.
      it = indexByDay.insert(day, days.size());
      days.append(BackendDailyActivityStats{day.startOfDay(timeZone), 0, 0});
    }
    BackendDailyActivityStats& stats = days[*it];
    stats.sessionCount = saturatingAdd(stats.sessionCount, 1);
    stats.messageCount = saturatingAdd(stats.messageCount, session.messageCount);
  }
  return days;
}

}  // namespace tamsel::app
