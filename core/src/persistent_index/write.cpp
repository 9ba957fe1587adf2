#include "persistent_index/write.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "persistent_index/conversation_reads.h"
#include "persistent_index/index_file.h"
#include "persistent_index/message_cache.h"
#include "persistent_index/metadata.h"
#include "persistent_index/read_index.h"
#include "persistent_index/schema.h"
#include "support/paths.h"
#include "support/text.h"

namespace tamsel::persistent_index {
namespace {

using Sessions = std::vector<models::AgentSession>;

struct StoredKey {
  std::string agent;
  std::string id;
};

// Emptying FTS5 tables row by row re-tokenises every stored text; dropping
// and recreating them inside the transaction is instant and rolls back too.
std::string empty_all_sessions_sql() {
  std::string sql =
      "DROP TABLE IF EXISTS message_fts;\n"
      "DROP TABLE IF EXISTS session_fts;\n"
      "CREATE VIRTUAL TABLE session_fts USING fts5(";
  sql.append(kSessionFtsColumns);
  sql.append(");\nCREATE VIRTUAL TABLE message_fts USING fts5(");
  sql.append(kMessageFtsColumns);
  sql.append(
      ");\nDELETE FROM messages;\nDELETE FROM session_sources;\nDELETE FROM session_texts;\n"
      "DELETE FROM sessions;");
  return sql;
}

// While a rewrite fills the new full-text tables, FTS5 merges no segments of
// its own accord (only a level that reaches 64 segments is merged): the one
// "optimize" at the end merges them all, so merging along the way is work
// done twice. The stored settings are then put back as they were (the
// defaults, no rows), before the transaction commits.
constexpr std::string_view kBulkLoadMergeSettings =
    "INSERT INTO session_fts(session_fts, rank) VALUES('automerge', 0);\n"
    "INSERT INTO session_fts(session_fts, rank) VALUES('crisismerge', 64);\n"
    "INSERT INTO message_fts(message_fts, rank) VALUES('automerge', 0);\n"
    "INSERT INTO message_fts(message_fts, rank) VALUES('crisismerge', 64);\n"
    "INSERT INTO output_fts(output_fts, rank) VALUES('automerge', 0);\n"
    "INSERT INTO output_fts(output_fts, rank) VALUES('crisismerge', 64);";
constexpr std::string_view kStoredMergeSettings =
    "DELETE FROM session_fts_config WHERE k IN ('automerge', 'crisismerge');\n"
    "DELETE FROM message_fts_config WHERE k IN ('automerge', 'crisismerge');\n"
    "DELETE FROM output_fts_config WHERE k IN ('automerge', 'crisismerge');";

// A rewrite's cache, in place of the connection's own while it runs. Its
// rows go in at the end of every table and full-text segment, and the
// indexes are built once the rows are in, so a page spilled is seldom
// filled again: a larger cache buys no speed, only memory beside the
// sessions read and still to write. Not less: with 4 MB an upgrade in place
// of a small index with free pages logged half as much again as its rows
// (pages spilled early went to the log again as its end moved them).
constexpr std::string_view kRewriteCacheSize = "PRAGMA cache_size = -16000";
// A build into a new file keeps no log: a page spilled early is written to
// the file again in place, which costs no room, so the cache can be small.
constexpr std::string_view kBuildCacheSize = "PRAGMA cache_size = -4000";

// Whether the connection writes with the journal in memory (a new file
// nobody reads until it is put in place) rather than through a log.
bool journal_in_memory(db::SqliteConnection& connection) {
  auto statement = connection.prepare("PRAGMA journal_mode");
  if (!statement.ok()) return false;
  auto step = statement->step();
  return step.ok() && *step == db::StepResult::Row &&
         statement->column_raw_text(0).value_or("") == "memory";
}

// The output words' rows are never deleted one by one (a contentless row
// goes only with its words, which are not kept): a rewrite leaves the rows
// of outputs that went or changed unreferenced. A rewrite of every session
// clears them all, unless a message it keeps still has its row.
db::SqliteResult<Unit> clear_unreferenced_outputs(db::SqliteConnection& connection) {
  auto referenced = connection.prepare(
      "SELECT EXISTS (SELECT 1 FROM outputs AS o WHERE EXISTS (SELECT 1 FROM messages AS m "
      "WHERE m.agent = o.agent AND m.session_id = o.session_id AND m.id = o.message_id) OR "
      "EXISTS (SELECT 1 FROM temp.whole_message_rows AS m WHERE m.agent = o.agent AND "
      "m.session_id = o.session_id AND m.id = o.message_id))");
  auto step = referenced->step();
  if (!step.ok()) return make_err(std::move(step).error());
  if (*step == db::StepResult::Row && referenced->column_int64(0) != 0) return Unit{};
  referenced->reset();  // a table being read cannot be dropped
  auto layout = connection.prepare("SELECT sql FROM sqlite_schema WHERE name = 'output_fts'");
  if (!layout.ok()) return make_err(std::move(layout).error());
  auto found = layout->step();
  if (!found.ok()) return make_err(std::move(found).error());
  const bool current =
      *found == db::StepResult::Row &&
      layout->column_raw_text(0).value_or("").find(kOutputFtsLayoutMark) != std::string_view::npos;
  layout->reset();
  if (current)
    return connection.execute(
        "INSERT INTO output_fts(output_fts) VALUES('delete-all');\n"
        "DELETE FROM outputs;");
  // A table an earlier build made, keeping its words' places, is made anew
  // in the current layout.
  std::string sql = "DROP TABLE IF EXISTS output_fts;\nCREATE VIRTUAL TABLE output_fts USING fts5(";
  sql.append(kOutputFtsColumns);
  sql.append(
      ");\nINSERT INTO output_fts(output_fts, rank) VALUES('automerge', 0);\n"
      "INSERT INTO output_fts(output_fts, rank) VALUES('crisismerge', 64);\n"
      "DELETE FROM outputs;");
  return connection.execute(sql);
}

// The stored rows of the sessions being replaced, by rowid, each found
// through an index on its key. The full-text rows are at their plain rows'
// rowids (the tables read their texts there): a session's at its texts'
// row, a message's at its message's.
struct DoomedRows {
  std::vector<std::int64_t> sessions;  // of sessions
  std::vector<std::int64_t> texts;     // shared by session_texts and session_fts
  std::vector<std::int64_t> messages;  // shared by messages and message_fts
};

db::SqliteResult<DoomedRows> doomed_rows(db::SqliteConnection& connection,
                                         const std::vector<StoredKey>& keys) {
  auto session_row = connection.prepare("SELECT rowid FROM sessions WHERE agent = ?1 AND id = ?2");
  auto text_rows =
      connection.prepare("SELECT id FROM session_texts WHERE agent = ?1 AND session_id = ?2");
  auto message_rows =
      connection.prepare("SELECT rowid FROM messages WHERE agent = ?1 AND session_id = ?2");
  for (auto* statement : {&session_row, &text_rows, &message_rows})
    if (!statement->ok()) return make_err(std::move(*statement).error());
  DoomedRows out;
  for (const auto& [agent, id] : keys) {
    for (auto [plain, rowids] : {std::pair{&*session_row, &out.sessions},
                                 std::pair{&*text_rows, &out.texts},
                                 std::pair{&*message_rows, &out.messages}}) {
      plain->reset();
      if (auto b = plain->bind_text(1, agent); !b.ok()) return make_err(std::move(b).error());
      if (auto b = plain->bind_text(2, id); !b.ok()) return make_err(std::move(b).error());
      for (;;) {
        auto step = plain->step();
        if (!step.ok()) return make_err(std::move(step).error());
        if (*step == db::StepResult::Done) break;
        rowids->push_back(plain->column_int64(0));
      }
    }
  }
  return out;
}

db::SqliteResult<Unit> delete_by_rowid(db::SqliteConnection& connection, std::string_view table,
                                       const std::vector<std::int64_t>& rowids) {
  auto statement = connection.prepare("DELETE FROM " + std::string(table) + " WHERE rowid = ?1");
  if (!statement.ok()) return make_err(std::move(statement).error());
  for (std::int64_t rowid : rowids) {
    statement->reset();
    if (auto b = statement->bind_int64(1, rowid); !b.ok()) return b;
    if (auto step = statement->step(); !step.ok()) return make_err(std::move(step).error());
  }
  return Unit{};
}

// Deletes the rows of `keys` from every table, by rowid: the cost is that of
// the sessions deleted.
db::SqliteResult<Unit> delete_stored_keys(db::SqliteConnection& connection,
                                          const std::vector<StoredKey>& keys) {
  if (keys.empty()) return Unit{};
  auto rows = doomed_rows(connection, keys);
  if (!rows.ok()) return make_err(std::move(rows).error());
  // A key listed twice lists its rows twice; a full-text table reads a row's
  // words to delete them, and deleting them twice breaks it.
  for (auto* rowids : {&rows->messages, &rows->texts, &rows->sessions}) {
    std::sort(rowids->begin(), rowids->end());
    rowids->erase(std::unique(rowids->begin(), rowids->end()), rowids->end());
  }
  if (auto r = delete_by_rowid(connection, "message_fts", rows->messages); !r.ok()) return r;
  if (auto r = delete_by_rowid(connection, "messages", rows->messages); !r.ok()) return r;
  if (auto r = delete_by_rowid(connection, "session_fts", rows->texts); !r.ok()) return r;
  if (auto r = delete_by_rowid(connection, "session_texts", rows->texts); !r.ok()) return r;
  if (auto r = delete_by_rowid(connection, "sessions", rows->sessions); !r.ok()) return r;
  auto sources = connection.prepare("DELETE FROM session_sources WHERE agent = ?1 AND id = ?2");
  if (!sources.ok()) return make_err(std::move(sources).error());
  for (const auto& key : keys) {
    sources->reset();
    if (auto b = sources->bind_text(1, key.agent); !b.ok()) return b;
    if (auto b = sources->bind_text(2, key.id); !b.ok()) return b;
    if (auto step = sources->step(); !step.ok()) return make_err(std::move(step).error());
  }
  return Unit{};
}

void append_keys_of(const Sessions& sessions, std::vector<StoredKey>& keys) {
  for (const auto& s : sessions)
    keys.push_back(StoredKey{std::string(slug(s.agent)), text::without_nul(s.id)});
}

// The sessions stored from `source`: its own path, or a path below it. The
// match is byte for byte: LIKE would read "_" and "%" in a path as wildcards
// and ignore letter case, and so delete another source's sessions.
db::SqliteResult<Unit> append_keys_stored_from(db::SqliteStatement& select,
                                               const std::filesystem::path& source,
                                               std::vector<StoredKey>& keys) {
  const std::string path_text = text::without_nul(paths::display(source));
  const std::string folder_prefix = path_text + "/";
  select.reset();
  if (auto b = select.bind_text(1, path_text); !b.ok()) return b;
  if (auto b = select.bind_blob(2, folder_prefix); !b.ok()) return b;
  for (;;) {
    auto step = select.step();
    if (!step.ok()) return make_err(std::move(step).error());
    if (*step == db::StepResult::Done) return Unit{};
    auto agent = select.column_raw_text(0);
    // Rows whose agent is not one of ours are never deleted here.
    if (!agent || !parse_agent_slug(*agent)) continue;
    auto id = select.column_raw_text(1);
    keys.push_back(StoredKey{std::string(*agent), id ? std::string(*id) : std::string()});
  }
}

// The stored sessions `keep` asks for that `sessions` does not replace, as
// rows of temp.kept_sessions.
db::SqliteResult<std::size_t> choose_kept_sessions(db::SqliteConnection& connection,
                                                   const Sessions& sessions,
                                                   const KeepStoredSession& keep) {
  std::unordered_set<std::string> replaced;  // slug, NUL, id
  for (const auto& s : sessions)
    replaced.insert(std::string(slug(s.agent)) + '\0' + text::without_nul(s.id));
  auto created = connection.execute(
      "CREATE TEMP TABLE IF NOT EXISTS kept_sessions "
      "(agent TEXT NOT NULL, id TEXT NOT NULL, PRIMARY KEY (agent, id));\n"
      "DELETE FROM temp.kept_sessions;");
  if (!created.ok()) return make_err(std::move(created).error());
  auto select = connection.prepare(
      "SELECT s.agent, s.id, COALESCE(s.source_path, ''), COALESCE(read_from.source, '') "
      "FROM sessions AS s LEFT JOIN session_sources AS read_from "
      "ON read_from.agent = s.agent AND read_from.id = s.id");
  if (!select.ok()) return make_err(std::move(select).error());
  auto insert = connection.prepare("INSERT OR IGNORE INTO temp.kept_sessions VALUES (?1, ?2)");
  if (!insert.ok()) return make_err(std::move(insert).error());
  std::size_t kept = 0;
  for (;;) {
    auto step = select->step();
    if (!step.ok()) return make_err(std::move(step).error());
    if (*step == db::StepResult::Done) return kept;
    auto agent_text = select->column_raw_text(0);
    auto agent = agent_text ? parse_agent_slug(*agent_text) : std::nullopt;
    if (!agent) continue;
    std::string id(select->column_raw_text(1).value_or(""));
    if (replaced.contains(std::string(*agent_text) + '\0' + id)) continue;
    if (!keep(*agent, select->column_raw_text(2).value_or(""),
              select->column_raw_text(3).value_or("")))
      continue;
    insert->reset();
    if (auto b = insert->bind_text(1, *agent_text); !b.ok()) return make_err(std::move(b).error());
    if (auto b = insert->bind_text(2, id); !b.ok()) return make_err(std::move(b).error());
    if (auto done = insert->step(); !done.ok()) return make_err(std::move(done).error());
    ++kept;
  }
}

// Copies the kept sessions' rows aside, so the fast emptying of every table
// can run as usual, and puts them back afterwards.
constexpr std::string_view kSetKeptRowsAside =
    "DROP TABLE IF EXISTS temp.kept_session_rows;\n"
    "DROP TABLE IF EXISTS temp.kept_message_rows;\n"
    "DROP TABLE IF EXISTS temp.kept_session_fts_rows;\n"
    "DROP TABLE IF EXISTS temp.kept_session_source_rows;\n"
    "CREATE TEMP TABLE kept_session_source_rows AS SELECT * FROM session_sources "
    "WHERE (agent, id) IN (SELECT agent, id FROM temp.kept_sessions);\n"
    "CREATE TEMP TABLE kept_session_rows AS SELECT * FROM sessions "
    "WHERE (agent, id) IN (SELECT agent, id FROM temp.kept_sessions);\n"
    "CREATE TEMP TABLE kept_message_rows AS SELECT * FROM messages "
    "WHERE (agent, session_id) IN (SELECT agent, id FROM temp.kept_sessions);\n"
    "CREATE TEMP TABLE kept_session_fts_rows AS SELECT agent, session_id, title, project_id, "
    "model, summary, source_path, search_body FROM session_texts "
    "WHERE (agent, session_id) IN (SELECT agent, id FROM temp.kept_sessions);";

constexpr std::string_view kPutKeptRowsBack =
    "INSERT INTO sessions SELECT * FROM temp.kept_session_rows;\n"
    "INSERT INTO session_sources SELECT * FROM temp.kept_session_source_rows;\n"
    "DROP TABLE temp.kept_session_source_rows;\n"
    "INSERT INTO messages SELECT * FROM temp.kept_message_rows;\n"
    "INSERT INTO session_texts (agent, session_id, title, project_id, model, summary, "
    "source_path, search_body) SELECT * FROM temp.kept_session_fts_rows;\n"
    "INSERT INTO session_fts (rowid, agent, session_id, title, project_id, model, summary, "
    "source_path, search_body) SELECT * FROM session_search WHERE (agent, session_id) IN "
    "(SELECT agent, id FROM temp.kept_sessions);\n"
    "INSERT INTO message_fts (rowid, agent, session_id, tool_name, text) "
    "SELECT rowid, agent, session_id, tool_name, text FROM messages "
    "WHERE (agent, session_id) IN (SELECT agent, id FROM temp.kept_sessions);\n"
    "DROP TABLE temp.kept_session_rows;\n"
    "DROP TABLE temp.kept_message_rows;\n"
    "DROP TABLE temp.kept_session_fts_rows;\n"
    "DELETE FROM temp.kept_sessions;";

db::SqliteResult<std::uint64_t> count_rows(db::SqliteConnection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement.ok()) return make_err(std::move(statement).error());
  auto step = statement->step();
  if (!step.ok()) return make_err(std::move(step).error());
  const std::int64_t n = *step == db::StepResult::Row ? statement->column_int64(0) : 0;
  return static_cast<std::uint64_t>(n < 0 ? 0 : n);
}

// Runs one statement with a session's key bound as ?1 (slug) and ?2 (id) to
// its end; the first column of its last row, when it gives one.
db::SqliteResult<std::int64_t> run_for_key(db::SqliteConnection& connection, std::string_view sql,
                                           const StoredKey& key) {
  auto statement = connection.prepare(sql);
  if (!statement.ok()) return make_err(std::move(statement).error());
  if (auto b = statement->bind_text(1, key.agent); !b.ok()) return make_err(std::move(b).error());
  if (auto b = statement->bind_text(2, key.id); !b.ok()) return make_err(std::move(b).error());
  std::int64_t value = 0;
  for (;;) {
    auto step = statement->step();
    if (!step.ok()) return make_err(std::move(step).error());
    if (*step == db::StepResult::Done) return value;
    value = statement->column_int64(0);
  }
}

// Copies one session's message rows aside (the full-text table reads its
// text from them, and indexes them again when they are put back).
db::SqliteResult<bool> set_conversation_aside(db::SqliteConnection& connection,
                                              const StoredKey& key) {
  for (std::string_view sql :
       {"INSERT INTO temp.whole_message_rows SELECT * FROM messages "
        "WHERE agent = ?1 AND session_id = ?2",
        "INSERT INTO temp.whole_sessions SELECT agent, id, summary, file_count, files, commands, "
        "errors FROM sessions "
        "WHERE agent = ?1 AND id = ?2"}) {
    if (auto done = run_for_key(connection, sql, key); !done.ok())
      return make_err(std::move(done).error());
  }
  return true;
}

}  // namespace

