#pragma once

// The settings file on disk: its INI text (the format QSettings reads, so a
// store written by either reads the same in both) and the one way it is
// replaced, which leaves the old file whole unless every byte of the new one
// reached the disk.

#include <sys/types.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

namespace tamsel::app {

using SettingsValues = QMap<QString, QVariant>;

namespace SettingsText {
// The values of an INI text; keys under a group read as "group/key".
SettingsValues parse(const QByteArray& text);
QByteArray serialize(const SettingsValues& values);
// How one value is written in the file, so two values that would be stored
// alike count as the same.
QByteArray valueText(const QVariant& value);
}  // namespace SettingsText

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

// The whole file, or absent, or why it cannot be read (a folder in its place,
// no permission).
SettingsFileRead readSettingsFile(const QString& path);

// Writes `bytes` to a new file beside `path`, syncs it, renames it over
// `path` and syncs the folder. When `path` is a link (a dotfiles manager's),
// the file it finally leads to is replaced and the link stays. The new file
// keeps the old one's owner, group and mode; when that owner cannot be kept
// nothing is written. On any failure the new file goes, the old one stays as
// it was, and `error` says why. A folder sync refused after the rename (some
// network and FUSE file systems do) is no failure: the new file is in place.
bool replaceSettingsFile(const QString& path, const QByteArray& bytes, SettingsFileSystem& files,
                         QString* error);

// The new file of a replace is `<name>.tmp-<pid>-<random>` beside the file it
// replaces. Removes those left, beside `path` or the file it links to, by a
// writer that died before its rename: their process is gone, or they are
// older than any write takes. Call it only while holding the lock all writers
// of `path` take, so no live write is mid-way.
void removeLeftoverTemporaryFiles(const QString& path);

}  // namespace tamsel::app
