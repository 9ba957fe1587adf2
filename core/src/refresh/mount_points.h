#pragma once

// The mount points on the way to every history location, kept with the index
// between reads: a disk that was mounted when a history was read and is
// unmounted now leaves an empty folder, which only this record tells from a
// folder the user emptied.

#include <filesystem>
#include <vector>

#include "db/sqlite.h"
#include "refresh/sources.h"

namespace tamsel::refresh {

// Makes the mount points the index at `index_path` recorded the ones every
// location is judged by (sources::set_recorded_mount_points). Each check and
// refresh calls it before it looks at a location.
void use_recorded_mount_points(const std::filesystem::path& index_path);

// After a read of `read`: records the mount points now on the way to each
// location they declare, and keeps those recorded before that are mount
// points still or unmounted now, so a disk stays away until it is back or
// its folder is filled or removed. Written only when it differs from what is
// stored.
db::SqliteResult<Unit> record_mount_points(const std::filesystem::path& index_path,
                                           const std::vector<RefreshSource>& read);

}  // namespace tamsel::refresh
