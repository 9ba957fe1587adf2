#include "support/fs_identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#ifdef __linux__
#include <sys/fsuid.h>
#include <sys/syscall.h>
#endif

namespace tamsel::fs_identity {

namespace fs = std::filesystem;

#ifdef __linux__
namespace {

// Root's links followed in all while judging one path, the kernel's own
// bound on a chain; past it, where a link stands decides.
constexpr int kMostLinks = 40;

struct Owner {
  uid_t uid;
  gid_t gid;
};

// Walked from the top one entry at a time, each looked at without following
// anything above it: a user's link met on the way decides then and there
// (whatever lies beyond it is the user's to choose, even another user's
// folder), a link root made is followed, and otherwise the deepest entry that
// is not root's decides. Asking the kernel for a whole path at once would
// follow a user's folder link and count what lies beyond it.
uid_t controlling_user(const fs::path& path, gid_t& group) {
  std::error_code ec;
  fs::path given = fs::absolute(path, ec);
  if (ec) given = path;
  std::vector<fs::path> ahead;
  for (const auto& part : given.relative_path()) ahead.push_back(part);
  std::reverse(ahead.begin(), ahead.end());
  fs::path at = "/";
  std::vector<Owner> on_the_way;  // one per entry of `at`
  std::optional<Owner> where_root_linked;
  int links_left = kMostLinks;
  const auto deepest = [&]() -> std::optional<Owner> {
    for (auto it = on_the_way.rbegin(); it != on_the_way.rend(); ++it)
      if (it->uid != 0) return *it;
    return where_root_linked;
  };
  while (!ahead.empty()) {
    const fs::path part = ahead.back();
    ahead.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!on_the_way.empty()) on_the_way.pop_back();
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / part;
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) break;
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != 0) {
        group = st.st_gid;
        return st.st_uid;
      }
      fs::path target = links_left > 0 ? fs::read_symlink(next, ec) : fs::path();
      if (ec || target.empty()) break;
      --links_left;
      if (const auto here = deepest()) where_root_linked = here;
      if (target.is_absolute()) {
        at = "/";
        on_the_way.clear();
      }
      std::vector<fs::path> parts;
      for (const auto& t : target.relative_path()) parts.push_back(t);
      ahead.insert(ahead.end(), parts.rbegin(), parts.rend());
      continue;
    }
    at = next;
    on_the_way.push_back({st.st_uid, st.st_gid});
    if (!S_ISDIR(st.st_mode)) break;
  }
  if (const auto owner = deepest()) {
    group = owner->gid;
    return owner->uid;
  }
  return static_cast<uid_t>(-1);
}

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