// A Codex or OpenCode session opened in the app was read whole and stored in
// place of its preview, with the files it was read from recorded. A rewrite
// brings its preview again; while the session's row has the same update time
// and every file read is unchanged, the stored conversation is still its
// conversation, so it stays, with its count and digest, instead of the preview.
// Otherwise it goes with its record: the preview is written and the session
// is read whole when next opened. Only the recorded sessions are looked at,
// so the cost is theirs, not the index's. Rows set aside here, before the old
// rows go, and put back after the new ones are in.
db::SqliteResult<Unit> set_whole_conversations_aside(db::SqliteConnection& connection,
                                                     const Sessions& sessions) {
  auto created = connection.execute(
      "CREATE TEMP TABLE IF NOT EXISTS whole_sessions "
      "(agent TEXT NOT NULL, id TEXT NOT NULL, summary TEXT, file_count INTEGER, files TEXT, "
      "commands TEXT, errors TEXT, PRIMARY KEY (agent, id));\n"
      "DELETE FROM temp.whole_sessions;\n"
      "DROP TABLE IF EXISTS temp.whole_message_rows;\n"
      "CREATE TEMP TABLE whole_message_rows AS SELECT * FROM messages WHERE 0;\n"
      "CREATE INDEX temp.whole_message_rows_key ON whole_message_rows (agent, session_id);");
  if (!created.ok()) return created;
  auto recorded = all_recorded_files(connection);
  if (!recorded.ok()) return make_err(std::move(recorded).error());
  if (recorded->empty()) return Unit{};
  // What this rewrite writes of each recorded session: the update time of
  // its preview, or none when it brings more than a preview.
  std::map<std::pair<std::string, std::string>, std::optional<std::int64_t>> written;
  for (const auto& s : sessions) {
    std::pair<std::string, std::string> key{std::string(slug(s.agent)), text::without_nul(s.id)};
    if (!recorded->contains(key)) continue;
    const bool preview = index_may_hold_preview(s.agent) && !holds_more_than_preview(s.messages);
    written.emplace(std::move(key), preview ? std::optional<std::int64_t>(static_cast<std::int64_t>(
                                                  models::to_millis(s.updated_at)))
                                            : std::nullopt);
  }
  for (const auto& [key, files] : *recorded) {
    const auto found = written.find(key);
    if (found == written.end()) continue;  // not written again: it stays as it is
    const StoredKey stored{key.first, key.second};
    bool kept = false;
    if (found->second) {
      auto updated = run_for_key(
          connection, "SELECT updated_at_ms FROM sessions WHERE agent = ?1 AND id = ?2", stored);
      if (!updated.ok()) return make_err(std::move(updated).error());
      if (*updated == *found->second && files_unchanged(files)) {
        auto aside = set_conversation_aside(connection, stored);
        if (!aside.ok()) return make_err(std::move(aside).error());
        kept = *aside;
      }
    }
    if (!kept)
      if (auto forgotten = forget_files(connection, key.first, key.second); !forgotten.ok())
        return forgotten;
  }
  return Unit{};
}

