#pragma once

// UTF-8 and white-space helpers shared by every reader, the index and the
// exports. All positions are byte offsets into UTF-8 text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::text {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view bytes);

// Replaces each maximal invalid sequence with U+FFFD, like a lossy decoder.
std::string lossy_utf8(std::string_view bytes);

// The same repair done inside `bytes`, so a large file's text is never held
// twice: it grows only by the replacement characters' extra bytes, which fit
// without moving the buffer when its capacity has room for them.
void make_valid_utf8(std::string& bytes);

// Decodes the code point starting at `pos` of valid UTF-8 and returns it with
// its byte length. Invalid input yields U+FFFD and length 1.
struct DecodedChar {
  char32_t code_point;
  std::size_t length;
};
DecodedChar decode_utf8_at(std::string_view text, std::size_t pos);

// Appends `cp` encoded as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t cp);
// Space, tab, line feed, form feed, carriage return (JSON-ish ASCII white space
// without vertical tab).
inline bool is_ascii_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trim_whitespace(std::string_view text);
std::string_view trim_start_whitespace(std::string_view text);
std::string_view trim_end_whitespace(std::string_view text);
// Pieces separated by runs of Unicode white space, empty pieces dropped.
std::vector<std::string_view> split_whitespace(std::string_view text);

// ASCII-only lowercasing; other bytes are copied unchanged.
std::string ascii_lowercase(std::string_view text);

// True when the texts are equal after ASCII-only lowercasing.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
bool has_non_ascii_byte(std::string_view text);
std::string join(const std::vector<std::string>& items, std::string_view separator);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view text);
// Byte offset after the first `n` characters (or the whole length).
std::size_t byte_offset_of_char(std::string_view text, std::size_t n);

// Removes every NUL character.
std::string without_nul(std::string_view text);

// Text up to (not including) the first NUL byte.
std::string_view up_to_nul(std::string_view text);

// The length of the well-formed UTF-8 character at the start of `rest`
// that is no control character (C0, DEL, C1 as U+0080 to U+009F, a mark
// that reorders a line's text or a line or paragraph separator), or 0.
std::size_t printable_length(std::string_view rest);

// Text of somebody's files (a name, a link's target) as a message shows it
// to a terminal or a dialog: printable characters as they are, a backslash
// doubled, and every control character and every byte that is not UTF-8 as
// a visible escape (\n, \r, \t, else \xNN, a C1 control by its two bytes),
// so it can neither move the cursor, set a title or the clipboard, nor
// forge a line, and reads back as the same bytes.
std::string visible(std::string_view text);

// The same for text that arrives in pieces to be shown as lines (what
// another user's process writes to root's terminal): line feeds and tabs
// pass, backslashes too, every other control character or stray byte is
// escaped; a character split between pieces is held for the next.
class TerminalText {
 public:
  std::string pass(std::string_view piece);
  // What is held at the end, escaped.
  std::string rest();

 private:
  std::string held_;
};

// Parses the whole text as an unsigned decimal with an optional leading "+",
// the way the agents' numeric names are parsed. Empty, signs other than a
// single "+", non-digits and overflow give nothing.
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::int32_t> parse_i32(std::string_view text);
std::optional<std::int64_t> parse_i64(std::string_view text);

// Lines split at "\n" with one trailing "\r" removed from each; a final empty
// line after the last "\n" is not produced.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  class iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(std::string_view text, std::size_t pos) : text_(text), pos_(pos) { load(); }
    std::string_view operator*() const { return line_; }
    iterator& operator++() {
      pos_ = next_;
      load();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(const iterator& other) const { return pos_ == other.pos_; }

   private:
    void load();
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t next_ = 0;
    std::string_view line_;
  };

  iterator begin() const { return iterator(text_, 0); }
  iterator end() const { return iterator(text_, text_.size()); }

 private:
  std::string_view text_;
};

}  // namespace tamsel::text
