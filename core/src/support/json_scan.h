#pragma once

// Textual JSON field scanners shared by the readers. A field is the first
// occurrence of its quoted name anywhere in the text (nesting and string
// boundaries are not tracked); only the value after it is decoded. The agent
// modules expose the variant each of them uses under its own name (see the
// `scanners.h` of each reader module).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::json_scan {

// What an escape outside JSON's list (e.g. "\q") does.
enum class UnknownEscape {
  Fail,  // the literal fails
  Keep,  // the character is kept without its backslash
};

// Which white space may stand between a colon and the value.
enum class ValueSpace {
  Ascii,    // space, tab, LF, FF, CR
  Unicode,  // the Unicode White_Space property
};

// Position of `needle` in `haystack` at or after `from`, using memmem.
std::optional<std::size_t> find(std::string_view haystack, std::string_view needle,
                                std::size_t from = 0);

// "\"key\"" and "\"key\":".
std::string key_pattern(std::string_view key);
std::string member_pattern(std::string_view key);

// Decodes the string literal whose opening quote is at `pos`. Returns the text
// and the position just after the closing quote. A "\u" surrogate pair
// decodes to its character; half of one becomes U+FFFD.
std::optional<std::pair<std::string, std::size_t>> parse_string_literal(std::string_view text,
                                                                         std::size_t pos,
                                                                         UnknownEscape mode);

// Every string value that directly follows an occurrence of "key": (no white
// space), in text order; stops at the first literal that fails.
std::vector<std::string> string_fields_after_member(std::string_view text, std::string_view key,
                                                    UnknownEscape mode);

// The first string of the list above without building the list.
std::optional<std::string> first_string_after_member(std::string_view text, std::string_view key,
                                                     UnknownEscape mode);

// The string directly after the colon of the first "key": occurrence only.
std::optional<std::string> string_directly_after_first_member(std::string_view text,
                                                              std::string_view key,
                                                              UnknownEscape mode);

// Start of the value of the first "key" occurrence: the first ":" anywhere
// after it, then white space skipped.
std::optional<std::size_t> value_start(std::string_view text, std::string_view key,
                                       ValueSpace space);

// The run of ASCII digits at `pos` as an unsigned 64-bit number; an empty run
// or overflow gives none.
std::optional<std::uint64_t> digits_at(std::string_view text, std::size_t pos);

// Digits at the value start of the first "key" occurrence.
std::optional<std::uint64_t> u64_at_value_start(std::string_view text, std::string_view key,
                                                ValueSpace space);

// Digits directly after the colon of the first "key": occurrence.
std::optional<std::uint64_t> u64_directly_after_member(std::string_view text,
                                                       std::string_view key);

// Position of the "{" directly after the colon of the first "key":.
std::optional<std::size_t> object_directly_after_member(std::string_view text,
                                                        std::string_view key);

// The string at the value start of the first "key" occurrence.
std::optional<std::string> string_at_value_start(std::string_view text, std::string_view key,
                                                 ValueSpace space, UnknownEscape mode);

// Structural reading, for the few places where a field's nesting decides
// what it means (a content block's own "type", not one inside its input).
// Strings are skipped whole, so braces and brackets inside them do not count.

// The whole value that starts at `pos` (object, array, string, or a scalar up
// to the next ",", "}", "]" or white space) as a slice of `text`; none when
// it never closes or `pos` is past the end.
std::optional<std::string_view> value_at(std::string_view text, std::size_t pos);

// The elements of `array` ("[...]", surrounding white space allowed), each a
// slice; none of them when it is not an array. An element that never closes
// ends the list.
std::vector<std::string_view> array_elements(std::string_view array);

// The value of the member `key` at the top level of `object` ("{...}"), never
// one nested deeper; none when the object has no such member or breaks off
// before it.
std::optional<std::string_view> member_value(std::string_view object, std::string_view key);

// The decoded string `value` holds when it is a string literal (unknown
// escapes keep their character).
std::optional<std::string> string_value(std::string_view value);

}  // namespace tamsel::json_scan
