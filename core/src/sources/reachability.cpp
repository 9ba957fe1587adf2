#include "sources/reachability.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  return {folder, "cannot be reached: the folder " + paths::display(folder) + " cannot be " +
                      std::string(what) + " (permission denied)"};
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
                        paths::display(location) + " names"};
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

}  // namespace

std::optional<Obstacle> obstacle_on_way(const std::filesystem::path& location) {
  if (auto link = dangling_link_on_way(location))
    return Obstacle{*link,
                    "cannot be reached: the link at " + paths::display(*link) + " leads nowhere"};
  return refused_folder_on_way(location);
}

std::optional<std::string> unreachable_reason(const std::filesystem::path& location,
                                              bool added_by_user) {
  if (auto obstacle = obstacle_on_way(location)) return std::move(obstacle->reason);
  if (!added_by_user) return std::nullopt;
  // Any other failure is the reader's to tell.
  struct stat st {};
  if (::stat(location.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
  return "cannot be reached: nothing is there";
}

}  // namespace tamsel::sources
