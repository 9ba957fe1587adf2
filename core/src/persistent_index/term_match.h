#pragma once

// Many "contains this term" tests answered in one pass over a text. The
// search's substring pass and its tool filter test every term of a query
// against every stored message; as one LIKE per term that is one scan of the
// messages per term, and a pasted paragraph of identifiers becomes minutes of
// work. Here each text is read once, whatever the number of terms.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace tamsel::persistent_index {

// Whether `text` matches `pattern` as SQLite's LIKE without an escape
// character matches it: "%" any run of characters, "_" exactly one UTF-8
// character, ASCII letters without regard to case, other bytes exactly.
bool like_matches(std::string_view pattern, std::string_view text);

// The terms, each tested as LIKE tests "%" + term + "%" (terms given
// ASCII-lowercased; "%" and "_" inside them keep their LIKE meaning), or,
// as folded words, each term's folded words (text/word_fold.h) inside the
// text's folded words: a separator at a term's end then asks for the
// start or end of a word there; or, as folded text, LIKE on both sides'
// folded text (text/word_fold.h: letters as the index folds them, every
// other character, wildcards too, as it is; a term without a letter or
// digit, composed, as a plain run of characters in the composed text, so
// "%" and "_" in it are themselves, never wildcards).
class TermMatcher {
 public:
  enum class Compare { Like, FoldedWords, FoldedText };
  explicit TermMatcher(std::vector<std::string> terms, Compare compare = Compare::Like);

  bool empty() const { return terms_.empty(); }
  // Whether any term occurs in `text`.
  bool any_in(std::string_view text) const;
  // Whether every term occurs in at least one of `texts`.
  bool all_in(std::initializer_list<std::string_view> texts) const;

  // The terms found so far over texts given one at a time.
  class FoundSoFar {
   public:
    explicit FoundSoFar(const TermMatcher& matcher);
    // Looks for the terms not yet found in `text`; answers whether all are.
    bool add(std::string_view text);
    bool all() const { return left_ == 0; }
    // How many terms are found.
    std::size_t count() const { return matched_.size() - left_; }

   private:
    const TermMatcher* matcher_;
    std::vector<bool> matched_;
    std::size_t left_;
  };

 private:
  struct Node {
    std::vector<std::pair<unsigned char, int>> children;
    int fail = 0;
    int next_output = -1;       // nearest node on the fail chain with terms
    std::vector<int> term_ids;  // terms whose key ends here
  };
  int child(int node, unsigned char byte) const;
  // The node after `byte`, fail links followed.
  int step(int node, unsigned char byte) const;
  void build();
  // Calls `found(term id)` for each term compared as typed that `text`
  // holds, until it answers true; answers whether it did.
  bool any_typed_in(std::string_view text, const std::function<bool(std::size_t)>& found) const;
  // Calls `found(term id)` for every key occurrence in `text`, in text
  // order, until it answers true; answers whether it did.
  template <class Found>
  bool scan(std::string_view text, Found&& found) const;
  template <class Found>
  bool scan_folded(std::string_view text, Found&& found, bool compose = true) const;

  Compare compare_;
  std::vector<std::string> terms_;
  std::vector<bool> literal_;           // no wildcard: a key occurrence is a match
  std::vector<bool> as_typed_;          // FoldedText terms without a letter or digit
  std::vector<std::size_t> typed_ids_;  // the same, listed
  std::vector<int> keyless_;            // wildcards only: tested on every text
  std::vector<Node> nodes_;
  std::vector<int> root_next_;    // the root's 256 transitions
  std::vector<char> root_skips_;  // ASCII bytes a folding scan skips at the root
  // Every node's 256 transitions with the fail links already followed, when
  // that table stays small: one lookup per byte of text.
  std::vector<int> next_;
  std::vector<int> first_output_;  // the node itself or its next_output; <= 0: none
};

// Makes `name(text)` (any term of `matcher` in text; NULL for NULL) callable
// in SQL on `connection`. `matcher` must outlive the connection's statements.
db::SqliteResult<Unit> register_any_term_function(db::SqliteConnection& connection,
                                                  const char* name, const TermMatcher& matcher);
// Makes `name(a, b)` (every term of `matcher` in a or in b; NULL counts as
// the empty text) callable in SQL on `connection`.
db::SqliteResult<Unit> register_all_terms_function(db::SqliteConnection& connection,
                                                   const char* name, const TermMatcher& matcher);
// Makes the aggregate `name(text, ...)` callable in SQL on `connection`: 1
// when every term of `matcher` occurs in one of the first
// `per_row_arguments` (1 or 2) arguments of some row or in one of the other
// arguments of the first row, else 0 (1 over no rows only for a matcher
// without terms).
db::SqliteResult<Unit> register_all_terms_aggregate(db::SqliteConnection& connection,
                                                    const char* name, const TermMatcher& matcher,
                                                    int per_row_arguments = 1);

}  // namespace tamsel::persistent_index
