#pragma once

// The files a refresh opens below a folder, as the kernel reports them: what
// a refresh read, without timing it.

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace tamsel::testing {

// The files opened below a folder, as the kernel reports them.
class FileOpens {
 public:
  explicit FileOpens(std::filesystem::path root)
      : root_(std::move(root)), fd_(inotify_init1(IN_NONBLOCK)) {
    if (fd_ < 0) throw std::runtime_error("inotify_init1 failed");
  }
  ~FileOpens() { ::close(fd_); }
  FileOpens(const FileOpens&) = delete;
  FileOpens& operator=(const FileOpens&) = delete;

  // Watches every folder below the root as it is now, and forgets what was
  // opened so far.
  void start() {
    watch(root_);
    for (auto it = std::filesystem::recursive_directory_iterator(root_);
         it != std::filesystem::recursive_directory_iterator(); ++it)
      if (it->is_directory() && !it->is_symlink()) watch(it->path());
    (void)take();
  }

  // The files opened since start(), relative to the root.
  std::set<std::string> take() {
    std::set<std::string> opened;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_OPEN) && !(event->mask & IN_ISDIR) && event->len > 0) {
          const auto folder = folders_.find(event->wd);
          if (folder != folders_.end())
            opened.insert((folder->second / event->name).lexically_relative(root_).string());
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
    return opened;
  }

 private:
  void watch(const std::filesystem::path& folder) {
    const int wd = inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
    if (wd >= 0) folders_[wd] = folder;
  }

  std::filesystem::path root_;
  int fd_;
  std::map<int, std::filesystem::path> folders_;
};

}  // namespace tamsel::testing
