#include "persistent_index/term_match.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "support/text.h"
#include "text/normalization.h"
#include "text/word_fold.h"

namespace tamsel::persistent_index {
namespace {

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool is_wildcard(char c) { return c == '%' || c == '_'; }

// The byte after the character at `i`, as SQLite steps over one character: a
// lead byte of 0xC0 or above takes every continuation byte after it along.
std::size_t next_character(std::string_view text, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i++]);
  if (c >= 0xC0)
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// The longest run of the term without wildcards: every match of the whole
// term holds it, so only texts that hold it need the full test.
std::string_view longest_literal_run(std::string_view term) {
  std::string_view best;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= term.size(); ++i) {
    if (i < term.size() && !is_wildcard(term[i])) continue;
    if (i - start > best.size()) best = term.substr(start, i - start);
    start = i + 1;
  }
  return best;
}

std::string_view value_text(sqlite3_value* value) {
  const unsigned char* p = sqlite3_value_text(value);
  if (!p) return {};
  // LIKE reads a value up to its first NUL; so does this.
  const char* text = reinterpret_cast<const char*>(p);
  return std::string_view(text, std::strlen(text));
}

void any_term_function(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  const auto* matcher = static_cast<const TermMatcher*>(sqlite3_user_data(context));
  sqlite3_result_int(context, matcher->any_in(value_text(argv[0])) ? 1 : 0);
}

void all_terms_function(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* matcher = static_cast<const TermMatcher*>(sqlite3_user_data(context));
  sqlite3_result_int(context, matcher->all_in({value_text(argv[0]), value_text(argv[1])}) ? 1 : 0);
}

// The aggregate's state lives in SQLite's aggregate context as a pointer;
// the final call takes it back, and SQLite makes that call for a statement
// reset or stopped half way too.
using FoundPointer = TermMatcher::FoundSoFar*;

template <int PerRow>
void session_terms_step(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto* slot = static_cast<FoundPointer*>(sqlite3_aggregate_context(context, sizeof(FoundPointer)));
  if (!slot) return sqlite3_result_error_nomem(context);
  if (!*slot) {
    const auto* matcher = static_cast<const TermMatcher*>(sqlite3_user_data(context));
    *slot = std::make_unique<TermMatcher::FoundSoFar>(*matcher).release();
    // The arguments after the per-row ones are the same on every row: read once.
    for (int i = PerRow; i < argc; ++i) (*slot)->add(value_text(argv[i]));
  }
  for (int i = 0; i < PerRow && i < argc && !(*slot)->all(); ++i) (*slot)->add(value_text(argv[i]));
}

void session_terms_final(sqlite3_context* context) {
  auto* slot = static_cast<FoundPointer*>(sqlite3_aggregate_context(context, 0));
  std::unique_ptr<TermMatcher::FoundSoFar> found(slot ? *slot : nullptr);
  const auto* matcher = static_cast<const TermMatcher*>(sqlite3_user_data(context));
  sqlite3_result_int(context, (found ? found->all() : matcher->empty()) ? 1 : 0);
}

db::SqliteResult<Unit> register_function(db::SqliteConnection& connection, const char* name,
                                         int arguments, const TermMatcher& matcher,
                                         void (*function)(sqlite3_context*, int, sqlite3_value**)) {
  int rc = sqlite3_create_function_v2(
      connection.raw(), name, arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
      const_cast<TermMatcher*>(&matcher), function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return make_err(db::SqliteError{db::sqlite_error_message(connection.raw())});
  return Unit{};
}

}  // namespace

bool like_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '%') {
      star_p = ++p;
      star_t = t;
      continue;
    }
    if (p < pattern.size() && pattern[p] == '_') {
      ++p;
      t = next_character(text, t);
      continue;
    }
    if (p < pattern.size() &&
        fold(static_cast<unsigned char>(pattern[p])) == fold(static_cast<unsigned char>(text[t]))) {
      ++p;
      ++t;
      continue;
    }
    // Mismatch: the last "%" takes one more character and the rest retries.
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    star_t = next_character(text, star_t);
    t = star_t;
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

