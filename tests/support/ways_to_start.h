#pragma once

// The ways a program of ours is started on a machine where root and a user
// share it, for the tests that run the real binaries: root with the user's
// HOME kept (sudo), with HOME reset, with the user's XDG folders or those of
// two users, root that cannot change its identity (a container's bounding
// set), and a process that already is the user (sudo -u, runuser, su).

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/reachable.h"

namespace tamsel::testing {

// A user the password database knows (its groups come from there) and one
// it does not (its group is its folders').
inline constexpr uid_t kKnownUser = 65534;
inline constexpr uid_t kUnknownUser = 4242;

// The machine: the user's home, a second user's home, root's own home and
// root's private history folder, each owned and closed as on a real system.
struct SharedMachine {
  std::filesystem::path top;
  uid_t user;
  std::filesystem::path home = top / "home";
  std::filesystem::path other_home = top / "other";
  std::filesystem::path root_home = top / "root";
  std::filesystem::path secret = top / "secret";  // root's, 0750, group root
  std::filesystem::path tmp = top / "tmp";

  static constexpr uid_t kOtherUser = 65533;

  void own_tree(const std::filesystem::path& at, uid_t owner) const {
    (void)::lchown(at.c_str(), owner, owner);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(at))
      (void)::lchown(entry.path().c_str(), owner, owner);
  }
  // Gives the prepared folders their owners and modes.
  void settle() const {
    ::chmod(top.c_str(), 0755);
    for (const auto& folder : {home, other_home, root_home, secret, tmp})
      std::filesystem::create_directories(folder);
    own_tree(home, user);
    own_tree(other_home, kOtherUser);
    ::chmod(home.c_str(), 0700);
    ::chmod(other_home.c_str(), 0700);
    ::chmod(root_home.c_str(), 0700);
    ::chmod(secret.c_str(), 0750);
    ::chmod(tmp.c_str(), 01777);
  }
};

// Every entry at or below `top` that root owns.
inline std::vector<std::string> roots_entries(const std::filesystem::path& top) {
  std::vector<std::string> found;
  struct stat st {};
  if (::lstat(top.c_str(), &st) == 0 && st.st_uid == 0) found.push_back(top.string());
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (::lstat(it->path().c_str(), &st) == 0 && st.st_uid == 0)
      found.push_back(it->path().string());
  return found;
}

// Whether any file at or below `top` holds `word`.
inline bool any_file_holds(const std::filesystem::path& top, const std::string& word) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream file(it->path(), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    if (bytes.str().find(word) != std::string::npos) return true;
  }
  return false;
}

struct WayToStart {
  enum class As { root, rootWithoutSetuid, theUser, rootOfAUserNamespace };
  As as = As::root;
  // The environment, besides PATH and TMPDIR.
  std::vector<std::pair<std::string, std::string>> environment;
  // What the start leaves the program besides: a password database of the
  // test's own in place of /etc/passwd (in the program's own mount
  // namespace), a working folder, a file root holds open at descriptor 3,
  // and capabilities in the inheritable and ambient sets.
  std::optional<std::filesystem::path> passwd = {};
  std::optional<std::filesystem::path> working_folder = {};
  std::optional<std::filesystem::path> held_open = {};
  bool inheritable_capabilities = false;
};

// The capability a start leaves inheritable and ambient.
inline constexpr int kLeftCapability = CAP_NET_BIND_SERVICE;

// A started program, its standard output and error as pipes.
struct Started {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// Starts `argv` (a program of ours first) the given way, from a copy and a
// folder the user can reach: the program becomes the user, or is already.
inline Started start_way(const WayToStart& way, uid_t user, gid_t group,
                         const std::filesystem::path& tmp, std::vector<std::string> argv) {
  argv.front() = reachable_program(argv.front()).string();
  // A sanitizer build's program reads its options (the leak suppressions
  // among them) from its own environment, which the start clears, and the
  // files they name as the user it became.
  const auto sanitizer_options = reachable_sanitizer_environment();
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(126);
    // Started as from the desktop or cron, with no terminal: whatever
    // terminal the tests run from is no part of the start.
    if (::setsid() < 0) ::_exit(126);
    if (way.passwd && (::unshare(CLONE_NEWNS) != 0 ||
                       ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                       ::mount(way.passwd->c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0))
      ::_exit(125);
    if (way.held_open) {
      const int held = ::open(way.held_open->c_str(), O_RDONLY);
      if (held < 0 || ::dup2(held, 3) != 3) ::_exit(126);
    }
    if (way.inheritable_capabilities) {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct caps[2]{};
      if (::syscall(SYS_capget, &header, caps) != 0) ::_exit(126);
      caps[0].inheritable |= 1u << kLeftCapability;
      if (::syscall(SYS_capset, &header, caps) != 0 ||
          ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, kLeftCapability, 0, 0) != 0)
        ::_exit(126);
    }
    if (way.as == WayToStart::As::rootOfAUserNamespace) {
      // Root of a namespace that maps root alone: every other owner shows
      // as the overflow uid, as in a rootless container.
      if (::unshare(CLONE_NEWUSER) != 0) ::_exit(125);
      for (const auto& [file, text] :
           {std::pair{"/proc/self/setgroups", "deny"}, std::pair{"/proc/self/uid_map", "0 0 1"},
            std::pair{"/proc/self/gid_map", "0 0 1"}}) {
        const int fd = ::open(file, O_WRONLY);
        if (fd < 0 || ::write(fd, text, std::strlen(text)) < 0) ::_exit(125);
        ::close(fd);
      }
    }
    if (way.working_folder && ::chdir(way.working_folder->c_str()) != 0) ::_exit(126);
    if (way.as == WayToStart::As::rootWithoutSetuid &&
        (::prctl(PR_CAPBSET_DROP, CAP_SETUID, 0, 0, 0) != 0 ||
         ::prctl(PR_CAPBSET_DROP, CAP_SETGID, 0, 0, 0) != 0))
      ::_exit(126);
    if (way.as == WayToStart::As::theUser ? !become_user(user, group) : ::chdir("/") != 0)
      ::_exit(126);
    ::clearenv();
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    for (const auto& [name, value] : sanitizer_options) ::setenv(name.c_str(), value.c_str(), 1);
    for (const auto& [name, value] : way.environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args.front(), args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  return {pid, out[0], err[0]};
}

// Reads both streams until `until` shows on standard output (then answers
// true with the program still running) or both streams end.
inline bool read_streams(const Started& started, std::string& out, std::string& err,
                         const std::string& until = {}) {
  pollfd fds[2] = {{started.out, POLLIN, 0}, {started.err, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_streams = 2;
  while (open_streams > 0) {
    if (!until.empty() && out.find(until) != std::string::npos) return true;
    // A bound for a program that hangs, never a pace: each wake reads.
    if (::poll(fds, 2, 120000) <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  return !until.empty() && out.find(until) != std::string::npos;
}

// Waits for the program's end: its exit status, or 128 + the signal.
inline int finish(Started& started) {
  int status = 0;
  ::waitpid(started.pid, &status, 0);
  ::close(started.out);
  ::close(started.err);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The lines of /proc/<pid>/status that say who the process is.
inline std::string identity_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line, ids;
  while (std::getline(status, line))
    if (line.starts_with("Uid:") || line.starts_with("Gid:") || line.starts_with("Groups:"))
      ids += line + "\n";
  return ids;
}

}  // namespace tamsel::testing
