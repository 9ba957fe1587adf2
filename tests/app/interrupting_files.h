#pragma once

// File calls that answer EINTR to one of them, as a FUSE or network file
// system may, for the tests of the retries of the store and the exports.

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "Support/SettingsFile.h"

namespace tamsel::app::testing {

// `call` answers EINTR `times` times, or for good (-1), while `interrupting`
// is set. The folder's sync is a call of its own, never the file's fsync;
// `open` stands for open and openat alike.
class InterruptingFiles : public SettingsFileSystem {
 public:
  enum class Call { open, read, write, fsync, syncFolder, renameAt };
  InterruptingFiles(Call call, int times) : call_(call), times_(times) {}
  int open(const char* path, int flags, mode_t mode) override {
    return interrupted(Call::open) ? -1 : SettingsFileSystem::open(path, flags, mode);
  }
  int openAt(int folder, const char* name, int flags, mode_t mode) override {
    return interrupted(Call::open) ? -1 : SettingsFileSystem::openAt(folder, name, flags, mode);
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
    return interrupted(Call::renameAt)
               ? -1
               : SettingsFileSystem::renameAt(fromFolder, from, toFolder, to);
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
};

}  // namespace tamsel::app::testing
