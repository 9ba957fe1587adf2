#pragma once

// Words as the index's full-text tokenizer reads them. Its tokenizer folds
// case in every script, drops diacritics and splits a word at punctuation;
// whatever compares a typed word with stored text outside the full-text
// index does it on these folded forms, so it never misses what the index
// finds (Ошибка = ошибка, CAFÉ = café, foo:bar = foo.bar).

#include <array>
#include <string>
#include <string_view>

namespace tamsel::text {

// An ASCII byte as the tokenizer reads it: letters lowercased, digits kept,
// 0 for a separator (everything else). Scanners that fold as they go use it
// for the bytes that are nearly all of any text.
inline constexpr std::array<char, 128> kAsciiWordFold = [] {
  std::array<char, 128> out{};
  for (int c = 0; c < 128; ++c) {
    if (c >= 'A' && c <= 'Z')
      out[c] = static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out[c] = static_cast<char>(c);
  }
  return out;
}();

// How the tokenizer reads one code point, and whether it makes a word.
struct WordCharacter {
  enum Kind { Separator, Dropped, Kept };
  Kind kind;
  char32_t folded;  // the character as indexed, for Kept
  // For Kept: false for what the tokenizer keeps that is no letter or digit
  // (🤔, a skin tone, a private-use glyph). A character the Unicode data
  // the table was made from does not know is a letter: a script newer than
  // that data is found as the index holds it.
  bool letter_or_digit = true;
};

WordCharacter read_word_character(char32_t c);

// Appends `text` folded: each word character as indexed, a dropped mark
// gone, each run of separators one space. Invalid UTF-8 separates.
void append_folded_words(std::string_view text, std::string& out);

std::string folded_words(std::string_view text);

// `text` composed, then each character as the tokenizer reads it: a word
// character folded, a dropped mark gone, a separator kept as it is. Where a
// typed value is compared as text rather than as words (a filter, with its
// "%", "_" and "/"; the highlight), both sides are put in this form, so
// letters compare as the index compares them and the rest exactly.
void append_folded_text(std::string_view text, std::string& out);

std::string folded_text(std::string_view text);

// `text` itself when folding leaves it as it is but for ASCII case (it is
// ASCII), else its folded form, kept in `storage`.
std::string_view folded_text_view(std::string_view text, std::string& storage);

// Whether `text` holds a character the tokenizer keeps in a word.
bool has_word_character(std::string_view text);

// Whether `text` holds a letter or a digit the tokenizer keeps: the one test
// of what a typed word is, for the query and for the app's copy of it. A
// typed word without one counts as no word: the tokenizer also keeps in a
// word characters its tables predate or that are no letter (👍🏽, 🤔, a
// private-use glyph), yet they are emoji and symbols as much as 🚀 is.
bool has_letter_or_digit(std::string_view text);

}  // namespace tamsel::text
