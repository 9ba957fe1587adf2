#include "persistent_index/search_query.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "persistent_index/term_match.h"
#include "support/text.h"
#include "text/normalization.h"
#include "text/word_fold.h"

namespace tamsel::persistent_index {
namespace {

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// As the index's tokenizer reads the character (text/word_fold.h).
bool is_fts_separator(char32_t c) {
  return text::read_word_character(c).kind == text::WordCharacter::Separator;
}

// The piece with a space for each double quote and control character: the
// tokenizer splits a word at either, so the halves stay words side by side
// ("index<ESC>cache" asks what "index.cache" asks).
std::string fts_piece(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  std::size_t i = 0;
  while (i < piece.size()) {
    auto d = text::decode_utf8_at(piece, i);
    if (d.code_point == '"' || is_control(d.code_point))
      out.push_back(' ');
    else
      out.append(piece.substr(i, d.length));
    i += d.length;
  }
  return std::string(text::trim_whitespace(out));
}

bool has_token_character(std::string_view piece) { return text::has_word_character(piece); }

// A term as the substring pass looks for it: as the full-text query has it
// (no double quotes, no control characters), less the separators at its ends
// that the tokenizer drops too ("缓存," and "(缓存)" look for 缓存). "-", "."
// and "_" stay: at an identifier's ends they are part of what was typed.
std::string substring_term(std::string_view term) {
  std::string piece = fts_piece(term);
  auto trimmed = [&](std::size_t at) {
    const char32_t c = text::decode_utf8_at(piece, at).code_point;
    return is_fts_separator(c) && c != '-' && c != '.' && c != '_';
  };
  std::size_t begin = 0;
  while (begin < piece.size() && trimmed(begin)) begin += text::decode_utf8_at(piece, begin).length;
  std::size_t end = piece.size();
  while (end > begin) {
    std::size_t last = end - 1;  // the first byte of the last character
    while (last > begin && (static_cast<unsigned char>(piece[last]) & 0xC0) == 0x80) --last;
    if (!trimmed(last)) break;
    end = last;
  }
  return piece.substr(begin, end - begin);
}

bool is_value(SearchQuerySpec::TermKind kind) { return kind != SearchQuerySpec::TermKind::Word; }

enum class TermsWanted { Any, Every };

// The substring pass: no full-text query. Every word: a session must hold
// each term the full-text query sends (as a word or inside longer text),
// a filter's own value counting as found. Any word: at least one of the
// terms that are identifiers or non-ASCII text.
SearchQuerySpec substring_pass_spec(const SearchQuerySpec& spec, TermsWanted wanted) {
  SearchQuerySpec pass = spec;
  pass.fts_query.reset();
  pass.fts_or_query.reset();
  pass.identifier_terms.clear();
  pass.required_terms.clear();
  if (wanted == TermsWanted::Every) {
    for (std::size_t i = 0; i < spec.terms.size(); ++i) {
      if (is_value(spec.term_kinds[i])) continue;
      std::string piece = substring_term(spec.terms[i]);
      if (has_token_character(piece)) push_unique_term(pass.required_terms, piece);
    }
    // One term is any term: that test stops at the first message holding it.
    if (pass.required_terms.size() == 1) std::swap(pass.identifier_terms, pass.required_terms);
    return pass;
  }
  for (const auto& term : spec.terms) {
    if (!text::has_non_ascii_byte(term) && !looks_like_identifier(term)) continue;
    std::string piece = substring_term(term);
    if (has_token_character(piece)) push_unique_term(pass.identifier_terms, piece);
  }
  return pass;
}

// A full-text pass finds a non-ASCII word only where it stands as a token of
// its own: in "修复缓存失效问题" the tokenizer sees one token, and 缓存 inside
// it is not found. For a query with non-ASCII terms the substring pass runs as
// well, and the sessions it alone finds follow the full-text ones.
SearchResult with_substring_matches(
    const SearchQuerySpec& spec, TermsWanted wanted, std::vector<models::AgentSession> found,
    const std::function<SearchResult(const SearchQuerySpec&)>& run_pass) {
  if (!spec.has_non_ascii || !spec.fts_query) return found;
  SearchQuerySpec pass = substring_pass_spec(spec, wanted);
  // Any word: without a word to look for the pass would set no filter at all
  // and list every session.
  if (wanted == TermsWanted::Any && pass.identifier_terms.empty()) return found;
  auto substrings = run_pass(pass);
  if (!substrings.ok()) return substrings;
  std::unordered_set<std::string> seen;
  auto key = [](const models::AgentSession& s) { return std::string(slug(s.agent)) + '\n' + s.id; };
  for (const auto& session : found) seen.insert(key(session));
  const std::size_t full_text_count = found.size();
  for (auto& session : *substrings)
    if (seen.insert(key(session)).second) found.push_back(std::move(session));
  if (found.size() == full_text_count) return found;
  // One pass, one order: a session whose title (then source path, then
  // project) holds the whole query comes first, whichever half found it, as
  // each half's own statement orders it.
  const TermMatcher query_words(spec.query_words, TermMatcher::Compare::FoldedWords);
  auto query_class = [&](const models::AgentSession& s) {
    if (query_words.all_in({s.title})) return 0;
    if (s.source_path && query_words.all_in({s.source_path->string()})) return 1;
    if (query_words.all_in({s.project_path})) return 2;
    return 3;
  };
  std::vector<int> classes;
  classes.reserve(found.size());
  for (const auto& session : found) classes.push_back(query_class(session));
  std::vector<std::size_t> order(found.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return classes[a] < classes[b]; });
  std::vector<models::AgentSession> ordered;
  ordered.reserve(found.size());
  for (std::size_t i : order) ordered.push_back(std::move(found[i]));
  return ordered;
}

}  // namespace