TermMatcher::TermMatcher(std::vector<std::string> terms, Compare compare)
    : compare_(compare), terms_(std::move(terms)) {
  if (compare_ == Compare::FoldedWords) {
    // Folded, "%" and "_" are separators: no term holds a wildcard. A term
    // without a word character would be found everywhere; it names nothing.
    std::erase_if(terms_, [](const std::string& term) { return !text::has_word_character(term); });
    for (auto& term : terms_) term = text::folded_words(term);
  } else if (compare_ == Compare::FoldedText) {
    // A term without a letter or digit is compared as typed, every
    // character itself, "%" and "_" too: folded, the marks it may hold would
    // be dropped (they stand on no letter), and as a pattern "%" or "_" alone
    // would be found in every text. Either way the filter would pass
    // everything; as typed it asks for exactly what was typed.
    as_typed_.assign(terms_.size(), false);
    for (std::size_t id = 0; id < terms_.size(); ++id) {
      std::string folded = text::folded_text(terms_[id]);
      if (!terms_[id].empty() && !text::has_letter_or_digit(terms_[id])) {
        as_typed_[id] = true;
        typed_ids_.push_back(id);
        terms_[id] = text::composed(terms_[id]);
      } else {
        terms_[id] = std::move(folded);
      }
    }
  }
  build();
}

int TermMatcher::child(int node, unsigned char byte) const {
  for (const auto& [b, next] : nodes_[node].children)
    if (b == byte) return next;
  return -1;
}

void TermMatcher::build() {
  nodes_.assign(1, Node{});
  literal_.assign(terms_.size(), false);
  for (std::size_t id = 0; id < terms_.size(); ++id) {
    const std::string& term = terms_[id];
    if (!as_typed_.empty() && as_typed_[id]) continue;
    std::string_view key = longest_literal_run(term);
    if (key.empty()) {
      keyless_.push_back(static_cast<int>(id));
      continue;
    }
    literal_[id] = key.size() == term.size();
    int node = 0;
    for (char c : key) {
      unsigned char byte = fold(static_cast<unsigned char>(c));
      int next = child(node, byte);
      if (next < 0) {
        next = static_cast<int>(nodes_.size());
        nodes_[node].children.emplace_back(byte, next);
        nodes_.push_back(Node{});
      }
      node = next;
    }
    nodes_[node].term_ids.push_back(static_cast<int>(id));
  }

  // Fail links breadth first (Aho-Corasick): the longest proper suffix of a
  // node's key that is also a path from the root.
  root_next_.assign(256, 0);
  std::deque<int> queue;
  std::vector<int> breadth_first;
  for (const auto& [byte, next] : nodes_[0].children) {
    root_next_[byte] = next;
    queue.push_back(next);
  }
  while (!queue.empty()) {
    int node = queue.front();
    queue.pop_front();
    breadth_first.push_back(node);
    for (const auto& [byte, next] : nodes_[node].children) {
      int f = nodes_[node].fail;
      int target;
      for (;;) {
        target = f == 0 ? root_next_[byte] : child(f, byte);
        if (target >= 0 || f == 0) break;
        f = nodes_[f].fail;
      }
      nodes_[next].fail = target > 0 ? target : 0;
      int fail = nodes_[next].fail;
      nodes_[next].next_output = nodes_[fail].term_ids.empty() ? nodes_[fail].next_output : fail;
      queue.push_back(next);
    }
  }

  first_output_.resize(nodes_.size());
  for (std::size_t node = 0; node < nodes_.size(); ++node)
    first_output_[node] =
        nodes_[node].term_ids.empty() ? nodes_[node].next_output : static_cast<int>(node);
  // ASCII bytes that leave a folding scan at the root: none of the terms
  // starts with what they fold to.
  root_skips_.assign(256, 0);
  for (int byte = 0; byte < 128; ++byte) {
    const char folded = text::kAsciiWordFold[byte];
    root_skips_[byte] = root_next_[static_cast<unsigned char>(folded ? folded : ' ')] == 0;
  }
  // A fail link leads to a shallower node, whose row is filled before.
  constexpr std::size_t kMostTableEntries = std::size_t{1} << 20;
  if (nodes_.size() > 1 && nodes_.size() * 256 <= kMostTableEntries) {
    next_.assign(nodes_.size() * 256, 0);
    std::copy(root_next_.begin(), root_next_.end(), next_.begin());
    for (int node : breadth_first) {
      const auto row = static_cast<std::size_t>(node) * 256;
      const auto fail_row = static_cast<std::size_t>(nodes_[node].fail) * 256;
      for (std::size_t byte = 0; byte < 256; ++byte) next_[row + byte] = next_[fail_row + byte];
      for (const auto& [byte, child] : nodes_[node].children) next_[row + byte] = child;
    }
  }
}

