/*
 * Formats JSON pieces and UTC timestamps straight into a caller's string, appending only, so a
 * line can be built piece by piece without a JSON tree. Timestamps go through split_ms, which
 * turns milliseconds since 1970 into calendar date and clock fields. append_clock then lays those
 * fields out with the separators chosen by append_rfc3339 or append_file_time, and civil_date
 * reuses the same split.
 */
#include "corpus/json_text.h"

#include <charconv>
#include <cstdio>

namespace tamsel::bench {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  // 24 bytes hold any int64 in decimal (at most 20 characters with the sign), so to_chars cannot
  // run out of room and its error code is ignored.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

void append_padded(std::string& out, std::int64_t v, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  // Zeros go in front until the digits reach width: 7 at width 4 becomes 0007, and a longer number
  // is written whole.
  for (int pad = width - static_cast<int>(end - buf); pad > 0; --pad) out.push_back('0');
  out.append(buf, end);
}

struct Clock {
  CivilDate date;
  int hour, minute, second, millis;
};

Clock split_ms(std::int64_t ms) {
  std::int64_t days = ms / 86400000;
  std::int64_t rest = ms % 86400000;
  // Floors the division so times before 1970 fall on the previous day: ms = -1 gives days -1 and
  // rest 86399999, which is 1969-12-31 23:59:59.999.
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  // Howard Hinnant's civil_from_days.
  std::int64_t z = days + 719468;
  // Traced for days 0: z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, so d is 1, m is
  // 1 and y is 1970.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  Clock c;
  c.date = CivilDate{static_cast<int>(y), static_cast<unsigned>(m), static_cast<unsigned>(d)};
  c.hour = static_cast<int>(rest / 3600000);
  c.minute = static_cast<int>(rest / 60000 % 60);
  c.second = static_cast<int>(rest / 1000 % 60);
  c.millis = static_cast<int>(rest % 1000);
  return c;
}

void append_clock(std::string& out, std::int64_t ms, char time_sep, char frac_sep) {
  const Clock c = split_ms(ms);
  append_padded(out, c.date.year, 4);
  out.push_back('-');
  append_padded(out, c.date.month, 2);
  out.push_back('-');
  append_padded(out, c.date.day, 2);
  out.push_back('T');
  append_padded(out, c.hour, 2);
  out.push_back(time_sep);
  append_padded(out, c.minute, 2);
  out.push_back(time_sep);
  append_padded(out, c.second, 2);
  out.push_back(frac_sep);
  append_padded(out, c.millis, 3);
  out.push_back('Z');
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Only bytes below 0x20, quotes and backslashes end the current run; every other byte, UTF-8
    // included, is copied later in one append with the rest of its run.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void append_json_field(std::string& out, std::string_view key, std::string_view value) {
  // The key is written without escaping, so it must not contain quotes, backslashes or control
  // bytes.
  out.push_back('"');
  out += key;
  out += "\":";
  append_json_string(out, value);
}

void append_json_number(std::string& out, std::string_view key, std::int64_t value) {
  out.push_back('"');
  out += key;
  out += "\":";
  append_int(out, value);
}

void append_rfc3339(std::string& out, std::int64_t ms) { append_clock(out, ms, ':', '.'); }

void append_file_time(std::string& out, std::int64_t ms) { append_clock(out, ms, '-', '-'); }

CivilDate civil_date(std::int64_t ms) { return split_ms(ms).date; }

void append_hex_bytes(std::string& out, std::string_view bytes) {
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
}

}  // namespace tamsel::bench
