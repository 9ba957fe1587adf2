#include "support/process_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#ifdef __linux__
#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include "support/fs_identity.h"
#include "support/give_back.h"
#include "support/io_error.h"
#include "support/paths.h"
#include "support/root_terminal.h"
#include "support/text.h"

namespace tamsel::process_identity {
namespace {

namespace fs = std::filesystem;

// The system's own search path, sudo's secure_path: what the user's
// process is given, and where a printed `sudo` command finds a program.
constexpr const char* kSystemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

struct Account {
  std::string name;
  gid_t gid;
  std::string shell;
  std::string home;
};

std::optional<Account> account_of(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return Account{found->pw_name, found->pw_gid, found->pw_shell ? found->pw_shell : "",
                 found->pw_dir ? found->pw_dir : ""};
}

// Whether this user namespace names `uid`. An owner it does not map shows
// as the overflow uid (65534, "nobody"), which is then nobody's real name.
bool mapped(uid_t uid) {
  std::ifstream map("/proc/self/uid_map");
  if (!map) return true;
  unsigned long inside = 0, outside = 0, count = 0;
  while (map >> inside >> outside >> count)
    if (uid >= inside && uid - inside < count) return true;
  return false;
}

// The name sudo takes for the user: the account's, else "#<uid>".
std::string sudo_name(uid_t uid) {
  if (const auto account = account_of(uid)) return account->name;
  return "#" + std::to_string(uid);
}

gid_t group_of(const std::vector<GivenFolder>& folders, uid_t user);

// Why `user` (with `group` and the account's groups) cannot run `file`: a
// folder on its way they may not enter, or the file not theirs to run, as
// the kernel judges it by the mode bits; none when they can.
std::optional<std::string> unreachable_by(const fs::path& file, uid_t user, gid_t group) {
  std::vector<gid_t> groups{group};
  if (const auto account = account_of(user)) {
    int count = 64;
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(account->name.c_str(), group, groups.data(), &count) < 0) {
      groups.resize(static_cast<std::size_t>(count));
      ::getgrouplist(account->name.c_str(), group, groups.data(), &count);
    }
    groups.resize(static_cast<std::size_t>(std::max(count, 1)));
  }
  const auto may = [&](const struct stat& st, mode_t owner_bit) {
    if (st.st_uid == user) return (st.st_mode & owner_bit) != 0;
    if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
      return (st.st_mode & (owner_bit >> 3)) != 0;
    return (st.st_mode & (owner_bit >> 6)) != 0;
  };
  fs::path at("/");
  const auto steps = std::distance(file.begin(), file.end());
  std::ptrdiff_t step_number = 0;
  for (const fs::path& step : file) {
    if (step_number++ > 0) at /= step;
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) return paths::shown(at) + " cannot be looked at";
    const bool last = step_number == steps;
    if (!last && !may(st, S_IXUSR))
      return shown_name(user) + " cannot run " + paths::shown(file) + ": the folder " +
             paths::shown(at) + " is closed to them";
    if (last && !may(st, S_IXUSR))
      return shown_name(user) + " cannot run " + paths::shown(file) +
             ": it is not executable by them";
  }
  return std::nullopt;
}

// The command that runs `program` as `user` over the folders this run was
// given, or why none is given. sudo resets the environment and the home to
// the account's, so what pointed this run at the user's folders is handed
// over by name (an XDG folder, TAMSEL_INDEX_PATH) and a path the command
// line gave to write is given again, each only where it lands inside the
// account's home as `reached_word` has it: else the command reaches another
// index than the one the user's own sessions read, or writes outside the
// home. A HOME of the user's that is not the account's home gets no
// command: sudo would not keep it.
Result<std::string, std::string> as_user(uid_t user, const std::string& program,
                                         const std::vector<GivenFolder>& folders,
                                         const std::optional<fs::path>& program_file) {
  std::vector<std::string> variables, options;
  const auto add_once = [](std::vector<std::string>& list, std::string word) {
    if (std::find(list.begin(), list.end(), word) == list.end()) list.push_back(std::move(word));
  };
  for (const GivenFolder& folder : folders) {
    if (folder.owner != user) continue;
    const std::string& name = folder.given_as;
    if (name == "HOME") {
      if (auto home = advice_home(user); !home) return make_err(home.error());
    } else if (name.starts_with("--")) {
      auto word = reached_word(folder.path, user);
      if (!word) return make_err(word.error());
      add_once(options, name + " " + *word);
    } else if (name.starts_with("XDG_") || name == "TAMSEL_INDEX_PATH") {
      const char* value = std::getenv(name.c_str());
      if (!value) continue;
      auto word = reached_word(value, user);
      if (!word) return make_err(word.error());
      add_once(variables, name + "=" + *word);
    }
  }
  // Printed, it must run as printed: a program in a folder only root can
  // enter (a build under /root) fails "Permission denied" for the user.
  if (program_file)
    if (auto why = unreachable_by(*program_file, user, group_of(folders, user)))
      return make_err(*why);
  std::string command = "sudo -u " + shell_word(sudo_name(user));
  if (!variables.empty()) command += " env";
  for (const std::string& variable : variables) command += " " + variable;
  command += " " + program;
  for (const std::string& option : options) command += " " + option;
  return command;
}

