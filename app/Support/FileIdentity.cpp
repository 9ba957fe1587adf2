/*
 * Finds whose file-system identity root should take at a path, and switches this thread's fsuid
 * and fsgid to it while a FileIdentity is in scope.
 */
#include "Support/FileIdentity.h"

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsel::app {

std::optional<FileOwner> fileOwnerFor(const QByteArray& path) {
  if (::geteuid() != 0 || path.isEmpty()) return std::nullopt;
  QByteArray at = path;
  struct stat info {};
  // Walks up one component for each missing entry: for "/a/b/c" with only "/a" present, it stats
  // "/a/b/c", then "/a/b", then "/a".
  while (::lstat(at.constData(), &info) != 0) {
    const qsizetype slash = at.lastIndexOf('/');
    if (slash < 0 || at == "/") return std::nullopt;
    at = slash == 0 ? QByteArray("/") : at.first(slash);
  }
  if (info.st_uid == 0) return std::nullopt;
  return FileOwner{info.st_uid, info.st_gid};
}

FileIdentity::FileIdentity(std::optional<FileOwner> owner) {
  if (!owner) return;
  // setfsuid answers the identity before the call, whether it took or not:
  // a second call tells whether it did.
  const FileOwner before{uid_t(::setfsuid(uid_t(-1))), gid_t(::setfsgid(gid_t(-1)))};
  ::setfsgid(owner->group);
  ::setfsuid(owner->user);
  // The repeated calls return the identity now in force, which matches the request only if the
  // earlier calls took.
  ok_ = uid_t(::setfsuid(owner->user)) == owner->user &&
        gid_t(::setfsgid(owner->group)) == owner->group;
  previous_ = before;
}

FileIdentity::~FileIdentity() {
  if (!previous_) return;
  ::setfsuid(previous_->user);
  ::setfsgid(previous_->group);
}

}  // namespace tamsel::app
