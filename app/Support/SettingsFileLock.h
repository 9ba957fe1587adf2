#pragma once

// The lock every writer of a settings file holds while it reads, changes and
// replaces it: `<file>.lock` beside the file that is written (the last target
// of `path`'s links), naming its holder as Qt's QLockFile does.
//
// A lock is held only while both its file and an flock(2) on that file are
// its holder's: the file is made new (O_EXCL) and locked before its holder
// counts it as taken. A writer that finds a lock looks at it while holding
// that same flock, so two never judge one lock at once, and the file it
// removes (the one its open descriptor keeps from being reused) is the one
// it judged. A lock is taken over only when no live process holds it: one
// whose named process is gone at once; one that names nobody once its file
// is older than half a second; another host's, or one a live process names
// without holding it, once it is older than 30 seconds. A lock dated in the
// future is as fresh as a new one. A FIFO, device or socket in its place is
// never opened for long enough to wait on it.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>

namespace tamsel::app {

class SettingsFileLock {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  explicit SettingsFileLock(const QString& path);
  ~SettingsFileLock();
  SettingsFileLock(const SettingsFileLock&) = delete;
  SettingsFileLock& operator=(const SettingsFileLock&) = delete;

  // Takes the lock, waiting up to `patience` for a live holder to let it go,
  // and no later than `cutOff` (steady_clock ticks) where one is given, which
  // another thread may bring forward meanwhile. False with `error` saying
  // why: the holder, or the system's own error.
  bool lock(std::chrono::milliseconds patience, QString* error,
            const std::atomic<Deadline::rep>* cutOff = nullptr);
  void unlock();

 private:
  QString path_;
  QByteArray lockPath_;
  int fd_ = -1;
};

}  // namespace tamsel::app
