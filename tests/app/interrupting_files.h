#pragma once

// File calls that answer EINTR to one of them, as a FUSE or network file
// system may, for the tests of the retries of the store and the exports.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "Support/SettingsFile.h"

namespace tamsel::app::testing {

// `call` answers EINTR `times` times, or for good (-1), while `interrupting`
// is set. The folder's sync is a call of its own, never the file's fsync;
// `open` stands for open and openat alike, `create` for either with
// O_CREAT. With `doneFirst`, the call is done before it answers EINTR, as a
// file system may finish a create or a rename and then be interrupted.
class InterruptingFiles : public SettingsFileSystem {
 public:
  enum class Call { open, read, write, fsync, syncFolder, renameAt, create };
  InterruptingFiles(Call call, int times, bool doneFirst = false)
      : call_(call), times_(times), doneFirst_(doneFirst) {}
  int open(const char* path, int flags, mode_t mode) override {
    return openAt(AT_FDCWD, path, flags, mode);
  }
  int openAt(int folder, const char* name, int flags, mode_t mode) override {
    if (!interrupted((flags & O_CREAT) && call_ == Call::create ? Call::create : Call::open))
      return SettingsFileSystem::openAt(folder, name, flags, mode);
    if (doneFirst_) {
      const int fd = SettingsFileSystem::openAt(folder, name, flags, mode);
      if (fd < 0) return -1;
      ::close(fd);
      errno = EINTR;
    }
    return -1;
  }
  ssize_t read(int fd, void* data, size_t size) override {
    return interrupted(Call::read) ? -1 : SettingsFileSystem::read(fd, data, size);
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    return interrupted(Call::write) ? -1 : SettingsFileSystem::write(fd, data, size);
  }
  int fsync(int fd) override { return interrupted(Call::fsync) ? -1 : ::fsync(fd); }
  int syncFolder(int fd) override { return interrupted(Call::syncFolder) ? -1 : ::fsync(fd); }
  int renameAt(int fromFolder, const char* from, int toFolder, const char* to) override {
    if (!interrupted(Call::renameAt))
      return SettingsFileSystem::renameAt(fromFolder, from, toFolder, to);
    if (doneFirst_) {
      if (SettingsFileSystem::renameAt(fromFolder, from, toFolder, to) != 0) return -1;
      errno = EINTR;
    }
    return -1;
  }
  // Set from the test's thread while the store works on its own.
  std::atomic<bool> interrupting = true;
  std::atomic<int> interruptions = 0;

 private:
  bool interrupted(Call call) {
    if (call != call_ || !interrupting || times_ == 0) return false;
    if (times_ > 0) --times_;
    ++interruptions;
    errno = EINTR;
    return true;
  }
  Call call_;
  std::atomic<int> times_;
  bool doneFirst_;
};

}  // namespace tamsel::app::testing
