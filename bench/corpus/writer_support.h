#pragma once

// Small pieces shared by the per-agent writers.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "corpus/corpus.h"
#include "corpus/file_sink.h"
#include "db/sqlite.h"

namespace tamsel::bench {

// `path` with every "/" replaced by `replacement` ("/Users/dev/app" gives
// "-Users-dev-app" with "-"), as several agents name project folders.
std::string encode_path(std::string_view path, std::string_view replacement);

// Closes `sink` and counts the file and its bytes.
Status<> close_counted(FileSink& sink, AgentTally& tally);

// Counts an already closed file (a database) by its size on disk.
void count_file(const std::filesystem::path& path, AgentTally& tally);

// The first line of `text`, cut to `max_chars` characters.
std::string first_line_of(std::string_view text, std::size_t max_chars);

// Claude-style token usage numbers for one model response.
struct Usage {
  std::uint32_t input;
  std::uint32_t output;
  std::uint32_t cache_read;
  std::uint32_t cache_creation;
};
Usage draw_usage(Rng& rng);

// One value of a row to insert.
struct SqlValue {
  enum class Kind : std::uint8_t { Text, Integer, Null, Blob } kind = Kind::Null;
  std::string_view bytes;
  std::int64_t number = 0;
};
inline SqlValue sql_text(std::string_view v) { return {SqlValue::Kind::Text, v, 0}; }
inline SqlValue sql_int(std::int64_t v) { return {SqlValue::Kind::Integer, {}, v}; }
inline SqlValue sql_null() { return {}; }
inline SqlValue sql_blob(std::string_view v) { return {SqlValue::Kind::Blob, v, 0}; }

// Creates a fresh database file (and its folders) with `schema`, inside an
// open transaction that `finish_database` commits.
Result<db::SqliteConnection> create_database(const std::filesystem::path& path, std::string_view schema);
Status<> finish_database(db::SqliteConnection& connection);
// Binds `values` in order, steps once and resets the statement.
Status<> insert_row(db::SqliteStatement& statement, std::initializer_list<SqlValue> values);

}  // namespace tamsel::bench
