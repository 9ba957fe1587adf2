#include "refresh/mount_points.h"

#include <algorithm>

#include "persistent_index/metadata_snapshots.h"
#include "sources/locations.h"
#include "sources/reachability.h"
#include "support/paths.h"

namespace tamsel::refresh {
namespace {

using persistent_index::StoredMountPoint;

std::vector<sources::MountPoint> as_mount_points(const std::vector<StoredMountPoint>& stored) {
  std::vector<sources::MountPoint> out;
  out.reserve(stored.size());
  for (const auto& mount : stored) out.push_back({mount.folder, mount.device});
  return out;
}

}  // namespace

void use_recorded_mount_points(const std::filesystem::path& index_path) {
  sources::set_recorded_mount_points(
      as_mount_points(persistent_index::read_mount_points(index_path)));
}

db::SqliteResult<Unit> record_mount_points(const std::filesystem::path& index_path,
                                           const std::vector<RefreshSource>& read) {
  const auto stored = persistent_index::read_mount_points(index_path);
  std::vector<StoredMountPoint> now;
  const auto add = [&](const std::filesystem::path& folder, std::uint64_t device) {
    StoredMountPoint mount{paths::display(folder), device};
    if (std::find_if(now.begin(), now.end(), [&](const StoredMountPoint& m) {
          return m.folder == mount.folder;
        }) == now.end())
      now.push_back(std::move(mount));
  };
  for (const auto& source : read)
    for (const auto& location : sources::declared_locations(source.agent, source.path))
      for (const auto& mount : sources::mount_points_on_way(location))
        add(mount.folder, mount.device);
  // One unmounted since stays recorded while it stays so: the disk is away.
  // So does one still mounted that this read did not cover (a refresh of
  // one agent, a location dropped): it is dropped once its folder is filled
  // or removed.
  for (const auto& mount : stored) {
    if (const auto device = sources::mount_point_device(mount.folder))
      add(mount.folder, *device);
    else if (sources::unmounted(mount.folder))
      add(mount.folder, mount.device);
  }
  std::sort(now.begin(), now.end(), [](const StoredMountPoint& a, const StoredMountPoint& b) {
    return a.folder < b.folder;
  });
  sources::set_recorded_mount_points(as_mount_points(now));
  if (now == stored) return Unit{};
  return persistent_index::write_mount_points(index_path, now);
}

}  // namespace tamsel::refresh
