#pragma once

// Accounts of the test's own: what the password database says of a user
// (their name, their home) decides what advice may name, and a test cannot
// add users to the machine. A child in a mount namespace of its own reads a
// password database the test wrote in place of /etc/passwd, and so does
// every program it starts.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace tamsel::testing {

// Whether this process now reads `lines` (passwd lines) as its password
// database, written to `file`; only root can, and only where mount
// namespaces are allowed. Meant for a forked child: the process keeps it.
inline bool use_accounts(const std::filesystem::path& file, const std::string& lines) {
  {
    std::ofstream out(file);
    out << lines;
    if (!out) return false;
  }
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(file.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
}

// What `run` answers in a child that reads `lines` as its password database
// (see `use_accounts`); none when the child could not be given it.
inline std::optional<std::string> with_accounts(const std::filesystem::path& file,
                                                const std::string& lines,
                                                const std::function<std::string()>& run) {
  int report[2];
  if (::pipe(report) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    if (!use_accounts(file, lines)) ::_exit(77);
    const std::string said = run();
    for (std::size_t at = 0; at < said.size();) {
      const ssize_t n = ::write(report[1], said.data() + at, said.size() - at);
      if (n <= 0) ::_exit(1);
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return std::nullopt;
  return said;
}

}  // namespace tamsel::testing
