#include "persistent_index/many_hit_snippet.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tamsel::persistent_index {
namespace {

constexpr int kSnippetTokens = 18;
constexpr std::string_view kSnippetEllipsis = "...";

struct Hit {
  int column = 0;
  int offset = 0;  // token position in the column
  int phrase = 0;

  bool operator<(const Hit& other) const {
    return column != other.column ? column < other.column : offset < other.offset;
  }
};

// The first hits of the row in text order, at most kMostSnippetHits + 1 of
// them: each phrase's positions are walked only that far.
std::vector<Hit> first_hits(const Fts5ExtensionApi* api, Fts5Context* fts) {
  std::vector<Hit> hits;
  const int phrases = api->xPhraseCount(fts);
  for (int phrase = 0; phrase < phrases; ++phrase) {
    Fts5PhraseIter iter;
    int column = -1, offset = -1;
    if (api->xPhraseFirst(fts, phrase, &iter, &column, &offset) != SQLITE_OK) continue;
    for (std::size_t n = 0; column >= 0 && n <= kMostSnippetHits; ++n) {
      hits.push_back(Hit{column, offset, phrase});
      api->xPhraseNext(fts, &iter, &column, &offset);
    }
  }
  std::sort(hits.begin(), hits.end());
  if (hits.size() > kMostSnippetHits + 1) hits.resize(kMostSnippetHits + 1);
  return hits;
}

// The window start (a hit) that shows the most different phrases, then the
// most hits; the earliest on a tie.
Hit best_window(const std::vector<Hit>& hits, int phrases) {
  Hit best = hits.front();
  long best_score = -1;
  std::vector<char> seen(static_cast<std::size_t>(std::max(phrases, 1)));
  for (const Hit& start : hits) {
    std::fill(seen.begin(), seen.end(), 0);
    long score = 0;
    for (const Hit& hit : hits) {
      if (hit.column != start.column || hit.offset < start.offset ||
          hit.offset >= start.offset + kSnippetTokens)
        continue;
      auto& was_seen = seen[static_cast<std::size_t>(hit.phrase)];
      score += was_seen ? 1 : 1000;
      was_seen = 1;
    }
    if (score > best_score) {
      best_score = score;
      best = start;
    }
  }
  return best;
}

// Byte range of the tokens [first, last] of a column text, found by
// tokenizing from its start and stopping after `last`.
struct TokenRange {
  int first = 0;
  int last = 0;
  int position = 0;
  int begin_byte = -1;
  int end_byte = -1;
};

int collect_token(void* context, int flags, const char*, int, int begin, int end) {
  auto* range = static_cast<TokenRange*>(context);
  if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
  const int position = range->position++;
  if (position == range->first) range->begin_byte = begin;
  if (position >= range->first) range->end_byte = end;
  return position >= range->last ? SQLITE_DONE : SQLITE_OK;
}

void many_hit_snippet_function(const Fts5ExtensionApi* api, Fts5Context* fts,
                               sqlite3_context* context, int, sqlite3_value**) {
  const std::vector<Hit> hits = first_hits(api, fts);
  if (hits.size() <= kMostSnippetHits) {
    sqlite3_result_null(context);
    return;
  }
  const std::vector<Hit> considered(hits.begin(), hits.begin() + kMostSnippetHits);
  const Hit window = best_window(considered, api->xPhraseCount(fts));

  int column_tokens = 0;
  const char* text = nullptr;
  int text_bytes = 0;
  if (api->xColumnSize(fts, window.column, &column_tokens) != SQLITE_OK ||
      api->xColumnText(fts, window.column, &text, &text_bytes) != SQLITE_OK || !text) {
    sqlite3_result_error_code(context, SQLITE_ERROR);
    return;
  }
  // A window that would run past the text's end shows its last tokens.
  int first = std::max(0, std::min(window.offset, column_tokens - kSnippetTokens));
  TokenRange range{first, first + kSnippetTokens - 1, 0, -1, -1};
  int tokenized = api->xTokenize(fts, text, text_bytes, &range, collect_token);
  if (tokenized == SQLITE_OK && range.begin_byte < 0 && range.position > 0) {
    // The stored text holds fewer tokens than the index counted (a row
    // changed behind the index's back): its last tokens, from what it holds.
    column_tokens = range.position;
    first = std::max(0, column_tokens - kSnippetTokens);
    range = TokenRange{first, column_tokens - 1, 0, -1, -1};
    tokenized = api->xTokenize(fts, text, text_bytes, &range, collect_token);
  }
  if (tokenized != SQLITE_OK && tokenized != SQLITE_DONE) {
    sqlite3_result_error_code(context, tokenized);
    return;
  }
  if (range.begin_byte < 0) {
    // No token at all: snippet() makes what it can of the row.
    sqlite3_result_null(context);
    return;
  }
  std::string snippet;
  if (first > 0) snippet += kSnippetEllipsis;
  const int from = first > 0 ? range.begin_byte : 0;
  if (range.last + 1 < column_tokens) {
    snippet.append(text + from, static_cast<std::size_t>(range.end_byte - from));
    snippet += kSnippetEllipsis;
  } else {
    // The window reaches the end: what follows the last token is shown too.
    snippet.append(text + from, static_cast<std::size_t>(text_bytes - from));
  }
  sqlite3_result_text(context, snippet.data(), static_cast<int>(snippet.size()), SQLITE_TRANSIENT);
}

fts5_api* fts5_api_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK)
    return nullptr;
  sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  (void)sqlite3_step(statement);
  sqlite3_finalize(statement);
  return api;
}

}  // namespace

db::SqliteResult<Unit> register_many_hit_snippet(db::SqliteConnection& connection) {
  fts5_api* api = fts5_api_of(connection.raw());
  if (!api) return make_err(db::SqliteError{"full-text search is not available"});
  if (api->xCreateFunction(api, kManyHitSnippet, nullptr, many_hit_snippet_function, nullptr) !=
      SQLITE_OK)
    return make_err(db::SqliteError{db::sqlite_error_message(connection.raw())});
  return Unit{};
}

}  // namespace tamsel::persistent_index
