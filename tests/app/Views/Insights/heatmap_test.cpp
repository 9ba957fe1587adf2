/*
 * Tests the activity heatmap's calendar logic. `weekColumns` turns daily activity records, a
 * range, a calendar (zone plus first weekday) and today's date into seven-day columns.
 * `maxSessionCount`, `monthMarkers` and `heatmapLevel` then read those columns. Further tests pin
 * the cell sizes for a width, month-label fitting, tooltips, the years offered and the weekday
 * labels. Every test passes an explicit today and zone so the results do not depend on the clock.
 */
#include "Views/Insights/Heatmap.h"

#include <gtest/gtest.h>

#include "app_test_support.h"

namespace tamsel::app {
namespace {

// UTC with weeks starting on Sunday, the calendar most of these tests share.
const HeatmapCalendar kUtcSunday{QTimeZone::utc(), Qt::Sunday};

// Stamps the record at local midnight of the day in the calendar's zone, so it matches that day
// even where the zone's offset changes.
BackendDailyActivityStats record(const HeatmapCalendar& calendar, QDate day, qint64 sessions,
                                 qint64 messages = 0) {
  return {day.startOfDay(calendar.timeZone), sessions, messages};
}

// Linear search over all columns. Returns nullptr when the date is in none of them.
const HeatmapDay* findDay(const QList<HeatmapWeek>& weeks, QDate date) {
  for (const HeatmapWeek& week : weeks)
    for (const HeatmapDay& day : week.days)
      if (day.date == date) return &day;
  return nullptr;
}

// The recent range runs from the day after the same date a year earlier through today. 29 Feb 2028
// gives 1 Mar 2027, and 31 Mar 2026 gives 1 Apr 2025. A year range is 1 Jan to 31 Dec whatever
// today is.
TEST(Heatmap, RangeBounds) {
  struct Case {
    HeatmapRange range;
    QDate today;
    QDate start;
    QDate end;
  } cases[] = {
      {HeatmapRange::recent12Months(), {2026, 12, 10}, {2025, 12, 11}, {2026, 12, 10}},
      {HeatmapRange::recent12Months(), {2028, 2, 29}, {2027, 3, 1}, {2028, 2, 29}},
      {HeatmapRange::recent12Months(), {2026, 3, 31}, {2025, 4, 1}, {2026, 3, 31}},
      {HeatmapRange::year(2025), {2026, 12, 10}, {2025, 1, 1}, {2025, 12, 31}},
      {HeatmapRange::year(2026), {2026, 12, 10}, {2026, 1, 1}, {2026, 12, 31}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.range.bounds(c.today), (HeatmapBounds{c.start, c.end, c.today}))
        << c.today.toString(Qt::ISODate).toStdString();
}

TEST(Heatmap, ColumnsCoverWholeWeeksInTheCalendarsOrder) {
  struct Case {
    HeatmapRange range;
    Qt::DayOfWeek firstWeekday;
    qsizetype columns;
    QDate firstColumn;
  } cases[] = {
      // 11 Dec 2025 is a Thursday, 10 Dec 2026 a Thursday.
      {HeatmapRange::recent12Months(), Qt::Sunday, 53, {2025, 12, 7}},
      {HeatmapRange::recent12Months(), Qt::Monday, 53, {2025, 12, 8}},
      // 1 Jan 2022 is a Saturday: the first column starts in the year before.
      {HeatmapRange::year(2022), Qt::Sunday, 53, {2021, 12, 26}},
      {HeatmapRange::year(2022), Qt::Monday, 53, {2021, 12, 27}},
      {HeatmapRange::year(2023), Qt::Sunday, 53, {2023, 1, 1}},  // ends on a Sunday: 53
      {HeatmapRange::year(2023), Qt::Monday, 53, {2022, 12, 26}},
  };
  // The first column starts on the calendar's first weekday at or before the range start. Every
  // column has seven days, and 1 Jan 2023 is itself a Sunday.
  for (const Case& c : cases) {
    const QList<HeatmapWeek> weeks =
        weekColumns({}, c.range, {QTimeZone::utc(), c.firstWeekday}, {2026, 12, 10});
    ASSERT_EQ(weeks.size(), c.columns);
    EXPECT_EQ(weeks.first().startDate, c.firstColumn);
    for (const HeatmapWeek& week : weeks) {
      ASSERT_EQ(week.days.size(), 7);
      EXPECT_EQ(week.days.first().date.dayOfWeek(), c.firstWeekday);
    }
  }
}

TEST(Heatmap, DaysOutsideTheRangeOrAfterTodayCountNothing) {
  const QDate today(2026, 12, 10);
  const QList<BackendDailyActivityStats> activity{
      record(kUtcSunday, {2025, 12, 8}, 5),  // in column 0, before the range start
      record(kUtcSunday, {2025, 12, 11}, 2, 9), record(kUtcSunday, {2026, 12, 10}, 1, 1),
      record(kUtcSunday, {2026, 12, 11}, 4),  // a future record
  };
  const QList<HeatmapWeek> weeks =
      weekColumns(activity, HeatmapRange::recent12Months(), kUtcSunday, today);
  struct Case {
    QDate date;
    qint64 sessions;
    qint64 messages;
    bool future;
  } cases[] = {
      {{2025, 12, 8}, 0, 0, false}, {{2025, 12, 11}, 2, 9, false}, {{2026, 12, 10}, 1, 1, false},
      {{2026, 12, 11}, 0, 0, true}, {{2026, 12, 12}, 0, 0, true},
  };
  for (const Case& c : cases) {
    const HeatmapDay* day = findDay(weeks, c.date);
    ASSERT_NE(day, nullptr) << c.date.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(day->sessionCount, c.sessions) << c.date.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(day->messageCount, c.messages);
    EXPECT_EQ(day->isFuture, c.future) << c.date.toString(Qt::ISODate).toStdString();
  }
  EXPECT_EQ(maxSessionCount(weeks), 2);  // the out-of-range 5 does not count

  // A past year: January days of the next year in its last column are past, not future.
  const QList<HeatmapWeek> year = weekColumns({record(kUtcSunday, {2026, 1, 1}, 3)},
                                              HeatmapRange::year(2025), kUtcSunday, today);
  const HeatmapDay* nextYear = findDay(year, {2026, 1, 1});
  ASSERT_NE(nextYear, nullptr);
  EXPECT_FALSE(nextYear->isFuture);
  EXPECT_EQ(nextYear->sessionCount, 0);
  // No in-range sessions still gives 1, so the maximum never falls below 1.
  EXPECT_EQ(maxSessionCount(year), 1);
}

TEST(Heatmap, RecordsMatchTheirLocalDayAcrossADaylightSavingChange) {
  // Clocks go forward in Berlin on 29 March 2026 and back on 25 October 2026.
  const HeatmapCalendar berlin{QTimeZone("Europe/Berlin"), Qt::Monday};
  const QDate today(2026, 11, 2);
  // Records stamped at local midnight on the days the clocks change must land on their own day.
  // The walk that follows checks that no date is skipped or repeated.
  const QList<HeatmapWeek> weeks =
      weekColumns({record(berlin, {2026, 3, 29}, 2), record(berlin, {2026, 3, 30}, 1),
                   record(berlin, {2026, 10, 25}, 3)},
                  HeatmapRange::year(2026), berlin, today);
  EXPECT_EQ(findDay(weeks, {2026, 3, 29})->sessionCount, 2);
  EXPECT_EQ(findDay(weeks, {2026, 3, 30})->sessionCount, 1);
  EXPECT_EQ(findDay(weeks, {2026, 10, 25})->sessionCount, 3);
  EXPECT_EQ(findDay(weeks, {2026, 10, 26})->sessionCount, 0);
  // Consecutive days everywhere: no day lost or doubled at the changes.
  QDate expected = weeks.first().startDate;
  for (const HeatmapWeek& week : weeks)
    for (const HeatmapDay& day : week.days) {
      EXPECT_EQ(day.date, expected);
      expected = expected.addDays(1);
    }
}

TEST(Heatmap, Levels) {
  struct Case {
    qint64 count;
    qint64 max;
    int level;
  } cases[] = {
      {0, 4, 0}, {1, 4, 2}, {2, 4, 3}, {3, 4, 4},  {4, 4, 4},
      {1, 8, 1}, {8, 8, 4}, {1, 1, 4}, {-1, 1, 0},
  };
  // Zero or a negative count gives 0, and a count equal to the max gives 4. In between: 1 of 8
  // gives 1, 1 of 4 gives 2, 2 of 4 gives 3 and 3 of 4 gives 4.
  for (const Case& c : cases)
    EXPECT_EQ(heatmapLevel(c.count, c.max), c.level) << c.count << " of " << c.max;
}

TEST(Heatmap, CellSizes) {
  struct Case {
    double width;
    qsizetype weeks;
    HeatmapMetrics metrics;
  } cases[] = {
      {886, 53, {12, 4}}, {2000, 53, {12, 4}},
      {885, 53, {0, 0}},  // just below: the gaps shrink first (checked below)
      {100, 53, {6, 2}},  {0, 53, {6, 2}},
      {500, 0, {12, 4}},
  };
  // From 886 wide and up the full 12-point cells with 4-point gaps fit 53 weeks. Very narrow or
  // zero widths bottom out at 6 and 2. Zero weeks gives the full size.
  for (const Case& c : cases) {
    const HeatmapMetrics m = heatmapMetrics(c.width, c.weeks);
    // At 885 only the cell size and a shrunken gap are checked. The table's value for this row is
    // never compared.
    if (c.width == 885) {
      EXPECT_EQ(m.cellSize, 12);
      EXPECT_LT(m.spacing, 4);
      continue;
    }
    EXPECT_EQ(m, c.metrics) << c.width;
  }
}

// A month label shows only where its text ends before the next one starts
// (less a gap) and before the grid's end.
TEST(Heatmap, MonthLabelsThatWouldRunTogetherAreSkipped) {
  struct Case {
    const char* what;
    QList<double> starts, widths;
    double end;
    QList<bool> shown;
  };
  const Case cases[] = {
      {"roomy", {0, 60, 120}, {30, 30, 30}, 200, {true, true, true}},
      // A partial first month one column before the next: "DecJan".
      {"partial first month", {0, 18, 90}, {30, 30, 30}, 200, {false, true, true}},
      {"touching within the gap", {0, 33, 90}, {30, 30, 30}, 200, {false, true, true}},
      {"last past the end", {0, 60, 180}, {30, 30, 30}, 200, {true, true, false}},
      {"none", {}, {}, 200, {}},
  };
  // With a gap of 4, a label shows when its start plus width plus 4 does not pass the next start
  // and it ends by the grid's end. 0 + 30 + 4 = 34 passes 33, so that label hides. 180 + 30 = 210
  // passes the end of 200.
  for (const Case& c : cases)
    EXPECT_EQ(fittingMonthLabels(c.starts, c.widths, c.end, 4), c.shown) << c.what;
}

TEST(Heatmap, MonthMarkers) {
  const QDate today(2026, 12, 10);
  // 2022 starts on a Saturday: column 0 is December's and no marker names January.
  QList<HeatmapMonthMarker> markers =
      monthMarkers(weekColumns({}, HeatmapRange::year(2022), kUtcSunday, today));
  ASSERT_EQ(markers.size(), 12);
  EXPECT_EQ(markers[0], (HeatmapMonthMarker{0, "Dec"}));
  EXPECT_EQ(markers[1], (HeatmapMonthMarker{5, "Feb"}));  // 1 Feb 2022 is in column 5
  EXPECT_EQ(markers.last().title, "Dec");
  for (qsizetype i = 1; i < markers.size(); ++i) EXPECT_NE(markers[i].title, "Jan");

  // Recent months starting late in a month: column 0 and the next month's
  // marker one column apart.
  markers = monthMarkers(weekColumns({}, HeatmapRange::recent12Months(), kUtcSunday, today));
  EXPECT_EQ(markers[0], (HeatmapMonthMarker{0, "Dec"}));
  EXPECT_EQ(markers[1], (HeatmapMonthMarker{3, "Jan"}));  // 28 Dec to 3 Jan
  EXPECT_TRUE(monthMarkers({}).isEmpty());

  // English month names whatever the system locale; Chinese ones only when
  // the interface is Chinese.
  platform::ScopedCurrentLocale chinese(QLocale(QLocale::Chinese, QLocale::China));
  const QList<HeatmapWeek> year2023 = weekColumns({}, HeatmapRange::year(2023), kUtcSunday, today);
  EXPECT_EQ(monthMarkers(year2023)[0].title, "Jan");
  markers = monthMarkers(year2023, AppLanguage::simplifiedChinese);
  EXPECT_EQ(markers[0].title, QString::fromUtf8("1月"));
  EXPECT_EQ(markers[1].title, QString::fromUtf8("2月"));
}

TEST(Heatmap, Tooltips) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  struct Case {
    HeatmapDay day;
    AppLanguage language;
    QString text;
  } cases[] = {
      {{{2026, 12, 10}, 1, 1, false}, AppLanguage::english, "Dec 10, 2026: 1 session, 1 message"},
      {{{2026, 12, 10}, 0, 0, false}, AppLanguage::english, "Dec 10, 2026: 0 sessions, 0 messages"},
      {{{2026, 12, 10}, 2, 1234, false},
       AppLanguage::english,
       "Dec 10, 2026: 2 sessions, 1,234 messages"},
      {{{2026, 12, 11}, 0, 0, true}, AppLanguage::english, "Dec 11, 2026: future date"},
      {{{2026, 12, 11}, 0, 0, true}, AppLanguage::simplifiedChinese, "Dec 11, 2026: 未来日期"},
  };
  // The date is formatted by the passed English locale, even when the phrase is Chinese. Counts
  // are grouped and singular only at 1, and a future day shows no counts.
  for (const Case& c : cases) EXPECT_EQ(helpText(c.day, c.language, english), c.text);
}

TEST(Heatmap, YearsOffered) {
  const QDate today(2026, 12, 10);
  // Today's year is always offered. Years with records follow, newest first.
  EXPECT_EQ(availableYears({}, kUtcSunday, today), QList<int>{2026});
  EXPECT_EQ(
      availableYears({record(kUtcSunday, {2024, 5, 1}, 1), record(kUtcSunday, {2026, 1, 1}, 1),
                      record(kUtcSunday, {2022, 5, 1}, 1)},
                     kUtcSunday, today),
      (QList<int>{2026, 2024, 2022}));
  // A record at local midnight of 1 January belongs to that year in its zone.
  const HeatmapCalendar tokyo{QTimeZone("Asia/Tokyo"), Qt::Sunday};
  // Midnight of 1 Jan 2025 in Tokyo is 31 Dec 2024 in UTC. Read in the calendar's zone, it still
  // counts as 2025.
  EXPECT_EQ(availableYears({record(tokyo, {2025, 1, 1}, 1)}, tokyo, today),
            (QList<int>{2026, 2025}));
}

TEST(Heatmap, WeekdayLabelsFollowTheCalendar) {
  // Only Mon, Wed and Fri are named, each in its position for a week that starts on the given day.
  // The other slots are blank.
  EXPECT_EQ(weekdayLabels(Qt::Sunday, AppLanguage::english),
            (QStringList{"", "Mon", "", "Wed", "", "Fri", ""}));
  EXPECT_EQ(weekdayLabels(Qt::Monday, AppLanguage::english),
            (QStringList{"Mon", "", "Wed", "", "Fri", "", ""}));
  EXPECT_EQ(weekdayLabels(Qt::Saturday, AppLanguage::english),
            (QStringList{"", "", "Mon", "", "Wed", "", "Fri"}));
}

TEST(Heatmap, SubtitlesAndWeekdaysUseTheGivenLanguage) {
  // Subtitles and weekday labels follow the language argument, so Chinese must differ from the
  // English text.
  EXPECT_EQ(HeatmapRange::recent12Months().subtitle(AppLanguage::english), "Recent 12 months");
  EXPECT_EQ(HeatmapRange::year(2025).subtitle(AppLanguage::english), "2025 activity");
  EXPECT_NE(HeatmapRange::year(2025).subtitle(AppLanguage::simplifiedChinese), "2025 activity");
  EXPECT_NE(weekdayLabels(Qt::Monday, AppLanguage::simplifiedChinese).first(), "Mon");
}

}  // namespace
}  // namespace tamsel::app
