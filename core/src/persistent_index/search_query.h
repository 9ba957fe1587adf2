#pragma once

// The search box's query language: white-space separated tokens, six
// "key:value" field filters, everything else a free term; and the three
// passes (all terms, any term, plain substrings) that a search runs.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "models/models.h"
#include "persistent_index/search.h"

namespace tamsel::persistent_index {

using SearchResult = db::SqliteResult<std::vector<models::AgentSession>>;

// The longest query searched. The whole query text becomes one LIKE pattern
// with a "%" at each end, and SQLite refuses patterns above 50,000 bytes
// (only once a row reaches that test, so a long query would fail or not
// depending on what the index holds); longer queries fail up front.
inline constexpr std::size_t kMaxSearchQueryBytes = 49998;

// Searches the index for a typed query: the first pass that finds anything
// wins; the first error ends the search. A query longer than
// kMaxSearchQueryBytes is an error naming both sizes. A raised `cancelled`
// stops the search, which then fails with kSearchCancelled (search.h).
SearchResult search_index(const std::filesystem::path& index_path, std::string_view query,
                          const std::atomic<bool>* cancelled = nullptr);

// The first-pass spec of a typed query.
SearchQuerySpec parse_search_query(std::string_view query);

// What a query asks of one session's messages, once its sessions are found:
// its free words as the parser reads them (composed, a word without a letter
// or digit dropped), joined by single spaces. The field filters chose the
// sessions and ask nothing of the messages, their values neither: a query
// made only of filters gives the empty text, and the conversation is shown
// whole.
std::string message_search_words(std::string_view query);

// The words a search looks for, as the parser reads them: the free words and
// the values of the filters that are words too (search.h's `terms`), joined
// by single spaces; what a result's snippet is marked by.
std::string search_words(std::string_view query);

// Runs the passes of `spec` through `run_pass` (one call per pass), in order,
// and returns the first non-empty result, an empty one, or the first error.
// For a query with non-ASCII terms: the full-text all-terms pass followed by
// the sessions only the substring pass finds holding every term (each as a
// word or inside longer text); only when both found nothing, the any-term
// full-text pass followed by the sessions holding any term inside longer
// text, or that substring pass alone.
SearchResult run_search_passes(const SearchQuerySpec& spec,
                               const std::function<SearchResult(const SearchQuerySpec&)>& run_pass);

// Each white-space separated piece as an FTS5 string (a space for each
// double quote and control character, the tokenizer splitting there too),
// joined with `joiner`. Pieces left without any
// character the tokenizer keeps are dropped, and so is a piece that repeats
// one already sent.
std::string fts_query_with_joiner(std::string_view text, std::string_view joiner);

// `fts_query` (as fts_query_with_joiner makes it) for the output words'
// table, which keeps no word's place: each string of several words becomes
// those words all required, each a string of its own. The runs of an
// output's middle are kept once each, so their order was never the
// output's; a name's parts (test_retry_policy) are found in one output.
std::string output_words_query(std::string_view fts_query);

// snake_case, kebab-case, dotted or slashed names, camelCase and mixes of
// letters (either case) and digits, of at least four ASCII bytes.
bool looks_like_identifier(std::string_view term);

// Appends the trimmed term unless it is empty or already listed (ASCII case
// ignored).
void push_unique_term(std::vector<std::string>& list, std::string_view term);

}  // namespace tamsel::persistent_index
