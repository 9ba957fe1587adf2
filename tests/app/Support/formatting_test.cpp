/*
 * Checks the app's text formatters against fixed inputs. relativeTime turns the gap between two
 * instants into an English or Chinese "ago" or "in" phrase, mediumDate and mediumDateTime render
 * dates in a given locale, groupedInteger adds digit separators, and iso8601Utc writes a UTC
 * timestamp. Each test fills a table of inputs and expected text, then loops over it. The loop
 * streams the input into the failure message so a failing row can be told apart. Cases that depend
 * on the system language or the current locale set it with the platform's Scoped helpers inside a
 * block.
 */
#include "Support/Formatting.h"

#include <gtest/gtest.h>

#include "app_test_support.h"

namespace tamsel::app {
namespace {

// Builds a wall-clock time in the machine's own zone. It defaults to noon, which keeps the day and
// month steps in the cases away from midnight.
QDateTime local(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

TEST(RelativeTime, TakesTheLargestWholeUnitWithAbbreviatedEnglishWords) {
  const QDateTime now = local(2026, 3, 15, 12, 0, 0);
  // Each expected phrase uses the largest unit that fits whole, and the rest is dropped. For
  // example, 5 min 59 s reads "5 min", 23 h 59 min 59 s reads "23 hr" and 27 days reads "3 wk".
  // Later instants use "in" instead of "ago", so 14 months ahead reads "in 1 yr".
  const struct {
    QDateTime date;
    const char* expected;
  } cases[] = {
      {now, "0 sec ago"},
      {now.addSecs(-59), "59 sec ago"},
      {now.addSecs(-60), "1 min ago"},
      {now.addSecs(-5 * 60 - 59), "5 min ago"},
      {now.addSecs(-3599), "59 min ago"},
      {now.addSecs(-3600), "1 hr ago"},
      {now.addSecs(-23 * 3600 - 3599), "23 hr ago"},
      {now.addDays(-1), "1 day ago"},
      {now.addDays(-2), "2 days ago"},
      {now.addDays(-6), "6 days ago"},
      {now.addDays(-7), "1 wk ago"},
      {now.addDays(-27), "3 wk ago"},
      {now.addMonths(-1), "1 mo ago"},
      {now.addMonths(-11), "11 mo ago"},
      {now.addMonths(-12), "1 yr ago"},
      {now.addMonths(-30), "2 yr ago"},
      {now.addSecs(5 * 60), "in 5 min"},
      {now.addSecs(1), "in 1 sec"},
      {now.addDays(1), "in 1 day"},
      {now.addDays(3), "in 3 days"},
      {now.addMonths(14), "in 1 yr"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(relativeTime(c.date, now, AppLanguage::english), c.expected)
        << c.date.toString(Qt::ISODate).toStdString();
}

TEST(RelativeTime, CountsMonthsOnTheCalendarNotInThirtyDayBlocks) {
  // Jan 31 13:00 to Mar 3 12:00 counts as a month because it passes Feb 28 13:00, the clamped
  // month end. Jan 31 to Feb 27 is only 27 days, which reads as 3 weeks.
  const struct {
    QDateTime date;
    QDateTime now;
    const char* expected;
  } cases[] = {
      // February is short: a month after the last of January is its last day.
      {local(2025, 1, 31), local(2025, 2, 28), "1 mo ago"},
      {local(2025, 1, 31), local(2025, 2, 27), "3 wk ago"},
      {local(2025, 1, 31, 13), local(2025, 3, 3, 12), "1 mo ago"},
      // An hour short of a calendar month is still weeks.
      {local(2025, 3, 31, 13), local(2025, 4, 30, 12), "4 wk ago"},
      // A leap day's year ends on the 28th of the next February.
      {local(2024, 2, 29), local(2025, 2, 28), "1 yr ago"},
      {local(2024, 3, 1), local(2025, 2, 28), "11 mo ago"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(relativeTime(c.date, c.now, AppLanguage::english), c.expected)
        << c.date.toString(Qt::ISODate).toStdString() << " to "
        << c.now.toString(Qt::ISODate).toStdString();
}

TEST(RelativeTime, WritesChineseFormsWhenTheLanguageIsChinese) {
  const QDateTime now = local(2026, 3, 15);
  const struct {
    QDateTime date;
    const char* expected;
  } cases[] = {
      {now.addSecs(-30), "30秒钟前"},      {now.addSecs(-5 * 60), "5分钟前"},
      {now.addSecs(-2 * 3600), "2小时前"}, {now.addDays(-3), "3天前"},
      {now.addDays(-14), "2周前"},         {now.addMonths(-3), "3个月前"},
      {now.addMonths(-24), "2年前"},       {now.addSecs(2 * 3600), "2小时后"},
  };
  // Chinese phrases are compared as decoded UTF-8 QStrings, because the literals hold multibyte
  // characters.
  for (const auto& c : cases)
    EXPECT_EQ(relativeTime(c.date, now, AppLanguage::simplifiedChinese),
              QString::fromUtf8(c.expected));

  // "Follow the system" resolves through the preferred languages.
  {
    // With Chinese first in the preferred languages, AppLanguage::system yields the Chinese form.
    platform::ScopedPreferredLanguages languages({QStringLiteral("zh-Hans-CN")});
    EXPECT_EQ(relativeTime(now.addDays(-1), now, AppLanguage::system), QString::fromUtf8("1天前"));
  }
  {
    // A French preference gets the English phrase.
    platform::ScopedPreferredLanguages languages({QStringLiteral("fr-FR")});
    EXPECT_EQ(relativeTime(now.addDays(-1), now, AppLanguage::system), "1 day ago");
  }
}

TEST(RelativeTime, ComparesInstantsAcrossTimeZonesAndRejectsInvalidTimes) {
  const QDateTime now(QDate(2026, 3, 15), QTime(12, 0), Qt::UTC);
  // Moving to UTC+8 keeps the same instant, so only the 90-second shift counts. That shift
  // truncates to "1 min ago".
  const QDateTime sameInstantElsewhere = now.toOffsetFromUtc(8 * 3600).addSecs(-90);
  EXPECT_EQ(relativeTime(sameInstantElsewhere, now, AppLanguage::english), "1 min ago");
  // A default-constructed, invalid QDateTime yields an empty string instead of a phrase.
  EXPECT_EQ(relativeTime(QDateTime(), now, AppLanguage::english), "");
}

TEST(MediumDate, UsesTheLocalesOrderWithAnAbbreviatedMonthAndNoWeekday) {
  const QDateTime when = local(2026, 1, 31, 9, 5);
  const struct {
    QLocale locale;
    const char* date;
    const char* dateTime;
  } cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "Jan 31, 2026", "Jan 31, 2026 9:05 AM"},
      {QLocale(QLocale::English, QLocale::UnitedKingdom), "31 Jan 2026", "31 Jan 2026 09:05"},
      {QLocale(QLocale::Chinese, QLocale::China), "2026年1月31日", "2026年1月31日 09:05"},
      {QLocale(QLocale::Korean, QLocale::SouthKorea), "2026년 1월 31일", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mediumDate(when.date(), c.locale), QString::fromUtf8(c.date))
        << c.locale.name().toStdString();
    // The Korean row leaves dateTime null, so only its date form is checked.
    if (c.dateTime) {
      EXPECT_EQ(mediumDateTime(when, c.locale), QString::fromUtf8(c.dateTime))
          << c.locale.name().toStdString();
    }
  }
  // German output is checked only by its parts: day first, no weekday name and no full month name.
  const QString german = mediumDate(when.date(), QLocale(QLocale::German, QLocale::Germany));
  EXPECT_TRUE(german.startsWith("31.")) << german.toStdString();
  EXPECT_FALSE(german.contains("Samstag")) << german.toStdString();
  EXPECT_FALSE(german.contains("Januar")) << german.toStdString();
  // Invalid dates and date-times in any locale give empty strings.
  EXPECT_EQ(mediumDate(QDate(), QLocale::c()), "");
  EXPECT_EQ(mediumDateTime(QDateTime(), QLocale::c()), "");
}

TEST(MediumDate, ShowsAUtcTimeInLocalTime) {
  const QDateTime utc(QDate(2026, 1, 31), QTime(9, 5), Qt::UTC);
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  // A UTC value must format the same as its local-time conversion, so the check holds in whatever
  // zone the tests run.
  EXPECT_EQ(mediumDateTime(utc, english), mediumDateTime(utc.toLocalTime(), english));
}

TEST(GroupedInteger, GroupsDigitsInTheGivenOrCurrentLocale) {
  const struct {
    QLocale locale;
    qint64 value;
    const char* expected;
  } cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), 12345, "12,345"},
      {QLocale(QLocale::English, QLocale::UnitedStates), 999, "999"},
      {QLocale(QLocale::English, QLocale::UnitedStates), -1234567, "-1,234,567"},
      {QLocale(QLocale::English, QLocale::UnitedStates), 0, "0"},
      {QLocale(QLocale::German, QLocale::Germany), 12345, "12.345"},
      // The C locale leaves grouping out unless asked; counts still group.
      {QLocale::c(), 12345, "12,345"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(groupedInteger(c.value, c.locale), c.expected) << c.locale.name().toStdString();

  // Without a locale argument, groupedInteger uses the current locale, here German, so 1234
  // becomes "1.234".
  platform::ScopedCurrentLocale german(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(groupedInteger(1234), "1.234");
}

TEST(Iso8601Utc, WritesUtcWithoutFractionalSeconds) {
  const struct {
    QDateTime time;
    const char* expected;
  } cases[] = {
      {QDateTime(QDate(2026, 1, 31), QTime(9, 5, 0, 987), Qt::UTC), "2026-01-31T09:05:00Z"},
      {QDateTime(QDate(2026, 1, 31), QTime(10, 5), Qt::OffsetFromUTC, 3600),
       "2026-01-31T09:05:00Z"},
      {QDateTime(QDate(2026, 1, 1), QTime(1, 0), Qt::OffsetFromUTC, 5 * 3600),
       "2025-12-31T20:00:00Z"},
      {QDateTime::fromMSecsSinceEpoch(0, Qt::UTC), "1970-01-01T00:00:00Z"},
      {QDateTime(), ""},
  };
  // The 987 ms are dropped and offsets are taken off. 10:05 at +1 h is 09:05Z, and 01:00 on Jan 1
  // at +5 h falls back into the previous year. An invalid time gives "".
  for (const auto& c : cases) EXPECT_EQ(iso8601Utc(c.time), c.expected);
}

}  // namespace
}  // namespace tamsel::app
