#pragma once

// Whether a history location can be reached. A history often lives on
// another disk behind a link at the agent's folder; when that disk is away
// the link leads nowhere, and the history is away rather than gone. A folder
// on the way that the user may not enter hides the history just as well: it
// is there, only out of reach, and is told the same way. So is a disk that
// was mounted on the way when the history was read and is not now: what is
// left is the empty folder it was mounted on. And so is a file where a folder
// belongs: it can be neither entered nor listed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::sources {

// The first symbolic link on the way to `location` (the location itself or a
// folder above it) that leads nowhere; none when the location is there or
// simply does not exist.
std::optional<std::filesystem::path> dangling_link_on_way(const std::filesystem::path& location);

// A folder another file system (or a bind mount) was mounted on, and the
// device it had then.
struct MountPoint {
  std::filesystem::path folder;
  std::uint64_t device = 0;

  bool operator==(const MountPoint&) const = default;
};

// The device of `folder` when it is a mount point now: on another device or
// mount than the folder above it.
std::optional<std::uint64_t> mount_point_device(const std::filesystem::path& folder);

// The folders on the way to `location` (the location too when it is a
// folder) that are mount points now.
std::vector<MountPoint> mount_points_on_way(const std::filesystem::path& location);

// Whether `folder`, a mount point when its history was read, is now an empty
// folder on the device of the folder above it: the disk is away. A folder the
// user emptied was never a mount point, and one with anything in it or none
// at all is not a disk away.
bool unmounted(const std::filesystem::path& folder);

// The mount points recorded when the histories were last read. Every check
// and refresh sets them from the index it reads before looking at a location,
// and obstacle_on_way consults them; the last set wins.
void set_recorded_mount_points(std::vector<MountPoint> recorded);

// What stands at a location when its history is there: a folder its reader
// lists, or a file (a database), whose reader tells what is wrong with it.
enum class LocationKind { Folder, File };

// What keeps a location that may hold a history out of reach: a link on its
// way that leads nowhere, a recorded mount point on its way that is
// unmounted, something other than a folder where a folder belongs (on its
// way, or the location itself when it is of kind Folder), or a folder on its
// way (the location itself when it is a folder) that cannot be searched or
// listed. `at` is the link, the file or the folder, as the path the user
// gave names it; `reason` is the text of a failed source. None when the
// location can be reached or plainly does not exist.
struct Obstacle {
  enum class Form { LinkNowhere, Unmounted, NotAFolder, Refused };
  std::filesystem::path at;
  std::string reason;
  Form form = Form::Refused;
};
std::optional<Obstacle> obstacle_on_way(const std::filesystem::path& location, LocationKind kind);

// Why a history location cannot be reached, as the text of a failed source:
// an obstacle on its way, or, for a location the user added, nothing is
// there. None when it is there, and for a default location that plainly
// does not exist (an agent that was never installed has no history).
std::optional<std::string> unreachable_reason(const std::filesystem::path& location,
                                              LocationKind kind, bool added_by_user);

}  // namespace tamsel::sources