std::string advice(uid_t user, const std::string& program, const std::vector<GivenFolder>& folders,
                   const std::optional<fs::path>& program_file) {
  if (!mapped(user))
    return "start " + program + " as the owner of those folders, outside this user namespace";
  auto command = as_user(user, program, folders, program_file);
  if (!command)
    return "run it as " + shown_name(user) + " instead (no command is given: " + command.error() +
           ")";
  return "run it as the user instead: " + *command;
}

#ifdef __linux__
int last_capability() {
  std::ifstream last("/proc/sys/kernel/cap_last_cap");
  int cap = CAP_LAST_CAP;
  if (last) last >> cap;
  return cap;
}

// Empties the permitted, effective and inheritable sets; the ambient set
// follows the permitted one. The bounding set is left as a user's session
// has it: it only limits what a program started later may gain (a setuid
// helper the user runs), which is the system's to grant, not root's.
bool clear_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2]{};
  return ::syscall(SYS_capset, &header, none) == 0;
}

bool capabilities_gone() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2]{};
  if (::syscall(SYS_capget, &header, caps) != 0) return false;
  for (const auto& half : caps)
    if (half.effective != 0 || half.permitted != 0 || half.inheritable != 0) return false;
  for (int cap = 0; cap <= last_capability(); ++cap) {
    const int raised = ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0);
    if (raised != 0 && !(raised < 0 && errno == EINVAL)) return false;
  }
  // The sets are each thread's own: one started before main (by a library
  // the program links) keeps what this thread dropped.
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return true;
  bool gone = true;
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + task->d_name + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("Cap") && !line.starts_with("CapBnd") &&
          line.find_first_not_of('0', line.find('\t') + 1) != std::string::npos)
        gone = false;
  }
  ::closedir(tasks);
  return gone;
}
#endif

// Whether the ids can be changed at all. Without CAP_SETUID and
// CAP_SETGID (a container's bounding set) the switch is refused, and told
// by the process started at the terminal, as it was started.
bool may_change_ids() {
#ifdef __linux__
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2]{};
  if (::syscall(SYS_capget, &header, caps) != 0) return true;
  const auto held = [&](int cap) { return (caps[cap / 32].effective & (1u << (cap % 32))) != 0; };
  return held(CAP_SETUID) && held(CAP_SETGID);
#else
  return true;
#endif
}

// Closes every descriptor above standard error: one root opened before it
// started the program (`3</root-only-file`) would stay readable by the
// user's process and by every program it starts. The process has opened
// none of its own yet.
int close_inherited_descriptors() {
#if defined(__linux__) && defined(SYS_close_range)
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return 0;
#endif
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return errno;
  std::vector<int> open;
  while (const dirent* entry = ::readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != ::dirfd(folder)) open.push_back(fd);
  }
  ::closedir(folder);
  for (const int fd : open) ::close(fd);
  return 0;
}

// 0, or why the process is not wholly the user now.
int become(uid_t uid, gid_t gid, const std::optional<Account>& account) {
  if (const int error = close_inherited_descriptors()) return error;
#ifdef __linux__
  // Cleared before the ids change too, so no step in between runs with one.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
    return errno;
#endif
  // initgroups and setgroups change every thread; main has no other yet.
  if (account ? ::initgroups(account->name.c_str(), gid) != 0 : ::setgroups(1, &gid) != 0)
    return errno;
  if (::setgid(gid) != 0) return errno;
  if (::setuid(uid) != 0) return errno;
#ifdef __linux__
  if (!clear_capabilities()) return errno;
#endif
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0) return errno;
  if (ruid != uid || euid != uid || suid != uid || rgid != gid || egid != gid || sgid != gid)
    return EPERM;
  // For good: no way back to root's user, group or groups, and no right of
  // root's kept (a securebits setting can keep capabilities over setuid).
  // Group 0 may be the user's own (a home whose group is root's, taken for
  // a user without an account): then taking it again is no way back.
  if (::setuid(0) == 0) return EPERM;
  if (gid != 0 && ::setgid(0) == 0) return EPERM;
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  if (::getgroups(static_cast<int>(groups.size()), groups.data()) < 0) return errno;
  if (::setgroups(groups.size(), groups.data()) == 0) return EPERM;
#ifdef __linux__
  if (!capabilities_gone()) return EPERM;
#endif
  return 0;
}

