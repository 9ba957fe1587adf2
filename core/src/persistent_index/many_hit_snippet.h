#pragma once

// Snippets of rows where the query hits many times. SQLite's snippet() scores
// a window around every hit against every other hit, so a pasted log where
// the word recurs thousands of times costs the square of that (a 0.5 MB
// message of one word: forty seconds). A row with more hits than
// kMostSnippetHits gets its snippet here instead, from its first hits only;
// every other row keeps snippet() and so the very same text.

#include <cstddef>

#include "db/sqlite.h"

namespace tamsel::persistent_index {

// Hits of a row that snippet() still scores; past this the first ones are
// used.
inline constexpr std::size_t kMostSnippetHits = 64;

// The full-text auxiliary function registered on a connection:
// many_hit_snippet(<fts table>) is NULL for a row with at most
// kMostSnippetHits hits, else a snippet of 18 tokens with "..." where the
// text goes on, taken around the best cluster of the first hits.
inline constexpr const char* kManyHitSnippet = "many_hit_snippet";

db::SqliteResult<Unit> register_many_hit_snippet(db::SqliteConnection& connection);

}  // namespace tamsel::persistent_index
