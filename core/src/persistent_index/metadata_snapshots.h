#pragma once

// The source snapshots stored with the index: per agent and path, whether the
// source existed, its fingerprint when it was indexed and its newest
// modification time. Callers compare them with the current sources to find
// what changed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "models/models.h"

namespace tamsel::persistent_index {

// The stored snapshots ordered by agent slug, then path; rows of unknown
// agents are skipped. A missing index has none and is not created; an
// existing one is opened for writing, so an older schema is brought up to
// date.
db::SqliteResult<std::vector<models::SourceSnapshot>> read_source_snapshots(
    const std::filesystem::path& index_path);

// Replaces every stored snapshot with `snapshots`, in one immediate
// transaction: on any failure the previous set stays.
db::SqliteResult<Unit> write_source_snapshots(const std::filesystem::path& index_path,
                                              const std::vector<models::SourceSnapshot>& snapshots);

// The same replacement on an open connection, inside the caller's transaction.
db::SqliteResult<Unit> replace_source_snapshots(
    db::SqliteConnection& connection, const std::vector<models::SourceSnapshot>& snapshots);

// A folder that was a mount point on the way to a history location when it
// was read, and its device then.
struct StoredMountPoint {
  std::string folder;
  std::uint64_t device = 0;

  bool operator==(const StoredMountPoint&) const = default;
};

// The stored mount points by folder. None without an index, and none in one
// an earlier build wrote, which recorded none; the file is only read.
std::vector<StoredMountPoint> read_mount_points(const std::filesystem::path& index_path);

// Replaces every stored mount point with `mount_points`, in one immediate
// transaction.
db::SqliteResult<Unit> write_mount_points(const std::filesystem::path& index_path,
                                          const std::vector<StoredMountPoint>& mount_points);

}  // namespace tamsel::persistent_index
