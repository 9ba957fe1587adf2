#pragma once

// The one way the app replaces a file of the user's: the settings store
// (and with it the marks, notes and the project context's records) and
// every Markdown export. A new file is made beside the one written, filled,
// synced and renamed over it, so a failure at any step leaves the old file
// whole; every system call it makes is retried against one deadline.

#include <sys/stat.h>
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>
#include <utility>

#include "support/fs_identity.h"
#include "support/retry.h"

namespace tamsel::app {

// The one table of the file calls the writer, the store and its lock make,
// as SQLite keeps its system calls: a test puts a layer here that fails as a
// full disk, a picky, an interrupting or a vanished file system does.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  // As open(2), openat(2), read(2), write(2), fsync(2), fchown(2),
  // renameat(2), fstat(2), lstat(2), fstatat(2), flock(2), link(2),
  // unlink(2) and fchmod(2): the count written, or 0, or -1 with errno set.
  virtual int open(const char* path, int flags, mode_t mode);
  virtual int openAt(int folder, const char* name, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* data, size_t size);
  virtual ssize_t write(int fd, const void* data, size_t size);
  virtual int fsync(int fd);
  // The sync of the folder after the rename; by default fsync.
  virtual int syncFolder(int fd);
  virtual int changeOwner(int fd, uid_t owner, gid_t group);
  virtual int renameAt(int fromFolder, const char* from, int toFolder, const char* to);
  virtual int fstat(int fd, struct stat* info);
  virtual int lstat(const char* path, struct stat* info);
  virtual int statAt(int folder, const char* name, struct stat* info, int flags);
  virtual int flock(int fd, int operation);
  virtual int link(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int fchmod(int fd, mode_t mode);
};

// The system's own calls.
FileCalls& systemFileCalls();

// An open file descriptor, closed at the end of the scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(-1); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd);

 private:
  int fd_;
};

// How long a write retries a call that keeps being interrupted (EINTR, which
// a FUSE or network file system may answer every time) before it fails as
// any other failure does; a deadline of the caller's own, a quit's cut-off,
// ends it sooner.
inline constexpr std::chrono::milliseconds kFileCallPatience{2000};

inline retry::Deadline fileCallDeadline() { return retry::Deadline::after(kFileCallPatience); }

// The system's words for an errno: "No space left on device".
QString errnoText(int error);

// Why something that is there is no file to read or replace: "a FIFO, not a
// regular file".
QString notRegularFile(mode_t mode);

// Every byte of `bytes` written to `fd`, then synced: 0 or the error. A
// write that makes no progress is a full disk that did not say so; a file
// system without a sync for a file (EINVAL, ENOTSUP, EROFS: some FUSE and
// shared folders) gets the file unsynced.
int writeWhole(FileCalls& calls, const retry::Deadline& until, int fd, const QByteArray& bytes);

// Makes the new file `name` in `folder` (O_CREAT | O_EXCL | O_NOFOLLOW added
// to `flags`): its descriptor, or -1 with errno set (EEXIST when the name is
// taken). A create the file system finished and then answered EINTR is told
// from one it did not do by what is at the name: a regular file of this
// user's, empty and with no other name, is the one made and is opened (an
// interrupted open of it that never ends removes it again); nothing there
// is made again. Every way round ends by `until`.
int createNewFile(FileCalls& calls, const retry::Deadline& until, int folder, const char* name,
                  int flags, mode_t mode);

// Renames `from` over `to` in `folder`: 0, or -1 with errno set. A rename
// the file system finished and then answered EINTR is done, told by `to`
// now being `moved` (the file renamed); one not done is made again until
// `until`.
int renameInFolder(FileCalls& calls, const retry::Deadline& until, int folder, const char* from,
                   const char* to, const struct stat& moved);

// What a caller asks of a replace beyond the common rules.
struct ReplaceRules {
  // The mode a first file is made with (less the umask).
  mode_t firstFileMode = 0600;
  // Whether a FIFO, socket or device at the name is replaced (never opened)
  // rather than refused. A folder is always refused.
  bool replacesOtherKinds = false;
};

// Writes `bytes` to `path` as a whole: a new file made (O_CREAT | O_EXCL |
// O_NOFOLLOW) in the folder the path leads to, held open, then written,
// synced, renamed over the name and the folder synced. The path is walked as
// it was given, `..` after a link taken from where the link leads, as the
// kernel does, and each entry on the way looked at once through a handle: a
// link met is written through and stays, and one planted after the look is
// replaced, never followed. The new file keeps the old one's owner, group,
// mode (less setuid and setgid), ACL and extended attributes; when the owner,
// group or the ACL cannot be kept nothing is written. A file its owner may not
// write, or the writer may not, is left as it is. On any failure the new
// file goes, the old one stays as it was, and the reason comes back: the
// system's own words, or what stands in the way ("it is read-only (mode
// 0444)"). A folder sync the file system refuses fails nothing.
std::optional<QString> replaceFile(const QByteArray& path, const QByteArray& bytes,
                                   FileCalls& calls, const retry::Deadline& until,
                                   const ReplaceRules& rules);

}  // namespace tamsel::app