// Whether `folder` is the user's own private folder, as a login's runtime
// folder is: no link, theirs, and nobody else may write in it.
bool own_private_folder(const std::string& folder, uid_t uid) {
  struct stat st {};
  return !folder.empty() && folder.front() == '/' && ::lstat(folder.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether `address` names only buses of the user's own: each of its
// addresses a socket of theirs (`unix:path=…`), or no bus (`disabled:`).
bool own_bus(const std::string& address, uid_t uid) {
  if (address.empty()) return false;
  std::size_t at = 0;
  while (at <= address.size()) {
    const std::size_t end = std::min(address.find(';', at), address.size());
    const std::string entry = address.substr(at, end - at);
    at = end + 1;
    if (entry.empty() || entry == "disabled:") continue;
    if (!entry.starts_with("unix:path=")) return false;
    const std::string path = entry.substr(10, entry.find(',') - 10);
    struct stat st {};
    if (path.find('%') != std::string::npos || ::lstat(path.c_str(), &st) != 0 ||
        !S_ISSOCK(st.st_mode) || st.st_uid != uid)
      return false;
  }
  return true;
}

// What the user's desktop session names itself by, read by Qt's platform
// themes (which desktop it is, its version, and so its palette, icons and
// dialogs), GTK's, the cursor, scale and input method: kept, as sudo's
// env_keep keeps the display, each as a name or number (a value with a `/`
// or `%` names a place and goes). Kept:
//   XDG_SESSION_DESKTOP, XDG_SESSION_CLASS, XDG_SEAT, XDG_VTNR and
//     XDG_MENU_PREFIX: the login's own names for its session, seat and menus;
//   DESKTOP_SESSION and GDMSESSION: the session's name, Qt's fallback when
//     XDG_CURRENT_DESKTOP is not set;
//   KDE_FULL_SESSION, KDE_SESSION_VERSION, KDE_SESSION_UID,
//     KDE_APPLICATIONS_AS_SCOPE and PLASMA_USE_QT_SCALING: without the
//     version Qt's KDE theme is not used, and the user's colour scheme is
//     not read;
//   GNOME_DESKTOP_SESSION_ID, GNOME_SHELL_SESSION_MODE and
//     MATE_DESKTOP_SESSION_ID: the same for GNOME, Qt's GTK theme and MATE;
//   GTK_THEME, XCURSOR_THEME and XCURSOR_SIZE: a theme's name, found in the
//     system's folders and the user's;
//   GDK_SCALE, GDK_DPI_SCALE and GDK_BACKEND: what GTK (a file manager it
//     starts) draws at and on, as QT_SCALE_FACTOR does for Qt;
//   XMODIFIERS, GTK_IM_MODULE and SDL_IM_MODULE: the input method's name,
//     as QT_IM_MODULE is.
// Not kept, as places to load code or settings from, or names of a session
// that may be root's: KDEDIRS, KDEHOME, XCURSOR_PATH, GTK_PATH,
// GTK_MODULES, GTK2_RC_FILES, GTK_IM_MODULE_FILE, SESSION_MANAGER,
// XDG_SESSION_ID, XDG_SESSION_PATH and XDG_SEAT_PATH. XDG_CONFIG_DIRS and
// XDG_DATA_DIRS are kept with only their system folders
// (`system_folders`).
constexpr std::string_view kDesktopSession[] = {
    "XDG_SESSION_DESKTOP",
    "XDG_SESSION_CLASS",
    "XDG_SEAT",
    "XDG_VTNR",
    "XDG_MENU_PREFIX",
    "DESKTOP_SESSION",
    "GDMSESSION",
    "KDE_FULL_SESSION",
    "KDE_SESSION_VERSION",
    "KDE_SESSION_UID",
    "KDE_APPLICATIONS_AS_SCOPE",
    "PLASMA_USE_QT_SCALING",
    "GNOME_DESKTOP_SESSION_ID",
    "GNOME_SHELL_SESSION_MODE",
    "MATE_DESKTOP_SESSION_ID",
    "GTK_THEME",
    "XCURSOR_THEME",
    "XCURSOR_SIZE",
    "GDK_SCALE",
    "GDK_DPI_SCALE",
    "GDK_BACKEND",
    "XMODIFIERS",
    "GTK_IM_MODULE",
    "SDL_IM_MODULE",
};

// Whether `entry` is a folder of the system's: absolute, with no `..`,
// outside root's home, and each entry on its way that is there, as given
// and with its links resolved, root's and written by nobody else, so that
// nobody but root could have put what it holds there, or a link on the way
// to it. What lies in the system's own folders is what every user's
// session loads (icons, the desktop's default settings, menus, MIME types)
// and is kept; a folder in root's home, or one that anyone could have
// filled or linked, is no name of the user's desktop and goes.
bool system_folder(const std::string& entry, const fs::path& roots_home) {
  if (entry.empty() || entry.front() != '/') return false;
  const fs::path path(entry);
  for (const fs::path& part : path)
    if (part == "..") return false;
  const auto under = [](const fs::path& inner, const fs::path& outer) {
    const std::string in = inner.lexically_normal().string();
    const std::string out = outer.lexically_normal().string();
    return !out.empty() && out != "/" &&
           (in == out || (in.starts_with(out) && (out.back() == '/' || in[out.size()] == '/')));
  };
  // Each step there, from the root down, root's; a folder written by
  // nobody else (a link's own mode says nothing).
  const auto roots_way = [](const fs::path& way) {
    fs::path step;
    for (const fs::path& part : way) {
      step /= part;
      struct stat st {};
      if (::lstat(step.c_str(), &st) != 0) return errno == ENOENT;
      if (st.st_uid != 0 || (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH))))
        return false;
    }
    return true;
  };
  fs::path there = path.lexically_normal();
  std::string resolved;
  for (;;) {
    if (char* real = ::realpath(there.c_str(), nullptr)) {
      resolved = real;
      std::free(real);
      break;
    }
    if (there == there.root_path()) return false;
    there = there.parent_path();
  }
  std::string real_home;
  if (char* real = ::realpath(roots_home.c_str(), nullptr)) {
    real_home = real;
    std::free(real);
  }
  return !under(path, roots_home) && !under(resolved, roots_home) &&
         (real_home.empty() || !under(resolved, real_home)) && roots_way(path) &&
         roots_way(resolved);
}

