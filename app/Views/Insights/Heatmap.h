#pragma once

// The activity heatmap's grid: one column per calendar week, one row per
// weekday in the calendar's order, one cell per day, shaded by the day's
// session count. Days are calendar dates, so a change of daylight saving time
// never shortens or doubles a day.

#include <QDate>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <optional>

#include "Models/ConversationStats.h"
#include "Support/AppLanguage.h"

namespace tamsel::app {

// The calendar the grid follows: whose days, and which weekday starts a week.
struct HeatmapCalendar {
  QTimeZone timeZone = QTimeZone::utc();
  Qt::DayOfWeek firstWeekday = Qt::Sunday;

  // The system time zone and the first weekday of the current locale.
  static HeatmapCalendar current();
  QDate date(const QDateTime& time) const { return time.toTimeZone(timeZone).date(); }
  QDate today() const { return date(QDateTime::currentDateTimeUtc()); }
  QDate startOfWeek(const QDate& day) const;
};

struct HeatmapBounds {
  QDate start;
  QDate end;
  QDate today;

  friend bool operator==(const HeatmapBounds&, const HeatmapBounds&) = default;
};

// The last twelve months up to today, or one calendar year.
class HeatmapRange {
 public:
  static HeatmapRange recent12Months() { return HeatmapRange(std::nullopt); }
  static HeatmapRange year(int year) { return HeatmapRange(year); }

  bool isRecent12Months() const { return !year_; }
  std::optional<int> yearNumber() const { return year_; }
  // "Recent 12 months" or "2025 activity", in the stored language.
  QString subtitle(AppLanguage language) const;
  HeatmapBounds bounds(const QDate& today) const;

  friend bool operator==(const HeatmapRange&, const HeatmapRange&) = default;

 private:
  explicit HeatmapRange(std::optional<int> year) : year_(year) {}
  std::optional<int> year_;
};

struct HeatmapDay {
  QDate date;
  qint64 sessionCount = 0;
  qint64 messageCount = 0;
  bool isFuture = false;

  friend bool operator==(const HeatmapDay&, const HeatmapDay&) = default;
};

struct HeatmapWeek {
  QDate startDate;
  QList<HeatmapDay> days;  // in calendar order, from the first weekday

  friend bool operator==(const HeatmapWeek&, const HeatmapWeek&) = default;
};

struct HeatmapMonthMarker {
  int weekIndex = 0;
  QString title;  // "Jan" in every language

  friend bool operator==(const HeatmapMonthMarker&, const HeatmapMonthMarker&) = default;
};

struct HeatmapSizes {
  double minCellSize = 6;
  double maxCellSize = 12;
  double minCellSpacing = 2;
  double maxCellSpacing = 4;
  double weekdayLabelWidth = 34;
};

struct HeatmapMetrics {
  double cellSize = 0;
  double spacing = 0;

  friend bool operator==(const HeatmapMetrics&, const HeatmapMetrics&) = default;
};

// Whole weeks from the one holding the range's start to the one holding its
// end. Days outside the range, and days after today, count nothing.
QList<HeatmapWeek> weekColumns(const QList<BackendDailyActivityStats>& activity,
                               const HeatmapRange& range, const HeatmapCalendar& calendar,
                               const QDate& today);
// Every year with activity and the current one, latest first.
QList<int> availableYears(const QList<BackendDailyActivityStats>& activity,
                          const HeatmapCalendar& calendar, const QDate& today);
HeatmapMetrics heatmapMetrics(double width, qsizetype weekCount, const HeatmapSizes& sizes = {});
QList<HeatmapMonthMarker> monthMarkers(const QList<HeatmapWeek>& weeks,
                                       AppLanguage language = AppLanguage::english);
// Which month labels show, each starting at `starts` and `widths` wide: one
// that would reach the next label's start less `gap`, or run past `end`, is
// skipped, so labels never run together ("DecJan" where a partial first
// month meets the next): the next month's label shows alone.
QList<bool> fittingMonthLabels(const QList<double>& starts, const QList<double>& widths, double end,
                               double gap);
// The largest day count of the grid, at least 1.
qint64 maxSessionCount(const QList<HeatmapWeek>& weeks);
// 0 for no sessions, then 1 to 4 by quarters of the largest count.
int heatmapLevel(qint64 sessionCount, qint64 maxSessionCount);
// "Dec 10, 2026: 2 sessions, 1 message" or "Dec 11, 2026: future date".
QString helpText(const HeatmapDay& day, AppLanguage language, const QLocale& locale);
// The seven row labels: "Mon", "Wed" and "Fri" on the rows of those days.
QStringList weekdayLabels(Qt::DayOfWeek firstWeekday, AppLanguage language);

}  // namespace tamsel::app
