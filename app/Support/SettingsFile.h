#pragma once

// The settings file on disk: its INI text (the format QSettings reads, so a
// store written by either reads the same in both) and the one way it is
// replaced, which leaves the old file whole unless every byte of the new one
// reached the disk.

#include <sys/types.h>

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>
#include <chrono>
#include <optional>

namespace tamsel::app {

using SettingsValues = QMap<QString, QVariant>;

namespace SettingsText {
// Where each value and group lies in an INI text, so a write changes the
// bytes of the values it changes and keeps every other byte.
struct Layout {
  struct Value {
    qsizetype start = 0;  // of its line
    qsizetype text = 0;   // just after the "="
    qsizetype end = 0;
    int count = 0;  // lines with this key (a later one wins)
  };
  QHash<QString, Value> values;
  QHash<QString, qsizetype> groupEnds;  // the end of a group's last line
};
// The values of an INI text; keys under a group read as "group/key". With
// `only`, the values of other keys are not read (their places still are).
SettingsValues parse(const QByteArray& text, Layout* layout = nullptr,
                     const QSet<QString>* only = nullptr);
QByteArray serialize(const SettingsValues& values);
// `text` (laid out as `layout`) with the values of `keys` as `values` holds
// them, absent ones gone; every other byte as it was. None when the result
// would not read as `values` (a key on several lines, an unclosed quote):
// then the whole text is written anew. `spliced` gets the result's layout.
std::optional<QByteArray> splice(const QByteArray& text, const Layout& layout,
                                 const SettingsValues& values, const QStringList& keys,
                                 Layout* spliced = nullptr);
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

// The whole file, or absent, or why it cannot be read (a folder, FIFO or
// device in its place, no permission). Only a regular file is opened, so
// nothing here waits on a FIFO.
SettingsFileRead readSettingsFile(const QString& path);

// Whether the file at `path` is a regular file that holds exactly `bytes`.
bool settingsFileHolds(const QString& path, const QByteArray& bytes);

// Writes `bytes` to a new file beside `path`, syncs it, renames it over
// `path` and syncs the folder. When `path` is a link (a dotfiles manager's),
// the file it finally leads to is replaced and the link stays. The new file
// keeps the old one's owner, group, mode, ACL and extended attributes; when
// the owner or the ACL cannot be kept nothing is written. A file its owner
// may not write (mode 0444) is left as it is. Folders made on the way, and a
// first file, belong to the folder they are made in. On any failure the new
// file goes, the old one stays as it was, and `error` says why. A folder sync
// refused after the rename (some network and FUSE file systems do) is no
// failure: the new file is in place.
bool replaceSettingsFile(const QString& path, const QByteArray& bytes, SettingsFileSystem& files,
                         QString* error);

// The new file of a replace is `<name>.tmp-<pid>-<random>` beside the file it
// replaces. Removes those left, beside `path` or the file it links to, by a
// writer that died before its rename: their process is gone, or they are
// older than any write takes. Only files in exactly that form count, and
// only the running user's, or root's in the running user's own folder (a
// `sudo tamsel` killed mid-write). Call it only while holding the lock all
// writers of `path` take, so no live write is mid-way.
void removeLeftoverTemporaryFiles(const QString& path);

// The lock every writer of a settings file holds while it reads, changes and
// replaces it: `<file>.lock` beside the file that is written (the last target
// of `path`'s links), naming its holder as Qt's QLockFile does. A lock no
// live process holds is taken over whoever made it: one whose process is
// gone at once, one that names nobody after half a second, another host's,
// or one nobody has held for 30 seconds, then. A FIFO, device or socket in
// its place is never opened for long enough to wait on it.
class SettingsFileLock {
 public:
  explicit SettingsFileLock(const QString& path);
  ~SettingsFileLock();
  SettingsFileLock(const SettingsFileLock&) = delete;
  SettingsFileLock& operator=(const SettingsFileLock&) = delete;

  // Takes the lock, waiting up to `patience` for a live holder to let it go.
  // False with `error` saying why: the holder, or the system's own error.
  bool lock(std::chrono::milliseconds patience, QString* error);
  void unlock();

 private:
  QString path_;
  QByteArray lockPath_;
  int fd_ = -1;
};

}  // namespace tamsel::app
