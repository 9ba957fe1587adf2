#include "support/fs_identity.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <utility>

#ifdef __linux__
#include <sys/fsuid.h>
#include <sys/syscall.h>
#endif

namespace tamsel::fs_identity {

namespace fs = std::filesystem;

#ifdef __linux__
namespace {

struct Owner {
  uid_t uid;
  gid_t gid;
};

// The groups a run of the account's own has: its primary group first, then
// its supplementary ones. Only `otherwise` when the account is unknown.
std::vector<gid_t> account_groups(uid_t uid, gid_t otherwise) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return {otherwise};
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 4; ++attempt) {
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      // getgrouplist puts the given group among the others; first here.
      std::erase(groups, found->pw_gid);
      groups.insert(groups.begin(), found->pw_gid);
      return groups;
    }
    groups.resize(static_cast<std::size_t>(count) > groups.size() ? count : groups.size() * 2);
  }
  return {found->pw_gid};
}

// glibc's setgroups() changes every thread of the process; the system call
// itself changes only the calling thread's.
bool set_thread_groups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

}  // namespace
#endif

#ifdef __linux__
namespace {

// The kernel's own bound on a chain of links.
constexpr int kMostLinks = 40;

// Whether the kernel would follow a link of another user's in `folder` (its
// protected_symlinks rule): not where everyone may plant one, unless the
// folder is the link's maker's.
bool followable_there(const struct stat& folder, const struct stat& link) {
  const bool open_to_all = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !open_to_all || folder.st_uid == link.st_uid;
}

}  // namespace

// The one walk of the rule, from "/" one entry at a time, each looked at
// through a handle without following it: a user's link met on the way
// decides then and there (whatever lies beyond it is the user's to choose,
// even another user's folder), a link root made is followed, and otherwise
// the deepest entry that is not root's decides. Asking the kernel for a
// whole path at once would follow a user's folder link and count what lies
// beyond it.
struct Walker {
  Landing& landing;
  // Set: a user's link takes its maker's identity here and the walk goes on
  // to land. Unset: the walk only judges, ending at that link, or where an
  // entry cannot be looked at.
  std::optional<AsFolderOwner>* identity;
  std::optional<Owner> decided;  // the maker of the user's link met
  std::optional<Owner> where_root_linked;

  std::optional<Owner> deepest() const {
    if (landing.existing_ && landing.existing_->st_uid != 0)
      return Owner{landing.existing_->st_uid, landing.existing_->st_gid};
    for (auto it = landing.folder_stats_.rbegin(); it != landing.folder_stats_.rend(); ++it)
      if (it->st_uid != 0) return Owner{it->st_uid, it->st_gid};
    return where_root_linked;
  }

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

