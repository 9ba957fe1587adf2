#pragma once

// Reading sessions back out of the index file. A session read from the index
// carries no conversation: its first message is a synthetic summary message
// holding the stored summary; `read_index` adds one tool-summary message per
// tool ("toolSummaryCount=<total>"). Full messages come page by page from the
// message cache.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "models/models.h"

namespace tamsel::persistent_index {

// The only place a stored agent slug becomes an agent again: the exact,
// case-sensitive slugs, plus "pi" for Pi Agent. Anything else gives none.
std::optional<AgentKind> parse_agent_slug(std::string_view text);

// Every indexed session, newest `updated_at_ms` first (then `id` descending),
// from a read-only connection; copes with files an older build wrote. A
// missing file is an error. Nothing partial is returned on failure.
db::SqliteResult<std::vector<models::AgentSession>> read_index(
    const std::filesystem::path& index_path);

// Every indexed session as `read_index` reads them, and the index
// generation (persistent_index/metadata.h) they were read at: both from one
// read transaction, so a write another process commits after the lists
// raises the count past `generation` and is never taken as seen. No
// generation when the count cannot be read.
// `between`, when given, runs after the lists and before the count (a
// test's stand-in for that other process).
struct IndexedSessions {
  std::vector<models::AgentSession> sessions;
  std::optional<std::uint64_t> generation;
};
db::SqliteResult<IndexedSessions> read_index_with_generation(
    const std::filesystem::path& index_path, const std::function<void()>& between = {});

// What the index lists, as much as telling a change needs: a digest of each
// stored session row, keyed by its stored agent and id joined by a NUL, and
// the index generation read with them (none when it cannot be read).
struct ListedRows {
  std::unordered_map<std::string, std::uint64_t> digests;
  std::optional<std::uint64_t> generation;
};
db::SqliteResult<ListedRows> read_listed_rows(const std::filesystem::path& index_path);

// What changed in the index's lists since `before` was read: the sessions
// whose stored row is new or differs, read as read_index reads them (in its
// order), the keys of those no longer listed (sorted), and the generation
// they were read at; all from one read transaction. None when more than
// `most` sessions changed: the whole list is then the cheaper answer.
struct ListChanges {
  std::vector<models::AgentSession> changed;
  std::vector<std::pair<AgentKind, std::string>> removed;
  std::optional<std::uint64_t> generation;
};
db::SqliteResult<std::optional<ListChanges>> read_list_changes(
    const std::filesystem::path& index_path, const ListedRows& before, std::size_t most);

// Steps `statement` (taken over and finalised on every path) and builds one
// session per row from its 18 columns: agent, id, project_id, title,
// created_at_ms, updated_at_ms, model, input_tokens, output_tokens,
// cache_read_tokens, cache_creation_tokens, message_count, tool_call_count,
// source_path, summary, search_snippet, search_match_kind,
// search_match_detail. Each session carries only its summary message.
db::SqliteResult<std::vector<models::AgentSession>> read_sessions_from_statement(
    db::SqliteConnection& connection, db::SqliteStatement statement);

// Sets the facts stored with each session (models::SessionFacts) that
// lacks them, looked up by its agent and id; a file an earlier build wrote
// keeps none, and its sessions stay without.
db::SqliteResult<Unit> attach_stored_facts(db::SqliteConnection& connection,
                                           std::vector<models::AgentSession>& sessions);

// Registers the SQL function tool_calls_in(text) on `connection`: how many
// tool calls a stored tool row stands for (models::tool_calls_in_tool_text
// of its text up to the first NUL), at most 2^32 - 1, so that a sum over a
// session's rows cannot overflow.
db::SqliteResult<Unit> register_tool_calls_in(db::SqliteConnection& connection);

// The scalar subquery of a session's tool calls, summed by tool_calls_in over
// its tool rows, for the current row of the table named `sessions`.
std::string_view tool_call_count_sql();

// The session of a search statement's current row, from the 18 columns
// read_sessions_from_statement reads; later columns are left alone.
models::AgentSession session_from_search_row(db::SqliteStatement& row);

// A stored text column as the readers see it: up to the first NUL byte, with
// invalid UTF-8 replaced by U+FFFD; absent for NULL.
std::optional<std::string> stored_text(db::SqliteStatement& statement, int column);

}  // namespace tamsel::persistent_index
