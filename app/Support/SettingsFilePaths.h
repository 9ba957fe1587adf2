#pragma once

// What the settings file's writer and its lock share about paths on disk:
// where a chain of links leads and whether it may be written through, the
// folders made on the way, descriptors closed with their scope, and errors
// in words. Not for use outside the settings file.

#include <sys/stat.h>
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <utility>

namespace tamsel::app::settings_paths {

QString errnoText(int error);

// Why a path that is there is no file to read or replace: "a FIFO, not a
// regular file".
QString notRegularFile(mode_t mode);

// A file descriptor closed with its scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The file a chain of links at `path` (absolute) finally leads to: `path`
// itself when it is no link. It need not exist yet. Empty with errno set when
// the chain cannot be followed.
QByteArray finalTarget(QByteArray path);

// The file to write for `path`: its final target, when each link on the way
// belongs to the owner of that file (or, for a file not made yet, of its
// folder). That is the kernel's rule for links in shared folders, kept
// everywhere: a link another user planted never leads a write, a root one
// above all, to a file of someone else's. Empty with `error` saying why.
QByteArray writableTarget(const QByteArray& path, QString* error);

QByteArray folderOf(const QByteArray& path);
QByteArray baseName(const QByteArray& path);

bool isLiveProcess(pid_t pid);

// Makes `folder` and whatever above it is missing, as `mkdir -p` does; 0 or
// the error. Made as root inside another user's folder (sudo keeps HOME),
// they are given to that folder's owner and group: a folder of root's in the
// user's ~/.config would lock the user's own Tamsel out of its store.
int makeFolders(const QByteArray& folder);

// Opens `name` for reading when it is a regular file: -1 when it is absent
// (`error` empty) or cannot be read (`error` says why). Looked at before it
// is opened: opening a FIFO waits for its writer, and opening a device may
// itself do something. With `followLinks` false, a link in its place is no
// regular file.
int openRegularFile(const QByteArray& name, struct stat& info, QString& error,
                    bool followLinks = true);

}  // namespace tamsel::app::settings_paths
