/*
 * Supports the per-agent corpus writers with text shaping, file tallying and random usage numbers,
 * plus a database path whose calls must run in order: create_database wipes any old file and
 * leaves a transaction open, insert_row fills rows through a prepared statement inside it, and
 * finish_database commits it.
 */
#include "corpus/writer_support.h"

#include <system_error>

namespace tamsel::bench {

std::string encode_path(std::string_view path, std::string_view replacement) {
  std::string out;
  out.reserve(path.size() + 8);
  for (char c : path) {
    if (c == '/') {
      out += replacement;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Status<> close_counted(FileSink& sink, AgentTally& tally) {
  auto closed = sink.close();
  // Nothing is counted when the close fails, so the tally holds only files that closed.
  if (!closed) return closed;
  tally.files += 1;
  tally.bytes += sink.bytes_written();
  return Unit{};
}

void count_file(const std::filesystem::path& path, AgentTally& tally) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // A file whose size cannot be read is left out of the tally without any error.
  if (ec) return;
  tally.files += 1;
  tally.bytes += size;
}

std::string first_line_of(std::string_view text, std::size_t max_chars) {
  const std::size_t nl = text.find('\n');
  if (nl != std::string_view::npos) text = text.substr(0, nl);
  std::size_t chars = 0;
  std::size_t i = 0;
  // Characters are counted by UTF-8 lead byte; "héllo" with max_chars 2 stops after 'h' and the
  // two bytes of 'é', at i = 3.
  while (i < text.size() && chars < max_chars) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  // The min keeps a multi-byte sequence cut short at the end from pushing i past the text.
  return std::string(text.substr(0, std::min(i, text.size())));
}

Usage draw_usage(Rng& rng) {
  Usage u;
  u.input = static_cast<std::uint32_t>(rng.between(1, 40));
  u.output = static_cast<std::uint32_t>(rng.between(12, 2400));
  u.cache_read = static_cast<std::uint32_t>(rng.between(8'000, 160'000));
  // About three responses in ten get cache creation tokens; the rest report zero.
  u.cache_creation = static_cast<std::uint32_t>(rng.chance(0.3) ? rng.between(200, 6'000) : 0);
  return u;
}

Result<db::SqliteConnection> create_database(const std::filesystem::path& path,
                                             std::string_view schema) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return make_err(path.parent_path().string() + ": " + ec.message());
  // Removing first lets the schema start on an empty file; the error of this remove is not
  // checked.
  std::filesystem::remove(path, ec);
  auto connection = db::SqliteConnection::open(path, db::kOpenReadWrite);
  if (!connection) return make_err(path.string() + ": " + connection.error().message);
  // The file is rebuilt from scratch on any failure, so durability is moot.
  auto ready = connection->execute("PRAGMA synchronous = OFF");
  // Each step runs only if the one before succeeded, and the first failure is reported with the
  // path.
  if (ready) ready = connection->execute(schema);
  if (ready) ready = connection->execute("BEGIN");
  if (!ready) return make_err(path.string() + ": " + ready.error().message);
  return std::move(*connection);
}

Status<> finish_database(db::SqliteConnection& connection) {
  auto done = connection.execute("COMMIT");
  if (!done) return make_err(done.error().message);
  return Unit{};
}

Status<> insert_row(db::SqliteStatement& statement, std::initializer_list<SqlValue> values) {
  // SQLite parameters are numbered from 1, so the first value binds to ?1.
  int index = 1;
  for (const SqlValue& v : values) {
    db::SqliteResult<Unit> bound = Unit{};
    switch (v.kind) {
      case SqlValue::Kind::Text: bound = statement.bind_text(index, v.bytes); break;
      case SqlValue::Kind::Integer: bound = statement.bind_int64(index, v.number); break;
      case SqlValue::Kind::Null: bound = statement.bind_null(index); break;
      case SqlValue::Kind::Blob: bound = statement.bind_blob(index, v.bytes); break;
    }
    if (!bound) return make_err(bound.error().message);
    ++index;
  }
  auto stepped = statement.step();
  // The reset runs even after a failed step, so the statement can take the next row.
  statement.reset();
  if (!stepped) return make_err(stepped.error().message);
  return Unit{};
}

}  // namespace tamsel::bench
