#include "persistent_index/message_match.h"

#include <algorithm>
#include <unordered_set>

#include "support/text.h"
#include "text/normalization.h"
#include "text/word_fold.h"

namespace tamsel::persistent_index {
namespace {

std::vector<std::string> distinct_parts(std::vector<std::string> words) {
  std::vector<std::string> parts;
  std::unordered_set<std::string> seen;
  for (auto& word : words) {
    // As the index's query: a word without a letter or digit asks for
    // nothing, also one the tokenizer keeps (🤔, 👍🏽).
    if (!text::has_letter_or_digit(word)) continue;
    if (seen.insert(text::folded_words(word)).second) parts.push_back(std::move(word));
  }
  return parts;
}

std::vector<std::string> query_parts(std::string_view query) {
  const std::string composed = text::composed(text::trim_whitespace(query));
  std::vector<std::string> words;
  for (std::string_view word : text::split_whitespace(composed))
    if (text::char_count(word) >= 2) words.emplace_back(word);
  if (words.empty() && !composed.empty()) words.push_back(composed);
  return distinct_parts(std::move(words));
}

// The snippet's reach around the hit, in characters: about the eighteen
// words the full-text index's snippets show, in a script without spaces too.
constexpr std::size_t kCharactersBefore = 40;
constexpr std::size_t kCharactersAfter = 100;
// How far inside the reach a cut looks for white space to cut at.
constexpr std::size_t kCutSlack = 16;
constexpr std::string_view kEllipsis = "...";

std::size_t character_start_before(std::string_view text, std::size_t at) {
  while (at > 0) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) break;
  }
  return at;
}

// The text's folded words with, for each folded byte, the text's characters
// it came from; a space opens and closes it, as the matcher reads text. A
// character with the marks after it that may compose with it is folded
// composed, as the matcher folds it, and every byte of its fold leads back to
// all of it.
struct FoldedWords {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> source;  // per byte: [start, end)

  explicit FoldedWords(std::string_view original) {
    push_space(0);
    std::size_t i = 0;
    while (i < original.size()) {
      const auto byte = static_cast<unsigned char>(original[i]);
      if (byte < 0x80 &&
          !(i + 1 < original.size() && static_cast<unsigned char>(original[i + 1]) >= 0xCC)) {
        if (const char folded = text::kAsciiWordFold[byte])
          push(folded, i, i + 1);
        else
          push_space(i);
        ++i;
        continue;
      }
      const std::size_t first_end = i + text::decode_utf8_at(original, i).length;
      std::size_t end = first_end;
      while (end < original.size()) {
        const auto next = text::decode_utf8_at(original, end);
        if (!text::may_change_when_composed(next.code_point)) break;
        end += next.length;
      }
      const std::string_view cluster = original.substr(i, end - i);
      std::string storage;
      const std::string_view folded_from =
          end > first_end ? (storage = text::composed(cluster)) : cluster;
      for (std::size_t k = 0; k < folded_from.size();) {
        const auto decoded = text::decode_utf8_at(folded_from, k);
        k += decoded.length;
        const text::WordCharacter read = text::read_word_character(decoded.code_point);
        if (read.kind == text::WordCharacter::Kept) {
          std::string encoded;
          text::append_utf8(encoded, read.folded);
          for (char c : encoded) push(c, i, end);
        } else if (read.kind == text::WordCharacter::Separator) {
          push_space(i);
        }
      }
      i = end;
    }
    push_space(original.size());
  }

 private:
  void push(char c, std::size_t start, std::size_t end) {
    text.push_back(c);
    source.emplace_back(start, end);
  }
  void push_space(std::size_t at) {
    if (!text.empty() && text.back() == ' ') return;
    push(' ', at, at);
  }
};

}  // namespace

MessageQuery::MessageQuery(std::string_view query)
    : parts_(query_parts(query)), matcher_(parts_, TermMatcher::Compare::FoldedWords) {
  for (const auto& part : parts_) folded_.push_back(text::folded_words(part));
}

