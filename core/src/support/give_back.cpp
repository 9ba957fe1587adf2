#include "support/give_back.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "support/io_error.h"
#include "support/paths.h"
#include "support/process_identity.h"

namespace tamsel::give_back {
namespace {

namespace fs = std::filesystem;

struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  fs::path home;
  bool owns = false;
};

// How many folders below the named entry the walk goes: what a run as root
// leaves is shallow, and a deeper tree (the user's, made to be walked)
// would hold a handle and a stack frame for every folder on the way.
constexpr int kDeepest = 64;

// The account whose home holds `entry`, the deepest one when homes nest.
std::optional<Owner> owner_of(const fs::path& entry) {
  std::optional<Owner> found;
  ::setpwent();
  while (const struct passwd* account = ::getpwent()) {
    if (account->pw_uid == 0 || !account->pw_dir || account->pw_dir[0] != '/') continue;
    fs::path home = fs::path(account->pw_dir).lexically_normal();
    if (!home.has_filename()) home = home.parent_path();
    if (home == home.root_path()) continue;
    // Where it really lies: the system's links above it (/home to
    // /data/home) taken, the home's own name as it is, to be opened
    // without following it.
    if (char* above = ::realpath(home.parent_path().c_str(), nullptr)) {
      home = fs::path(above) / home.filename();
      std::free(above);
    }
    const fs::path inside = entry.lexically_relative(home);
    if (inside.empty() || *inside.begin() == "..") continue;
    // A home two accounts name is the one's that owns it.
    struct stat st {};
    const bool owns = ::lstat(home.c_str(), &st) == 0 && st.st_uid == account->pw_uid;
    if (!found || home.native().size() > found->home.native().size() ||
        (home == found->home && owns && !found->owns))
      found = Owner{account->pw_uid, account->pw_gid, account->pw_name, home, owns};
  }
  ::endpwent();
  return found;
}

bool mount_root(int fd) {
  struct statx st {};
  return ::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) == 0 &&
         (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
         (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

class Walk {
 public:
  Walk(const Owner& owner, dev_t disk, Outcome& outcome)
      : owner_(owner), disk_(disk), outcome_(outcome) {}

  // `fd` is the entry opened with O_PATH and no link followed; `named` its
  // path as the lines name it. Takes `fd`.
  void entry(int fd, const fs::path& named, int depth = 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      left(named, "cannot be looked at: " + IoError::from_errno(errno).message());
      ::close(fd);
      return;
    }
    if (st.st_dev != disk_ || mount_root(fd)) {
      left(named, "is a mount point: what is mounted there is not the home's");
      ::close(fd);
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      // The folder itself, opened again to be read: the same one, or none.
      const int folder = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      if (folder < 0) {
        left(named, "cannot be opened: " + IoError::from_errno(errno).message());
        return;
      }
      if (depth >= kDeepest) {
        left(named, "lies " + std::to_string(kDeepest) + " folders deep: it was not looked into");
        ::close(folder);
        return;
      }
      below(folder, named, depth);
      give(folder, st, named);
      ::close(folder);
      return;
    }
    give(fd, st, named);
    ::close(fd);
  }

  int given() const { return given_; }

 private:
  void below(int folder, const fs::path& named, int depth) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
      if (listing >= 0) ::close(listing);
      left(named, "cannot be read: " + IoError::from_errno(errno).message());
      return;
    }
    while (const struct dirent* item = ::readdir(dir)) {
      const std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      const int fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        left(named / name, "cannot be opened: " + IoError::from_errno(errno).message());
        continue;
      }
      entry(fd, named / name, depth + 1);
    }
    ::closedir(dir);
  }

  void give(int fd, const struct stat& st, const fs::path& named) {
    if (st.st_uid != 0) return;
    if (S_ISREG(st.st_mode) && st.st_nlink != 1) {
      left(named, "is one of " + std::to_string(st.st_nlink) +
                      " names of one file: the others are not the user's to take");
      return;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
      left(named, "is neither a folder, a file nor a link");
      return;
    }
    // The entry that was looked at, through its handle: never a name that
    // may lead elsewhere by now.
    if (::fchownat(fd, "", owner_.uid, owner_.gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
      left(named, "could not be given back: " + IoError::from_errno(errno).message());
      return;
    }
    ++given_;
  }

  void left(const fs::path& named, const std::string& why) {
    outcome_.whole = false;
    outcome_.lines.push_back(paths::shown(named) + " " + why + "; it was left as it is");
  }

  const Owner& owner_;
  dev_t disk_;
  Outcome& outcome_;
  int given_ = 0;
};

