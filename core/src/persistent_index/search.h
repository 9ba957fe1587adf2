#pragma once

// One ranked pass over the index: full-text and tool candidates per session,
// the best one kept, the field filters applied, the best matches first.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "models/models.h"

namespace tamsel::persistent_index {

// What one search pass looks for; filled from the typed query by
// parse_search_query (search_query.h).
struct SearchQuerySpec {
  // FTS5 query run against both full-text tables; absent means every session
  // is a candidate and only the filters decide.
  std::optional<std::string> fts_query;
  // The same pieces joined with " OR ", for the looser second pass.
  std::optional<std::string> fts_or_query;
  std::optional<std::string> agent_filter;  // lowercased
  std::optional<std::string> model_filter;
  std::optional<std::string> project_filter;
  std::optional<std::string> file_filter;
  std::optional<std::string> source_filter;
  std::optional<std::string> tool_filter;
  // Terms of which a result must hold at least one somewhere in its fields
  // (title, project, source, summary, model) or its messages (text, tool
  // name), inside longer text, the words of both folded as the index's
  // tokenizer folds them (text/word_fold.h; substring pass only).
  std::vector<std::string> identifier_terms;
  // Terms a result must hold every one of, each somewhere in those same
  // fields and messages, as a word or inside longer text, compared the same
  // way (substring pass only).
  std::vector<std::string> required_terms;
  // Every term as the substring pass looks for it (search_query.cpp), those
  // with a word character only: a field "holds the query" when it holds each
  // of them, folded as the index folds (a title first, its hit a title hit).
  std::vector<std::string> query_words;
  // A tool filter's hit is one message holding the value and these words:
  // every term but the tool's own value, each as the substring pass looks
  // for it (a free word of the value's text is a word like any other).
  std::vector<std::string> tool_words;
  // The terms joined by spaces.
  std::string query_text;
  // The query's words, as typed: free words and the values of the filters
  // whose value is also a word. A word without a character the index keeps
  // (an emoji, "—", a lone accent) counts as nothing and is not among them.
  std::vector<std::string> terms;
  enum class TermKind : unsigned char { Word, Value, ToolValue };
  std::vector<TermKind> term_kinds;  // one for each of `terms`
  // Every free word counted as nothing and no word is left: the query asks
  // for nothing, never for everything its filters pass.
  bool only_ignored_words = false;
  bool has_non_ascii = false;

  bool operator==(const SearchQuerySpec&) const = default;
};

// Runs one pass over the index file (opened read-only) and returns the
// matching sessions best first, with snippet, match kind and match detail.
// With more than one worker on the shared pool the pass is split over several
// read-only connections that read the same state of the file; the result is
// the same as one connection's.
//
// `cancelled`, when given, may be raised from another thread by a caller that
// no longer wants the answer: the pass then stops within a few thousand
// steps of SQLite and fails with kSearchCancelled.
db::SqliteResult<std::vector<models::AgentSession>> search_index_with_spec(
    const std::filesystem::path& index_path, const SearchQuerySpec& spec,
    const std::atomic<bool>* cancelled = nullptr);

// The error of a search stopped through its cancellation flag.
inline constexpr std::string_view kSearchCancelled = "the search was cancelled";

// Whether a term names a file: it holds "/" or ends in a source extension,
// once ASCII punctuation other than "." is trimmed from its ends.
bool looks_like_query_file_term(std::string_view term);

}  // namespace tamsel::persistent_index