MessageQuery::MessageQuery(std::vector<std::string> parts)
    : parts_(distinct_parts(std::move(parts))),
      matcher_(parts_, TermMatcher::Compare::FoldedWords) {
  for (const auto& part : parts_) folded_.push_back(text::folded_words(part));
}

std::size_t MessageQuery::score(std::string_view text, std::string_view secondary) const {
  if (parts_.empty()) return 0;
  TermMatcher::FoundSoFar found(matcher_);
  if (!found.add(text)) found.add(secondary);
  return found.count();
}

std::vector<std::pair<std::size_t, std::size_t>> MessageQuery::ranges(std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (parts_.empty() || text.empty()) return out;
  const FoldedWords folded(text);
  for (const std::string& part : folded_) {
    // The part's words without the spaces at its ends: those ask for a word's
    // edge there, and an edge is no character to mark.
    std::size_t lead = 0, trail = 0;
    while (lead < part.size() && part[lead] == ' ') ++lead;
    while (trail + lead < part.size() && part[part.size() - 1 - trail] == ' ') ++trail;
    if (lead + trail >= part.size()) continue;
    for (std::size_t at = folded.text.find(part); at != std::string::npos;
         at = folded.text.find(part, at + 1)) {
      const std::size_t first = at + lead, last = at + part.size() - 1 - trail;
      out.emplace_back(folded.source[first].first, folded.source[last].second);
    }
  }
  std::sort(out.begin(), out.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& range : out) {
    if (!merged.empty() && range.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, range.second);
    else
      merged.push_back(range);
  }
  return merged;
}

std::string MessageQuery::snippet(std::string_view text) const {
  const auto found = ranges(text);
  if (found.empty()) return {};
  // Back from the hit and on from it, a character at a time; then in to the
  // nearest white space within the slack, so no word is cut in two.
  std::size_t begin = found.front().first;
  for (std::size_t n = 0; n < kCharactersBefore && begin > 0; ++n)
    begin = character_start_before(text, begin);
  if (begin > 0) {
    std::size_t at = begin;
    for (std::size_t n = 0; n < kCutSlack && at < found.front().first; ++n) {
      const auto c = text::decode_utf8_at(text, at);
      at += c.length;
      if (text::is_unicode_whitespace(c.code_point)) {
        begin = at;
        break;
      }
    }
  }
  std::size_t end = found.front().second;
  for (std::size_t n = 0; n < kCharactersAfter && end < text.size(); ++n)
    end += text::decode_utf8_at(text, end).length;
  if (end < text.size()) {
    std::size_t at = end;
    for (std::size_t n = 0; n < kCutSlack && at > found.front().second; ++n) {
      const std::size_t previous = character_start_before(text, at);
      if (text::is_unicode_whitespace(text::decode_utf8_at(text, previous).code_point)) {
        end = previous;
        break;
      }
      at = previous;
    }
  }
  // A cut that fell inside a character and its marks (no white space near
  // the edge: a script without spaces, a decomposed accent) is moved to the
  // character's edge, toward the hit, so no mark is shown without the letter
  // it sits on. The hit's own range holds its marks whole.
  while (begin > 0 && begin < found.front().first &&
         text::may_change_when_composed(text::decode_utf8_at(text, begin).code_point))
    begin += text::decode_utf8_at(text, begin).length;
  while (end < text.size() && end > found.front().second &&
         text::may_change_when_composed(text::decode_utf8_at(text, end).code_point))
    end = character_start_before(text, end);
  std::string out;
  if (begin > 0) out += kEllipsis;
  out.append(text.substr(begin, end - begin));
  if (end < text.size()) out += kEllipsis;
  return out;
}

bool holds_words(std::string_view text, std::string_view words) {
  // The words without those the index's query ignores ("deploy 🤔" asks what
  // "deploy" asks), the rest kept together.
  std::string asked;
  for (std::string_view word : text::split_whitespace(words)) {
    if (!text::has_letter_or_digit(word)) continue;
    if (!asked.empty()) asked.push_back(' ');
    asked.append(word);
  }
  const TermMatcher matcher({std::move(asked)}, TermMatcher::Compare::FoldedWords);
  return !matcher.empty() && matcher.any_in(text);
}

}  // namespace tamsel::persistent_index
