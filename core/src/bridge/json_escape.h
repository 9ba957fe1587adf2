#pragma once

// The bridge's own error reply: {"error":"<text>"}, escaped by its own rules
// (not the export writer's), so the app's decoder sees one fixed form.

#include <string>
#include <string_view>

namespace tamsel::bridge {

// `"` and `\` get a backslash; line feed, carriage return and tab become \n,
// \r, \t; other bytes below 0x20 become \u00XX (lower-case hex); every other
// byte, non-ASCII included, is copied.
std::string escape_json_string(std::string_view text);

// {"error":"<escaped text>"} with no spaces.
std::string error_object(std::string_view text);

// The error object of a read that found no index file: {"error":"<escaped
// text>","kind":"noIndex"}, so the app can say how to build one without
// reading the text.
std::string no_index_error_object(std::string_view text);

}  // namespace tamsel::bridge
