#pragma once

// Codex's state database, opened read-only. A thin face over the shared SQLite
// wrapper so the Codex reader cannot open the agent's database for writing.

#include <filesystem>
#include <string_view>
#include <utility>

#include "db/schema.h"
#include "db/sqlite.h"
#include "support/result.h"

namespace tamsel::codex {

// An owned message, displayed as itself.
using SqliteError = db::SqliteError;

class SqliteDatabase {
 public:
  // Opens with SQLite's read-only flag; the error texts are the wrapper's.
  static Result<SqliteDatabase, SqliteError> open_readonly(const std::filesystem::path& path);

  // Prepares the first statement of the text.
  Result<db::SqliteStatement, SqliteError> prepare(std::string_view sql);

  // The tables and columns this database has.
  Result<db::Schema, SqliteError> schema();

 private:
  explicit SqliteDatabase(db::SqliteConnection connection) : connection_(std::move(connection)) {}
  db::SqliteConnection connection_;
};

}  // namespace tamsel::codex