// Removes the rows just written for one session's preview, its full-text
// rows first (the table reads their words from the plain rows).
db::SqliteResult<Unit> delete_written_preview(db::SqliteConnection& connection,
                                              const StoredKey& key) {
  for (std::string_view sql : {"DELETE FROM message_fts WHERE rowid IN (SELECT rowid FROM messages "
                               "WHERE agent = ?1 AND session_id = ?2)",
                               "DELETE FROM messages WHERE agent = ?1 AND session_id = ?2"}) {
    if (auto done = run_for_key(connection, sql, key); !done.ok())
      return make_err(std::move(done).error());
  }
  return Unit{};
}

// Puts the set-aside conversations in place of the previews just written;
// returns how many message rows that adds (less the previews' rows).
db::SqliteResult<std::int64_t> put_whole_conversations_back(db::SqliteConnection& connection) {
  std::vector<StoredKey> keys;
  {
    auto select = connection.prepare(
        "SELECT w.agent, w.id FROM temp.whole_sessions AS w "
        "JOIN sessions AS s ON s.agent = w.agent AND s.id = w.id");
    if (!select.ok()) return make_err(std::move(select).error());
    for (;;) {
      auto step = select->step();
      if (!step.ok()) return make_err(std::move(step).error());
      if (*step == db::StepResult::Done) break;
      keys.push_back(StoredKey{std::string(select->column_raw_text(0).value_or("")),
                               std::string(select->column_raw_text(1).value_or(""))});
    }
  }
  std::int64_t added = 0;
  for (const auto& key : keys) {
    auto previews = run_for_key(
        connection, "SELECT count(*) FROM messages WHERE agent = ?1 AND session_id = ?2", key);
    if (!previews.ok()) return make_err(std::move(previews).error());
    if (auto deleted = delete_written_preview(connection, key); !deleted.ok())
      return make_err(std::move(deleted).error());
    auto back = run_for_key(connection,
                            "INSERT INTO messages SELECT * FROM temp.whole_message_rows "
                            "WHERE agent = ?1 AND session_id = ?2",
                            key);
    if (!back.ok()) return make_err(std::move(back).error());
    auto indexed = run_for_key(connection,
                               "INSERT INTO message_fts (rowid, agent, session_id, tool_name, "
                               "text) SELECT rowid, agent, session_id, tool_name, text FROM "
                               "messages WHERE agent = ?1 AND session_id = ?2",
                               key);
    if (!indexed.ok()) return make_err(std::move(indexed).error());
    auto whole = run_for_key(
        connection, "SELECT count(*) FROM messages WHERE agent = ?1 AND session_id = ?2", key);
    if (!whole.ok()) return make_err(std::move(whole).error());
    if (auto counted = run_for_key(connection,
                                   "UPDATE sessions SET message_count = (SELECT count(*) FROM "
                                   "messages AS m WHERE m.agent = sessions.agent AND "
                                   "m.session_id = sessions.id), (summary, file_count, files, "
                                   "commands, errors) = (SELECT w.summary, w.file_count, w.files, "
                                   "w.commands, w.errors FROM temp.whole_sessions AS w WHERE "
                                   "w.agent = sessions.agent AND w.id = sessions.id) "
                                   "WHERE agent = ?1 AND id = ?2",
                                   key);
        !counted.ok())
      return make_err(std::move(counted).error());
    added += *whole - *previews;
  }
  auto dropped = connection.execute(
      "DELETE FROM temp.whole_sessions;\n"
      "DROP TABLE temp.whole_message_rows;");
  if (!dropped.ok()) return make_err(std::move(dropped).error());
  // Records of sessions this write removed go with them.
  if (auto forgotten = forget_files_of_unlisted_sessions(connection); !forgotten.ok())
    return make_err(std::move(forgotten).error());
  return added;
}

