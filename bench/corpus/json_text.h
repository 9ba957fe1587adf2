#pragma once

// Writing JSON text by hand: the agents' files are streamed line by line, so
// no tree is ever built.

#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel::bench {

// Appends `s` as a JSON string, quotes included. Non-ASCII UTF-8 is kept as
// is, as the agents write it.
void append_json_string(std::string& out, std::string_view s);
// Appends `"key":` followed by the JSON string of `value`.
void append_json_field(std::string& out, std::string_view key, std::string_view value);
// Appends `"key":` followed by the decimal number.
void append_json_number(std::string& out, std::string_view key, std::int64_t value);
// Appends the RFC 3339 UTC time of `ms` milliseconds since 1970 with a
// millisecond fraction and a "Z" (2025-01-15T10:20:30.123Z).
void append_rfc3339(std::string& out, std::int64_t ms);
// The same as a file-name-safe text (2025-01-15T10-20-30-123Z).
void append_file_time(std::string& out, std::int64_t ms);
// Year, month and day of `ms`.
struct CivilDate {
  int year;
  unsigned month;
  unsigned day;
};
CivilDate civil_date(std::int64_t ms);
// Lower-case hexadecimal of every byte.
void append_hex_bytes(std::string& out, std::string_view bytes);

}  // namespace tamsel::bench
