/*
 * Turns times, dates and numbers into the texts the views show. relativeTime puts the two moments
 * in order and converts both to local time. largestUnit then picks the biggest unit with a whole
 * count, trying calendar months through wholeMonths first and elapsed seconds after. relativeTime
 * picks the English or Chinese phrase by direction and count. mediumDate builds a pattern from the
 * locale's long date format by cutting the weekday and shortening the month name. mediumDateTime,
 * groupedInteger and iso8601Utc build on the locale or on Qt's ISO form.
 */
#include "Support/Formatting.h"

#include <QRegularExpression>

namespace tamsel::app {

namespace {

enum class Unit { second, minute, hour, day, week, month, year };

// The four phrases of one unit: past and future, each for a count of exactly one and for any other
// count.
struct UnitWords {
  const char16_t* pastOne;
  const char16_t* pastMany;
  const char16_t* futureOne;
  const char16_t* futureMany;
};

// Abbreviated forms; %1 is the count. Chinese has no plural, and the
// abbreviated English style writes every unit but "day" the same way for any
// count.
UnitWords englishWords(Unit unit) {
  switch (unit) {
    case Unit::second:
      return {u"%1 sec ago", u"%1 sec ago", u"in %1 sec", u"in %1 sec"};
    case Unit::minute:
      return {u"%1 min ago", u"%1 min ago", u"in %1 min", u"in %1 min"};
    case Unit::hour:
      return {u"%1 hr ago", u"%1 hr ago", u"in %1 hr", u"in %1 hr"};
    case Unit::day:
      return {u"%1 day ago", u"%1 days ago", u"in %1 day", u"in %1 days"};
    case Unit::week:
      return {u"%1 wk ago", u"%1 wk ago", u"in %1 wk", u"in %1 wk"};
    case Unit::month:
      return {u"%1 mo ago", u"%1 mo ago", u"in %1 mo", u"in %1 mo"};
    case Unit::year:
      return {u"%1 yr ago", u"%1 yr ago", u"in %1 yr", u"in %1 yr"};
  }
  return {};
}

UnitWords chineseWords(Unit unit) {
  switch (unit) {
    case Unit::second:
      return {u"%1秒钟前", u"%1秒钟前", u"%1秒钟后", u"%1秒钟后"};
    case Unit::minute:
      return {u"%1分钟前", u"%1分钟前", u"%1分钟后", u"%1分钟后"};
    case Unit::hour:
      return {u"%1小时前", u"%1小时前", u"%1小时后", u"%1小时后"};
    case Unit::day:
      return {u"%1天前", u"%1天前", u"%1天后", u"%1天后"};
    case Unit::week:
      return {u"%1周前", u"%1周前", u"%1周后", u"%1周后"};
    case Unit::month:
      return {u"%1个月前", u"%1个月前", u"%1个月后", u"%1个月后"};
    case Unit::year:
      return {u"%1年前", u"%1年前", u"%1年后", u"%1年后"};
  }
  return {};
}

// Whole calendar months from `from` to `to` (from <= to): the largest count
// whose addition to `from` does not pass `to`. addMonths clamps to the end of
// a shorter month, so Jan 31 plus one month is Feb 28 (or 29).
qint64 wholeMonths(const QDateTime& from, const QDateTime& to) {
  // The year-and-month difference can overshoot by one when `to` falls earlier in its month. For
  // Jan 31 10:00 to Feb 28 09:00 it gives 1, but Jan 31 10:00 plus one month is Feb 28 10:00,
  // which is later than `to`, so the loop lowers the count to 0.
  qint64 months = (qint64(to.date().year()) - from.date().year()) * 12 +
                  (to.date().month() - from.date().month());
  while (months > 0 && from.addMonths(int(months)) > to) --months;
  return months;
}

struct Amount {
  Unit unit;
  qint64 count;
};

Amount largestUnit(const QDateTime& from, const QDateTime& to) {
  const qint64 months = wholeMonths(from, to);
  // The rest is dropped: 30 whole months give 2 years.
  if (months >= 12) return {Unit::year, months / 12};
  if (months >= 1) return {Unit::month, months};
  // Below one calendar month the count is elapsed seconds, so 90000 seconds, at least one day of
  // 86400, give 1 day.
  const qint64 seconds = from.secsTo(to);
  constexpr qint64 minute = 60, hour = 60 * minute, day = 24 * hour, week = 7 * day;
  if (seconds >= week) return {Unit::week, seconds / week};
  if (seconds >= day) return {Unit::day, seconds / day};
  if (seconds >= hour) return {Unit::hour, seconds / hour};
  if (seconds >= minute) return {Unit::minute, seconds / minute};
  // Never negative, since the caller passes `from` no later than `to`; equal moments give 0
  // seconds.
  return {Unit::second, seconds};
}

}  // namespace

QString relativeTime(const QDateTime& date, const QDateTime& now, AppLanguage language) {
  if (!date.isValid() || !now.isValid()) return QString();
  // The moments are put in order so the unit counts are never negative; `future` alone chooses
  // between the past and future phrases.
  const bool future = date > now;
  const QDateTime from = (future ? now : date).toLocalTime();
  const QDateTime to = (future ? date : now).toLocalTime();
  const Amount amount = largestUnit(from, to);
  // Only the code "zh" selects Chinese; every other language gets the English words.
  const UnitWords words =
      languageCode(language) == u"zh" ? chineseWords(amount.unit) : englishWords(amount.unit);
  // Only a count of exactly 1 takes the singular form, so 0 reads "0 sec ago" with the plural
  // form.
  const char16_t* format = future ? (amount.count == 1 ? words.futureOne : words.futureMany)
                                  : (amount.count == 1 ? words.pastOne : words.pastMany);
  return QString::fromUtf16(format).arg(amount.count);
}

QString mediumDate(const QDate& date, const QLocale& locale) {
  if (!date.isValid()) return QString();
  // Qt has no medium style: the long form without its weekday and with the
  // month name abbreviated is the medium form of the platforms that have one.
  QString format = locale.dateFormat(QLocale::LongFormat);
  // Matches a run of exactly three or four "d", the weekday name, and not "d" or "dd", the day of
  // the month.
  static const QRegularExpression weekday(QStringLiteral("(?<!d)dddd?(?!d)"));
  if (const auto match = weekday.match(format); match.hasMatch()) {
    // A space, a comma, the Arabic comma and the ideographic comma: the separators trimmed from
    // both sides of the removed weekday.
    static const QString separators = QStringLiteral(" ,\u060C\u3001");
    QString before = format.left(match.capturedStart());
    QString after = format.mid(match.capturedEnd());
    while (!before.isEmpty() && separators.contains(before.back())) before.chop(1);
    while (!after.isEmpty() && separators.contains(after.front())) after.remove(0, 1);
    // A space is added only between two non-empty parts: "dddd, MMMM d, yyyy" leaves an empty
    // `before`, so the result is "MMMM d, yyyy".
    format = before.isEmpty() || after.isEmpty() ? before + after : before + u' ' + after;
  }
  static const QRegularExpression fullMonth(QStringLiteral("(?<!M)MMMM(?!M)"));
  // Only a run of exactly four "M" becomes "MMM"; the numeric "M" and "MM" forms stay.
  format.replace(fullMonth, QStringLiteral("MMM"));
  return locale.toString(date, format);
}

QString mediumDateTime(const QDateTime& dateTime, const QLocale& locale) {
  if (!dateTime.isValid()) return QString();
  const QDateTime local = dateTime.toLocalTime();
  return mediumDate(local.date(), locale) + u' ' +
         locale.toString(local.time(), locale.timeFormat(QLocale::ShortFormat));
}

QString groupedInteger(qint64 value, const QLocale& locale) {
  QLocale grouping = locale;
  // Only the omit flag is cleared; the locale's other number options are kept.
  grouping.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return grouping.toString(value);
}

QString iso8601Utc(const QDateTime& dateTime) {
  if (!dateTime.isValid()) return QString();
  QDateTime utc = dateTime.toUTC();
  // Rebuilding the time from hours, minutes and seconds drops the milliseconds, so 09:05:00.750
  // prints as "09:05:00Z".
  utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
  return utc.toString(Qt::ISODate);
}

}  // namespace tamsel::app