namespace {

// Keeps the write-ahead log from staying as large as the last rewrite. A
// reader holding the log makes this fail at once; that is harmless. At once:
// under the busy timeout SQLite would wait for every reader to let the log
// go, holding the write's end back for as long as the timeout.
void truncate_write_ahead_log(db::SqliteConnection& connection) {
  // Inside a larger transaction its end empties the log.
  if (sqlite3_get_autocommit(connection.raw()) == 0) return;
  sqlite3_busy_timeout(connection.raw(), 0);
  (void)connection.execute("PRAGMA wal_checkpoint(TRUNCATE);");
  sqlite3_busy_timeout(connection.raw(), kIndexBusyTimeoutMs);
}

}  // namespace

db::SqliteResult<InsertedRows> write_index(const std::filesystem::path& index_path,
                                           const Sessions& sessions) {
  return write_index(index_path, sessions, KeepStoredSession());
}

namespace {

// The connection's cache size as set (negative: in KiB), to be put back.
std::optional<std::int64_t> cache_size_of(db::SqliteConnection& connection) {
  auto statement = connection.prepare("PRAGMA cache_size");
  if (!statement.ok()) return std::nullopt;
  auto step = statement->step();
  if (!step.ok() || *step != db::StepResult::Row) return std::nullopt;
  return statement->column_int64(0);
}

// `owned`, when given, is `sessions`, whose conversations go as they are written.
db::SqliteResult<InsertedRows> rewrite_rows(const std::filesystem::path& index_path,
                                            const Sessions& sessions, Sessions* owned,
                                            const KeepStoredSession& keep,
                                            const std::atomic<bool>* stop,
                                            const HistorySources* history_sources) {
  auto connection = open_index_for_write(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  // Polled every thousand steps of SQLite's machine: a raised flag fails the
  // statement running, and the transaction rolls back.
  if (stop)
    sqlite3_progress_handler(
        connection->raw(), 1000,
        [](void* flag) {
          return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed) ? 1
                                                                                              : 0;
        },
        const_cast<std::atomic<bool>*>(stop));
  InsertedRows inserted;
  // Put back after: the connection may go on to write more.
  const std::optional<std::int64_t> own_cache = cache_size_of(*connection);
  (void)connection->execute(journal_in_memory(*connection) ? kBuildCacheSize : kRewriteCacheSize);
  auto written = in_transaction_undone_whole(*connection, [&]() -> db::SqliteResult<Unit> {
    std::size_t kept = 0;
    if (keep) {
      auto chosen = choose_kept_sessions(*connection, sessions, keep);
      if (!chosen.ok()) return make_err(std::move(chosen).error());
      kept = *chosen;
    }
    if (kept > 0) {
      if (auto aside = connection->execute(kSetKeptRowsAside); !aside.ok()) return aside;
    }
    if (auto aside = set_whole_conversations_aside(*connection, sessions); !aside.ok())
      return aside;
    if (auto emptied = connection->execute(empty_all_sessions_sql()); !emptied.ok()) return emptied;
    if (auto bulk = connection->execute(kBulkLoadMergeSettings); !bulk.ok()) return bulk;
    if (kept > 0) {
      auto kept_messages = count_rows(*connection, "SELECT count(*) FROM temp.kept_message_rows");
      if (!kept_messages.ok()) return make_err(std::move(kept_messages).error());
      if (auto back = connection->execute(kPutKeptRowsBack); !back.ok()) return back;
      inserted.sessions += kept;
      inserted.messages += *kept_messages;
    }
    if (auto cleared = clear_unreferenced_outputs(*connection); !cleared.ok()) return cleared;
    if (auto dropped = drop_row_indexes(*connection); !dropped.ok()) return dropped;
    auto rows = owned ? insert_sessions_releasing(*connection, *owned, history_sources)
                      : insert_sessions(*connection, sessions, history_sources);
    if (!rows.ok()) return make_err(std::move(rows).error());
    inserted.sessions += rows->sessions;
    inserted.messages += rows->messages;
    auto whole = put_whole_conversations_back(*connection);
    if (!whole.ok()) return make_err(std::move(whole).error());
    inserted.messages += static_cast<std::uint64_t>(*whole);
    if (auto indexed = create_row_indexes(*connection); !indexed.ok()) return indexed;
    if (auto merged = connection->execute(kOptimizeFts); !merged.ok()) return merged;
    if (auto returned = connection->execute(kReturnFreePages); !returned.ok()) return returned;
    if (auto stored = connection->execute(kStoredMergeSettings); !stored.ok()) return stored;
    return write_last_indexed_at(*connection);
  });
  // The connection may be a refresh's, still to write what goes with these rows.
  if (stop) sqlite3_progress_handler(connection->raw(), 0, nullptr, nullptr);
  if (own_cache) (void)connection->execute("PRAGMA cache_size = " + std::to_string(*own_cache));
  if (!written.ok()) return make_err(std::move(written).error());
  truncate_write_ahead_log(*connection);
  return inserted;
}

}  // namespace

