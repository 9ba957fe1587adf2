#pragma once

// The one JSON reader every agent's reader uses. A field is a member of the
// object it belongs to: an object's members are walked in one pass, and a
// value that is not asked about (a nested object, an array, a long string)
// is skipped by jumping from quote to quote, so a same-named key nested
// deeper or written inside a string never answers. Any JSON white space may
// stand between tokens. Readers treat a line whose object breaks off as
// malformed.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::json_scan {

// The four hexadecimal digits of a \u escape at `pos` as a UTF-16 code
// unit; none when they are not all there.
std::optional<char32_t> hex4(std::string_view text, std::size_t pos);

// What an escape outside JSON's list (e.g. "\q") does.
enum class UnknownEscape {
  Fail,  // the literal fails
  Keep,  // the character is kept without its backslash
};

// Position of `needle` in `haystack` at or after `from`, using memmem; for
// cheap tests of whether a text can hold something at all.
std::optional<std::size_t> find(std::string_view haystack, std::string_view needle,
                                std::size_t from = 0);

// JSON white space: space, tab, LF, CR.
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
std::size_t skip_space(std::string_view text, std::size_t pos);

// Past a UTF-8 byte order mark at `pos` when it is the text's start: an
// editor that re-saves a history file may add one before its first line
// (or a database value), and it is no part of the JSON. Every document the
// readers read (a line, a whole file, a column) starts through Members or
// array_elements, which skip it.
inline std::size_t skip_bom(std::string_view text, std::size_t pos) {
  return pos == 0 && text.starts_with("\xEF\xBB\xBF") ? 3 : pos;
}

// Decodes the string literal whose opening quote is at `pos`. Returns the text
// and the position just after the closing quote. A "\u" surrogate pair
// decodes to its character; half of one becomes U+FFFD.
std::optional<std::pair<std::string, std::size_t>> parse_string_literal(std::string_view text,
                                                                         std::size_t pos,
                                                                         UnknownEscape mode);

// The run of ASCII digits at `pos` as an unsigned 64-bit number; an empty run
// or overflow gives none.
std::optional<std::uint64_t> digits_at(std::string_view text, std::size_t pos);

// Just past the value that starts at `pos` (object, array, string, or a
// scalar up to the next ",", "}", "]" or white space); none when it never
// closes or `pos` is past the end.
std::optional<std::size_t> value_end(std::string_view text, std::size_t pos);

// The whole value that starts at `pos` as a slice of `text`.
std::optional<std::string_view> value_at(std::string_view text, std::size_t pos);

// The members of one object, in order, in one pass:
//
//   for (json_scan::Members m(line); m.next();)
//     if (m.key() == "type") ...
//
// White space may surround the object. `next` is false at the object's close
// and where it breaks off; `broken` then tells the two apart. Keys are
// decoded (escapes in a name compare as their characters); values are slices
// of the text, their strings still escaped.
class Members {
 public:
  explicit Members(std::string_view object);
  bool next();
  std::string_view key() const { return key_; }
  // The value is found on asking (or on `next`), so a value walked with
  // `enter` is not skipped first; one that never closes breaks the object
  // and is empty.
  std::string_view value();
  bool broken() const { return broken_; }
  // The key was decoded into a buffer of this reader, valid until `next`.
  bool key_decoded() const { return key_decoded_; }

  // The members of the current value, when it is an object, walked in place
  // of skipping it over; `leave` with that walk, done, goes on past it, so
  // an object and the one nested in it are read in one pass.
  Members enter() const { return Members(text_.substr(value_start_)); }
  void leave(const Members& inner);

 private:
  bool fail();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t value_start_ = 0;
  bool pending_ = false;  // the value's end not found yet
  bool first_ = true;
  bool done_ = false;
  bool broken_ = false;
  bool key_decoded_ = false;
  std::string_view key_;
  std::string_view value_;
  std::string decoded_key_;
};

// The members of one object read at once, for a reader that asks it many
// names: the first member of a name answers.
class Object {
 public:
  explicit Object(std::string_view text);
  // False when the text is not one whole object (cut off, or not JSON); the
  // members read before the break are still there.
  bool whole() const { return whole_; }
  std::optional<std::string_view> get(std::string_view key) const;
  // The member as a string (none when missing or not a string).
  std::optional<std::string> string(std::string_view key,
                                    UnknownEscape mode = UnknownEscape::Keep) const;
  // The member as u64_value.
  std::optional<std::uint64_t> u64(std::string_view key) const;
  // The member when it is an object, else an empty view (an Object of which
  // is empty).
  std::string_view object(std::string_view key) const;

 private:
  std::vector<std::pair<std::string_view, std::string_view>> members_;
  std::deque<std::string> decoded_keys_;
  bool whole_ = false;
};

// True when `text` is one whole object (white space around it allowed).
bool is_whole_object(std::string_view text);

// The elements of `array` ("[...]", surrounding white space allowed), each a
// slice; none of them when it is not an array. An element that never closes
// ends the list.
std::vector<std::string_view> array_elements(std::string_view array);

// The value of the member `key` of `object` ("{...}"), never one nested
// deeper; none when the object has no such member or breaks off before it.
std::optional<std::string_view> member_value(std::string_view object, std::string_view key);

// The decoded string `value` holds when it is a string literal.
std::optional<std::string> string_value(std::string_view value,
                                        UnknownEscape mode = UnknownEscape::Keep);

// The string member `key` of `object`, decoded; none when it is missing or
// not a string.
std::optional<std::string> string_member(std::string_view object, std::string_view key,
                                         UnknownEscape mode = UnknownEscape::Keep);

// The leading digits of a number value (a fraction or exponent is cut off;
// a sign, a string or overflow gives none).
std::optional<std::uint64_t> u64_value(std::string_view value);

// The member `key` of `object` read as u64_value.
std::optional<std::uint64_t> u64_member(std::string_view object, std::string_view key);

inline bool is_object(std::string_view value) { return !value.empty() && value.front() == '{'; }
inline bool is_array(std::string_view value) { return !value.empty() && value.front() == '['; }
inline bool is_true(std::string_view value) { return value == "true"; }

}  // namespace tamsel::json_scan
