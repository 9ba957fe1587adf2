#pragma once

// The settings file on disk: how it is read, and the one way it is replaced,
// which leaves the old file whole unless every byte of the new one reached
// the disk. Its text is SettingsText's; its lock is SettingsFileLock's.

#include <sys/types.h>

#include <QByteArray>
#include <QString>

#include "Support/SettingsFileLock.h"
#include "Support/SettingsText.h"

namespace tamsel::app {

// The calls through which a new file's bytes reach the disk; a test puts a
// layer here that fails as a full disk or a picky file system does.
class SettingsFileSystem {
 public:
  virtual ~SettingsFileSystem() = default;
  // As write(2), fsync(2) and fchown(2): the count written, or 0, or -1 with
  // errno set.
  virtual ssize_t write(int fd, const void* data, size_t size);
  virtual int fsync(int fd);
  // The sync of the folder after the rename; by default fsync.
  virtual int syncFolder(int fd);
  virtual int changeOwner(int fd, uid_t owner, gid_t group);
};

struct SettingsFileRead {
  enum class State { absent, read, failed };
  State state = State::absent;
  QByteArray bytes;
  QString error;  // why it failed
};

// The whole file, or absent, or why it cannot be read (a folder, FIFO or
// device in its place, no permission, a link to another user's file). Only a regular file is opened, so
// nothing here waits on a FIFO.
SettingsFileRead readSettingsFile(const QString& path);

// Whether the file at `path` is a regular file that holds exactly `bytes`.
bool settingsFileHolds(const QString& path, const QByteArray& bytes);

// Writes `bytes` to a new file beside `path`, syncs it, renames it over
// `path` and syncs the folder. When `path` is a link (a dotfiles manager's),
// the file it finally leads to is replaced and the link stays, as long as
// every link on the way is that file's owner's: a link to another user's
// file is not written through. The new file
// keeps the old one's owner, group, mode, ACL and extended attributes; when
// the owner or the ACL cannot be kept nothing is written. A file its owner
// may not write (mode 0444) is left as it is. Folders made on the way, and a
// first file, belong to the folder they are made in. On any failure the new
// file goes, the old one stays as it was, and `error` says why: a write past
// a file-size limit fails with EFBIG, as long as SIGXFSZ is ignored. A sync
// the file system does not have for a file or its folder (EINVAL, ENOTSUP:
// some network and FUSE file systems) fails nothing.
bool replaceSettingsFile(const QString& path, const QByteArray& bytes, SettingsFileSystem& files,
                         QString* error);

// A copy of `bytes` in a new file at `path`, made with O_CREAT | O_EXCL |
// O_NOFOLLOW: whatever is there already, a link above all, is never opened
// for writing. `kept` when made, or when a regular file (no link) holding
// exactly `bytes` is there already; `taken` when something else has the
// name; `failed` with `error` saying why (and nothing left).
enum class SettingsCopy { kept, taken, failed };
SettingsCopy keepSettingsCopy(const QString& path, const QByteArray& bytes,
                              SettingsFileSystem& files, QString* error);

// The new file of a replace is `<name>.tmp-<pid>-<random>` beside the file it
// replaces. Removes those left, beside `path` or the file it links to, by a
// writer that died before its rename: their process is gone, or they are
// older than any write takes. Only files in exactly that form count, and
// only the running user's, or root's in the running user's own folder (a
// `sudo tamsel` killed mid-write). Call it only while holding the lock all
// writers of `path` take, so no live write is mid-way.
void removeLeftoverTemporaryFiles(const QString& path);

}  // namespace tamsel::app
