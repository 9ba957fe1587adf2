#include "persistent_index/schema.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <utility>

#include "persistent_index/rows.h"
#include "persistent_index/rules_upgrade.h"
#include "support/text.h"
#include "text/normalization.h"

namespace tamsel::persistent_index {
namespace {

// journal_size_limit keeps the write-ahead log from staying at the size of
// the largest rewrite once it has been checkpointed. A rewrite of every row
// writes with a smaller cache of its own (persistent_index/write.cpp).
constexpr std::string_view kSchemaBatch = R"sql(
PRAGMA temp_store = MEMORY;
PRAGMA cache_size = -64000;
PRAGMA journal_size_limit = 67108864;
CREATE TABLE IF NOT EXISTS sessions (
  agent TEXT NOT NULL,
  id TEXT NOT NULL,
  project_id TEXT NOT NULL,
  title TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  model TEXT,
  input_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL,
  cache_read_tokens INTEGER NOT NULL DEFAULT 0,
  cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
  message_count INTEGER NOT NULL DEFAULT 0,
  source_path TEXT,
  summary TEXT NOT NULL,
  -- What the conversation names, worked out when it was read: every file's
  -- count, the files most mentioned first (count, tab, path a line), the
  -- summary's commands and errors (one a line).
  file_count INTEGER NOT NULL DEFAULT 0,
  files TEXT NOT NULL DEFAULT '',
  commands TEXT NOT NULL DEFAULT '',
  errors TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (agent, id)
);
-- The source a session was read from, where its source path cannot tell (a
-- Codex session's path is its rollout file): a rewrite that cannot read that
-- source keeps exactly its sessions.
CREATE TABLE IF NOT EXISTS session_sources (
  agent TEXT NOT NULL,
  id TEXT NOT NULL,
  source TEXT NOT NULL,
  PRIMARY KEY (agent, id)
);
CREATE TABLE IF NOT EXISTS messages (
  agent TEXT NOT NULL,
  session_id TEXT NOT NULL,
  id TEXT NOT NULL,
  role TEXT NOT NULL,
  tool_name TEXT,
  text TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL,
  message_order INTEGER NOT NULL,
  PRIMARY KEY (agent, session_id, id)
);
CREATE TABLE IF NOT EXISTS metadata (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS source_snapshots (
  agent TEXT NOT NULL,
  path TEXT NOT NULL,
  source_exists INTEGER NOT NULL,
  fingerprint TEXT NOT NULL,
  last_modified_at_ms INTEGER,
  indexed_at_ms INTEGER NOT NULL,
  PRIMARY KEY (agent, path)
);
-- What each source's files looked like when their sessions were stored; lets a
-- refresh re-read only the files that changed since.
CREATE TABLE IF NOT EXISTS file_fingerprints (
  agent TEXT NOT NULL,
  source TEXT NOT NULL,
  path TEXT NOT NULL,
  size INTEGER NOT NULL,
  modified_ns INTEGER NOT NULL,
  PRIMARY KEY (agent, source, path)
);
-- The folders that were mount points on the way to a history location when it
-- was last read, with their device: one found later as an empty folder on the
-- device above it is a disk away, not a history the user emptied.
CREATE TABLE IF NOT EXISTS mount_points (
  folder TEXT PRIMARY KEY,
  device INTEGER NOT NULL
);
-- What each conversation read whole from an agent's files, and stored in
-- place of its session's preview, was read from: every file of that read,
-- with its size (-1: not there) and modification time. A rewrite of the
-- session keeps the conversation only while each file is unchanged; one
-- without rows here (from an index an earlier build wrote) goes with it.
CREATE TABLE IF NOT EXISTS conversation_reads (
  agent TEXT NOT NULL,
  session_id TEXT NOT NULL,
  path TEXT NOT NULL,
  size INTEGER NOT NULL,
  modified_ns INTEGER NOT NULL,
  PRIMARY KEY (agent, session_id, path)
);
-- The texts a session is searched by, as its full-text row indexes them
-- (composed), read back through session_search; the search body is a blob
-- where it is stored packed. The row's id is its full-text row's rowid.
CREATE TABLE IF NOT EXISTS session_texts (
  id INTEGER PRIMARY KEY,
  agent TEXT NOT NULL,
  session_id TEXT NOT NULL,
  title TEXT NOT NULL,
  project_id TEXT NOT NULL,
  model TEXT NOT NULL,
  summary TEXT NOT NULL,
  source_path TEXT NOT NULL,
  search_body NOT NULL
);
CREATE VIEW IF NOT EXISTS session_search AS SELECT id, agent, session_id, title, project_id, model,
  summary, source_path, unpacked_text(search_body) AS search_body FROM session_texts;
CREATE VIRTUAL TABLE IF NOT EXISTS session_fts USING fts5(
  agent UNINDEXED, session_id UNINDEXED, title, project_id, model, summary, source_path, search_body,
  content = 'session_search', content_rowid = 'id', tokenize = 'unicode61 remove_diacritics 2'
);
CREATE VIRTUAL TABLE IF NOT EXISTS message_fts USING fts5(
  agent UNINDEXED, session_id UNINDEXED, tool_name, text, content = 'messages',
  tokenize = 'unicode61 remove_diacritics 2'
);
-- The stored message whose long outputs' words output_fts indexes under
-- this id, one row a message at most: a message written with other words
-- or none takes its row away (its words, left in output_fts, then name no
-- row), and a message read again with the same words (by key and hash)
-- keeps it, so an agent appending re-adds nothing. A row whose message went
-- names none either: a hit counts only through a stored message.
CREATE TABLE IF NOT EXISTS outputs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  agent TEXT NOT NULL,
  session_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  hash INTEGER NOT NULL
);
CREATE VIRTUAL TABLE IF NOT EXISTS output_fts USING fts5(
  tool_name, text, words, content = '', detail = none, tokenize = 'unicode61 remove_diacritics 2'
);
)sql";

// The indexes on the plain tables, made after every table (and column) is
// there, and again by a rewrite of every row once its rows are in.
struct RowIndex {
  std::string_view name, on;
};
constexpr RowIndex kRowIndexes[] = {
    {"idx_sessions_updated_at", "sessions(updated_at_ms DESC)"},
    // The index totals, read by every refresh that reuses the index, sum
    // this column; a covering index spares reading every session row and
    // summary.
    {"idx_sessions_message_count", "sessions(message_count)"},
    // A session's messages in order; with the role beside, the tool-call
    // counts read for every listed or found session test each message's
    // role here and read only the tool messages' rows.
    {"idx_messages_session", "messages(agent, session_id, message_order, role)"},
    {"idx_session_texts_session", "session_texts(agent, session_id)"},
    // Which output row a message keeps (by key and hash).
    {"idx_outputs_message", "outputs(agent, session_id, message_id, hash)"},
};

// Runs `body` under a savepoint so a rebuilt table is never left half-filled;
// a savepoint works whether or not the caller has a transaction open.
template <class Body>
db::SqliteResult<Unit> in_savepoint(db::SqliteConnection& connection, Body&& body) {
  if (auto begin = connection.execute("SAVEPOINT schema_migration"); !begin.ok()) return begin;
  auto result = body();
  if (!result.ok()) {
    (void)connection.execute("ROLLBACK TO schema_migration; RELEASE schema_migration");
    return result;
  }
  return connection.execute("RELEASE schema_migration");
}

std::string column_text_or_empty(db::SqliteStatement& statement, int column) {
  auto raw = statement.column_raw_text(column);
  return raw ? std::string(*raw) : std::string();
}

// The session-level part of the search text (project, source, summary, each
// trimmed, empty ones left out). The message-level hints need the original
// messages; they come back with the next full refresh.
std::string session_level_search_body(std::string_view project, std::string_view source,
                                      std::string_view summary) {
  std::string body;
  for (std::string_view part : {project, source, summary}) {
    part = text::trim_whitespace(part);
    if (part.empty()) continue;
    if (!body.empty()) body.push_back('\n');
    body.append(part);
  }
  return body;
}

db::SqliteResult<Unit> refill_session_fts(db::SqliteConnection& connection) {
  auto select = connection.prepare(
      "SELECT agent, id, title, project_id, COALESCE(model, ''), summary, "
      "COALESCE(source_path, '') FROM sessions");
  if (!select.ok()) return make_err(std::move(select).error());
  auto writer = SessionSearchWriter::prepare(connection);
  if (!writer.ok()) return make_err(std::move(writer).error());
  for (;;) {
    auto step = select->step();
    if (!step.ok()) return make_err(std::move(step).error());
    if (*step == db::StepResult::Done) return Unit{};
    std::string values[7];
    for (int i = 0; i < 7; ++i) values[i] = search_form(column_text_or_empty(*select, i));
    const std::string body =
        search_form(session_level_search_body(values[3], values[6], values[5]));
    auto written = writer->insert(
        {values[0], values[1], values[2], values[3], values[4], values[5], values[6], body},
        packed_search_body(body));
    if (!written.ok()) return written;
  }
}

// A text as the full-text tables store it (text/normalization.h).
void composed_search_text(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (!p) return sqlite3_result_null(context);
  const std::string_view value(p, static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  if (!text::may_need_composing(value)) return sqlite3_result_value(context, argv[0]);
  const std::string out = text::composed(value);
  sqlite3_result_text(context, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// Whether the full-text table was made with the current tokenizer (and the
// mark `also_marked`, when given); an absent table counts as current (the
// schema batch just made it).
db::SqliteResult<bool> has_current_tokenizer(db::SqliteConnection& connection,
                                             std::string_view table,
                                             std::string_view also_marked = {}) {
  auto statement = connection.prepare("SELECT sql FROM sqlite_schema WHERE name = ?1");
  if (!statement.ok()) return make_err(std::move(statement).error());
  if (auto bound = statement->bind_text(1, table); !bound.ok())
    return make_err(std::move(bound).error());
  auto step = statement->step();
  if (!step.ok()) return make_err(std::move(step).error());
  if (*step != db::StepResult::Row) return true;
  const std::string sql = column_text_or_empty(*statement, 0);
  return sql.find(kFtsTokenizerMark) != std::string::npos &&
         (also_marked.empty() || sql.find(also_marked) != std::string::npos);
}

db::SqliteResult<Unit> rebuild_session_fts(db::SqliteConnection& connection) {
  return in_savepoint(connection, [&]() -> db::SqliteResult<Unit> {
    std::string sql =
        "DROP TABLE IF EXISTS session_fts;\nDELETE FROM session_texts;\n"
        "CREATE VIRTUAL TABLE session_fts USING fts5(";
    sql.append(kSessionFtsColumns).append(");");
    if (auto rebuilt = connection.execute(sql); !rebuilt.ok()) return rebuilt;
    if (auto refilled = refill_session_fts(connection); !refilled.ok()) return refilled;
    // Without a signature the next refresh is a full one, which writes the
    // complete search text of every session.
    return connection.execute("DELETE FROM metadata WHERE key = 'source_signature';");
  });
}

db::SqliteResult<Unit> rebuild_message_fts(db::SqliteConnection& connection) {
  return in_savepoint(connection, [&]() -> db::SqliteResult<Unit> {
    if (sqlite3_create_function_v2(connection.raw(), "composed_search_text", 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                   composed_search_text, nullptr, nullptr, nullptr) != SQLITE_OK)
      return make_err(db::SqliteError{db::sqlite_error_message(connection.raw())});
    // The table reads the stored text; an older build stored it as it came
    // and indexed it composed, so the few rows that differ are composed first.
    std::string sql =
        "DROP TABLE IF EXISTS message_fts;\n"
        "UPDATE messages SET text = composed_search_text(text), "
        "tool_name = composed_search_text(tool_name) WHERE text IS NOT composed_search_text(text) "
        "OR tool_name IS NOT composed_search_text(tool_name);\n"
        "CREATE VIRTUAL TABLE message_fts USING fts5(";
    sql.append(kMessageFtsColumns).append(");\n");
    sql.append("INSERT INTO message_fts(message_fts) VALUES('rebuild');");
    return connection.execute(sql);
  });
}

// Whether each full-text table has the current columns and tokenizer:
// (sessions, messages). Tables an older build made with the default
// tokenizer, over text as it came, are not.
db::SqliteResult<std::pair<bool, bool>> current_search_tables(db::SqliteConnection& connection) {
  auto session_has_source = table_has_column(connection, "session_fts", "source_path");
  if (!session_has_source.ok()) return make_err(std::move(session_has_source).error());
  bool session_fts_current = *session_has_source;
  if (session_fts_current) {
    auto has_body = table_has_column(connection, "session_fts", "search_body");
    if (!has_body.ok()) return make_err(std::move(has_body).error());
    session_fts_current = *has_body;
  }
  auto message_has_tool = table_has_column(connection, "message_fts", "tool_name");
  if (!message_has_tool.ok()) return make_err(std::move(message_has_tool).error());
  auto session_tokenizer = has_current_tokenizer(connection, "session_fts", kSessionFtsContentMark);
  if (!session_tokenizer.ok()) return make_err(std::move(session_tokenizer).error());
  auto message_tokenizer = has_current_tokenizer(connection, "message_fts", kMessageFtsContentMark);
  if (!message_tokenizer.ok()) return make_err(std::move(message_tokenizer).error());
  return std::pair(session_fts_current && *session_tokenizer,
                   *message_has_tool && *message_tokenizer);
}

bool has_row(db::SqliteStatement& statement) {
  auto step = statement.step();
  return step.ok() && *step == db::StepResult::Row;
}

// A file with sessions and no table of mount points, the newest table of
// the schema, was written by a build that kept less than a refresh needs.
db::SqliteResult<bool> lacks_mount_points(db::SqliteConnection& connection) {
  bool found[2] = {false, false};
  const char* names[2] = {"sessions", "mount_points"};
  for (int i = 0; i < 2; ++i) {
    auto statement = connection.prepare("SELECT 1 FROM sqlite_schema WHERE name = ?1");
    if (!statement.ok()) return make_err(std::move(statement).error());
    if (auto bound = statement->bind_text(1, names[i]); !bound.ok())
      return make_err(std::move(bound).error());
    found[i] = has_row(*statement);
  }
  return found[0] && !found[1];
}

db::SqliteResult<Unit> message_index_with_role(db::SqliteConnection& connection) {
  auto statement =
      connection.prepare("SELECT sql FROM sqlite_schema WHERE name = 'idx_messages_session'");
  if (!statement.ok()) return make_err(std::move(statement).error());
  auto step = statement->step();
  if (!step.ok()) return make_err(std::move(step).error());
  const bool current = *step == db::StepResult::Row &&
                       column_text_or_empty(*statement, 0).find("role") != std::string::npos;
  statement->reset();
  std::string sql = "DROP INDEX IF EXISTS idx_messages_tool_calls;";
  // Made again with the other indexes.
  if (!current) sql += "DROP INDEX IF EXISTS idx_messages_session;";
  return connection.execute(sql);
}

}  // namespace

// An earlier build's index has sessions but no table of mount points, the
// newest table of the schema, or rows its summary rules derived.
db::SqliteResult<bool> written_by_earlier_build(db::SqliteConnection& connection) {
  auto sessions = connection.prepare("SELECT 1 FROM sqlite_schema WHERE name = 'sessions'");
  if (!sessions.ok()) return make_err(std::move(sessions).error());
  if (!has_row(*sessions)) return false;
  auto lacking = lacks_mount_points(connection);
  if (!lacking.ok() || *lacking) return lacking;
  return rows_await_new_rules(connection);
}

db::SqliteResult<Unit> ensure_schema(db::SqliteConnection& connection, IndexJournal journal) {
  // Before the first page is written; a no-op on a file that has pages.
  if (auto sized = connection.execute(kNewIndexPageSizePragma); !sized.ok()) return sized;
  if (auto journaled =
          connection.execute(journal == IndexJournal::Shared ? "PRAGMA journal_mode = WAL;\n"
                                                               "PRAGMA synchronous = NORMAL;"
                                                             : "PRAGMA journal_mode = MEMORY;\n"
                                                               "PRAGMA synchronous = OFF;");
      !journaled.ok())
    return journaled;
  auto lacking = lacks_mount_points(connection);
  if (!lacking.ok()) return make_err(std::move(lacking).error());
  if (auto created = connection.execute(kSchemaBatch); !created.ok()) return created;
  // What a build before mount points wrote lacks what a refresh needs to
  // keep a history that is away (each Codex thread's source, the mount
  // points): every stored state is marked as matching nothing, so the next
  // refresh, by the app or the probe, reads every source again.
  if (*lacking)
    if (auto marked = connection.execute(
            "DELETE FROM file_fingerprints;\n"
            "UPDATE metadata SET value = 'outdated' WHERE key = 'source_signature';\n"
            "UPDATE source_snapshots SET fingerprint = 'outdated';");
        !marked.ok())
      return marked;
  // Rows other rules derived keep their mark until a rewrite of every row
  // has replaced them (the refresh decides when the disk has room for it);
  // an index without sessions holds none, so it takes this build's mark.
  auto awaiting = rows_await_new_rules(connection);
  if (!awaiting.ok()) return make_err(std::move(awaiting).error());
  bool current_mark = false;
  {
    auto mark = connection.prepare("SELECT 1 FROM metadata WHERE key = ?1 AND value = ?2");
    if (!mark.ok()) return make_err(std::move(mark).error());
    if (auto bound = mark->bind_text(1, kRowRulesKey); !bound.ok()) return bound;
    if (auto bound = mark->bind_text(2, kRowRules); !bound.ok()) return bound;
    current_mark = has_row(*mark);
  }
  if (!*awaiting && !current_mark) {
    std::string sql = "INSERT OR REPLACE INTO metadata (key, value) VALUES ('";
    sql.append(kRowRulesKey).append("', '").append(kRowRules).append("')");
    if (auto noted = connection.execute(sql); !noted.ok()) return noted;
  }

  auto current = current_search_tables(connection);
  if (!current.ok()) return make_err(std::move(current).error());
  const auto [session_fts_current, message_fts_current] = *current;

  // Columns first: the full-text refills below read them.
  struct Column {
    std::string_view table, column, definition;
  };
  static constexpr Column kLateColumns[] = {
      {"sessions", "source_path", "TEXT"},
      {"sessions", "message_count", "INTEGER NOT NULL DEFAULT 0"},
      {"sessions", "cache_read_tokens", "INTEGER NOT NULL DEFAULT 0"},
      {"sessions", "cache_creation_tokens", "INTEGER NOT NULL DEFAULT 0"},
      {"messages", "tool_name", "TEXT"},
      {"sessions", "file_count", "INTEGER NOT NULL DEFAULT 0"},
      {"sessions", "files", "TEXT NOT NULL DEFAULT ''"},
      {"sessions", "commands", "TEXT NOT NULL DEFAULT ''"},
      {"sessions", "errors", "TEXT NOT NULL DEFAULT ''"},
  };
  for (const auto& c : kLateColumns) {
    if (auto added = add_column_if_missing(connection, c.table, c.column, c.definition);
        !added.ok())
      return added;
  }
  // An older file's index of a session's messages lacks the role, and a
  // second index of its tool messages stood in for it.
  if (auto indexed = message_index_with_role(connection); !indexed.ok()) return indexed;
  if (auto indexed = create_row_indexes(connection); !indexed.ok()) return indexed;

  if (!session_fts_current) {
    if (auto rebuilt = rebuild_session_fts(connection); !rebuilt.ok()) return rebuilt;
  }
  if (!message_fts_current) {
    if (auto rebuilt = rebuild_message_fts(connection); !rebuilt.ok()) return rebuilt;
  }
  return Unit{};
}

db::SqliteResult<Unit> drop_row_indexes(db::SqliteConnection& connection) {
  auto outputs = connection.prepare("SELECT EXISTS (SELECT 1 FROM outputs)");
  if (!outputs.ok()) return make_err(std::move(outputs).error());
  auto step = outputs->step();
  if (!step.ok()) return make_err(std::move(step).error());
  // A message written again looks its output row up by key: while rows are
  // there to find, their index stays.
  const bool outputs_empty = *step == db::StepResult::Row && outputs->column_int64(0) == 0;
  outputs->reset();
  std::string sql;
  for (const auto& index : kRowIndexes) {
    if (index.name == "idx_outputs_message" && !outputs_empty) continue;
    sql.append("DROP INDEX IF EXISTS ").append(index.name).append(";\n");
  }
  return connection.execute(sql);
}

db::SqliteResult<Unit> create_row_indexes(db::SqliteConnection& connection) {
  std::string sql;
  for (const auto& index : kRowIndexes)
    sql.append("CREATE INDEX IF NOT EXISTS ")
        .append(index.name)
        .append(" ON ")
        .append(index.on)
        .append(";\n");
  return connection.execute(sql);
}

db::SqliteResult<bool> search_tables_outdated(db::SqliteConnection& connection) {
  auto current = current_search_tables(connection);
  if (!current.ok()) return make_err(std::move(current).error());
  return !current->first || !current->second;
}

db::SqliteResult<bool> table_has_column(db::SqliteConnection& connection, std::string_view table,
                                        std::string_view column) {
  std::string sql = "PRAGMA table_info(";
  sql.append(table).append(")");
  auto statement = connection.prepare(sql);
  if (!statement.ok()) return make_err(std::move(statement).error());
  for (;;) {
    auto step = statement->step();
    if (!step.ok()) return make_err(std::move(step).error());
    if (*step == db::StepResult::Done) return false;
    auto name = statement->column_raw_text(1);
    if (name && *name == column) return true;
  }
}

db::SqliteResult<Unit> add_column_if_missing(db::SqliteConnection& connection,
                                             std::string_view table, std::string_view column,
                                             std::string_view definition) {
  auto present = table_has_column(connection, table, column);
  if (!present.ok()) return make_err(std::move(present).error());
  if (*present) return Unit{};
  std::string sql = "ALTER TABLE ";
  sql.append(table).append(" ADD COLUMN ").append(column).append(" ").append(definition);
  return connection.execute(sql);
}

}  // namespace tamsel::persistent_index
