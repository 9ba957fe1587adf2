#include "support/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/io_error.h"
#include "support/process_identity.h"
#include "support/text.h"

namespace tamsel::paths {
namespace {

// Components of the path, with "." and empty pieces left out the way a path
// iterator of a file system library normalises them.
std::vector<std::string_view> components(const std::string& s) {
  std::vector<std::string_view> out;
  std::string_view v(s);
  if (!v.empty() && v.front() == '/') out.push_back("/");
  std::size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && v[i] == '/') ++i;
    std::size_t start = i;
    while (i < v.size() && v[i] != '/') ++i;
    if (i > start) {
      std::string_view piece = v.substr(start, i - start);
      if (piece != "." || out.empty()) out.push_back(piece);
    }
  }
  return out;
}

}  // namespace

namespace {

// Steps through the components of a path text the way `components` lists
// them, without allocating: sorting thousands of paths compares them often.
class ComponentCursor {
 public:
  explicit ComponentCursor(std::string_view text) : text_(text) {
    if (!text_.empty() && text_.front() == '/') root_pending_ = true;
  }
  // The next component, or none at the end.
  std::optional<std::string_view> next() {
    if (root_pending_) {
      root_pending_ = false;
      produced_ = true;
      return std::string_view("/");
    }
    while (pos_ < text_.size()) {
      while (pos_ < text_.size() && text_[pos_] == '/') ++pos_;
      std::size_t start = pos_;
      while (pos_ < text_.size() && text_[pos_] != '/') ++pos_;
      if (pos_ == start) break;
      std::string_view piece = text_.substr(start, pos_ - start);
      if (piece == "." && produced_) continue;
      produced_ = true;
      return piece;
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool root_pending_ = false;
  bool produced_ = false;
};

}  // namespace

int compare_by_component(const Path& a, const Path& b) {
  ComponentCursor ca(a.native()), cb(b.native());
  for (;;) {
    auto x = ca.next();
    auto y = cb.next();
    if (!x || !y) {
      if (!x && !y) return 0;
      return !x ? -1 : 1;
    }
    int c = x->compare(*y);
    if (c != 0) return c < 0 ? -1 : 1;
  }
}

bool equal_by_component(const Path& a, const Path& b) { return compare_by_component(a, b) == 0; }

std::string file_name(const Path& p) {
  auto c = components(p.native());
  if (c.empty() || c.back() == "/" || c.back() == "..") return "";
  return std::string(c.back());
}

std::string file_stem(const Path& p) {
  std::string name = file_name(p);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::optional<std::string> extension(const Path& p) {
  std::string name = file_name(p);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string display(const Path& p) { return text::lossy_utf8(p.native()); }

std::string shown(const Path& p) { return text::visible(p.native()); }

std::vector<Path> unique_by_text(std::vector<Path> list) {
  std::unordered_set<std::string> seen;
  std::vector<Path> out;
  out.reserve(list.size());
  for (Path& location : list)
    if (seen.insert(display(location)).second) out.push_back(std::move(location));
  return out;
}

std::optional<Path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && Path(home).is_absolute()) return Path(home);
  return password_home(::geteuid());
}

bool would_make_home(const Path& folder) {
  const std::optional<Path> home = home_dir();
  if (!home) return false;
  struct stat st {};
  if (::stat(home->c_str(), &st) == 0) return false;
  const Path within = folder.lexically_normal();
  const Path normal = home->lexically_normal();
  const auto [ends, at] = std::mismatch(normal.begin(), normal.end(), within.begin(), within.end());
  (void)at;
  return ends == normal.end() || (std::next(ends) == normal.end() && ends->empty());
}

std::optional<Path> password_home(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/')
    return std::nullopt;
  return Path(found->pw_dir);
}

Path private_user_folder() {
  std::error_code ec;
  Path folder = std::filesystem::temp_directory_path(ec);
  if (ec || folder.empty()) folder = "/tmp";
  return folder / ("Tamsel-" + std::to_string(::geteuid()));
}

Result<Unit, std::string> ready_private_folder(const Path& folder) {
  const auto refused = [](int code) { return make_err(IoError::from_errno(code).message()); };
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return refused(errno);
  struct stat named {};
  if (::lstat(folder.c_str(), &named) != 0) return refused(errno);
  // Whose it is, so the user can tell a leftover of their own from a squat.
  if (S_ISLNK(named.st_mode)) {
    std::error_code ec;
    const Path target = std::filesystem::read_symlink(folder, ec);
    return make_err("the folder is a symbolic link made by " +
                    process_identity::shown_name(named.st_uid) +
                    (ec ? std::string() : " to " + shown(target)));
  }
  if (!S_ISDIR(named.st_mode)) return refused(ENOTDIR);
  // Another user's is refused by its name already: it may not even open.
  const auto others = [](uid_t owner) {
    return "the folder belongs to another user (" + process_identity::shown_name(owner) + ")";
  };
  if (named.st_uid != ::geteuid()) return make_err(others(named.st_uid));
  // Looked at, and tightened, through what was opened: a folder swapped in
  // meanwhile is neither judged by the name nor changed.
  const int fd =
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refused(errno == ELOOP ? ENOTDIR : errno);
  struct stat opened {};
  int code = ::fstat(fd, &opened) != 0 ? errno : 0;
  std::string why;
  if (code == 0) {
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
      why = "the folder was replaced while it was checked";
    else if (opened.st_uid != ::geteuid())
      why = others(opened.st_uid);
    else if ((opened.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      why = "the folder can be written by other users";
    else if ((opened.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
      code = errno;
  }
  ::close(fd);
  if (!why.empty()) return make_err(std::move(why));
  if (code != 0) return refused(code);
  return Unit{};
}

}  // namespace tamsel::paths
