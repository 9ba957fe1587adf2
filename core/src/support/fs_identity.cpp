#include "support/fs_identity.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#ifdef __linux__
#include <sys/fsuid.h>
#endif

namespace tamsel::fs_identity {

namespace fs = std::filesystem;

#ifdef __linux__
namespace {

// The user who controls `path`: the owner of the nearest entry on the way to
// it (the path itself included) that is not root's, since that user can move
// or relink everything below it. A link counts by its own owner, and by its
// target's when root made it (an administrator's link to a home elsewhere).
// -1 when everything on the way is root's.
uid_t controlling_user(const fs::path& path, gid_t& group) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) p = path;
  for (;;) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) {
      struct stat target;
      if (S_ISLNK(st.st_mode) && st.st_uid == 0 && ::stat(p.c_str(), &target) == 0) st = target;
      if (st.st_uid != 0) {
        group = st.st_gid;
        return st.st_uid;
      }
    }
    const fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) return static_cast<uid_t>(-1);
    p = parent;
  }
}

// The account's primary group, as its own runs create files with it.
gid_t primary_group(uid_t uid, gid_t otherwise) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->pw_gid;
  return otherwise;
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

AsFolderOwner::AsFolderOwner(const fs::path& path) {
#ifdef __linux__
  if (::geteuid() != 0) return;
  gid_t folder_group = 0;
  const uid_t owner = controlling_user(path, folder_group);
  if (owner == static_cast<uid_t>(-1) || owner == 0) return;
  const gid_t group = primary_group(owner, folder_group);
  // setfsuid and setfsgid answer with the previous value whatever happened;
  // an invalid id (-1) changes nothing and reads the current one.
  previous_gid_ = static_cast<gid_t>(::setfsgid(group));
  previous_uid_ = static_cast<uid_t>(::setfsuid(owner));
  const bool took =
      current_uid() == owner && static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == group;
  switched_ = true;
  // Half switched is worse than not at all; a root without the right to
  // switch (CAP_SETUID dropped) works as before.
  if (!took) restore();
#else
  (void)path;
#endif
}

AsFolderOwner::~AsFolderOwner() { restore(); }

void AsFolderOwner::restore() {
#ifdef __linux__
  if (!switched_) return;
  (void)::setfsuid(previous_uid_);
  (void)::setfsgid(previous_gid_);
  switched_ = false;
#endif
}

}  // namespace tamsel::fs_identity
