#include "persistent_index/file_fingerprints.h"

#include "persistent_index/index_file.h"
#include "persistent_index/metadata.h"
#include "persistent_index/read_index.h"
#include "persistent_index/schema.h"
#include "support/text.h"

namespace tamsel::persistent_index {

db::SqliteResult<std::optional<std::vector<FileFingerprint>>> read_file_fingerprints(
    const std::filesystem::path& index_path) {
  using Answer = std::optional<std::vector<FileFingerprint>>;
  auto connection = open_index_read_only(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  auto has_table = table_has_column(*connection, "file_fingerprints", "modified_ns");
  if (!has_table.ok()) return make_err(std::move(has_table).error());
  if (!*has_table) return Answer{};
  auto theirs = read_metadata_value(*connection, kFingerprintSignatureKey);
  if (!theirs.ok()) return make_err(std::move(theirs).error());
  auto stored = read_metadata_value(*connection, kSourceSignatureKey);
  if (!stored.ok()) return make_err(std::move(stored).error());
  if (!*theirs || !*stored || **theirs != **stored) return Answer{};

  auto select =
      connection->prepare("SELECT agent, source, path, size, modified_ns FROM file_fingerprints");
  if (!select.ok()) return make_err(std::move(select).error());
  std::vector<FileFingerprint> rows;
  for (;;) {
    auto step = select->step();
    if (!step.ok()) return make_err(std::move(step).error());
    if (*step == db::StepResult::Done) break;
    auto agent = parse_agent_slug(select->column_raw_text(0).value_or(""));
    if (!agent) continue;
    FileFingerprint row;
    row.agent = *agent;
    row.source = std::string(select->column_raw_text(1).value_or(""));
    row.path = std::string(select->column_raw_text(2).value_or(""));
    row.size = select->column_int64(3);
    row.modified_ns = select->column_int64(4);
    rows.push_back(std::move(row));
  }
  return Answer{std::move(rows)};
}

db::SqliteResult<Unit> replace_file_fingerprints(db::SqliteConnection& connection, bool all,
                                                 const std::vector<FingerprintSource>& sources,
                                                 const std::vector<FileFingerprint>& rows,
                                                 std::string_view signature) {
  if (all) {
    if (auto r = connection.execute("DELETE FROM file_fingerprints;"); !r.ok()) return r;
  } else {
    auto remove =
        connection.prepare("DELETE FROM file_fingerprints WHERE agent = ?1 AND source = ?2");
    if (!remove.ok()) return make_err(std::move(remove).error());
    for (const auto& [agent, source] : sources) {
      remove->reset();
      if (auto b = remove->bind_text(1, slug(agent)); !b.ok()) return b;
      if (auto b = remove->bind_text(2, text::without_nul(source)); !b.ok()) return b;
      if (auto step = remove->step(); !step.ok()) return make_err(std::move(step).error());
    }
  }
  auto insert = connection.prepare(
      "INSERT OR REPLACE INTO file_fingerprints (agent, source, path, size, modified_ns) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert.ok()) return make_err(std::move(insert).error());
  for (const auto& row : rows) {
    insert->reset();
    if (auto b = insert->bind_text(1, slug(row.agent)); !b.ok()) return b;
    if (auto b = insert->bind_text(2, text::without_nul(row.source)); !b.ok()) return b;
    if (auto b = insert->bind_text(3, text::without_nul(row.path)); !b.ok()) return b;
    if (auto b = insert->bind_int64(4, row.size); !b.ok()) return b;
    if (auto b = insert->bind_int64(5, row.modified_ns); !b.ok()) return b;
    if (auto step = insert->step(); !step.ok()) return make_err(std::move(step).error());
  }
  auto mark = connection.prepare("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)");
  if (!mark.ok()) return make_err(std::move(mark).error());
  if (auto b = mark->bind_text(1, kFingerprintSignatureKey); !b.ok()) return b;
  if (auto b = mark->bind_text(2, text::without_nul(signature)); !b.ok()) return b;
  if (auto step = mark->step(); !step.ok()) return make_err(std::move(step).error());
  return Unit{};
}

db::SqliteResult<Unit> replace_file_fingerprints(const std::filesystem::path& index_path, bool all,
                                                 const std::vector<FingerprintSource>& sources,
                                                 const std::vector<FileFingerprint>& rows,
                                                 std::string_view signature) {
  auto connection = open_index_for_write(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  return in_immediate_transaction(*connection, [&]() {
    return replace_file_fingerprints(*connection, all, sources, rows, signature);
  });
}

}  // namespace tamsel::persistent_index