db::SqliteResult<InsertedRows> write_index(const std::filesystem::path& index_path,
                                           const Sessions& sessions, const KeepStoredSession& keep,
                                           const std::atomic<bool>* stop,
                                           const HistorySources* history_sources) {
  return rewrite_rows(index_path, sessions, nullptr, keep, stop, history_sources);
}

db::SqliteResult<InsertedRows> write_index(const std::filesystem::path& index_path,
                                           Sessions&& sessions, const KeepStoredSession& keep,
                                           const std::atomic<bool>* stop,
                                           const HistorySources* history_sources) {
  return rewrite_rows(index_path, sessions, &sessions, keep, stop, history_sources);
}

namespace {

// The stored sessions `collect_doomed` names and every older copy of
// `sessions` go, then `sessions` are written, all in one transaction.
template <class CollectDoomed>
db::SqliteResult<InsertedRows> replace_sessions(const std::filesystem::path& index_path,
                                                const Sessions& sessions,
                                                CollectDoomed&& collect_doomed,
                                                const HistorySources* history_sources = nullptr) {
  auto connection = open_index_for_write(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  InsertedRows inserted;
  auto written = in_immediate_transaction(*connection, [&]() -> db::SqliteResult<Unit> {
    std::vector<StoredKey> doomed;
    if (auto found = collect_doomed(*connection, doomed); !found.ok()) return found;
    if (auto aside = set_whole_conversations_aside(*connection, sessions); !aside.ok())
      return aside;
    // Also removes an older copy of a session that now comes from another source.
    append_keys_of(sessions, doomed);
    if (auto deleted = delete_stored_keys(*connection, doomed); !deleted.ok()) return deleted;
    auto rows = insert_sessions(*connection, sessions, history_sources);
    if (!rows.ok()) return make_err(std::move(rows).error());
    inserted = *rows;
    auto whole = put_whole_conversations_back(*connection);
    if (!whole.ok()) return make_err(std::move(whole).error());
    inserted.messages += static_cast<std::uint64_t>(*whole);
    // No FTS "optimize": merging the whole index would cost as much as a
    // full rewrite; FTS5's automatic merging keeps up with small changes.
    return write_last_indexed_at(*connection);
  });
  if (!written.ok()) return make_err(std::move(written).error());
  truncate_write_ahead_log(*connection);
  return inserted;
}

}  // namespace

db::SqliteResult<InsertedRows> replace_sessions_for_sources(
    const std::filesystem::path& index_path, const std::vector<std::filesystem::path>& source_paths,
    const Sessions& sessions) {
  auto stored_from_sources = [&](db::SqliteConnection& connection,
                                 std::vector<StoredKey>& doomed) -> db::SqliteResult<Unit> {
    if (source_paths.empty()) return Unit{};
    auto select = connection.prepare(
        "SELECT agent, id FROM sessions WHERE source_path = ?1 "
        "OR substr(CAST(source_path AS BLOB), 1, length(?2)) = ?2");
    if (!select.ok()) return make_err(std::move(select).error());
    for (const auto& source : source_paths)
      if (auto found = append_keys_stored_from(*select, source, doomed); !found.ok()) return found;
    return Unit{};
  };
  return replace_sessions(index_path, sessions, stored_from_sources);
}

db::SqliteResult<InsertedRows> replace_sessions_of_agents(const std::filesystem::path& index_path,
                                                          const std::vector<AgentKind>& agents,
                                                          const Sessions& sessions,
                                                          const HistorySources* history_sources) {
  auto stored_of_agents = [&](db::SqliteConnection& connection,
                              std::vector<StoredKey>& doomed) -> db::SqliteResult<Unit> {
    auto select = connection.prepare("SELECT id FROM sessions WHERE agent = ?1");
    if (!select.ok()) return make_err(std::move(select).error());
    for (AgentKind agent : agents) {
      const std::string agent_slug(slug(agent));
      select->reset();
      if (auto b = select->bind_text(1, agent_slug); !b.ok()) return b;
      for (;;) {
        auto step = select->step();
        if (!step.ok()) return make_err(std::move(step).error());
        if (*step == db::StepResult::Done) break;
        doomed.push_back(
            StoredKey{agent_slug, std::string(select->column_raw_text(0).value_or(""))});
      }
    }
    return Unit{};
  };
  return replace_sessions(index_path, sessions, stored_of_agents, history_sources);
}

db::SqliteResult<Unit> delete_sessions_matching_ids(db::SqliteConnection& connection,
                                                    const Sessions& sessions) {
  std::vector<StoredKey> keys;
  append_keys_of(sessions, keys);
  return delete_stored_keys(connection, keys);
}

db::SqliteResult<Unit> write_last_indexed_at(db::SqliteConnection& connection) {
  // Every write of session rows ends here: the generation tells the windows
  // open on the index that its lists changed.
  if (auto raised = raise_index_generation(connection); !raised.ok()) return raised;
  auto statement = connection.prepare(
      "INSERT OR REPLACE INTO metadata (key, value) VALUES ('last_indexed_at_ms', ?1)");
  if (!statement.ok()) return make_err(std::move(statement).error());
  if (auto b = statement->bind_text(1, std::to_string(now_millis())); !b.ok()) return b;
  auto step = statement->step();
  if (!step.ok()) return make_err(std::move(step).error());
  return Unit{};
}

}  // namespace tamsel::persistent_index
