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

inline std::optional<std::size_t> find_json_value_start(std::string_view text, std::string_view key) {
  return json_scan::value_start(text, key, json_scan::ValueSpace::Ascii);
}

inline std::optional<std::uint64_t> extract_json_u64_field(std::string_view text, std::string_view key) {
  return json_scan::u64_at_value_start(text, key, json_scan::ValueSpace::Ascii);
}

// The string at the value start of the first occurrence of `key`.
inline std::optional<std::string> extract_json_string_field(std::string_view text, std::string_view key) {
  return json_scan::string_at_value_start(text, key, json_scan::ValueSpace::Ascii,
                                          json_scan::UnknownEscape::Keep);
}

// Unknown escapes keep the escaped character without its backslash.
inline std::optional<std::pair<std::string, std::size_t>> parse_json_string(std::string_view text, std::size_t pos) {
  return json_scan::parse_string_literal(text, pos, json_scan::UnknownEscape::Keep);
}

inline std::optional<std::size_t> find_object_field_start(std::string_view text, std::string_view key) {
  return json_scan::object_directly_after_member(text, key);
}

// The first `key` number after the "usage" object that follows the "message"
// object; not confined to the usage object.
inline std::optional<std::uint64_t> extract_nested_usage_u64_field(std::string_view text, std::string_view key) {
  auto message = find_object_field_start(text, "message");
  if (!message) return std::nullopt;
  std::string_view from_message = text.substr(*message);
  auto usage = find_object_field_start(from_message, "usage");
  if (!usage) return std::nullopt;
  return extract_json_u64_field(from_message.substr(*usage), key);
}

inline std::optional<models::Instant> parse_rfc3339_millis(std::string_view text) {
  return rfc3339::parse_lenient(text);
}

inline std::optional<std::int64_t> days_from_civil(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  return rfc3339::days_from_civil(year, month, day);
}

}  // namespace tamsel::pi
