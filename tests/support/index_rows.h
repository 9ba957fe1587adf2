#pragma once

// What "equals a full rebuild" compares: every row of the four session tables
// (rowids aside, sorted), the metadata apart from indexing times, the refresh
// strategy and the fingerprint rows' own signature, and the source snapshots
// apart from their indexing times.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace tamsel::testing {

inline std::vector<std::string> sorted_rows(db::SqliteConnection& connection,
                                            const std::string& sql) {
  std::vector<std::string> rows;
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement.ok()) << sql;
  if (!statement.ok()) return rows;
  for (;;) {
    auto step = statement->step();
    EXPECT_TRUE(step.ok()) << sql;
    if (!step.ok() || *step == db::StepResult::Done) break;
    std::string row;
    for (int i = 0; i < statement->column_count(); ++i) {
      auto raw = statement->column_raw_text(i);
      row += raw ? "'" + std::string(*raw) + "'" : std::string("NULL");
      row += '|';
    }
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The compared contents of an index file, one list per table.
inline std::vector<std::vector<std::string>> index_contents(const std::filesystem::path& index) {
  auto connection = db::SqliteConnection::open(index, db::kOpenReadOnly);
  EXPECT_TRUE(connection.ok()) << index;
  if (!connection.ok()) return {};
  return {
      sorted_rows(*connection, "SELECT * FROM sessions"),
      sorted_rows(*connection, "SELECT * FROM messages"),
      sorted_rows(*connection, "SELECT * FROM session_fts"),
      sorted_rows(*connection, "SELECT * FROM message_fts"),
      sorted_rows(*connection,
                  "SELECT key, value FROM metadata WHERE key NOT IN ('last_indexed_at_ms', "
                  "'last_refresh_strategy', 'file_fingerprints_signature', 'index_generation')"),
      sorted_rows(*connection,
                  "SELECT agent, path, source_exists, fingerprint, last_modified_at_ms "
                  "FROM source_snapshots"),
  };
}

// Expects `index` to hold what `baseline` holds, table by table.
inline void expect_same_contents(const std::filesystem::path& index,
                                 const std::filesystem::path& baseline, const std::string& label) {
  const auto got = index_contents(index);
  const auto want = index_contents(baseline);
  EXPECT_EQ(got.size(), want.size()) << label;
  for (std::size_t t = 0; t < got.size() && t < want.size(); ++t)
    EXPECT_EQ(got[t], want[t]) << label << ", table " << t;
}

// A consistent copy of `from` at `to` (the write-ahead log folded in).
inline void copy_index(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto connection = db::SqliteConnection::open(from, db::kOpenReadOnly);
  ASSERT_TRUE(connection.ok());
  std::string target = to.string();
  std::string quoted;
  for (char c : target) {
    quoted.push_back(c);
    if (c == '\'') quoted.push_back('\'');
  }
  ASSERT_TRUE(connection->execute("VACUUM INTO '" + quoted + "'").ok());
}

// Drops the fingerprint table, as an index written before it looks.
inline void drop_fingerprints(const std::filesystem::path& index) {
  auto connection = db::SqliteConnection::open(index, db::kOpenReadWrite);
  ASSERT_TRUE(connection.ok());
  auto dropped = connection->execute(
      "DROP TABLE IF EXISTS file_fingerprints; DELETE FROM metadata WHERE key = "
      "'file_fingerprints_signature';");
  ASSERT_TRUE(dropped.ok()) << dropped.error().message;
}

// Drops all that lets a refresh do less than rewrite the index: the file
// fingerprints, the source signature and the source snapshots. A baseline
// refreshed after this is a full rewrite's.
inline void drop_refresh_records(const std::filesystem::path& index) {
  drop_fingerprints(index);
  auto connection = db::SqliteConnection::open(index, db::kOpenReadWrite);
  ASSERT_TRUE(connection.ok());
  auto dropped = connection->execute(
      "DELETE FROM metadata WHERE key = 'source_signature'; DELETE FROM source_snapshots;");
  ASSERT_TRUE(dropped.ok()) << dropped.error().message;
}

// Runs `statements` on the database at `path`, made with its folder when
// missing.
inline void run_sql(const std::filesystem::path& path, const std::string& statements) {
  std::filesystem::create_directories(path.parent_path());
  auto connection = db::SqliteConnection::open(path, db::kOpenReadWrite);
  ASSERT_TRUE(connection.ok());
  ASSERT_TRUE(connection->execute(statements).ok()) << statements;
}

}  // namespace tamsel::testing