// A list of folders (XDG_CONFIG_DIRS, XDG_DATA_DIRS) with only the
// system's own, in their order; none when none is left, and the XDG
// defaults apply.
std::optional<std::string> system_folders(const std::string& list) {
  const auto roots = account_of(0);
  const fs::path roots_home = roots && !roots->home.empty() ? roots->home : "/root";
  std::string kept;
  std::size_t at = 0;
  while (at <= list.size()) {
    const std::size_t end = std::min(list.find(':', at), list.size());
    const std::string entry = list.substr(at, end - at);
    at = end + 1;
    if (system_folder(entry, roots_home)) kept += (kept.empty() ? "" : ":") + entry;
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

// Whether a kept variable's value is a name and no place to load from. A
// locale or terminal named by a path (LANG=/root/loc, LC_*=…/x, TERM=…/t)
// makes the C library and curses read files root chose, as does a '%'
// expansion, so those are dropped, as sudo's env_check drops them; a time
// zone keeps its name (Europe/Berlin, :UTC) or a file under the system's
// zone folder, nothing outside it. A toolkit variable naming a place
// (QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH, a font or keyboard folder)
// has Qt load code or read files root chose into the user's process, as
// LD_LIBRARY_PATH would; the user's own session names its own.
bool kept_as_a_name(std::string_view name, std::string_view value) {
  if (std::find(std::begin(kDesktopSession), std::end(kDesktopSession), name) !=
      std::end(kDesktopSession))
    return value.find_first_of("/%") == std::string_view::npos;
  if (name.starts_with("QT_"))
    return !name.ends_with("PATH") && value.find('/') == std::string_view::npos;
  if (name == "TZ") {
    if (value.starts_with(':')) value.remove_prefix(1);
    if (value.find("..") != std::string_view::npos) return false;
    if (!value.starts_with('/')) return true;
    return value.starts_with("/usr/share/zoneinfo/");
  }
  if (name == "LANG" || name == "LANGUAGE" || name == "TERM" || name.starts_with("LC_"))
    return value.find_first_of("/%") == std::string_view::npos;
  return true;
}

// The environment of the user's process, reset as sudo's env_reset does:
// whatever root's shell held (tokens, root's PATH into /root, root's bus
// and runtime folder) would pass on to every program the process starts as
// the user (the session bus Qt launches outlives it, and the user reads
// what it was given), so only this is kept, each by name:
//   HOME, set to the one home, and the XDG data, settings and cache
//     folders the decision counted;
//   USER, LOGNAME and SHELL, the account's (unset for a user without one);
//   PATH, the system's own (sudo's secure_path);
//   the display (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY, XDG_SESSION_TYPE,
//     XDG_CURRENT_DESKTOP), as given: what the user cannot reach of it is
//     told by the app in one line, so a Wayland display named in a runtime
//     folder not the user's is named by its whole path;
//   the runtime folder and the session bus only when they are the user's
//     own (else the login's /run/user/<uid> and its bus, when there);
//   TMPDIR when the user may make files in it;
//   the language and locale (LANG, LANGUAGE, LC_*), TZ and TERM, when they
//     name no file (`kept_as_a_name`);
//   what the desktop session names itself by (`kDesktopSession`), as
//     names, and the system's folders of XDG_CONFIG_DIRS and XDG_DATA_DIRS;
//   the program's own (TAMSEL_*), the toolkit's (QT_*) but those naming a
//     place to load from (`kept_as_a_name`), and the sanitizer runtime's
//     options (ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS, TSAN_OPTIONS,
//     MSAN_OPTIONS).
void reset_environment(uid_t uid, const std::optional<Account>& account) {
  const auto value = [](const char* name) -> std::optional<std::string> {
    if (const char* set = std::getenv(name)) return std::string(set);
    return std::nullopt;
  };
  std::vector<std::pair<std::string, std::string>> kept;
  const auto keep = [&](const char* name) {
    if (const auto set = value(name)) kept.emplace_back(name, *set);
  };
  for (const char* name :
       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "DISPLAY", "XAUTHORITY",
        "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "LANG", "LANGUAGE", "TZ", "TERM", "ASAN_OPTIONS",
        "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "MSAN_OPTIONS"})
    keep(name);
  for (const std::string_view name : kDesktopSession) keep(std::string(name).c_str());
  for (const char* name : {"XDG_CONFIG_DIRS", "XDG_DATA_DIRS"})
    if (const auto list = value(name))
      if (const auto system = system_folders(*list)) kept.emplace_back(name, *system);
  for (char** entry = ::environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, equals);
    if (name.starts_with("LC_") || name.starts_with("TAMSEL_") || name.starts_with("QT_"))
      kept.emplace_back(name, text.substr(equals + 1));
  }
  if (account) {
    kept.emplace_back("USER", account->name);
    kept.emplace_back("LOGNAME", account->name);
    if (!account->shell.empty()) kept.emplace_back("SHELL", account->shell);
  }
  kept.emplace_back("PATH", kSystemPath);

  const std::string given_runtime = value("XDG_RUNTIME_DIR").value_or("");
  std::optional<std::string> runtime;
  for (const std::string& folder : {given_runtime, "/run/user/" + std::to_string(uid)})
    if (own_private_folder(folder, uid)) {
      runtime = folder;
      break;
    }
  if (runtime) kept.emplace_back("XDG_RUNTIME_DIR", *runtime);
  if (const auto bus = value("DBUS_SESSION_BUS_ADDRESS"); bus && own_bus(*bus, uid))
    kept.emplace_back("DBUS_SESSION_BUS_ADDRESS", *bus);
  else if (runtime && own_bus("unix:path=" + *runtime + "/bus", uid))
    kept.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + *runtime + "/bus");
  if (auto wayland = value("WAYLAND_DISPLAY")) {
    if (!wayland->empty() && wayland->front() != '/' && !given_runtime.empty() &&
        runtime != given_runtime)
      wayland = given_runtime + "/" + *wayland;
    kept.emplace_back("WAYLAND_DISPLAY", *wayland);
  }
  // Asked of the kernel as the user the process now is.
  if (const auto tmp = value("TMPDIR");
      tmp && !tmp->empty() && tmp->front() == '/' && ::access(tmp->c_str(), W_OK | X_OK) == 0)
    kept.emplace_back("TMPDIR", *tmp);

  ::clearenv();
  for (const auto& [name, set] : kept)
    if (kept_as_a_name(name, set)) ::setenv(name.c_str(), set.c_str(), 1);
}

// One home for every reader of it: the readers here, Qt, fontconfig and the
// programs the process starts, set before the decision so that what was
// decided on is what is used (after the switch, the password database would
// answer the user's home, not the one looked at). A relative XDG folder
// counts for nobody, as the XDG rule and this program's own readers have
// it; Qt, fontconfig and Mesa would take it from the working folder
// instead, which may be the user's home, so it goes.
void leave_one_home() {
  for (const char* variable :
       {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
    if (const char* value = std::getenv(variable); value && !fs::path(value).is_absolute())
      ::unsetenv(variable);
  if (const auto home = paths::home_dir())
    ::setenv("HOME", home->c_str(), 1);
  else
    ::unsetenv("HOME");
}

std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// An absolute XDG folder, if that variable gives one.
std::optional<fs::path> absolute_variable(const char* variable) {
  const char* value = std::getenv(variable);
  if (value && fs::path(value).is_absolute()) return fs::path(value);
  return std::nullopt;
}

// The group a user's folders give them when the account does not.
gid_t group_of(const std::vector<GivenFolder>& folders, uid_t user) {
  if (const auto account = account_of(user)) return account->gid;
  for (const GivenFolder& folder : folders)
    if (folder.owner == user) return folder.group;
  return user;
}

// What root left in the user's home, when each of root's entries among the
// folders is one: the entry itself, or the nearest one above it that is
// there, as `advised_word` names it for `chown` in the user's account home,
// which HOME is; else nothing. Anything else (root's home, a link of the
// user's into root's folders, a folder outside the home or on another
// disk) is no leftover to hand over; why is told in `stopped`.
std::string left_by_root(const std::vector<GivenFolder>& folders, uid_t user,
                         std::string& stopped) {
  const auto home = std::find_if(folders.begin(), folders.end(), [&](const GivenFolder& folder) {
    return folder.given_as == "HOME" && folder.owner == user;
  });
  if (home == folders.end()) return "";
  std::vector<std::string> left;
  for (const GivenFolder& folder : folders) {
    if (folder.owner != 0) continue;
    fs::path entry = fs::path(folder.path);
    struct stat st {};
    while (::lstat(entry.c_str(), &st) != 0 && entry.has_relative_path())
      entry = entry.parent_path();
    auto word = advised_word(entry, 0, Advised::chown, user);
    if (!word) {
      stopped = word.error();
      return "";
    }
    if (std::find(left.begin(), left.end(), *word) == left.end()) left.push_back(*word);
  }
  std::string out;
  for (const std::string& entry : left) out += (out.empty() ? "" : " ") + entry;
  return out;
}

}  // namespace

namespace {


}  // namespace

std::string shell_word(std::string_view word) {
  constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./:,+=@%";
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos)
    return std::string(word);
  bool printable = true;
  for (std::size_t at = 0; at < word.size() && printable;) {
    const std::size_t length = text::printable_length(word.substr(at));
    printable = length > 0;
    at += length;
  }
  if (printable) {
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  // A control character or a byte that is not UTF-8 would break the line or
  // show as something else than it is: such a word takes $'...', each of
  // those bytes written as its escape.
  std::string quoted = "$'";
  for (std::size_t at = 0; at < word.size();) {
    const std::size_t length = text::printable_length(word.substr(at));
    if (length > 0) {
      if (word[at] == '\\' || word[at] == '\'') quoted += '\\';
      quoted.append(word.substr(at, length));
      at += length;
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(word[at]));
    quoted += escape;
    ++at;
  }
  return quoted + "'";
}

fs::path landing(const fs::path& entry, bool follow_last) {
  const fs::path path = fs::absolute(entry);
  std::vector<fs::path> parts;
  for (const fs::path& part : path.relative_path())
    if (!part.empty() && part != ".") parts.push_back(part);
  // `at` is always a real folder's own path, so its parent is where ".."
  // leads, as the kernel takes it.
  fs::path at("/");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "..") {
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / parts[i];
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      // Not there yet: what follows is named as written.
      fs::path rest = next;
      for (std::size_t j = i + 1; j < parts.size(); ++j) rest /= parts[j];
      return rest.lexically_normal();
    }
    const bool last = i + 1 == parts.size();
    if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
      std::error_code ec;
      const fs::path real = fs::canonical(next, ec);
      at = ec ? next : real;
    } else {
      at = next;
    }
  }
  return at;
}

