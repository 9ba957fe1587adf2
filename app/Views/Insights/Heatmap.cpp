/*
 * Lays out the activity heatmap. A range yields start and end dates, and weekColumns turns daily
 * activity into whole calendar weeks of seven day cells. maxSessionCount and heatmapLevel then
 * turn each cell's sessions into one of five shades. The remaining functions supply what is drawn
 * around the grid: the years a range menu can offer, the cell size and spacing for a width, month
 * markers and which of them fit, weekday labels for the first weekday, and each cell's help text.
 * weekColumns and weekdayLabels both work from a first weekday, so columns and row labels line up
 * when they are given the same calendar.
 */
#include "Views/Insights/Heatmap.h"

#include <QHash>
#include <QSet>
#include <algorithm>

#include "Platform/SystemLocale.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"

namespace tamsel::app {

HeatmapCalendar HeatmapCalendar::current() {
  // Uses the system time zone and the current locale's first weekday.
  return HeatmapCalendar{QTimeZone::systemTimeZone(), platform::currentLocale().firstDayOfWeek()};
}

QDate HeatmapCalendar::startOfWeek(const QDate& day) const {
  // The number of days to step back, from 0 to 6. Example: a Wednesday (3) with Monday (1) first
  // gives 2; with Sunday (7) first it gives (3 - 7 + 7) % 7 = 3.
  const int back = (day.dayOfWeek() - static_cast<int>(firstWeekday) + 7) % 7;
  return day.addDays(-back);
}

QString HeatmapRange::subtitle(AppLanguage language) const {
  if (!year_) return L10n::text(QStringLiteral("Recent 12 months"), language);
  return QString::number(*year_) + u' ' + L10n::text(QStringLiteral("activity"), language);
}

HeatmapBounds HeatmapRange::bounds(const QDate& today) const {
  if (!year_) {
    // Twelve months back lands on 28 February from a 29 February, so the
    // range then starts on 1 March.
    const QDate start = today.addMonths(-12).addDays(1);
    // Example: from the 15th of a month, the range starts on the 16th of that month a year
    // earlier; if the result is invalid, the range starts today.
    return {start.isValid() ? start : today, today, today};
  }
  const QDate first(*year_, 1, 1);
  const QDate last(*year_, 12, 31);
  // A year outside QDate's range falls back to today; the end may lie after today, and those days
  // become future cells.
  return {first.isValid() ? first : today, last.isValid() ? last : today, today};
}

QList<HeatmapWeek> weekColumns(const QList<BackendDailyActivityStats>& activity,
                               const HeatmapRange& range, const HeatmapCalendar& calendar,
                               const QDate& today) {
  const HeatmapBounds bounds = range.bounds(today);
  const QDate firstWeek = calendar.startOfWeek(bounds.start);
  const QDate lastWeek = calendar.startOfWeek(bounds.end);
  // Counts the whole weeks between the two week starts; the loop below includes both ends, so a
  // span of 52 yields 53 columns, and an empty or reversed span still yields one.
  const qint64 span = firstWeek.daysTo(lastWeek) / 7;

  QHash<QDate, const BackendDailyActivityStats*> byDay;
  for (const BackendDailyActivityStats& record : activity) {
    // A second record for a day is ignored: the grouping makes one per day.
    const QDate day = calendar.date(record.dayStart);
    if (!byDay.contains(day)) byDay.insert(day, &record);
  }

  QList<HeatmapWeek> weeks;
  for (qint64 i = 0; i <= std::max<qint64>(span, 0); ++i) {
    HeatmapWeek week{firstWeek.addDays(7 * i), {}};
    for (int d = 0; d < 7; ++d) {
      const QDate day = week.startDate.addDays(d);
      // Every day of each column gets a cell, so the grid stays rectangular; days outside the
      // range or after today keep zero counts.
      HeatmapDay cell{day, 0, 0, day > today};
      const bool inRange = day >= bounds.start && day <= bounds.end;
      if (inRange && !cell.isFuture) {
        if (const BackendDailyActivityStats* record = byDay.value(day)) {
          cell.sessionCount = record->sessionCount;
          cell.messageCount = record->messageCount;
        }
      }
      week.days.append(cell);
    }
    weeks.append(week);
  }
  return weeks;
}

QList<int> availableYears(const QList<BackendDailyActivityStats>& activity,
                          const HeatmapCalendar& calendar, const QDate& today) {
  // Today's year is always offered, even with no activity; invalid days are skipped, and the list
  // runs newest first.
  QSet<int> years{today.year()};
  for (const BackendDailyActivityStats& record : activity) {
    const QDate day = calendar.date(record.dayStart);
    if (day.isValid()) years.insert(day.year());
  }
  QList<int> sorted(years.cbegin(), years.cend());
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  return sorted;
}

HeatmapMetrics heatmapMetrics(double width, qsizetype weekCount, const HeatmapSizes& sizes) {
  // With no weeks, the largest sizes are returned.
  if (weekCount < 1) return {sizes.maxCellSize, sizes.maxCellSpacing};
  const double n = static_cast<double>(weekCount);
  // 8 points beyond the weekday label column are kept free.
  const double available = std::max(width - sizes.weekdayLabelWidth - 8, 0.0);
  if (available >= sizes.maxCellSize * n + sizes.maxCellSpacing * (n - 1))
    return {sizes.maxCellSize, sizes.maxCellSpacing};
  // The spacing is 22% of an even share of the width, clamped between the minimum and maximum
  // spacings; the cell takes what remains, clamped the same way, so at the minimum cell size the
  // grid can be wider than width.
  const double spacing =
      std::min(std::max(available / n * 0.22, sizes.minCellSpacing), sizes.maxCellSpacing);
  const double cell =
      std::max(std::min((available - spacing * (n - 1)) / n, sizes.maxCellSize), sizes.minCellSize);
  return {cell, spacing};
}

QList<HeatmapMonthMarker> monthMarkers(const QList<HeatmapWeek>& weeks, AppLanguage language) {
  const QLocale posix(QLocale::C);
  const bool chinese = languageCode(language) == u"zh";
  auto monthTitle = [&](const QDate& date) {
    return chinese ? QString::number(date.month()) + u'\u6708'  // "1月"
                   : posix.toString(date, QStringLiteral("MMM"));
  };
  QList<HeatmapMonthMarker> markers;
  for (qsizetype i = 0; i < weeks.size(); ++i) {
    const HeatmapWeek& week = weeks[i];
    if (i == 0) {
      // The first column is always labelled, with the month of its first day, even when that month
      // began before the range.
      markers.append({0, monthTitle(week.days.isEmpty() ? week.startDate : week.days[0].date)});
      continue;
    }
    for (const HeatmapDay& day : week.days) {
      // A later column is labelled only if it contains a 1st, and takes that month's name.
      if (day.date.day() == 1) {
        markers.append({static_cast<int>(i), monthTitle(day.date)});
        break;
      }
    }
  }
  return markers;
}

QList<bool> fittingMonthLabels(const QList<double>& starts, const QList<double>& widths, double end,
                               double gap) {
  QList<bool> shown;
  for (qsizetype i = 0; i < starts.size(); ++i) {
    // A label fits when it ends at least gap before the next label starts; the last one must end
    // by end. Example: starts 0 and 30, widths 25 and 20, gap 4 and end 45 give true, false.
    const double limit = i + 1 < starts.size() ? starts[i + 1] - gap : end;
    // A start without a matching width is hidden.
    shown.append(i < widths.size() && starts[i] + widths[i] <= limit);
  }
  return shown;
}

qint64 maxSessionCount(const QList<HeatmapWeek>& weeks) {
  // The floor of 1 lets heatmapLevel divide without a zero check.
  qint64 largest = 1;
  for (const HeatmapWeek& week : weeks)
    for (const HeatmapDay& day : week.days) largest = std::max(largest, day.sessionCount);
  return largest;
}

int heatmapLevel(qint64 sessionCount, qint64 maxSessionCount) {
  if (sessionCount < 1) return 0;
  // Example with a maximum of 8: 1 session gives 0.125, level 1; 2 gives 0.25, level 2; 6 gives
  // 0.75, level 4.
  const double ratio = static_cast<double>(sessionCount) / static_cast<double>(maxSessionCount);
  if (ratio < 0.25) return 1;
  if (ratio < 0.5) return 2;
  if (ratio < 0.75) return 3;
  return 4;
}

QString helpText(const HeatmapDay& day, AppLanguage language, const QLocale& locale) {
  const QString date = mediumDate(day.date, locale);
  // Future days show only the date and a note, never counts.
  if (day.isFuture)
    return date + QStringLiteral(": ") + L10n::text(QStringLiteral("future date"), language);
  auto part = [&](qint64 count, const char* singular, const char* plural) {
    return L10n::counted(count, groupedInteger(count, locale), QString::fromUtf8(singular),
                         QString::fromUtf8(plural), language);
  };
  return date + QStringLiteral(": ") + part(day.sessionCount, "session", "sessions") +
         QStringLiteral(", ") + part(day.messageCount, "message", "messages");
}

QStringList weekdayLabels(Qt::DayOfWeek firstWeekday, AppLanguage language) {
  QStringList labels;
  for (int row = 0; row < 7; ++row) {
    // Row 0 is firstWeekday, wrapping after Sunday; with Sunday first, rows 1, 3 and 5 carry Mon,
    // Wed and Fri, and the rest stay blank.
    const int weekday = (static_cast<int>(firstWeekday) - 1 + row) % 7 + 1;
    switch (weekday) {
      case Qt::Monday:
        labels.append(L10n::text(QStringLiteral("Mon"), language));
        break;
      case Qt::Wednesday:
        labels.append(L10n::text(QStringLiteral("Wed"), language));
        break;
      case Qt::Friday:
        labels.append(L10n::text(QStringLiteral("Fri"), language));
        break;
      default:
        labels.append(QString());
    }
  }
  return labels;
}

}  // namespace tamsel::app
