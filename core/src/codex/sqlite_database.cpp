#include "codex/sqlite_database.h"

#include <utility>

namespace tamsel::codex {

Result<SqliteDatabase, SqliteError> SqliteDatabase::open_readonly(
    const std::filesystem::path& path) {
  auto connection = db::open_agent_database(path);
  if (!connection) return make_err(std::move(connection).error());
  return SqliteDatabase(std::move(*connection));
}

Result<db::SqliteStatement, SqliteError> SqliteDatabase::prepare(std::string_view sql) {
  return connection_.prepare(sql);
}

Result<db::Schema, SqliteError> SqliteDatabase::schema() { return db::Schema::of(connection_); }

}  // namespace tamsel::codex