std::string fts_query_with_joiner(std::string_view query_text, std::string_view joiner) {
  std::string out;
  bool first = true;
  // A repeated phrase matches nothing more, yet FTS5 evaluates it again for
  // every row: a pasted text repeating a word hundreds of times took minutes.
  std::unordered_set<std::string> sent;
  for (auto raw : text::split_whitespace(query_text)) {
    std::string piece = fts_piece(raw);
    // A piece of separators only ("-", "...") would become an empty phrase,
    // which FTS5 never matches: it would empty the whole AND query.
    if (!has_token_character(piece)) continue;
    if (!sent.insert(piece).second) continue;
    if (!first) out += joiner;
    first = false;
    out += '"';
    out += piece;
    out += '"';
  }
  return out;
}

std::string output_words_query(std::string_view fts_query) {
  std::string out;
  std::size_t i = 0;
  while (i < fts_query.size()) {
    if (fts_query[i] != '"') {
      out += fts_query[i++];
      continue;
    }
    std::string piece;
    for (++i; i < fts_query.size(); ++i) {
      if (fts_query[i] != '"') {
        piece += fts_query[i];
      } else if (i + 1 < fts_query.size() && fts_query[i + 1] == '"') {
        piece += '"';
        ++i;
      } else {
        ++i;
        break;
      }
    }
    // Folded as the tokenizer reads it, a word holds no quote or space.
    const std::string folded = text::folded_words(piece);
    const std::vector<std::string_view> words = text::split_whitespace(folded);
    if (words.size() < 2) {
      out += '"';
      for (char c : piece) out += c == '"' ? std::string("\"\"") : std::string(1, c);
      out += '"';
      continue;
    }
    out += '(';
    for (std::size_t w = 0; w < words.size(); ++w) {
      if (w > 0) out += " AND ";
      out.append("\"").append(words[w]).append("\"");
    }
    out += ')';
  }
  return out;
}

