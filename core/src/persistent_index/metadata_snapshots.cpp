#include "persistent_index/metadata_snapshots.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "persistent_index/index_file.h"
#include "persistent_index/read_index.h"
#include "support/text.h"

namespace tamsel::persistent_index {

db::SqliteResult<std::vector<models::SourceSnapshot>> read_source_snapshots(
    const std::filesystem::path& index_path) {
  // Asking what was indexed makes no index: a missing one has stored nothing.
  if (struct stat st{}; ::lstat(index_path.c_str(), &st) != 0 && errno == ENOENT)
    return std::vector<models::SourceSnapshot>{};
  auto connection = open_index_for_write(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  auto statement = connection->prepare(
      "SELECT agent, path, source_exists, fingerprint, last_modified_at_ms FROM source_snapshots "
      "ORDER BY agent ASC, path ASC");
  if (!statement.ok()) return make_err(std::move(statement).error());
  std::vector<models::SourceSnapshot> snapshots;
  for (;;) {
    auto step = statement->step();
    if (!step.ok()) return make_err(std::move(step).error());
    if (*step == db::StepResult::Done) break;
    auto stored_slug = statement->column_raw_text(0);
    auto agent = stored_slug ? parse_agent_slug(*stored_slug) : std::nullopt;
    if (!agent) continue;
    models::SourceSnapshot snapshot;
    snapshot.agent = *agent;
    snapshot.path = statement->column_text(1).value_or("");
    snapshot.exists = statement->column_int64(2) != 0;
    snapshot.fingerprint = statement->column_text(3).value_or("");
    snapshot.indexed_fingerprint = snapshot.fingerprint;
    if (auto millis = statement->column_int64(4); millis >= 1)
      snapshot.last_modified = models::instant_from_millis(static_cast<std::uint64_t>(millis));
    snapshots.push_back(std::move(snapshot));
  }
  return snapshots;
}

db::SqliteResult<Unit> write_source_snapshots(
    const std::filesystem::path& index_path, const std::vector<models::SourceSnapshot>& snapshots) {
  auto connection = open_index_for_write(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  return in_immediate_transaction(*connection, [&]() -> db::SqliteResult<Unit> {
    return replace_source_snapshots(*connection, snapshots);
  });
}

db::SqliteResult<Unit> replace_source_snapshots(
    db::SqliteConnection& connection, const std::vector<models::SourceSnapshot>& snapshots) {
  if (auto cleared = connection.execute("DELETE FROM source_snapshots;"); !cleared.ok())
    return cleared;
  const auto indexed_at = static_cast<std::int64_t>(
      std::min<std::uint64_t>(now_millis(), std::numeric_limits<std::int64_t>::max()));
  auto insert = connection.prepare(
      "INSERT INTO source_snapshots (agent, path, source_exists, fingerprint, "
      "last_modified_at_ms, indexed_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!insert.ok()) return make_err(std::move(insert).error());
  for (const auto& snapshot : snapshots) {
    insert->reset();
    // NUL characters are dropped, as they would be from a quoted literal.
    std::string path_text = text::without_nul(text::lossy_utf8(snapshot.path.native()));
    std::string fingerprint = text::without_nul(snapshot.fingerprint);
    auto bound = [&]() -> db::SqliteResult<Unit> {
      if (auto r = insert->bind_text(1, slug(snapshot.agent)); !r.ok()) return r;
      if (auto r = insert->bind_text(2, path_text); !r.ok()) return r;
      if (auto r = insert->bind_int64(3, snapshot.exists ? 1 : 0); !r.ok()) return r;
      if (auto r = insert->bind_text(4, fingerprint); !r.ok()) return r;
      if (snapshot.last_modified) {
        // An instant before 1970 is stored as 0 and so reads back as absent.
        auto millis = static_cast<std::int64_t>(models::to_millis(*snapshot.last_modified));
        if (auto r = insert->bind_int64(5, millis); !r.ok()) return r;
      } else if (auto r = insert->bind_null(5); !r.ok()) {
        return r;
      }
      return insert->bind_int64(6, indexed_at);
    }();
    if (!bound.ok()) return bound;
    auto step = insert->step();
    if (!step.ok()) return make_err(std::move(step).error());
  }
  return Unit{};
}

std::vector<StoredMountPoint> read_mount_points(const std::filesystem::path& index_path) {
  std::vector<StoredMountPoint> out;
  if (struct stat st{}; ::lstat(index_path.c_str(), &st) != 0) return out;
  auto connection = open_index_read_only(index_path);
  if (!connection.ok()) return out;
  auto statement = connection->prepare("SELECT folder, device FROM mount_points ORDER BY folder");
  if (!statement.ok()) return out;  // an index from before mount points were recorded
  for (;;) {
    auto step = statement->step();
    if (!step.ok() || *step == db::StepResult::Done) return out;
    out.push_back({statement->column_text(0).value_or(""),
                   static_cast<std::uint64_t>(statement->column_int64(1))});
  }
}

db::SqliteResult<Unit> write_mount_points(const std::filesystem::path& index_path,
                                          const std::vector<StoredMountPoint>& mount_points) {
  auto connection = open_index_for_write(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  return in_immediate_transaction(*connection, [&]() -> db::SqliteResult<Unit> {
    if (auto cleared = connection->execute("DELETE FROM mount_points;"); !cleared.ok())
      return cleared;
    auto insert = connection->prepare(
        "INSERT OR REPLACE INTO mount_points (folder, device) "
        "VALUES (?1, ?2)");
    if (!insert.ok()) return make_err(std::move(insert).error());
    for (const auto& mount : mount_points) {
      insert->reset();
      if (auto r = insert->bind_text(1, text::without_nul(text::lossy_utf8(mount.folder))); !r.ok())
        return r;
      // The device number's bits, kept whole in SQLite's signed integer.
      if (auto r = insert->bind_int64(2, static_cast<std::int64_t>(mount.device)); !r.ok())
        return r;
      if (auto step = insert->step(); !step.ok()) return make_err(std::move(step).error());
    }
    return Unit{};
  });
}

}  // namespace tamsel::persistent_index