void give_one(const fs::path& entry, Outcome& outcome) {
  const auto refused = [&](const std::string& why) {
    outcome.whole = false;
    outcome.lines.push_back("nothing was given back of " + paths::shown(entry) + ": " + why);
  };
  if (!entry.is_absolute()) return refused("name it from /");
  for (const fs::path& step : entry)
    if (step == "." || step == "..") return refused("name it without . or ..");
  const std::optional<Owner> owner = owner_of(entry);
  if (!owner) return refused("it lies in no user's home");
  // The home as the account names it; the folders above it are the
  // system's, which no user can change.
  int at = ::open(owner->home.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (at < 0)
    return refused(owner->name + "'s home " + paths::shown(owner->home) +
                   (errno == ELOOP || errno == ENOTDIR
                        ? " is not a folder but a link or a file"
                        : " cannot be opened: " + IoError::from_errno(errno).message()));
  struct stat home {};
  if (::fstat(at, &home) != 0 || home.st_uid != owner->uid) {
    ::close(at);
    return refused(owner->name + "'s home " + paths::shown(owner->home) + " is not theirs");
  }
  fs::path reached = owner->home;
  const fs::path inside = entry.lexically_relative(owner->home);
  std::vector<fs::path> steps;
  for (const fs::path& step : inside)
    if (!step.empty() && step != ".") steps.push_back(step);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    reached /= steps[i];
    const bool last = i + 1 == steps.size();
    const int fd = ::openat(
        at, steps[i].c_str(),
        last ? O_PATH | O_NOFOLLOW | O_CLOEXEC : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    struct stat st {};
    const bool link = fd < 0 && ::fstatat(at, steps[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(st.st_mode);
    ::close(at);
    if (fd < 0)
      return refused(paths::shown(reached) +
                     (link ? " is a link: what it leads to is not the user's to take"
                           : " cannot be opened: " + IoError::from_errno(error).message()));
    if (::fstat(fd, &st) != 0 || st.st_dev != home.st_dev || mount_root(fd)) {
      ::close(fd);
      return refused(paths::shown(reached) +
                     " is a mount point: what is mounted there is not the home's");
    }
    if (last && S_ISLNK(st.st_mode)) {
      ::close(fd);
      return refused(paths::shown(reached) +
                     " is a link: what it leads to is not the user's to take");
    }
    at = fd;
  }
  if (steps.empty()) {
    ::close(at);
    return refused("a home is its account's own, never given back whole");
  }
  Walk walk(*owner, home.st_dev, outcome);
  walk.entry(at, entry);
  outcome.lines.insert(outcome.lines.begin(), "gave " + std::to_string(walk.given()) +
                                                  " of root's entries in " + paths::shown(entry) +
                                                  " back to " + owner->name);
}

// Why root should not run `file`: a step on its way another user could
// change (the file replaced, a folder's entry swapped) between the advice
// and root's run; none when it is root's alone. A sticky folder anyone may
// write in (/tmp) lets nobody but root rename or replace root's entry.
std::optional<std::string> not_roots_alone(const fs::path& file) {
  fs::path at("/");
  for (const fs::path& step : file.relative_path()) {
    at /= step;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0)
      return paths::shown(at) + " cannot be looked at: " + IoError::from_errno(errno).message();
    const bool written_by_others = !S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) &&
                                   !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX));
    if (st.st_uid != 0 || written_by_others)
      return paths::shown(at) + " may be changed by " +
             (st.st_uid != 0 ? process_identity::shown_name(st.st_uid) : std::string("others")) +
             " before root runs it";
  }
  return std::nullopt;
}

}  // namespace

Outcome give_back(const std::vector<fs::path>& entries) {
  Outcome outcome;
  if (::geteuid() != 0) {
    outcome.whole = false;
    outcome.lines.push_back("only root can give back what a run as root left");
    return outcome;
  }
  for (const fs::path& entry : entries) {
    Outcome one;
    give_one(entry, one);
    outcome.whole &= one.whole;
    outcome.lines.insert(outcome.lines.end(), one.lines.begin(), one.lines.end());
  }
  return outcome;
}

Result<std::string, std::string> command(const std::string& words, bool with_sudo) {
  std::error_code ec;
  const std::optional<fs::path> found = process_identity::program_file();
  if (!found) return make_err(std::string("this program's own file cannot be found"));
  const fs::path& self = *found;
  fs::path probe = self.filename() == "tamsel_probe" ? self : self.parent_path() / "tamsel_probe";
  struct stat st {};
  if (::stat(probe.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return make_err("no tamsel_probe lies beside " + paths::shown(self));
  probe = fs::canonical(probe, ec);
  if (ec) return make_err("no tamsel_probe lies beside " + paths::shown(self));
  if (auto why = not_roots_alone(probe)) return make_err(*why);
  return std::string(with_sudo ? "sudo " : "") + process_identity::program_word_of(probe) +
         " --give-back " + words;
}

}  // namespace tamsel::give_back
