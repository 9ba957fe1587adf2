#include "sources/reachability.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "support/paths.h"

namespace tamsel::sources {

std::optional<std::filesystem::path> dangling_link_on_way(const std::filesystem::path& location) {
  struct stat st {};
  if (::stat(location.c_str(), &st) == 0) return std::nullopt;
  std::filesystem::path prefix;
  for (const auto& component : location) {
    prefix /= component;
    if (::lstat(prefix.c_str(), &st) != 0) return std::nullopt;  // ends here, no link on the way
    // Only a target that is not there: a link that loops is broken, not away.
    if (S_ISLNK(st.st_mode) && ::stat(prefix.c_str(), &st) != 0 && errno == ENOENT) return prefix;
  }
  return std::nullopt;
}

namespace {

Obstacle refused(const std::filesystem::path& folder, std::string_view what) {
  return {folder,
          "cannot be reached: the folder " + paths::shown(folder) + " cannot be " +
              std::string(what) + " (permission denied)",
          Obstacle::Form::Refused};
}

// The first entry on the way to `location` (the location itself when it is
// of kind Folder) that is there but is no folder: a file, a device, or a link
// to one. Nothing below it can be entered or listed, so the history is out
// of reach, as behind a link that leads nowhere.
std::optional<std::filesystem::path> file_in_place_of_folder(const std::filesystem::path& location,
                                                             LocationKind kind) {
  struct stat st {};
  if (::stat(location.c_str(), &st) == 0)
    return kind == LocationKind::Folder && !S_ISDIR(st.st_mode) ? std::optional(location)
                                                                : std::nullopt;
  if (errno != ENOTDIR) return std::nullopt;
  std::filesystem::path prefix;
  for (const auto& component : location) {
    prefix /= component;
    if (::stat(prefix.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISDIR(st.st_mode)) return prefix;
  }
  return std::nullopt;
}

// Only a refusal counts: any other failure on the way is the reader's to tell,
// and a location that is not there is no history at all.
std::optional<Obstacle> refused_folder_on_way(const std::filesystem::path& location) {
  struct stat st {};
  if (::stat(location.c_str(), &st) != 0) {
    if (errno != EACCES) return std::nullopt;
    // The first step refused names the folder above it, the one that cannot
    // be searched.
    std::filesystem::path prefix;
    for (const auto& component : location) {
      std::filesystem::path next = prefix / component;
      if (::lstat(next.c_str(), &st) != 0) {
        if (errno != EACCES || prefix.empty()) return std::nullopt;
        return refused(prefix, "searched");
      }
      prefix = std::move(next);
    }
    // Every step is there: the refusal lies beyond the link the location is.
    return Obstacle{location,
                    "cannot be reached: permission is denied on the way to what the "
                    "link at " +
                        paths::shown(location) + " names"};
  }
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  // A folder read but not entered lists names whose files cannot be opened:
  // it would read as empty.
  if (::stat((location / ".").c_str(), &st) != 0 && errno == EACCES)
    return refused(location, "searched");
  const int fd = ::open(location.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == EACCES ? std::optional(refused(location, "listed")) : std::nullopt;
  ::close(fd);
  return std::nullopt;
}

// A folder's device and mount; none when it cannot be read.
struct Placement {
  std::uint64_t device = 0;
  std::uint64_t mount = 0;
};
std::optional<Placement> placement_of(const std::filesystem::path& folder) {
  Placement out;
#ifdef __linux__
  struct statx st {};
  if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_MNT_ID, &st) != 0) return std::nullopt;
  out.device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  // A bind mount of a folder of the same file system shows only in its mount.
  out.mount = (st.stx_mask & STATX_MNT_ID) ? st.stx_mnt_id : 0;
#else
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  out.device = static_cast<std::uint64_t>(st.st_dev);
#endif
  return out;
}

// Whether `folder` lies on another device or mount than the folder above it
// (reached through the folder itself, so a link counts by where it leads).
std::optional<Placement> mount_point_placement(const std::filesystem::path& folder) {
  const auto here = placement_of(folder);
  const auto above = placement_of(folder / "..");
  if (!here || !above) return std::nullopt;
  if (here->device == above->device && here->mount == above->mount) return std::nullopt;
  return here;
}

bool is_empty_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  return !error && it == std::filesystem::directory_iterator();
}

std::mutex recorded_mutex;
std::shared_ptr<const std::vector<MountPoint>> recorded;  // under recorded_mutex

std::shared_ptr<const std::vector<MountPoint>> recorded_now() {
  std::lock_guard lock(recorded_mutex);
  return recorded;
}

std::optional<std::filesystem::path> unmounted_on_way(const std::filesystem::path& location) {
  const auto mounts = recorded_now();
  if (!mounts || mounts->empty()) return std::nullopt;
  std::filesystem::path prefix;
  for (const auto& component : location) {
    prefix /= component;
    const bool was_mount_point = std::any_of(
        mounts->begin(), mounts->end(),
        [&](const MountPoint& mount) { return paths::equal_by_component(mount.folder, prefix); });
    if (was_mount_point && unmounted(prefix)) return prefix;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> mount_point_device(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  if (auto placement = mount_point_placement(folder)) return placement->device;
  return std::nullopt;
}

std::vector<MountPoint> mount_points_on_way(const std::filesystem::path& location) {
  std::vector<MountPoint> out;
  std::filesystem::path prefix;
  for (const auto& component : location) {
    prefix /= component;
    if (prefix == prefix.root_path()) continue;  // nothing above it
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) break;
    if (auto placement = mount_point_placement(prefix)) out.push_back({prefix, placement->device});
  }
  return out;
}

bool unmounted(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return !mount_point_placement(folder) && is_empty_folder(folder);
}

void set_recorded_mount_points(std::vector<MountPoint> mounts) {
  auto shared = std::make_shared<const std::vector<MountPoint>>(std::move(mounts));
  std::lock_guard lock(recorded_mutex);
  recorded = std::move(shared);
}

std::optional<Obstacle> obstacle_on_way(const std::filesystem::path& location, LocationKind kind) {
  if (auto link = dangling_link_on_way(location))
    return Obstacle{*link,
                    "cannot be reached: the link at " + paths::shown(*link) + " leads nowhere",
                    Obstacle::Form::LinkNowhere};
  if (auto folder = unmounted_on_way(location))
    return Obstacle{
        *folder,
        "cannot be reached: the disk mounted at " + paths::shown(*folder) + " is not mounted",
        Obstacle::Form::Unmounted};
  if (auto file = file_in_place_of_folder(location, kind))
    return Obstacle{
        *file,
        "cannot be reached: " + paths::shown(*file) + " is not a folder, where a folder belongs",
        Obstacle::Form::NotAFolder};
  return refused_folder_on_way(location);
}

std::optional<std::string> unreachable_reason(const std::filesystem::path& location,
                                              LocationKind kind, bool added_by_user) {
  if (auto obstacle = obstacle_on_way(location, kind)) return std::move(obstacle->reason);
  if (!added_by_user) return std::nullopt;
  // Any other failure is the reader's to tell.
  struct stat st {};
  if (::stat(location.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
  return "cannot be reached: nothing is there";
}

}  // namespace tamsel::sources