int TermMatcher::step(int node, unsigned char byte) const {
  if (!next_.empty()) return next_[static_cast<std::size_t>(node) * 256 + byte];
  for (;;) {
    if (node == 0) return root_next_[byte];
    if (const int next = child(node, byte); next >= 0) return next;
    node = nodes_[node].fail;
  }
}

// The text's folded words fed to the automaton as they are made, a space
// before and after: no copy of a text that may be megabytes long.
//
// Text is compared composed (text/normalization.h), as the index stores it.
// A character followed by one that may compose with it, or such a character
// itself, sends the scan to a composed copy, from its start: only text with
// combining marks or decomposed Hangul is copied, and terms found before it
// are found again.
template <class Found>
bool TermMatcher::scan_folded(std::string_view text, Found&& found, bool compose) const {
  int node = 0;
  auto feed = [&](unsigned char byte) {
    node = step(node, byte);
    for (int out = first_output_[node]; out > 0; out = nodes_[out].next_output)
      for (int id : nodes_[out].term_ids)
        if (found(id)) return true;
    return false;
  };
  // A separator run is one space; a space fed at the root that leads nowhere
  // changes nothing, so such runs are skipped there with the letters.
  bool after_space = true;
  std::string encoded;  // a folded character that differs from the text's
  if (feed(' ')) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    if (node == 0) {
      while (p < end && root_skips_[*p]) after_space = text::kAsciiWordFold[*p++] == 0;
      if (p == end) break;
    }
    const unsigned char byte = *p;
    if (byte < 0x80) {
      ++p;
      if (const char folded = text::kAsciiWordFold[byte]) {
        after_space = false;
        if (feed(static_cast<unsigned char>(folded))) return true;
      } else if (!after_space) {
        after_space = true;
        if (feed(' ')) return true;
      }
      continue;
    }
    const std::size_t at =
        static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(text.data()));
    const auto decoded = text::decode_utf8_at(text, at);
    if (compose) {
      bool composes = text::may_change_when_composed(decoded.code_point);
      if (!composes && at + decoded.length < text.size() &&
          static_cast<unsigned char>(text[at + decoded.length]) >= 0xCC)
        composes = text::may_change_when_composed(
            text::decode_utf8_at(text, at + decoded.length).code_point);
      if (composes) return scan_folded(text::composed(text), found, false);
    }
    const text::WordCharacter read = text::read_word_character(decoded.code_point);
    if (read.kind == text::WordCharacter::Kept) {
      after_space = false;
      if (read.folded == decoded.code_point) {
        for (std::size_t i = 0; i < decoded.length; ++i)
          if (feed(p[i])) return true;
      } else {
        encoded.clear();
        text::append_utf8(encoded, read.folded);
        for (const char c : encoded)
          if (feed(static_cast<unsigned char>(c))) return true;
      }
    } else if (read.kind == text::WordCharacter::Separator && !after_space) {
      after_space = true;
      if (feed(' ')) return true;
    }
    p += decoded.length;
  }
  return !after_space && feed(' ');
}

template <class Found>
bool TermMatcher::scan(std::string_view text, Found&& found) const {
  if (nodes_.size() == 1) return false;
  if (compare_ == Compare::FoldedWords) return scan_folded(text, found);
  if (!next_.empty()) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    std::size_t row = 0;
    while (p < end) {
      if (row == 0) {
        // Most bytes leave the automaton at the root: skip them without
        // waiting on one lookup after another.
        while (p < end && next_[fold(*p)] == 0) ++p;
        if (p == end) break;
      }
      const int node = next_[row + fold(*p++)];
      row = static_cast<std::size_t>(node) * 256;
      for (int out = first_output_[node]; out > 0; out = nodes_[out].next_output)
        for (int id : nodes_[out].term_ids)
          if (found(id)) return true;
    }
    return false;
  }
  int node = 0;
  for (char c : text) {
    unsigned char byte = fold(static_cast<unsigned char>(c));
    for (;;) {
      if (node == 0) {
        node = root_next_[byte];
        break;
      }
      int next = child(node, byte);
      if (next >= 0) {
        node = next;
        break;
      }
      node = nodes_[node].fail;
    }
    for (int out = nodes_[node].term_ids.empty() ? nodes_[node].next_output : node; out > 0;
         out = nodes_[out].next_output)
      for (int id : nodes_[out].term_ids)
        if (found(id)) return true;
  }
  return false;
}