  // 0, or an errno (judging stops quietly instead, deciding by what it saw).
  int run(const fs::path& path) {
    const bool landing_it = identity != nullptr;
    std::error_code ec;
    fs::path given = fs::absolute(path, ec);
    if (ec) given = path;
    std::vector<std::string> ahead;
    push_parts(ahead, given.string());
    if (const int error = open_root()) return landing_it ? error : 0;
    int links_left = kMostLinks;
    const auto stop = [landing_it](int error) { return landing_it ? error : 0; };
    while (!ahead.empty()) {
      const std::string part = ahead.back();
      ahead.pop_back();
      if (part == ".") continue;
      if (part == "..") {
        if (landing.folders_.size() > 1) pop_folder();
        continue;
      }
      const bool last = ahead.empty();
      const int entry =
          ::openat(landing.folders_.back(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (entry < 0) {
        if (errno == ENOENT && last) {
          landing.name_ = part;
          break;
        }
        return stop(errno);
      }
      struct stat st;
      if (::fstat(entry, &st) != 0) {
        const int error = errno;
        ::close(entry);
        return stop(error);
      }
      if (S_ISLNK(st.st_mode)) {
        std::string target;
        const int error = follow(entry, st, links_left, target);
        ::close(entry);
        if (error != 0 || (!landing_it && decided)) return stop(error);
        if (target.front() == '/')
          if (const int opened = open_root()) return stop(opened);
        push_parts(ahead, target);
        continue;
      }
      if (last || (!landing_it && !S_ISDIR(st.st_mode))) {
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

  // Judges the link at `entry` and reads where it leads through the very
  // handle judged. 0, or an errno.
  int follow(int entry, const struct stat& st, int& links_left, std::string& target) {
    if (links_left-- == 0) return ELOOP;
    if (st.st_uid == 0) {
      if (!decided)
        if (const auto here = deepest()) where_root_linked = here;
    } else if (st.st_uid != current_uid()) {
      if (!decided && ::geteuid() == 0) {
        decided = Owner{st.st_uid, st.st_gid};
        if (!identity) return 0;
        identity->emplace(st.st_uid, st.st_gid);
        if (!(*identity)->ok()) return EPERM;
      } else if (!followable_there(landing.folder_stats_.back(), st)) {
        return EACCES;
      }
    }
    target.assign(PATH_MAX, '\0');
    const ssize_t size = ::readlinkat(entry, "", target.data(), target.size());
    if (size < 0) return errno;
    if (static_cast<std::size_t>(size) >= target.size()) return ENAMETOOLONG;
    target.resize(static_cast<std::size_t>(size));
    return target.empty() ? ENOENT : 0;
  }
};

namespace {

uid_t controlling_user(const fs::path& path, gid_t& group) {
  Landing seen;
  Walker walker{seen, nullptr, std::nullopt, std::nullopt};
  (void)walker.run(path);
  if (const auto owner = walker.decided ? walker.decided : walker.deepest()) {
    group = owner->gid;
    return owner->uid;
  }
  return static_cast<uid_t>(-1);
}

}  // namespace
#endif

Landing::~Landing() {
  for (const int folder : folders_) ::close(folder);
}

int Landing::folder() const { return folders_.empty() ? -1 : folders_.back(); }

int find_landing(const fs::path& path, std::optional<AsFolderOwner>& identity, Landing& landing) {
#ifdef __linux__
  Walker walker{landing, &identity, std::nullopt, std::nullopt};
  if (const int error = walker.run(path)) return error;
  if (landing.name().empty()) return EISDIR;
  if (!identity) {
    if (const auto owner = walker.deepest()) {
      identity.emplace(owner->uid, owner->gid);
      if (!identity->ok()) return EPERM;
    }
  }
  return 0;
#else
  (void)path;
  (void)identity;
  (void)landing;
  return ENOSYS;
#endif
}

uid_t current_uid() {
#ifdef __linux__
  return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
#else
  return ::geteuid();
#endif
}

bool is_another_users(const fs::path& path) {
#ifdef __linux__
  gid_t group = 0;
  const uid_t owner = ::geteuid() == 0 ? controlling_user(path, group) : 0;
  return owner != 0 && owner != static_cast<uid_t>(-1);
#else
  (void)path;
  return false;
#endif
}

AsFolderOwner::AsFolderOwner(const fs::path& path) {
#ifdef __linux__
  if (::geteuid() != 0) return;
  gid_t folder_group = 0;
  const uid_t owner = controlling_user(path, folder_group);
  become(owner, folder_group);
#else
  (void)path;
#endif
}

AsFolderOwner::AsFolderOwner(uid_t owner, gid_t group) { become(owner, group); }

void AsFolderOwner::become(uid_t owner, gid_t group) {
#ifdef __linux__
  if (::geteuid() != 0) return;
  if (owner == static_cast<uid_t>(-1) || owner == 0) return;
  const std::vector<gid_t> groups = account_groups(owner, group);
  const int count = ::getgroups(0, nullptr);
  previous_groups_.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  if (count < 0 || ::getgroups(count, previous_groups_.data()) != count) {
    ok_ = false;
    return;
  }
  switched_ = true;
  // setfsuid and setfsgid answer with the previous value whatever happened;
  // an invalid id (-1) changes nothing and reads the current one.
  const bool grouped = set_thread_groups(groups);
  previous_gid_ = static_cast<gid_t>(::setfsgid(groups.front()));
  previous_uid_ = static_cast<uid_t>(::setfsuid(owner));
  ok_ = grouped && current_uid() == owner &&
        static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == groups.front();
  // Half switched is worse than not at all, and root's work is refused.
  if (!ok_) restore();
#else
  (void)owner;
  (void)group;
#endif
}

AsFolderOwner::~AsFolderOwner() { restore(); }

void AsFolderOwner::restore() {
#ifdef __linux__
  if (!switched_) return;
  (void)::setfsuid(previous_uid_);
  (void)::setfsgid(previous_gid_);
  (void)set_thread_groups(previous_groups_);
  switched_ = false;
#endif
}

}  // namespace tamsel::fs_identity