bool lands_inside_home(const fs::path& entry) {
  const std::optional<fs::path> home = paths::home_dir();
  if (!home) return false;
  const fs::path inside = landing(entry, true).lexically_relative(landing(*home, true));
  return !inside.empty() && *inside.begin() != ".." && inside != ".";
}

namespace {

// A mount point's path as /proc/self/mountinfo writes it: a blank, tab,
// newline or backslash as its octal escape.
fs::path mount_path(const std::string& escaped) {
  std::string path;
  for (std::size_t at = 0; at < escaped.size(); ++at) {
    if (escaped[at] == '\\' && at + 3 < escaped.size()) {
      const std::string digits = escaped.substr(at + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        path += static_cast<char>(std::stoi(digits, nullptr, 8));
        at += 3;
        continue;
      }
    }
    path += escaped[at];
  }
  return path;
}

// Every mount point this process sees.
std::vector<fs::path> mount_points() {
  std::vector<fs::path> points;
  std::ifstream info("/proc/self/mountinfo");
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point) points.push_back(mount_path(point));
  }
  return points;
}

// Whether `path` lies strictly below `folder`, both real paths.
bool strictly_below(const fs::path& path, const fs::path& folder) {
  const fs::path inside = path.lexically_relative(folder);
  return !inside.empty() && *inside.begin() != ".." && inside != ".";
}

