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
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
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
// Never over a name already placed: that may be a link, and writing through
// it would change the build's own file. A second program of one name goes in
// a folder of its own.
inline std::filesystem::path place(const std::filesystem::path& program) {
  CopiesFolder& folder = copies_folder();
  if (auto known = folder.copies.find(program); known != folder.copies.end()) return known->second;
  std::filesystem::path copy = folder.path / program.filename();
  if (std::filesystem::symlink_status(copy).type() != std::filesystem::file_type::not_found) {
    const std::filesystem::path own =
        folder.path / ("program-" + std::to_string(folder.copies.size()));
    std::filesystem::create_directory(own);
    ::chmod(own.c_str(), 0755);
    copy = own / program.filename();
  }
  if (::link(program.c_str(), copy.c_str()) != 0) {
    std::error_code ec;
    std::filesystem::copy_file(program, copy, ec);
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

namespace reachable_detail {

// What separates a sanitizer's flags, as its own parser reads them.
inline bool separates_sanitizer_flags(char c) {
  return c == ' ' || c == ',' || c == ':' || c == '\n' || c == '\t' || c == '\r';
}

// A copy of `file` that any user can read, made once per test run; none
// when `file` is no file this run can read. Copied, never linked: a link
// shares the file's own mode, which must stay as the checkout has it. Each
// in a folder of its own, so that two files of one name stay two.
inline std::optional<std::filesystem::path> readable_copy(const std::filesystem::path& file) {
  static std::map<std::filesystem::path, std::filesystem::path> copies;
  std::error_code ec;
  const std::filesystem::path key = std::filesystem::absolute(file, ec);
  if (ec) return std::nullopt;
  if (auto known = copies.find(key); known != copies.end()) return known->second;
  if (!std::filesystem::is_regular_file(key, ec)) return std::nullopt;
  const std::filesystem::path folder =
      copies_folder().path / ("file-" + std::to_string(copies.size()));
  std::filesystem::create_directory(folder, ec);
  const std::filesystem::path copy = folder / key.filename();
  if (ec || !std::filesystem::copy_file(key, copy, ec) || ec) return std::nullopt;
  ::chmod(folder.c_str(), 0755);
  ::chmod(copy.c_str(), 0644);
  copies.emplace(key, copy);
  return copy;
}

// `value` as a sanitizer reads it back whole, quoted as `quote` was, or
// quoted when it holds what would end it.
inline std::string sanitizer_flag_value(const std::string& value, char quote) {
  if (!quote)
    for (char c : value)
      if (separates_sanitizer_flags(c) || c == '"' || c == '\'') quote = '"';
  if (quote && value.find(quote) != std::string::npos) quote = quote == '"' ? '\'' : '"';
  return quote ? quote + value + quote : value;
}

}  // namespace reachable_detail

// A sanitizer's options (`ASAN_OPTIONS`, `LSAN_OPTIONS`...) as a program
// started as another user reads them: the leak suppressions they name (in
// the checkout) replaced by a copy that user can read, and everything else
// left as it was. Read as the sanitizers read them: flags apart by blanks,
// commas or colons, a value quoted or not. The files it names that a
// program writes (`log_path`, `coverage_dir`) or runs (the symbolizer) stay:
// a copy would not help. Call it before a child gives up root, as
// `reachable_program`.
inline std::string reachable_sanitizer_options(const std::string& options) {
  using reachable_detail::separates_sanitizer_flags;
  std::string out;
  std::size_t at = 0;
  while (at < options.size()) {
    if (separates_sanitizer_flags(options[at])) {
      out += options[at++];
      continue;
    }
    const std::size_t flag = at;
    while (at < options.size() && options[at] != '=' && !separates_sanitizer_flags(options[at]))
      ++at;
    if (at == options.size() || options[at] != '=') {
      out.append(options, flag, at - flag);
      continue;
    }
    const std::string name = options.substr(flag, at - flag);
    char quote = 0;
    std::string value;
    if (++at < options.size() && (options[at] == '"' || options[at] == '\'')) {
      quote = options[at];
      const std::size_t close = options.find(quote, at + 1);
      // Unterminated: the sanitizer refuses it, and so it stays.
      if (close == std::string::npos) return out + options.substr(flag);
      value = options.substr(at + 1, close - at - 1);
      at = close + 1;
    } else {
      const std::size_t start = at;
      while (at < options.size() && !separates_sanitizer_flags(options[at])) ++at;
      value = options.substr(start, at - start);
    }
    const auto copy = name == "suppressions" && !value.empty()
                          ? reachable_detail::readable_copy(value)
                          : std::nullopt;
    if (copy)
      out += name + '=' + reachable_detail::sanitizer_flag_value(copy->string(), quote);
    else
      out.append(options, flag, at - flag);
  }
  return out;
}

// Every sanitizer's options this run has, as `reachable_sanitizer_options`
// gives them: what a program of ours started as another user is given.
inline std::vector<std::pair<std::string, std::string>> reachable_sanitizer_environment() {
  std::vector<std::pair<std::string, std::string>> options;
  for (const char* name :
       {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "MSAN_OPTIONS"})
    if (const char* value = std::getenv(name))
      options.emplace_back(name, reachable_sanitizer_options(value));
  return options;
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
