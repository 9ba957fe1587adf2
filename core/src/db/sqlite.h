#pragma once

// Thin owning wrapper over the SQLite C interface: handles released
// automatically, errors as owned message texts, values bound as parameters.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tamsel::db {

struct SqliteError {
  std::string message;
  const std::string& display() const { return message; }
};

template <class T>
using SqliteResult = Result<T, SqliteError>;

inline constexpr int kOpenReadOnly = 1;    // SQLITE_OPEN_READONLY
inline constexpr int kOpenReadWrite = 6;   // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE

enum class StepResult { Row, Done };

class SqliteConnection;

class SqliteStatement {
 public:
  SqliteStatement(SqliteStatement&&) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) noexcept;
  ~SqliteStatement();

  SqliteResult<StepResult> step();
  // Clears bindings' use so the statement can run again with new values.
  void reset();

  // Parameters are numbered from 1. Text is copied by SQLite.
  SqliteResult<Unit> bind_text(int index, std::string_view value);
  // Binds without copying: `value` must stay valid until the statement has
  // been stepped for it (bulk inserts of texts that outlive the step).
  SqliteResult<Unit> bind_text_unowned(int index, std::string_view value);
  SqliteResult<Unit> bind_int64(int index, std::int64_t value);
  SqliteResult<Unit> bind_null(int index);
  SqliteResult<Unit> bind_blob(int index, std::string_view bytes);
  // The highest parameter number the statement's text names.
  int parameter_count() const;

  // Columns are numbered from 0.
  // Absent for NULL; other values in SQLite's text form, lossily made UTF-8.
  std::optional<std::string> column_text(int index);
  // The raw bytes of the text form (no UTF-8 repair), absent for NULL.
  std::optional<std::string_view> column_raw_text(int index);
  std::int64_t column_int64(int index);
  // The blob's bytes (empty for NULL).
  std::string_view column_blob(int index);
  bool column_is_null(int index);
  int column_count();

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class SqliteConnection;
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteConnection {
 public:
  static SqliteResult<SqliteConnection> open(const std::filesystem::path& path, int flags);
  // A handle on a connection another owner keeps open: never closed by it.
  static SqliteConnection borrowed(sqlite3* db);

  SqliteConnection(SqliteConnection&&) noexcept;
  SqliteConnection& operator=(SqliteConnection&&) noexcept;
  ~SqliteConnection();

  // Runs every statement of the text, discarding rows.
  SqliteResult<Unit> execute(std::string_view sql);
  // Prepares the first statement of the text.
  SqliteResult<SqliteStatement> prepare(std::string_view sql);

  std::int64_t changes() const;
  sqlite3* raw() const { return db_; }

 private:
  friend SqliteResult<SqliteConnection> open_agent_database(const std::filesystem::path&, int);
  explicit SqliteConnection(sqlite3* db, bool owned = true) : db_(db), owned_(owned) {}
  sqlite3* db_ = nullptr;
  bool owned_ = true;
};

// The handle's current error message, or "sqlite operation failed".
std::string sqlite_error_message(sqlite3* handle);

// A single-quoted SQL literal: NULs removed, single quotes doubled.
std::string sql_string_literal(std::string_view text);

// How long a read of an agent's own database waits for the agent to finish
// a write before the database counts as failed.
inline constexpr int kAgentDatabaseBusyTimeoutMs = 5000;

// The error of an agent database path that is not a regular file.
inline constexpr const char* kNotRegularDatabase = "the database is not a regular file";

// SQLite's URI for the file at `path` ("file:" and the path, every byte that
// could read as URI syntax escaped), with `query` (e.g. "immutable=1") when
// not empty.
std::string database_file_uri(const std::filesystem::path& path, std::string_view query);

// Opens an agent's database read-only, waiting up to `busy_timeout_ms`
// whenever the agent holds a lock on it. Only a regular file (or a link to
// one) is opened; anything else fails without blocking. Nothing is created
// beside the file: a database in write-ahead-log mode without its "-wal"
// (closed cleanly) is opened as immutable.
SqliteResult<SqliteConnection> open_agent_database(
    const std::filesystem::path& path, int busy_timeout_ms = kAgentDatabaseBusyTimeoutMs);

}  // namespace tamsel::db