// Why a command reaching `real` (a real path strictly below `home`) would
// reach another disk than the home's: a mount point on the way, the entry
// itself one (a folder bound there from elsewhere), or, for a command that
// goes down the tree, one below it; none when there is no such thing.
std::optional<std::string> other_disk(const fs::path& real, const fs::path& home, bool below_too) {
  struct stat home_st {};
  if (::stat(home.c_str(), &home_st) != 0) return paths::shown(home) + " cannot be looked at";
  const std::vector<fs::path> points = mount_points();
  fs::path at = home;
  for (const fs::path& step : real.lexically_relative(home)) {
    at /= step;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) break;  // not there yet: made on the home's disk
    if (st.st_dev != home_st.st_dev ||
        std::find(points.begin(), points.end(), at) != points.end())
      return paths::shown(at) + " is a mount point: what is mounted there is not the home's";
  }
  if (below_too)
    for (const fs::path& point : points)
      if (strictly_below(point, real))
        return paths::shown(point) +
               " inside it is a mount point: what is mounted there is "
               "not the home's";
  return std::nullopt;
}

}  // namespace

Result<fs::path, std::string> account_home(uid_t user) {
  const auto account = account_of(user);
  if (!account)
    return make_err(shown_name(user) + " has no account here, so no home of theirs is known");
  if (account->home.empty() || account->home.front() != '/')
    return make_err(shown_name(user) + "'s account names no home");
  char* real = ::realpath(account->home.c_str(), nullptr);
  if (!real)
    return make_err(shown_name(user) + "'s home " + paths::shown(account->home) +
                    " cannot be looked at: " + IoError::from_errno(errno).message());
  fs::path resolved(real);
  std::free(real);
  // A home the account names but does not own ("/", a service's /var/www)
  // holds the system's folders: root's there were not left by a run as
  // root, and nothing in it is the user's to be handed.
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0 || st.st_uid != user)
    return make_err(shown_name(user) + "'s home " + paths::shown(account->home) + " is not theirs" +
                    (::stat(resolved.c_str(), &st) == 0
                         ? " (it belongs to " + shown_name(st.st_uid) + ")"
                         : std::string()));
  return resolved;
}