bool looks_like_identifier(std::string_view term) {
  auto trimmable = [](char c) {
    return is_ascii_punctuation(c) && c != '-' && c != '.' && c != '_';
  };
  while (!term.empty() && trimmable(term.front())) term.remove_prefix(1);
  while (!term.empty() && trimmable(term.back())) term.remove_suffix(1);
  if (term.size() < 4 || text::has_non_ascii_byte(term)) return false;
  bool upper = false, lower = false, digit = false;
  for (char c : term) {
    if (c == '_' || c == '-' || c == '.' || c == '/') return true;
    upper |= c >= 'A' && c <= 'Z';
    lower |= c >= 'a' && c <= 'z';
    digit |= c >= '0' && c <= '9';
  }
  // "myJSON2parser" and "json2" alike: letters of either case with digits.
  return (upper && lower) || ((upper || lower) && digit);
}

void push_unique_term(std::vector<std::string>& list, std::string_view term) {
  term = text::trim_whitespace(term);
  if (term.empty()) return;
  for (const auto& existing : list)
    if (text::equal_ignoring_ascii_case(existing, term)) return;
  list.emplace_back(term);
}

SearchQuerySpec parse_search_query(std::string_view typed) {
  // The index holds text composed; so is the query, whichever form it was
  // typed or pasted in.
  std::string composed_storage;
  const std::string_view query = text::composed_view(typed, composed_storage);
  SearchQuerySpec spec;
  using Kind = SearchQuerySpec::TermKind;
  // A key given again replaces its earlier value everywhere: as the filter
  // and as a word, so "file:— file:%" asks what "file:%" asks.
  struct Piece {
    std::string_view text;
    Kind kind = Kind::Word;
    bool replaced = false;
  };
  std::vector<Piece> pieces;
  std::map<const std::optional<std::string>*, std::size_t> value_piece;  // filter -> its value
  for (auto token : text::split_whitespace(query)) {
    auto colon = token.find(':');
    if (colon == std::string_view::npos) {
      pieces.push_back({token});
      continue;
    }
    std::string key = text::ascii_lowercase(token.substr(0, colon));
    std::string_view value = text::trim_whitespace(token.substr(colon + 1));
    std::optional<std::string>* filter = nullptr;
    bool also_term = true;
    if (value.empty()) {
      // "file:" alone is an ordinary term, and no value to replace another.
    } else if (key == "agent") {
      spec.agent_filter = text::ascii_lowercase(value);
      continue;
    } else if (key == "model") {
      filter = &spec.model_filter;
      also_term = false;
    } else if (key == "project") {
      filter = &spec.project_filter;
    } else if (key == "file") {
      filter = &spec.file_filter;
    } else if (key == "source") {
      filter = &spec.source_filter;
    } else if (key == "tool") {
      filter = &spec.tool_filter;
    }
    if (!filter) {
      pieces.push_back({token});
      continue;
    }
    *filter = std::string(value);
    if (!also_term) continue;
    auto [earlier, first] = value_piece.try_emplace(filter, pieces.size());
    if (!first) {
      pieces[earlier->second].replaced = true;
      earlier->second = pieces.size();
    }
    pieces.push_back({value, filter == &spec.tool_filter ? Kind::ToolValue : Kind::Value});
  }
  // A word without a letter or digit (an emoji, "—", a lone accent) counts
  // as nothing, also where the tokenizer would keep it (👍🏽, 🤔): dropped
  // here, before any pass pairs words with filters, it is neither a word a
  // row or a tool's message must hold nor non-ASCII text. A filter's value
  // of such characters stays a filter. Each term keeps what it is, so a
  // free word of a value's text stays a word.
  bool ignored_word = false;
  for (const auto& piece : pieces) {
    if (piece.replaced) continue;
    if (!text::has_letter_or_digit(piece.text)) {
      ignored_word = ignored_word || piece.kind == Kind::Word;
      continue;
    }
    spec.terms.emplace_back(piece.text);
    spec.term_kinds.push_back(piece.kind);
    spec.has_non_ascii = spec.has_non_ascii || text::has_non_ascii_byte(piece.text);
  }
  spec.only_ignored_words = ignored_word && spec.terms.empty();

  spec.query_text = text::join(spec.terms, " ");
  std::string and_query = fts_query_with_joiner(spec.query_text, " AND ");
  if (!and_query.empty()) spec.fts_query = std::move(and_query);
  if (spec.terms.size() > 2 || spec.has_non_ascii) {
    std::string or_query = fts_query_with_joiner(spec.query_text, " OR ");
    if (!or_query.empty()) spec.fts_or_query = std::move(or_query);
  }
  for (std::size_t i = 0; i < spec.terms.size(); ++i) {
    std::string piece = substring_term(spec.terms[i]);
    if (!has_token_character(piece)) continue;
    push_unique_term(spec.query_words, piece);
    if (spec.tool_filter && spec.term_kinds[i] != Kind::ToolValue)
      push_unique_term(spec.tool_words, piece);
  }
  return spec;
}

