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

namespace tamsel::cursor {

// Value start: the first ":" after the key, then Unicode white space skipped.
inline std::optional<std::size_t> json_field_value_start(std::string_view text, std::string_view key) {
  return json_scan::value_start(text, key, json_scan::ValueSpace::Unicode);
}

inline std::optional<std::string> extract_json_string_field(std::string_view text, std::string_view key) {
  return json_scan::string_at_value_start(text, key, json_scan::ValueSpace::Unicode,
                                          json_scan::UnknownEscape::Fail);
}

inline std::optional<std::uint64_t> extract_json_u64_field(std::string_view text, std::string_view key) {
  return json_scan::u64_at_value_start(text, key, json_scan::ValueSpace::Unicode);
}

}  // namespace tamsel::cursor
