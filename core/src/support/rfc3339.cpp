/*
 * Turns timestamps into Instants by splitting the text at 'T', '.' and ':' with split_once.
 * parse_date reads the date, days_from_civil counts its days, and the clock's seconds are added
 * with checked arithmetic. instant_from_total_millis then scales the sum to milliseconds.
 * parse_strict and parse_lenient share this path; they differ over the trailing 'Z', the fraction,
 * and whether seconds or fraction is split off first. A piece that fails to parse, or a sum that
 * overflows or falls below zero, gives none rather than a partial instant.
 */
#include "support/rfc3339.h"

#include <string>

#include "support/text.h"

namespace tamsel::rfc3339 {
namespace {

struct Date {
  std::int32_t year;
  std::uint32_t month;
  std::uint32_t day;
};

// "Y-M-D": the first three "-" pieces; anything after a third "-" is ignored.
std::optional<Date> parse_date(std::string_view date) {
  // A missing piece fails. For "2024-05", the third loop finds start 8 past the size 7 and gives
  // none, while "2024-05-07-x" reads 2024, 5 and 7.
  std::string_view pieces[3];
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    if (start > date.size()) return std::nullopt;
    std::size_t dash = date.find('-', start);
    std::size_t end = dash == std::string_view::npos ? date.size() : dash;
    pieces[i] = date.substr(start, end - start);
    start = dash == std::string_view::npos ? date.size() + 1 : dash + 1;
  }
  auto year = text::parse_i32(pieces[0]);
  auto month = text::parse_u32(pieces[1]);
  auto day = text::parse_u32(pieces[2]);
  if (!year || !month || !day) return std::nullopt;
  return Date{*year, *month, *day};
}

// Splits at the first occurrence of `sep`; the second half is absent when the
// separator is missing.
std::pair<std::string_view, std::optional<std::string_view>> split_once(std::string_view text,
                                                                        char sep) {
  auto p = text.find(sep);
  if (p == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, p), text.substr(p + 1)};
}

// Seconds times 1000 plus the milliseconds, each step checked: 90123 seconds with 456 ms gives
// 90123456 ms. A negative sum gives none.
std::optional<models::Instant> instant_from_total_millis(std::int64_t seconds,
                                                         std::uint64_t millis) {
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &ms)) return std::nullopt;
  if (__builtin_add_overflow(ms, static_cast<std::int64_t>(millis), &ms)) return std::nullopt;
  if (ms < 0) return std::nullopt;
  return models::instant_from_millis(static_cast<std::uint64_t>(ms));
}

}  // namespace

std::optional<std::int64_t> days_from_civil(std::int32_t year, std::uint32_t month,
                                            std::uint32_t day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  // 64-bit arithmetic so years near the 32-bit limits cannot overflow.
  std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  // Floor division for negative years: y = -1 gives era -1, not 0, so yoe stays in 0..399.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  // Counts months from March, so February, with its leap day, comes last and the day-of-year
  // formula needs no leap test.
  std::int64_t mp = month > 2 ? month - 3 : month + 9;
  std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, mp 10 and doy 306, so doe is 135080; 4·146097 +
  // 135080 = 719468, and the result is 0. For 2000-03-01 the result is 11017.
  return era * 146097 + doe - 719468;
}

std::optional<models::Instant> parse_strict(std::string_view text) {
  if (text.empty() || text.back() != 'Z') return std::nullopt;
  text.remove_suffix(1);
  auto [date_part, time_part] = split_once(text, 'T');
  if (!time_part) return std::nullopt;
  auto date = parse_date(date_part);
  if (!date) return std::nullopt;

  auto [clock, fraction] = split_once(*time_part, '.');
  std::uint64_t millis = 0;
  // Only a fraction of at least three characters counts: ".456" gives 456 ms, ".5" gives 0, and
  // ".123456" gives 123. Digits that fail to parse leave 0.
  if (fraction && fraction->size() >= 3) {
    if (auto v = text::parse_u32(fraction->substr(0, 3))) millis = *v;
  }
  auto [hour_text, rest] = split_once(clock, ':');
  if (!rest) return std::nullopt;
  auto [minute_text, rest2] = split_once(*rest, ':');
  if (!rest2) return std::nullopt;
  // Text after a third ':' is dropped. Hours, minutes and seconds are not range-checked, so
  // "25:00:00" adds 90000 seconds.
  auto [second_text, ignored] = split_once(*rest2, ':');
  (void)ignored;
  auto hour = text::parse_u64(hour_text);
  auto minute = text::parse_u64(minute_text);
  auto second = text::parse_u64(second_text);
  if (!hour || !minute || !second) return std::nullopt;

  auto days = days_from_civil(date->year, date->month, date->day);
  // A negative day count, any date before 1970, gives none before any clock seconds are added.
  if (!days || *days < 0) return std::nullopt;
  std::uint64_t total = 0, part = 0;
  if (__builtin_mul_overflow(*hour, std::uint64_t{3600}, &total)) return std::nullopt;
  if (__builtin_mul_overflow(*minute, std::uint64_t{60}, &part) ||
      __builtin_add_overflow(total, part, &total))
    return std::nullopt;
  if (__builtin_add_overflow(total, *second, &total)) return std::nullopt;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(*days), std::uint64_t{86400}, &part) ||
      __builtin_add_overflow(total, part, &total))
    return std::nullopt;
  // The unsigned sum must fit int64 before the cast, or the multiplication by 1000 that follows
  // would start from a negative number.
  if (total > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return instant_from_total_millis(static_cast<std::int64_t>(total), millis);
}

std::optional<models::Instant> parse_lenient(std::string_view text) {
  auto [date_part, time_part] = split_once(text, 'T');
  if (!time_part) return std::nullopt;
  auto date = parse_date(date_part);
  if (!date) return std::nullopt;

  std::string_view t = *time_part;
  while (!t.empty() && t.back() == 'Z') t.remove_suffix(1);
  auto [hour_text, rest] = split_once(t, ':');
  if (!rest) return std::nullopt;
  auto [minute_text, rest2] = split_once(*rest, ':');
  if (!rest2) return std::nullopt;
  auto [third, ignored] = split_once(*rest2, ':');
  (void)ignored;
  // The ':' split comes first and the '.' split after it. In "03.456+02:00", the third piece is
  // "03.456+02", so the offset stays inside the fraction.
  auto [second_text, fraction] = split_once(third, '.');
  auto hour = text::parse_u32(hour_text);
  auto minute = text::parse_u32(minute_text);
  auto second = text::parse_u32(second_text);
  if (!hour || !minute || !second) return std::nullopt;

  std::uint64_t millis = 0;
  if (fraction) {
    // First three characters, padded on the right with zeros.
    std::size_t cut = text::byte_offset_of_char(*fraction, 3);
    std::string digits(fraction->substr(0, cut));
    while (text::char_count(digits) < 3) digits.push_back('0');
    if (auto v = text::parse_u32(digits)) millis = *v;
  }

  auto days = days_from_civil(date->year, date->month, date->day);
  if (!days) return std::nullopt;
  std::int64_t total = static_cast<std::int64_t>(*hour) * 3600 +
                       static_cast<std::int64_t>(*minute) * 60 + static_cast<std::int64_t>(*second);
  std::int64_t day_seconds = 0;
  if (__builtin_mul_overflow(*days, std::int64_t{86400}, &day_seconds) ||
      __builtin_add_overflow(total, day_seconds, &total))
    return std::nullopt;
  // The sign is checked on the combined total, not on the day count alone.
  if (total < 0) return std::nullopt;
  return instant_from_total_millis(total, millis);
}

}  // namespace tamsel::rfc3339
