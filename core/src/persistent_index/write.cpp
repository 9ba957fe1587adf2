#include "persistent_index/write.h"

#include <string>
#include <utility>

#include "persistent_index/index_file.h"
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
  sql.append(");\nDELETE FROM messages;\nDELETE FROM sessions;");
  return sql;
}

constexpr std::string_view kOptimizeFts =
    "INSERT INTO session_fts(session_fts) VALUES('optimize');\n"
    "INSERT INTO message_fts(message_fts) VALUES('optimize');";

// Keys gathered into a temporary table so that each table, above all the
// full-text ones whose key columns have no index, is scanned once for all
// sessions rather than once per session.
db::SqliteResult<Unit> delete_stored_keys(db::SqliteConnection& connection,
                                          const std::vector<StoredKey>& keys) {
  if (keys.empty()) return Unit{};
  auto prepared = connection.execute(
      "CREATE TEMP TABLE IF NOT EXISTS doomed_sessions "
      "(agent TEXT NOT NULL, id TEXT NOT NULL, PRIMARY KEY (agent, id));\n"
      "DELETE FROM temp.doomed_sessions;");
  if (!prepared.ok()) return prepared;
  {
    auto insert = connection.prepare("INSERT OR IGNORE INTO temp.doomed_sessions VALUES (?1, ?2)");
    if (!insert.ok()) return make_err(std::move(insert).error());
    for (const auto& key : keys) {
      insert->reset();
      if (auto b = insert->bind_text(1, key.agent); !b.ok()) return b;
      if (auto b = insert->bind_text(2, key.id); !b.ok()) return b;
      if (auto step = insert->step(); !step.ok()) return make_err(std::move(step).error());
    }
  }
  auto deleted = connection.execute(
      "DELETE FROM message_fts WHERE (agent, session_id) IN "
      "(SELECT agent, id FROM temp.doomed_sessions);\n"
      "DELETE FROM session_fts WHERE (agent, session_id) IN "
      "(SELECT agent, id FROM temp.doomed_sessions);\n"
      "DELETE FROM messages WHERE (agent, session_id) IN "
      "(SELECT agent, id FROM temp.doomed_sessions);\n"
      "DELETE FROM sessions WHERE (agent, id) IN (SELECT agent, id FROM temp.doomed_sessions);");
  if (!deleted.ok()) return deleted;
  return connection.execute("DELETE FROM temp.doomed_sessions;");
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

// Keeps the write-ahead log from staying as large as the last rewrite. A
// reader holding the log makes this fail at once; that is harmless.
void truncate_write_ahead_log(db::SqliteConnection& connection) {
  (void)connection.execute("PRAGMA wal_checkpoint(TRUNCATE);");
}

}  // namespace

db::SqliteResult<InsertedRows> write_index(const std::filesystem::path& index_path,
                                           const Sessions& sessions) {
  auto connection = open_index_for_write(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  InsertedRows inserted;
  auto written = in_immediate_transaction(*connection, [&]() -> db::SqliteResult<Unit> {
    if (auto emptied = connection->execute(empty_all_sessions_sql()); !emptied.ok()) return emptied;
    auto rows = insert_sessions(*connection, sessions);
    if (!rows.ok()) return make_err(std::move(rows).error());
    inserted = *rows;
    if (auto merged = connection->execute(kOptimizeFts); !merged.ok()) return merged;
    return write_last_indexed_at(*connection);
  });
  if (!written.ok()) return make_err(std::move(written).error());
  truncate_write_ahead_log(*connection);
  return inserted;
}

db::SqliteResult<InsertedRows> replace_sessions_for_sources(
    const std::filesystem::path& index_path, const std::vector<std::filesystem::path>& source_paths,
    const Sessions& sessions) {
  auto connection = open_index_for_write(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  InsertedRows inserted;
  auto written = in_immediate_transaction(*connection, [&]() -> db::SqliteResult<Unit> {
    std::vector<StoredKey> doomed;
    if (!source_paths.empty()) {
      auto select = connection->prepare(
          "SELECT agent, id FROM sessions WHERE source_path = ?1 "
          "OR substr(CAST(source_path AS BLOB), 1, length(?2)) = ?2");
      if (!select.ok()) return make_err(std::move(select).error());
      for (const auto& source : source_paths) {
        if (auto found = append_keys_stored_from(*select, source, doomed); !found.ok())
          return found;
      }
    }
    // Also removes an older copy of a session that now comes from another source.
    append_keys_of(sessions, doomed);
    if (auto deleted = delete_stored_keys(*connection, doomed); !deleted.ok()) return deleted;
    auto rows = insert_sessions(*connection, sessions);
    if (!rows.ok()) return make_err(std::move(rows).error());
    inserted = *rows;
    // No FTS "optimize": merging the whole index would cost as much as a
    // full rewrite; FTS5's automatic merging keeps up with small changes.
    return write_last_indexed_at(*connection);
  });
  if (!written.ok()) return make_err(std::move(written).error());
  truncate_write_ahead_log(*connection);
  return inserted;
}

db::SqliteResult<Unit> delete_sessions_matching_ids(db::SqliteConnection& connection,
                                                    const Sessions& sessions) {
  std::vector<StoredKey> keys;
  append_keys_of(sessions, keys);
  return delete_stored_keys(connection, keys);
}

db::SqliteResult<Unit> write_last_indexed_at(db::SqliteConnection& connection) {
  auto statement = connection.prepare(
      "INSERT OR REPLACE INTO metadata (key, value) VALUES ('last_indexed_at_ms', ?1)");
  if (!statement.ok()) return make_err(std::move(statement).error());
  if (auto b = statement->bind_text(1, std::to_string(now_millis())); !b.ok()) return b;
  auto step = statement->step();
  if (!step.ok()) return make_err(std::move(step).error());
  return Unit{};
}

}  // namespace tamsel::persistent_index
