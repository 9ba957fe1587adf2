#pragma once

// The settings file on disk: how it is read, the one way it is replaced,
// which leaves the old file whole unless every byte of the new one reached
// the disk, and the lock every writer holds meanwhile. Its text is
// SettingsText's. All of it is done as the process, whose identity is
// settled at start (support/process_identity.h): the kernel refuses what
// its user could not do, through any link or swap of a folder.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <utility>

#include "Support/FileWriter.h"
#include "Support/SettingsText.h"
#include "support/retry.h"

namespace tamsel::app {

// The store's file work goes through the app's one file writer and its
// calls, which a test replaces with a layer that fails.
using SettingsFileSystem = FileCalls;

// A path on disk as its bytes, which a QString does not keep when they are
// no UTF-8 (an XDG_CONFIG_HOME in another encoding). From a QString, made
// absolute but not cleaned: `..` after a link is the kernel's to resolve.
// Bytes are taken as they are, absolute.
struct SettingsPath {
  SettingsPath(const QString& path);  // NOLINT: a QString path is one
  SettingsPath(QByteArray absolute) : bytes(std::move(absolute)) {}  // NOLINT
  QByteArray bytes;
};

// How long the store's file work retries a call that keeps being
// interrupted: the writer's patience, for every call the store makes.
inline constexpr std::chrono::milliseconds kSettingsCallPatience = kFileCallPatience;

inline retry::Deadline settingsCallDeadline() { return fileCallDeadline(); }

// The system's own calls, for the functions below when no layer is given.
inline SettingsFileSystem& systemSettingsFiles() { return systemFileCalls(); }

struct SettingsFileRead {
  enum class State { absent, read, failed };
  State state = State::absent;
  QByteArray bytes;
  QString error;  // why it failed
};

// The whole file, or absent, or why it cannot be read (a folder, FIFO or
// device in its place, no permission). Only a regular file is opened, so
// nothing here waits on a FIFO.
// Every call interrupted until `until` fails as it was.
//
// In the per-user temporary folder (the store's place when the account has
// no home), nothing is read or written until that folder is proven this
// user's own and private (paths::ready_private_folder, as for the index);
// one somebody else made is refused, with why.
SettingsFileRead readSettingsFile(const SettingsPath& path,
                                  SettingsFileSystem& files = systemSettingsFiles(),
                                  const retry::Deadline& until = settingsCallDeadline());

// Whether the file at `path` is a regular file that holds exactly `bytes`.
bool settingsFileHolds(const SettingsPath& path, const QByteArray& bytes,
                       SettingsFileSystem& files = systemSettingsFiles(),
                       const retry::Deadline& until = settingsCallDeadline());

// Makes the folders up to `path` that are missing and replaces the file by
// the app's one writer (replaceFile): written through a link, the link kept;
// owner, group, mode, ACL and extended attributes kept or nothing written; a
// file its owner may not write (mode 0444) left as it is; only a regular
// file replaced. A first file is its maker's alone. On any failure the old
// file stays as it was and `error` says why: a write past a file-size limit
// fails with EFBIG, as long as SIGXFSZ is ignored.
bool replaceSettingsFile(const SettingsPath& path, const QByteArray& bytes,
                         SettingsFileSystem& files, QString* error,
                         const retry::Deadline& until = settingsCallDeadline());

// A copy of `bytes` in a new file at `path`, made with O_CREAT | O_EXCL |
// O_NOFOLLOW: whatever is there already, a link above all, is never opened
// for writing. `kept` when made, or when a regular file (no link) holding
// exactly `bytes` is there already; `taken` when something else has the
// name; `failed` with `error` saying why (and nothing left).
enum class SettingsCopy { kept, taken, failed };
SettingsCopy keepSettingsCopy(const SettingsPath& path, const QByteArray& bytes,
                              SettingsFileSystem& files, QString* error,
                              const retry::Deadline& until = settingsCallDeadline());

// The new file of a replace is `<name>.tmp-<pid>-<random>` beside the file it
// replaces. Removes those left, beside `path` or the file it links to, by a
// writer that died before its rename. Only files in exactly that form
// count, and only the store owner's, or root's in the owner's folder (a
// `sudo tamsel` of an earlier version killed mid-write). Call it only while
// holding the lock all writers of `path` take: then no write is mid-way.
void removeLeftoverTemporaryFiles(const SettingsPath& path);

// The calls the lock makes: the writer's one table, where a test puts a
// layer that fails each in turn.
using SettingsLockCalls = FileCalls;

// The lock every writer of a settings file holds while it reads, changes and
// replaces it: an flock(2) of `<file>.lock` beside the file that is written
// (the last target of `path`'s links). Whoever holds the flock is the
// holder, and a holder that ends, in any PID namespace and whatever the
// clock says, lets it go at once. The lock file is the store owner's alone
// (mode 0600), made once and never removed, so every writer locks the same
// file and no other user can open it, let alone hold it. One the owner
// cannot open for writing, or that is not the owner's, is an earlier
// version's or somebody else's and is replaced; an earlier version's that
// others could read is made private.
class SettingsFileLock {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  explicit SettingsFileLock(SettingsPath path, SettingsLockCalls* calls = nullptr);
  ~SettingsFileLock();
  SettingsFileLock(const SettingsFileLock&) = delete;
  SettingsFileLock& operator=(const SettingsFileLock&) = delete;

  // Takes the lock, waiting up to `patience` for its holder to let it go,
  // and no later than `cutOff` (steady_clock ticks) where one is given, which
  // another thread may bring forward meanwhile; whatever fails, it returns by
  // then. False with `error` saying why: the holder, or the system's own
  // error (a lock that cannot be made is refused at once).
  bool lock(std::chrono::milliseconds patience, QString* error,
            const std::atomic<Deadline::rep>* cutOff = nullptr);
  void unlock();
  // Whether the lock file's path still names the file locked: a lock file
  // removed meanwhile (an `rm`, a `git clean`) lets a second writer in, so a
  // holder checks before it writes and takes the lock again if not.
  bool held() const;

 private:
  QByteArray path_;
  QByteArray lockPath_;
  SettingsLockCalls* calls_;
  int fd_ = -1;
  bool named_ = false;
};

}  // namespace tamsel::app