Result<fs::path, std::string> advice_home(uid_t user) {
  auto home = account_home(user);
  if (!home) return home;
  const auto account = account_of(user);
  const std::optional<fs::path> given = paths::home_dir();
  const auto tidy = [](const fs::path& path) {
    fs::path normal = path.lexically_normal();
    return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
  };
  if (!given) return make_err("HOME is not set");
  // The account's own words for it, a link of the system's on the way
  // (/home to /data/home) included; a ".." is taken where it lands, below.
  const bool climbs = std::find(given->begin(), given->end(), fs::path("..")) != given->end();
  if (!climbs && tidy(*given) == tidy(account->home)) return home;
  const std::string named = "HOME " + paths::shown(*given);
  const std::string theirs = shown_name(user) + "'s home " + paths::shown(account->home);
  struct stat st {};
  if (::lstat(given->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path leads = fs::read_symlink(*given, ec);
    return make_err(named + " is a link" + (ec ? "" : " to " + paths::shown(leads)) + ", not " +
                    theirs);
  }
  if (const auto stopper = advice_stopper(*given, user, Advised::reach))
    return make_err(named + " is not " + theirs + ": " + *stopper);
  if (landing(*given, true) != *home) return make_err(named + " is not " + theirs);
  return home;
}

Result<std::string, std::string> reached_word(const fs::path& entry, uid_t user) {
  auto home = account_home(user);
  if (!home) return make_err(home.error());
  if (auto stopper = advice_stopper(entry, user, Advised::reach)) return make_err(*stopper);
  const fs::path real = landing(entry, true);
  if (!strictly_below(real, *home))
    return make_err(paths::shown(entry) + " lies outside " + shown_name(user) + "'s home " +
                    paths::shown(*home));
  if (auto disk = other_disk(real, *home, false)) return make_err(*disk);
  return shell_word(real.native());
}

Result<std::string, std::string> advised_word(const fs::path& entry, uid_t owner,
                                              Advised command, uid_t user) {
  if (auto stopper = advice_stopper(entry, owner, command)) return make_err(*stopper);
  const fs::path real = landing(entry, command == Advised::chown);
  // An ordinary user's own `rm` is judged by the kernel as theirs, and so
  // is root's of its own; `sudo chown`, and root's `rm` of another's, only
  // ever reach into the home.
  if (command == Advised::chown || (::geteuid() == 0 && owner != 0)) {
    auto home = advice_home(user);
    if (!home) {
      // Said where the entry looks like the home's; elsewhere it merely is
      // somebody's own.
      const std::optional<fs::path> given = paths::home_dir();
      const bool looks_inside = given && strictly_below(real, landing(*given, true));
      return make_err(looks_inside ? home.error() : std::string());
    }
    if (!strictly_below(real, *home)) return make_err(std::string());
    if (auto disk = other_disk(real, *home, command == Advised::chown)) return make_err(*disk);
  }
  return shell_word(real.native());
}

std::string shown_name(uid_t uid) {
  if (!mapped(uid))
    return "a user this user namespace does not map (uid " + std::to_string(uid) + ")";
  if (const auto account = account_of(uid)) return account->name;
  return "uid " + std::to_string(uid);
}

std::optional<std::string> advice_stopper(const fs::path& entry, uid_t owner, Advised command) {
  // Walked from the root as the kernel walks it: a ".." after a link climbs
  // out of what the link leads to, so the path is never tidied before every
  // step of it is looked at, and a HOME that is itself a link is one more
  // step.
  const fs::path target = fs::absolute(entry);
  fs::path at("/");
  std::vector<fs::path> steps;
  for (const fs::path& step : target.relative_path())
    if (!step.empty() && step != ".") steps.push_back(step);
  std::size_t left = steps.size();
  // The folder each step is in, as the walk goes on through it.
  struct stat holder {};
  bool holder_known = ::stat(at.c_str(), &holder) == 0;
  for (const fs::path& step : steps) {
    at /= step;
    const bool last = --left == 0;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      // What a writer would make is named as it will be made.
      if (errno == ENOENT && command == Advised::reach) return std::nullopt;
      return paths::shown(at) + " cannot be looked at: " + IoError::from_errno(errno).message();
    }
    // Root's link in a folder only root may change (/home to /data/home) is
    // the system's layout: the user could neither have made it nor put it
    // there, so it says nothing of whose the path is.
    const bool systems_link = S_ISLNK(st.st_mode) && !last && st.st_uid == 0 && holder_known &&
                              holder.st_uid == 0 && (holder.st_mode & 022) == 0;
    holder_known = ::stat(at.c_str(), &holder) == 0;
    if (S_ISLNK(st.st_mode) && !systems_link && !(last && command == Advised::rm)) {
      std::error_code ec;
      const fs::path leads = fs::read_symlink(at, ec);
      return paths::shown(at) + " is a link" + (ec ? std::string() : " to " + paths::shown(leads)) +
             ": what it leads to is not yours to take";
    }
    if (!last || command != Advised::chown) continue;
    if (S_ISREG(st.st_mode) && st.st_nlink != 1)
      return paths::shown(at) + " is one of " + std::to_string(st.st_nlink) +
             " names of one file: the others are not yours to take";
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      return paths::shown(at) + " is neither a folder nor a file";
    if (st.st_uid != owner)
      return paths::shown(at) + " belongs to " + shown_name(st.st_uid) + ", not to " +
             shown_name(owner);
  }
  return std::nullopt;
}

std::optional<fs::path> program_file() {
  // Known from the start: once the process is the user's and not dumpable,
  // /proc/self/exe is no longer its to read.
  static std::optional<fs::path> known;
  if (known) return known;
  std::error_code ec;
  fs::path self = fs::canonical("/proc/self/exe", ec);
#ifdef __linux__
  // Where /proc is not mounted (a container's), the path the program was
  // started by, as execve was given it, from the folder it was started in.
  if (ec)
    if (const auto* given = reinterpret_cast<const char*>(::getauxval(AT_EXECFN)); given && *given)
      self = fs::canonical(given, ec);
#endif
  if (ec || !self.has_filename()) return std::nullopt;
  known = self;
  return self;
}

std::string program_word(const std::string& name) {
  const std::optional<fs::path> self = program_file();
  return self ? program_word_of(*self) : name;
}

std::string program_word_of(const fs::path& self) {
  std::error_code ec;
  // sudo starts the first file by the name that it may run, as its search
  // finds it: this one, or another copy earlier on the path.
  const std::string_view search(kSystemPath);
  for (std::size_t at = 0; at <= search.size();) {
    const std::size_t end = std::min(search.find(':', at), search.size());
    const fs::path candidate = fs::path(search.substr(at, end - at)) / self.filename();
    at = end + 1;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0)
      continue;
    if (fs::canonical(candidate, ec) == self && !ec) return shell_word(self.filename().native());
    break;
  }
  return shell_word(self.native());
}

std::string chown_owner(uid_t uid, gid_t gid) {
  if (const auto account = account_of(uid)) return account->name + ":";
  return std::to_string(uid) + ":" + std::to_string(gid);
}

