#pragma once

// The JSON scanner variant this reader uses (see support/json_scan.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json_scan.h"
#include "support/rfc3339.h"

namespace tamsel::pi {

// Unknown escapes keep the escaped character without its backslash.
inline std::optional<std::pair<std::string, std::size_t>> parse_json_string(std::string_view text, std::size_t pos) {
  return json_scan::parse_string_literal(text, pos, json_scan::UnknownEscape::Keep);
}

inline std::optional<models::Instant> parse_rfc3339_millis(std::string_view text) {
  return rfc3339::parse_lenient(text);
}

inline std::optional<std::int64_t> days_from_civil(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  return rfc3339::days_from_civil(year, month, day);
}

}  // namespace tamsel::pi
