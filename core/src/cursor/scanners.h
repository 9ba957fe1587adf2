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

// A member of the object `text`, never one nested deeper.
inline std::optional<std::string> extract_json_string_field(std::string_view text, std::string_view key) {
  return json_scan::string_member(text, key, json_scan::UnknownEscape::Fail);
}

inline std::optional<std::uint64_t> extract_json_u64_field(std::string_view text, std::string_view key) {
  return json_scan::u64_member(text, key);
}

// The top-level JSON objects of `text`, in order, as slices of it (so the
// elements of an array, whatever surrounds them). An object left open at the
// end is not returned.
std::vector<std::string_view> json_objects_in_array(std::string_view text);

// The array value of the "allComposers" member of the object `text`,
// brackets included, as a slice of it; none when the value is not an array or
// never closes.
std::optional<std::string_view> extract_json_array_field(std::string_view text);

}  // namespace tamsel::cursor
