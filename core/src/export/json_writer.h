#pragma once

// The append primitives of the compact JSON wire format. Every writer builds
// its document in one growing text with these; nothing here allocates a tree.
//
// The module is named `export` in the system's own vocabulary; `export` is a
// C++ keyword, so the namespace carries a trailing underscore.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "models/models.h"

namespace tamsel::export_ {

// Appends `text` escaped for a JSON string, without the surrounding quotes:
// `\"`, `\\`, `\n`, `\r`, `\t`, every other control character (U+0000 to
// U+001F, U+007F to U+009F) as `\u00xx` in lower-case hex; all else unchanged.
// Bytes that are not valid UTF-8 are written as U+FFFD.
void push_escaped_json_string(std::string& out, std::string_view text);

// `"escaped text"`.
void push_json_string(std::string& out, std::string_view text);

// `"key":"escaped value"`. The key is a fixed literal and is not escaped.
void push_json_field(std::string& out, std::string_view key, std::string_view value);

// `"key":digits`.
void push_number_field(std::string& out, std::string_view key, std::uint64_t value);

// `"key":null`, `"key":true` / `"key":false`.
void push_null_field(std::string& out, std::string_view key);
void push_bool_field(std::string& out, std::string_view key, bool value);

// The string member, or `"key":null` when absent.
void push_optional_json_field(std::string& out, std::string_view key,
                              const std::optional<std::string>& value);

// An instant as whole milliseconds since 1970 (0 before 1970).
void push_millis_field(std::string& out, std::string_view key, models::Instant value);

// A path as text, invalid UTF-8 replaced, or `"key":null` when absent.
void push_path_field(std::string& out, std::string_view key, const std::filesystem::path& value);
void push_optional_path_field(std::string& out, std::string_view key,
                              const std::optional<std::filesystem::path>& value);

// Opens an array member: `"key":[`. The caller writes the comma before it and
// the closing bracket after its elements.
void push_array_field_open(std::string& out, std::string_view key);

// Appends the elements of `items` separated by commas, each written by
// `push_element(out, item)`; no brackets.
template <class Range, class PushElement>
void push_elements(std::string& out, const Range& items, PushElement push_element) {
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    push_element(out, item);
  }
}

// An array member after earlier members: `,"key":[elements]`.
template <class Range, class PushElement>
void push_array_member(std::string& out, std::string_view key, const Range& items,
                       PushElement push_element) {
  out.push_back(',');
  push_array_field_open(out, key);
  push_elements(out, items, push_element);
  out.push_back(']');
}

// A whole array document: `[` elements `]`.
template <class Range, class PushElement>
std::string array_to_json(const Range& items, PushElement push_element) {
  std::string out;
  out.push_back('[');
  push_elements(out, items, push_element);
  out.push_back(']');
  return out;
}

}  // namespace tamsel::export_