std::string message_search_words(std::string_view query) {
  const SearchQuerySpec spec = parse_search_query(query);
  std::vector<std::string> words;
  for (std::size_t i = 0; i < spec.terms.size(); ++i)
    if (spec.term_kinds[i] == SearchQuerySpec::TermKind::Word) words.push_back(spec.terms[i]);
  return text::join(words, " ");
}

std::string search_words(std::string_view query) {
  return text::join(parse_search_query(query).terms, " ");
}

SearchResult run_search_passes(
    const SearchQuerySpec& spec,
    const std::function<SearchResult(const SearchQuerySpec&)>& run_pass) {
  if (spec.only_ignored_words) return std::vector<models::AgentSession>{};
  auto first = run_pass(spec);
  if (!first.ok()) return first;
  // Without a full-text query the first pass already was the substring form.
  if (!spec.fts_query) return first;
  // FTS5's default tokenizer keeps a run of CJK characters as one token, so a
  // non-ASCII word inside such a run is only found by substring: every word
  // is asked for there too before any single word will do.
  if (spec.has_non_ascii) {
    auto every =
        with_substring_matches(spec, TermsWanted::Every, std::move(first).value(), run_pass);
    if (!every.ok() || !every->empty()) return every;
  } else if (!first->empty()) {
    return first;
  }

  bool or_pass_differs = spec.fts_or_query && *spec.fts_or_query != *spec.fts_query;
  if (or_pass_differs) {
    SearchQuerySpec any_term = spec;
    any_term.fts_query = spec.fts_or_query;
    auto second = run_pass(any_term);
    if (!second.ok()) return second;
    if (!second->empty())
      return with_substring_matches(spec, TermsWanted::Any, std::move(second).value(), run_pass);
  } else if (!spec.has_non_ascii) {
    return std::vector<models::AgentSession>{};
  }

  bool wants_substrings = spec.has_non_ascii;
  for (const auto& term : spec.terms) wants_substrings |= looks_like_identifier(term);
  if (!wants_substrings) return std::vector<models::AgentSession>{};
  SearchQuerySpec any_substring = substring_pass_spec(spec, TermsWanted::Any);
  if (any_substring.identifier_terms.empty()) return std::vector<models::AgentSession>{};
  // One word asked for as any word was already asked for as every word.
  if (spec.has_non_ascii && any_substring == substring_pass_spec(spec, TermsWanted::Every))
    return std::vector<models::AgentSession>{};
  return run_pass(any_substring);
}

SearchResult search_index(const std::filesystem::path& index_path, std::string_view query,
                          const std::atomic<bool>* cancelled) {
  if (query.size() > kMaxSearchQueryBytes)
    return make_err(db::SqliteError{"the search query is too long (" +
                                    std::to_string(query.size()) + " bytes; at most " +
                                    std::to_string(kMaxSearchQueryBytes) + ")"});
  return run_search_passes(parse_search_query(query), [&](const SearchQuerySpec& pass) {
    return search_index_with_spec(index_path, pass, cancelled);
  });
}

}  // namespace tamsel::persistent_index
