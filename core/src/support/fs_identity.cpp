#include "support/fs_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace tamsel::fs_identity {

namespace fs = std::filesystem;

#ifdef __linux__
namespace {

// The kernel's own bound on a chain of links.
constexpr int kMostLinks = 40;

// Whether the kernel would follow a link of another user's in `folder` (its
// protected_symlinks rule): not where everyone may plant one, unless the
// folder is the link's maker's.
bool followable_there(const struct stat& folder, const struct stat& link) {
  const bool planted = (folder.st_mode & S_ISVTX) != 0 && open_to_all(folder);
  return !planted || folder.st_uid == link.st_uid;
}

}  // namespace

// The walk from "/" one entry at a time, each looked at through a handle
// without following it, a link read through the very handle looked at.
struct Walker {
  Landing& landing;
  // Set for a walk that only asks how far the path leads: it stops, with
  // no error, where the next entry is missing or cannot be passed.
  std::vector<struct stat>* links = nullptr;

  void pop_folder() {
    ::close(landing.folders_.back());
    landing.folders_.pop_back();
    landing.folder_stats_.pop_back();
  }

  int open_root() {
    while (!landing.folders_.empty()) pop_folder();
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (root < 0) return errno;
    if (::fstat(root, &st) != 0) {
      const int error = errno;
      ::close(root);
      return error;
    }
    landing.folders_.push_back(root);
    landing.folder_stats_.push_back(st);
    return 0;
  }

  static void push_parts(std::vector<std::string>& ahead, const std::string& text) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= text.size()) {
      const std::size_t slash = std::min(text.find('/', at), text.size());
      if (slash > at) parts.push_back(text.substr(at, slash - at));
      at = slash + 1;
    }
    ahead.insert(ahead.end(), parts.rbegin(), parts.rend());
  }

  int run(const fs::path& path) {
    std::error_code ec;
    fs::path given = fs::absolute(path, ec);
    if (ec) given = path;
    std::vector<std::string> ahead;
    push_parts(ahead, given.string());
    if (const int error = open_root()) return error;
    int links_left = kMostLinks;
    while (!ahead.empty()) {
      const std::string part = ahead.back();
      ahead.pop_back();
      if (part == ".") continue;
      if (part == "..") {
        // Left only as the kernel leaves it: through a folder that may be
        // searched (`closed/..` is refused where `closed` may not be).
        if (::faccessat(landing.folders_.back(), ".", X_OK, AT_EACCESS) != 0)
          return links ? 0 : errno;
        if (landing.folders_.size() > 1) pop_folder();
        continue;
      }
      const bool last = ahead.empty();
      const int entry =
          ::openat(landing.folders_.back(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (entry < 0) {
        if ((errno == ENOENT && last) || links) {
          landing.name_ = part;
          break;
        }
        return errno;
      }
      struct stat st;
      if (::fstat(entry, &st) != 0) {
        const int error = errno;
        ::close(entry);
        return error;
      }
      if (S_ISLNK(st.st_mode)) {
        if (links) links->push_back(st);
        std::string target;
        const int error = follow(entry, st, links_left, target);
        ::close(entry);
        if (error != 0) return links ? 0 : error;
        if (target.front() == '/')
          if (const int opened = open_root()) return opened;
        push_parts(ahead, target);
        continue;
      }
      if (last || (links && !S_ISDIR(st.st_mode))) {
        ::close(entry);
        landing.name_ = part;
        landing.existing_ = st;
        break;
      }
      if (!S_ISDIR(st.st_mode)) {
        ::close(entry);
        return ENOTDIR;
      }
      landing.folders_.push_back(entry);
      landing.folder_stats_.push_back(st);
    }
    return 0;
  }

  // The entry reached, else the last folder reached. 0, or ENOENT for none.
  int nearest(struct stat& st) const {
    if (landing.existing_)
      st = *landing.existing_;
    else if (!landing.folder_stats_.empty())
      st = landing.folder_stats_.back();
    else
      return ENOENT;
    return 0;
  }

  // Reads where the link at `entry` leads. 0, or an errno.
  int follow(int entry, const struct stat& st, int& links_left, std::string& target) {
    if (links_left-- == 0) return ELOOP;
    if (st.st_uid != ::geteuid() && !followable_there(landing.folder_stats_.back(), st))
      return EACCES;
    target.assign(PATH_MAX, '\0');
    const ssize_t size = ::readlinkat(entry, "", target.data(), target.size());
    if (size < 0) return errno;
    if (static_cast<std::size_t>(size) >= target.size()) return ENAMETOOLONG;
    target.resize(static_cast<std::size_t>(size));
    return target.empty() ? ENOENT : 0;
  }
};
#endif

Landing::~Landing() {
  for (const int folder : folders_) ::close(folder);
}

int Landing::folder() const { return folders_.empty() ? -1 : folders_.back(); }

bool open_to_all(const struct stat& entry) {
  return S_ISDIR(entry.st_mode) && (entry.st_mode & S_IWOTH) != 0;
}

int follow_way(const fs::path& path, Way& way) {
#ifdef __linux__
  Landing landing;
  way.links.clear();
  Walker walker{landing, &way.links};
  if (const int error = walker.run(path)) return error;
  return walker.nearest(way.nearest);
#else
  (void)path;
  (void)way;
  return ENOSYS;
#endif
}

int find_landing(const fs::path& path, Landing& landing) {
#ifdef __linux__
  Walker walker{landing};
  if (const int error = walker.run(path)) return error;
  if (landing.name().empty()) return EISDIR;
  return 0;
#else
  (void)path;
  (void)landing;
  return ENOSYS;
#endif
}

}  // namespace tamsel::fs_identity
