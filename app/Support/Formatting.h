#pragma once

// How the views write times and numbers: a short relative time ("5 min ago"),
// a medium date and time in the user's locale, integers with the locale's
// digit grouping, and ISO 8601 times in UTC for Markdown documents.

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include "Platform/SystemLocale.h"
#include "Support/AppLanguage.h"

namespace tamsel::app {

// `date` relative to `now` in the largest whole calendar unit that fits, with
// abbreviated units: "5 min ago", "1 day ago", "in 2 hr"; "5分钟前", "2小时后"
// when `language` resolves to Chinese. A date equal to `now` reads "0 sec ago".
// Months and years count on the local calendar, shorter units in elapsed time.
QString relativeTime(const QDateTime& date, const QDateTime& now, AppLanguage language);

// The date in the locale's medium form: the month abbreviated, no weekday
// ("Jan 31, 2026" in English, "2026年1月31日" in Chinese).
QString mediumDate(const QDate& date, const QLocale& locale = platform::currentLocale());

// The medium date and the locale's short time, in local time
// ("Jan 31, 2026 9:05 AM").
QString mediumDateTime(const QDateTime& dateTime,
                       const QLocale& locale = platform::currentLocale());

// `value` in the locale's integer format with its digit grouping ("12,345"),
// also for locales whose default omits the grouping.
QString groupedInteger(qint64 value, const QLocale& locale = platform::currentLocale());

// The internet date-time form in UTC without fractional seconds:
// "2026-01-31T09:05:00Z". An invalid time gives an empty text.
QString iso8601Utc(const QDateTime& dateTime);

}  // namespace tamsel::app
