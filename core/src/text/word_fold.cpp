#include "text/word_fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "support/text.h"
#include "text/normalization.h"

namespace tamsel::text {
namespace {

// A run of code points the tokenizer reads alike. The table is made from the
// tokenizer itself (scripts/generate_word_fold_table.py) and checked against
// it by a test, so the two cannot drift apart unnoticed. It is also the one
// place that says what a word is: kNoLetter marks the characters the
// tokenizer keeps in a word that are no letter or digit.
struct WordFoldRun {
  enum Kind : std::uint8_t { kSeparator, kDropped, kShift, kShiftEveryOther, kNoLetter };
  char32_t first;
  std::uint32_t count;
  Kind kind;
  std::int32_t shift;
};

constexpr WordFoldRun kRuns[] = {
#include "text/word_fold_table.inc"
};

char32_t shifted(char32_t c, std::int32_t shift) {
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + shift);
}

WordCharacter from_runs(char32_t c) {
  const auto* after =
      std::upper_bound(std::begin(kRuns), std::end(kRuns), c,
                       [](char32_t v, const WordFoldRun& r) { return v < r.first; });
  if (after == std::begin(kRuns)) return {WordCharacter::Kept, c};
  const WordFoldRun& run = *std::prev(after);
  if (c - run.first >= run.count) return {WordCharacter::Kept, c};
  switch (run.kind) {
    case WordFoldRun::kSeparator:
      return {WordCharacter::Separator, 0};
    case WordFoldRun::kDropped:
      return {WordCharacter::Dropped, 0};
    case WordFoldRun::kShift:
      return {WordCharacter::Kept, shifted(c, run.shift)};
    case WordFoldRun::kShiftEveryOther:
      return {WordCharacter::Kept, (c - run.first) % 2 != 0 ? c : shifted(c, run.shift)};
    case WordFoldRun::kNoLetter:
      return {WordCharacter::Kept, c, false};
  }
  return {WordCharacter::Kept, c};
}

// The runs looked up once for every character below U+10000, where nearly
// all text outside ASCII lies: a search folds every stored message.
constexpr std::uint32_t kSeparatorEntry = 0xFFFFFFFF;
constexpr std::uint32_t kDroppedEntry = 0xFFFFFFFE;
// Set beside the folded character of one kept that is no letter or digit.
constexpr std::uint32_t kNoLetterBit = 0x40000000;

const std::vector<std::uint32_t>& basic_plane() {
  static const std::vector<std::uint32_t> table = [] {
    std::vector<std::uint32_t> out(0x10000);
    for (char32_t c = 0; c < 0x10000; ++c) {
      const WordCharacter read = from_runs(c);
      out[c] = read.kind == WordCharacter::Separator ? kSeparatorEntry
               : read.kind == WordCharacter::Dropped
                   ? kDroppedEntry
                   : static_cast<std::uint32_t>(read.folded) |
                         (read.letter_or_digit ? 0u : kNoLetterBit);
    }
    return out;
  }();
  return table;
}

void append_separator(std::string& out) {
  if (out.empty() || out.back() != ' ') out.push_back(' ');
}

}  // namespace

WordCharacter read_word_character(char32_t c) {
  if (c < 128) {
    const char folded = kAsciiWordFold[c];
    return folded ? WordCharacter{WordCharacter::Kept, static_cast<char32_t>(folded)}
                  : WordCharacter{WordCharacter::Separator, 0};
  }
  if (c > 0x10FFFF) return {WordCharacter::Separator, 0};
  if (c >= 0x10000) return from_runs(c);
  const std::uint32_t entry = basic_plane()[c];
  if (entry == kSeparatorEntry) return {WordCharacter::Separator, 0};
  if (entry == kDroppedEntry) return {WordCharacter::Dropped, 0};
  return {WordCharacter::Kept, static_cast<char32_t>(entry & ~kNoLetterBit),
          (entry & kNoLetterBit) == 0};
}

void append_folded_words(std::string_view text, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (const char folded = kAsciiWordFold[byte])
        out.push_back(folded);
      else
        append_separator(out);
      ++i;
      continue;
    }
    const auto decoded = decode_utf8_at(text, i);
    i += decoded.length;
    const WordCharacter read = read_word_character(decoded.code_point);
    if (read.kind == WordCharacter::Kept)
      append_utf8(out, read.folded);
    else if (read.kind == WordCharacter::Separator)
      append_separator(out);
  }
}

std::string folded_words(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_folded_words(text, out);
  return out;
}

void append_folded_text(std::string_view text, std::string& out) {
  std::string storage;
  text = composed_view(text, storage);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      const char folded = kAsciiWordFold[byte];
      out.push_back(folded ? folded : static_cast<char>(byte));
      ++i;
      continue;
    }
    const auto decoded = decode_utf8_at(text, i);
    const WordCharacter read = read_word_character(decoded.code_point);
    if (read.kind == WordCharacter::Kept)
      append_utf8(out, read.folded);
    else if (read.kind == WordCharacter::Separator)
      append_utf8(out, decoded.code_point);
    i += decoded.length;
  }
}

std::string folded_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_folded_text(text, out);
  return out;
}

std::string_view folded_text_view(std::string_view text, std::string& storage) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return text;
  storage = folded_text(text);
  return storage;
}

bool has_word_character(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto decoded = decode_utf8_at(text, i);
    if (read_word_character(decoded.code_point).kind == WordCharacter::Kept) return true;
    i += decoded.length;
  }
  return false;
}

bool has_letter_or_digit(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto decoded = decode_utf8_at(text, i);
    const WordCharacter read = read_word_character(decoded.code_point);
    if (read.kind == WordCharacter::Kept && read.letter_or_digit) return true;
    i += decoded.length;
  }
  return false;
}

}  // namespace tamsel::text
