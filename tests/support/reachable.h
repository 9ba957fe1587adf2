#pragma once

// What a test that runs as another user needs to reach, wherever the
// checkout lies: a checkout in root's 0700 home holds the built programs and
// is the working folder of every test, and that user can enter neither.
// Every test that gives up root goes through `become_user`, and every program
// of ours it starts as that user (or that drops to that user itself) is
// started from `reachable_program`.

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tamsel_test_paths.h"

namespace tamsel::testing {

namespace reachable_detail {

// Whether every folder from `folder` up lets other users through.
inline bool enterable_by_all(const std::filesystem::path& folder) {
  for (std::filesystem::path on_way = folder; !on_way.empty(); on_way = on_way.parent_path()) {
    struct stat st {};
    if (::stat(on_way.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0)
      return false;
    if (on_way == on_way.root_path()) break;
  }
  return true;
}

}  // namespace reachable_detail

// The folder a test makes its own folders in: the system's temporary folder,
// unless this run is root's and another user could not enter it (a TMPDIR
// in root's 0700 home, a pam_tmpdir folder): then the first shared one that
// user can, as the folders of a test that gives up root must be reached by
// that user. A run that is not root's keeps its own, whoever may enter it,
// unless it cannot reach it itself: root's run acting as another user for a
// while (`WithoutHome`) is not let into root's TMPDIR either.
inline std::filesystem::path reachable_temporary_folder() {
  std::error_code unreachable;
  const std::filesystem::path own = std::filesystem::temp_directory_path(unreachable);
  if (!unreachable && (::geteuid() != 0 || reachable_detail::enterable_by_all(own))) return own;
  for (const char* shared : {"/tmp", "/var/tmp", "/dev/shm"})
    if (reachable_detail::enterable_by_all(shared) && ::access(shared, W_OK) == 0) return shared;
  throw std::runtime_error("other users can enter neither the temporary folder " +
                           (own.empty() ? std::string("TMPDIR") : own.string()) +
                           " nor /tmp, /var/tmp or /dev/shm: set TMPDIR to a folder they can");
}

namespace reachable_detail {

// The folder of this test run's copies: made on first use in a temporary
// folder every user may enter, open for them too, and removed when the
// process that made it ends.
struct CopiesFolder {
  std::filesystem::path path;
  pid_t maker = ::getpid();
  std::map<std::filesystem::path, std::filesystem::path> copies;

  CopiesFolder() {
    const std::filesystem::path top = reachable_temporary_folder();
    std::string name = (top / "tamsel-programs-XXXXXX").string();
    if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed for " + name);
    path = name;
    ::chmod(path.c_str(), 0755);
  }
  ~CopiesFolder() {
    // A forked child that ends through here leaves the parent's copies alone.
    if (::getpid() != maker) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

inline CopiesFolder& copies_folder() {
  static CopiesFolder folder;
  return folder;
}

// A link when the folders share a file system (free and instant), else a copy.
inline std::filesystem::path place(const std::filesystem::path& program) {
  CopiesFolder& folder = copies_folder();
  if (auto known = folder.copies.find(program); known != folder.copies.end()) return known->second;
  const std::filesystem::path copy = folder.path / program.filename();
  if (::link(program.c_str(), copy.c_str()) != 0) {
    std::error_code ec;
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec) throw std::runtime_error("could not copy " + program.string() + ": " + ec.message());
  }
  ::chmod(copy.c_str(), 0755);
  folder.copies.emplace(program, copy);
  return copy;
}

}  // namespace reachable_detail

// `program`, a binary of this build, as any user can start it: placed once
// per test run in a folder every user may enter. The programs of ours it
// starts from beside itself come along (the app runs the probe that lies
// beside it). Our programs link only the system's shared libraries (no
// library of the build, no run path into it: see `ldd`), so the binary alone
// is enough. Call it before a child gives up root: that user cannot read the
// build's own file to place it.
inline std::filesystem::path reachable_program(const std::filesystem::path& program) {
#ifdef TAMSEL_PROBE_BINARY
  if (program != TAMSEL_PROBE_BINARY) reachable_detail::place(TAMSEL_PROBE_BINARY);
#endif
  return reachable_detail::place(program);
}

// A sanitizer's options (`ASAN_OPTIONS`, `LSAN_OPTIONS`...) as a program
// started as another user reads them: the files they name, the leak
// suppressions in the checkout among them, placed where that user can read
// them. Call it before a child gives up root, as `reachable_program`.
inline std::string reachable_sanitizer_options(const std::string& options) {
  std::string out;
  std::size_t from = 0;
  while (from <= options.size()) {
    std::size_t end = options.find(':', from);
    if (end == std::string::npos) end = options.size();
    std::string entry = options.substr(from, end - from);
    if (entry.starts_with("suppressions=") && entry.size() > 13 &&
        std::filesystem::exists(entry.substr(13)))
      entry = "suppressions=" + reachable_detail::place(entry.substr(13)).string();
    if (!out.empty() || from > 0) out += ':';
    out += entry;
    from = end + 1;
  }
  return out;
}

// Makes a forked child `user` wholly (`group` its group, and `more_groups`
// beside it) and moves it to a folder every user may enter: the test's own
// working folder may lie where only root goes, and a program started there
// could not even name it. A TMPDIR that user cannot use (root's own) is
// pointed at the shared one, as the user's own login would have it; one a
// test set for the user stays. False when a step fails.
inline bool become_user(uid_t user, gid_t group, std::vector<gid_t> more_groups = {}) {
  more_groups.insert(more_groups.begin(), group);
  std::string shared;
  try {
    shared = reachable_temporary_folder().string();
  } catch (const std::exception&) {
    return false;
  }
  if (::setgroups(more_groups.size(), more_groups.data()) != 0 || ::setgid(group) != 0 ||
      ::setuid(user) != 0 || ::chdir("/") != 0)
    return false;
  const char* tmp = std::getenv("TMPDIR");
  return !tmp || ::access(tmp, W_OK | X_OK) == 0 || ::setenv("TMPDIR", shared.c_str(), 1) == 0;
}

}  // namespace tamsel::testing
