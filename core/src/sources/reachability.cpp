#include "sources/reachability.h"

#include <sys/stat.h>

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

std::optional<std::string> unreachable_reason(const std::filesystem::path& location,
                                              bool added_by_user) {
  if (auto link = dangling_link_on_way(location))
    return "cannot be reached: the link at " + paths::display(*link) + " leads nowhere";
  if (!added_by_user) return std::nullopt;
  // Any other failure is the reader's to tell.
  struct stat st {};
  if (::stat(location.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
  return "cannot be reached: nothing is there";
}

}  // namespace tamsel::sources
