#pragma once

// The search inside one session's messages: which messages a query finds,
// how well, and where in a message. Words compare as the index's own search
// compares them (TermMatcher's folded words: case folded in every script,
// diacritics dropped, punctuation a word break), so a session the index
// finds for "cafe" shows its messages holding "Café", and "foo.bar" finds
// "foo:bar".

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "persistent_index/term_match.h"

namespace tamsel::persistent_index {

class MessageQuery {
 public:
  // The query's parts: its white-space separated words of at least two
  // characters, or the trimmed query when it has none; a part repeating
  // another's folded words, or holding no letter or digit (as the index's
  // query ignores 🤔 and 👍🏽), is dropped.
  explicit MessageQuery(std::string_view query);
  // The parts given, each whole (a word of one character too), dropped as
  // above.
  explicit MessageQuery(std::vector<std::string> parts);

  bool empty() const { return parts_.empty(); }
  const std::vector<std::string>& parts() const { return parts_; }

  // How many parts `text` or `secondary` (a tool name) holds.
  std::size_t score(std::string_view text, std::string_view secondary = {}) const;

  // The byte ranges [first, second) of `text` that a part's words cover,
  // ordered and merged; a range holds whole characters and starts and ends
  // on a word character.
  std::vector<std::pair<std::size_t, std::size_t>> ranges(std::string_view text) const;

  // The stretch of `text` around the first place a part stands, as a search
  // result shows it: some words before, more after, cut at white space where
  // there is any near the edge, "..." where the text goes on. The whole
  // text when it is short; empty when no part stands in it.
  std::string snippet(std::string_view text) const;

 private:
  std::vector<std::string> parts_;   // as typed
  std::vector<std::string> folded_;  // each part's folded words
  TermMatcher matcher_;
};

// Whether `text` holds `words` as the index's search compares words: their
// folded words inside the text's, a phrase kept whole. A word without a
// letter or digit is left out, as the index's query leaves it; words that
// are all such name nothing and are found nowhere.
bool holds_words(std::string_view text, std::string_view words);

}  // namespace tamsel::persistent_index
