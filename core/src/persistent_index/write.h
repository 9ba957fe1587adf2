#pragma once

// The two ways the index is filled: a full rewrite that replaces every
// session, and a per-source rewrite that replaces only the sessions of some
// history sources. Each runs in one immediate transaction; a failure leaves
// the rows exactly as they were.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "models/models.h"
#include "persistent_index/rows.h"

namespace tamsel::persistent_index {

// Replaces all sessions, messages and full-text rows with `sessions` (the
// metadata and source snapshots stay), records the indexing time, and
// returns the sessions and message rows stored. Duplicate (agent, id)
// sessions and duplicate message ids within a session keep their first copy.
db::SqliteResult<InsertedRows> write_index(const std::filesystem::path& index_path,
                                           const std::vector<models::AgentSession>& sessions);

// Answers, for a stored session's agent, source path text and the source it
// was read from ("" when not stored), whether the rewrite must keep it
// because its history could not be read this time.
using KeepStoredSession = std::function<bool(AgentKind agent, std::string_view source_path,
                                             std::string_view history_source)>;

// The same rewrite, except that every stored session for which `keep` answers
// yes stays with its messages, unless `sessions` holds a new copy of it. The
// returned rows count the kept sessions too. Once `stop` (when given) is
// raised, from any thread, the statement running is interrupted and the
// rewrite fails, leaving the rows as they were. `history_sources`, when
// given, is stored as each written session's source.
db::SqliteResult<InsertedRows> write_index(const std::filesystem::path& index_path,
                                           const std::vector<models::AgentSession>& sessions,
                                           const KeepStoredSession& keep,
                                           const std::atomic<bool>* stop = nullptr,
                                           const HistorySources* history_sources = nullptr);
// The same rewrite, given the sessions to use up: each session's
// conversation goes as soon as its rows are written, so a rewrite holds the
// rows still to write beside SQLite's pages, not everything it read. The
// sessions keep their keys and figures.
db::SqliteResult<InsertedRows> write_index(const std::filesystem::path& index_path,
                                           std::vector<models::AgentSession>&& sessions,
                                           const KeepStoredSession& keep,
                                           const std::atomic<bool>* stop = nullptr,
                                           const HistorySources* history_sources = nullptr);

// Removes the sessions stored from each of `source_paths` (a stored source
// equal to the path, or below it: the path + "/" as a byte prefix), removes
// older copies of `sessions` by key wherever they came from, then writes
// `sessions` and the indexing time. Sessions of other sources stay.
db::SqliteResult<InsertedRows> replace_sessions_for_sources(
    const std::filesystem::path& index_path, const std::vector<std::filesystem::path>& source_paths,
    const std::vector<models::AgentSession>& sessions);

// Removes every stored session of each of `agents`, wherever it came from
// (a Codex thread is stored under its rollout file's path, a Cursor
// conversation under its agent folder's, not under the source's path), and
// older copies of `sessions` by key, then writes `sessions` (with their
// `history_sources`, when given) and the indexing time. Sessions of other
// agents stay.
db::SqliteResult<InsertedRows> replace_sessions_of_agents(
    const std::filesystem::path& index_path, const std::vector<AgentKind>& agents,
    const std::vector<models::AgentSession>& sessions,
    const HistorySources* history_sources = nullptr);

// Deletes the rows of every session whose (agent, id) matches one of
// `sessions`, from all four tables, in one pass per table. Runs inside the
// caller's transaction; an empty list does nothing.
db::SqliteResult<Unit> delete_sessions_matching_ids(
    db::SqliteConnection& connection, const std::vector<models::AgentSession>& sessions);

// Around a write of `sessions` over their stored rows, inside the caller's
// transaction: the whole conversation stored for a session the app opened
// is set aside before the old rows go, while the files it was read from are
// unchanged, else forgotten with its record; and put back in place of the
// preview once the new rows are in (the count is the message rows it adds).
db::SqliteResult<Unit> set_whole_conversations_aside(
    db::SqliteConnection& connection, const std::vector<models::AgentSession>& sessions);
db::SqliteResult<std::int64_t> put_whole_conversations_back(db::SqliteConnection& connection);

// Stores the current time as decimal milliseconds under "last_indexed_at_ms".
db::SqliteResult<Unit> write_last_indexed_at(db::SqliteConnection& connection);

}  // namespace tamsel::persistent_index