std::vector<GivenFolder> given_folders(const std::vector<GivenPath>& to_write) {
  std::vector<GivenFolder> out;
  const auto add = [&](const std::string& given_as, const fs::path& path) {
    fs_identity::Way way;
    if (fs_identity::follow_way(path, way) != 0) return;
    if (!fs_identity::open_to_all(way.nearest))
      out.push_back({given_as, path.string(), way.nearest.st_uid, way.nearest.st_gid});
    // A link is its maker's word for where the path goes; root's own are
    // root's choice and say nothing of whose the path is.
    for (const struct stat& link : way.links)
      if (link.st_uid != 0) out.push_back({given_as, path.string(), link.st_uid, link.st_gid});
  };
  const std::optional<fs::path> home = paths::home_dir();
  if (home) add("HOME", *home);
  // What the programs write under the home, each where the XDG rule puts
  // it: the data folder and the index's in it, the settings' likewise, the
  // caches (Qt's, fontconfig's, Mesa's).
  const struct {
    const char* variable;
    const char* under_home;
    const char* own_folder;
  } written[] = {
      {"XDG_DATA_HOME", ".local/share", "Tamsel"},
      {"XDG_CONFIG_HOME", ".config", "Tamsel"},
      {"XDG_CACHE_HOME", ".cache", ""},
  };
  // The base folder itself is written too (Qt's file dialog keeps its
  // state in ~/.config, its recent files in ~/.local/share), and the
  // program's own folder in it may be a link or another user's.
  for (const auto& folder : written) {
    const auto given = absolute_variable(folder.variable);
    if (!given && !home) continue;
    const fs::path base = given ? *given : *home / folder.under_home;
    const std::string shown = given ? folder.variable : "~/" + std::string(folder.under_home);
    add(shown, base);
    if (*folder.own_folder)
      add(given ? shown : shown + "/" + folder.own_folder, base / folder.own_folder);
  }
  if (const char* index = std::getenv("TAMSEL_INDEX_PATH"); index && *index)
    add("TAMSEL_INDEX_PATH", index);
  for (const GivenPath& given : to_write)
    if (!given.path.empty()) add(given.given_as, given.path);
  return out;
}

Decision decide(const std::vector<GivenFolder>& folders, const std::string& program,
                const std::optional<fs::path>& program_file) {
  Decision decision;
  if (::geteuid() != 0) return decision;
  // The owners in the order met, each with what named its folders.
  std::vector<std::pair<uid_t, std::vector<std::string>>> owners;
  for (const GivenFolder& folder : folders) {
    auto it = std::find_if(owners.begin(), owners.end(),
                           [&](const auto& owner) { return owner.first == folder.owner; });
    if (it == owners.end()) it = owners.insert(owners.end(), {folder.owner, {}});
    if (std::find(it->second.begin(), it->second.end(), folder.given_as) == it->second.end())
      it->second.push_back(folder.given_as);
  }
  if (owners.empty() || (owners.size() == 1 && owners.front().first == 0)) return decision;
  if (owners.size() > 1) {
    std::string found;
    uid_t user = 0;
    for (const auto& [owner, given] : owners) {
      found += (found.empty() ? "" : "; ") + shown_name(owner) + ": " + listed(given);
      if (user == 0) user = owner;
    }
    decision.kind = Decision::Kind::refuse;
    decision.refusal =
        "refused to run as root over the folders of more than one user (" + found + "); ";
    std::string stopped;
    const std::string left =
        owners.size() == 2 && mapped(user) ? left_by_root(folders, user, stopped) : "";
    if (!left.empty()) {
      // Given back, root's folders are the user's: the user's own run names
      // them as root's run did, or it would keep its index elsewhere.
      std::vector<GivenFolder> given_back = folders;
      for (GivenFolder& folder : given_back)
        if (folder.owner == 0) folder.owner = user;
      const auto command = as_user(user, program, given_back, program_file);
      // Pasted later, a chown would follow a link the user put on the way
      // since; the program walks from the home and takes no link.
      const auto give = give_back::command(left, false);
      decision.refusal += "root's folders in " + shown_name(user) +
                          "'s home are left from a run as root: " +
                          (give ? "give them back (" + *give + ") and run it again"
                                : "they are to be given back to " + shown_name(user) +
                                      " (no command is given: " + give.error() + ")") +
                          (command ? ", or as the user: " + *command : std::string());
    } else
      decision.refusal +=
          (stopped.empty() ? "" : stopped + "; ") + advice(user, program, folders, program_file);
    return decision;
  }
  const uid_t user = owners.front().first;
  if (!mapped(user)) {
    decision.kind = Decision::Kind::refuse;
    decision.refusal = "refused to run as root over the folders of " + shown_name(user) + " (" +
                       listed(owners.front().second) + "); " +
                       advice(user, program, folders, program_file);
    return decision;
  }
  decision.kind = Decision::Kind::become;
  decision.uid = user;
  decision.gid = group_of(folders, user);
  return decision;
}

Result<Settled, std::string> settle(const std::string& program,
                                    const std::vector<GivenPath>& written) {
  leave_one_home();
  const std::vector<GivenFolder> folders = given_folders(written);
  const std::string named = program_word(program);
  const std::optional<fs::path> file = program_file();
  const Decision decision = decide(folders, named, file);
  if (decision.kind == Decision::Kind::refuse) return make_err(decision.refusal);
  Settled settled;
  if (decision.kind == Decision::Kind::become) {
    const std::string name = shown_name(decision.uid);
    const std::optional<Account> account = account_of(decision.uid);
    // Root's terminal stays with root's process, which goes no further.
    int error = may_change_ids() ? root_terminal::leave() : 0;
    if (error == 0) error = become(decision.uid, decision.gid, account);
    if (error) {
      std::vector<std::string> given;
      for (const GivenFolder& folder : folders)
        if (std::find(given.begin(), given.end(), folder.given_as) == given.end())
          given.push_back(folder.given_as);
      return make_err("refused to run as root over the folders of " + name + " (" + listed(given) +
                      "): could not become " + name + ": " + IoError::from_errno(error).message() +
                      "; " + advice(decision.uid, named, folders, file));
    }
    reset_environment(decision.uid, account);
    settled.became = name;
    if (account) settled.account = account->name;
  }
  return settled;
}

}  // namespace tamsel::process_identity