bool TermMatcher::any_typed_in(std::string_view text,
                               const std::function<bool(std::size_t)>& found) const {
  if (typed_ids_.empty()) return false;
  std::string storage;
  const std::string_view composed = text::composed_view(text, storage);
  for (std::size_t id : typed_ids_)
    if (composed.find(terms_[id]) != std::string_view::npos && found(id)) return true;
  return false;
}

bool TermMatcher::any_in(std::string_view text) const {
  if (compare_ == Compare::FoldedWords) return scan(text, [](int) { return true; });
  if (any_typed_in(text, [](std::size_t) { return true; })) return true;
  std::string folded;
  if (compare_ == Compare::FoldedText) text = text::folded_text_view(text, folded);
  for (int id : keyless_)
    if (like_matches("%" + terms_[id] + "%", text)) return true;
  std::vector<bool> tested;
  return scan(text, [&](int id) {
    if (literal_[id]) return true;
    if (tested.empty()) tested.assign(terms_.size(), false);
    if (tested[id]) return false;
    tested[id] = true;
    return like_matches("%" + terms_[id] + "%", text);
  });
}

bool TermMatcher::all_in(std::initializer_list<std::string_view> texts) const {
  FoundSoFar found(*this);
  for (std::string_view text : texts)
    if (found.add(text)) return true;
  return found.all();
}

TermMatcher::FoundSoFar::FoundSoFar(const TermMatcher& matcher)
    : matcher_(&matcher), matched_(matcher.terms_.size(), false), left_(matcher.terms_.size()) {}

bool TermMatcher::FoundSoFar::add(std::string_view text) {
  if (left_ == 0) return true;
  const TermMatcher& m = *matcher_;
  auto mark = [&](int id) {
    if (!matched_[id]) {
      matched_[id] = true;
      --left_;
    }
    return left_ == 0;
  };
  if (m.compare_ == Compare::FoldedWords)
    return m.scan(text, [&](int id) { return !matched_[id] && mark(id); });
  if (m.any_typed_in(text,
                     [&](std::size_t id) { return !matched_[id] && mark(static_cast<int>(id)); }))
    return true;
  std::string folded;
  if (m.compare_ == Compare::FoldedText) text = text::folded_text_view(text, folded);
  for (int id : m.keyless_)
    if (!matched_[id] && like_matches("%" + m.terms_[id] + "%", text) && mark(id)) return true;
  std::vector<bool> tested(m.terms_.size(), false);
  return m.scan(text, [&](int id) {
    if (matched_[id]) return false;
    if (!m.literal_[id]) {
      if (tested[id]) return false;
      tested[id] = true;
      if (!like_matches("%" + m.terms_[id] + "%", text)) return false;
    }
    return mark(id);
  });
}

db::SqliteResult<Unit> register_any_term_function(db::SqliteConnection& connection,
                                                  const char* name, const TermMatcher& matcher) {
  return register_function(connection, name, 1, matcher, any_term_function);
}

db::SqliteResult<Unit> register_all_terms_function(db::SqliteConnection& connection,
                                                   const char* name, const TermMatcher& matcher) {
  return register_function(connection, name, 2, matcher, all_terms_function);
}

db::SqliteResult<Unit> register_all_terms_aggregate(db::SqliteConnection& connection,
                                                    const char* name, const TermMatcher& matcher,
                                                    int per_row_arguments) {
  if (per_row_arguments != 1 && per_row_arguments != 2)
    return make_err(db::SqliteError{"an all-terms aggregate reads one or two texts per row"});
  int rc = sqlite3_create_function_v2(
      connection.raw(), name, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
      const_cast<TermMatcher*>(&matcher), nullptr,
      per_row_arguments == 1 ? session_terms_step<1> : session_terms_step<2>, session_terms_final,
      nullptr);
  if (rc != SQLITE_OK) return make_err(db::SqliteError{db::sqlite_error_message(connection.raw())});
  return Unit{};
}

}  // namespace tamsel::persistent_index
