#pragma once

// Small helpers for the index tests: raw queries on a test's own file and
// compact builders for sessions and messages.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "models/models.h"

namespace tamsel::persistent_index::testing {

using Row = std::vector<std::optional<std::string>>;

// Every row of `sql`, every column in SQLite's text form (NULL absent).
inline std::vector<Row> query_rows(db::SqliteConnection& connection, const std::string& sql) {
  std::vector<Row> rows;
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement.ok()) << sql << ": " << (statement.ok() ? "" : statement.error().message);
  if (!statement.ok()) return rows;
  for (;;) {
    auto step = statement->step();
    EXPECT_TRUE(step.ok()) << sql;
    if (!step.ok() || *step == db::StepResult::Done) return rows;
    Row row;
    for (int i = 0; i < statement->column_count(); ++i) {
      auto raw = statement->column_raw_text(i);
      row.push_back(raw ? std::optional<std::string>(std::string(*raw)) : std::nullopt);
    }
    rows.push_back(std::move(row));
  }
}

inline std::int64_t query_int(db::SqliteConnection& connection, const std::string& sql) {
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement.ok()) << sql << ": " << (statement.ok() ? "" : statement.error().message);
  if (!statement.ok()) return -1;
  auto step = statement->step();
  EXPECT_TRUE(step.ok() && *step == db::StepResult::Row) << sql;
  return statement->column_int64(0);
}

inline db::SqliteConnection open_raw(const std::filesystem::path& path) {
  auto connection = db::SqliteConnection::open(path, db::kOpenReadWrite);
  EXPECT_TRUE(connection.ok());
  return std::move(connection).value();
}

// Overwrites one page of `table` with 0xFF bytes once the write-ahead log is
// folded into the file: its root (met by any use of the table; for the
// full-text tables' "_config" tables, by their constructor) or its last leaf
// (met only by a read of every page).
enum class DamagedPage { Root, LastLeaf };
inline void damage_page(const std::filesystem::path& path, const std::string& table,
                        DamagedPage which) {
  std::int64_t page = 0, page_size = 0;
  {
    auto connection = open_raw(path);
    ASSERT_TRUE(connection.execute("PRAGMA wal_checkpoint(TRUNCATE)").ok());
    page_size = query_int(connection, "PRAGMA page_size");
    const std::string quoted = db::sql_string_literal(table);
    page = which == DamagedPage::Root
               ? query_int(connection, "SELECT rootpage FROM sqlite_schema WHERE name = " + quoted)
               : query_int(connection, "SELECT pageno FROM dbstat WHERE name = " + quoted +
                                           " AND pagetype = 'leaf' ORDER BY path DESC LIMIT 1");
    if (which == DamagedPage::LastLeaf) {
      ASSERT_NE(page,
                query_int(connection, "SELECT rootpage FROM sqlite_schema WHERE name = " + quoted))
          << table << " must span more than one page";
    }
  }
  ASSERT_GT(page, 1);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * page_size);
  const std::string garbage(static_cast<std::size_t>(page_size), '\xFF');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  ASSERT_TRUE(file.good());
}

inline models::Instant at_ms(std::int64_t ms) { return models::instant_from_stored_millis(ms); }

inline models::ConversationMessage message(std::string id, models::MessageRole role,
                                           std::string text, std::int64_t ms = 1000,
                                           std::optional<std::string> tool = std::nullopt) {
  models::ConversationMessage m;
  m.id = std::move(id);
  m.role = role;
  m.text = std::move(text);
  m.created_at = at_ms(ms);
  m.tool_name = std::move(tool);
  return m;
}

inline models::AgentSession session(AgentKind agent, std::string id, std::string source,
                                    std::int64_t updated_ms = 2000) {
  models::AgentSession s;
  s.agent = agent;
  s.id = std::move(id);
  s.project_path = "/work/project";
  s.title = "Session " + s.id;
  if (!source.empty()) s.source_path = std::filesystem::path(source);
  s.created_at = at_ms(1000);
  s.updated_at = at_ms(updated_ms);
  return s;
}

}  // namespace tamsel::persistent_index::testing
