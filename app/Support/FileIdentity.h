#pragma once

// File work done as another user on this thread. Root over a folder that
// another user owns (sudo keeps HOME) opens, makes, renames and locks files
// there with that user's file-system identity (setfsuid/setfsgid, which
// Linux keeps per thread), so the kernel refuses whatever that user could
// not do, through any link or swap, with nothing checked apart from the
// work itself. Supplementary groups stay the process's: glibc changes them
// for every thread at once.

#include <sys/types.h>

#include <QByteArray>
#include <optional>

namespace tamsel::app {

struct FileOwner {
  uid_t user = 0;
  gid_t group = 0;
};

// Whose identity file work at `path` takes: as root, the owner of the
// nearest thing on the way that is there, not followed when it is a link
// (whoever made a link owns where it leads them); none when not root or when
// that is root's own.
std::optional<FileOwner> fileOwnerFor(const QByteArray& path);

class FileIdentity {
 public:
  // Takes on `owner` for file work on this thread while in scope; nothing
  // without one. ok() says whether the kernel took it.
  explicit FileIdentity(std::optional<FileOwner> owner);
  ~FileIdentity();
  FileIdentity(const FileIdentity&) = delete;
  FileIdentity& operator=(const FileIdentity&) = delete;
  bool ok() const { return ok_; }

 private:
  std::optional<FileOwner> previous_;
  bool ok_ = true;
};

}  // namespace tamsel::app
