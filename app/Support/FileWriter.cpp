#include "Support/FileWriter.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QList>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <string>

namespace tamsel::app {

int FileCalls::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int FileCalls::openAt(int folder, const char* name, int flags, mode_t mode) {
  return ::openat(folder, name, flags, mode);
}

ssize_t FileCalls::read(int fd, void* data, size_t size) { return ::read(fd, data, size); }

ssize_t FileCalls::write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }

int FileCalls::fsync(int fd) { return ::fsync(fd); }

int FileCalls::syncFolder(int fd) { return fsync(fd); }

int FileCalls::changeOwner(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

int FileCalls::renameAt(int fromFolder, const char* from, int toFolder, const char* to) {
  return ::renameat(fromFolder, from, toFolder, to);
}

int FileCalls::fstat(int fd, struct stat* info) { return ::fstat(fd, info); }

int FileCalls::lstat(const char* path, struct stat* info) { return ::lstat(path, info); }

int FileCalls::statAt(int folder, const char* name, struct stat* info, int flags) {
  return ::fstatat(folder, name, info, flags);
}

int FileCalls::flock(int fd, int operation) { return ::flock(fd, operation); }

int FileCalls::link(const char* from, const char* to) { return ::link(from, to); }

int FileCalls::unlink(const char* path) { return ::unlink(path); }

int FileCalls::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

FileCalls& systemFileCalls() {
  static FileCalls calls;
  return calls;
}

void FileDescriptor::reset(int fd) {
  // Never closed again on EINTR: on Linux the descriptor is gone either way.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString notRegularFile(mode_t mode) {
  const char* kind = S_ISDIR(mode)    ? "a folder"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISLNK(mode)  ? "a link"
                                      : "something other";
  return QString::fromLatin1(kind) + QStringLiteral(", not a regular file");
}

int writeWhole(FileCalls& calls, const retry::Deadline& until, int fd, const QByteArray& bytes) {
  size_t done = 0;
  while (done < size_t(bytes.size())) {
    const ssize_t n = retry::while_interrupted(until, [&] {
      return calls.write(fd, bytes.constData() + done, size_t(bytes.size()) - done);
    });
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    done += size_t(n);
  }
  if (retry::while_interrupted(until, [&] { return calls.fsync(fd); }) != 0 && errno != EINVAL &&
      errno != ENOTSUP && errno != EROFS)
    return errno;
  return 0;
}

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";

// The name the new file of a replace gets beside `name`: `<name>.tmp-<pid>-`
// and six letters or digits, the form a later writer of the store
// recognises as a dead writer's. A name too long for that is cut short.
std::string temporaryName(const std::string& name) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix = ".tmp-" + std::to_string(::getpid()) + '-';
  for (int i = 0; i < 6; ++i)
    suffix += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
  const size_t room = NAME_MAX - suffix.size();
  return name.substr(0, room) + suffix;
}

// The entry at an O_PATH handle, for the calls that take a path: the
// kernel's own link to it, which leads to that very entry whatever its
// name leads to now.
std::string pathOfHandle(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// One extended attribute of the entry at `path`, or none with errno set.
std::optional<QByteArray> attribute(const std::string& path, const char* name,
                                    const retry::Deadline& until) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size =
        retry::while_interrupted(until, [&] { return ::getxattr(path.c_str(), name, nullptr, 0); });
    if (size < 0) return std::nullopt;
    QByteArray value(size, Qt::Uninitialized);
    const ssize_t n = retry::while_interrupted(
        until, [&] { return ::getxattr(path.c_str(), name, value.data(), size_t(value.size())); });
    if (n >= 0) return value.first(n);
    if (errno != ERANGE) return std::nullopt;  // ERANGE: it grew meanwhile
  }
  return std::nullopt;
}

// Gives the new file `to` the extended attributes of the old entry at the
// handle `from`; 0 or the error. Its ACL comes along verbatim: without it the
// mode's group bits (the ACL's mask) would open the file to its owning
// group, and named entries would be lost. Other attributes are copied where
// the system lets this user (security.* and trusted.* may be refused), and a
// file system without attributes has none to copy.
int copyAttributes(int from, int to, const retry::Deadline& until) {
  const std::string path = pathOfHandle(from);
  QByteArray names;
  for (int attempt = 0;; ++attempt) {
    const ssize_t size =
        retry::while_interrupted(until, [&] { return ::listxattr(path.c_str(), nullptr, 0); });
    if (size < 0) return errno == ENOTSUP || errno == ENOSYS ? 0 : errno;
    names.resize(size);
    const ssize_t n = size == 0 ? 0 : retry::while_interrupted(until, [&] {
      return ::listxattr(path.c_str(), names.data(), size_t(size));
    });
    if (n >= 0) {
      names.truncate(n);
      break;
    }
    if (errno != ERANGE || attempt == 3) return errno;
  }
  bool hadAcl = false;
  for (const QByteArray& name : names.split('\0')) {
    if (name.isEmpty()) continue;
    const bool acl = name == kAccessAcl;
    hadAcl = hadAcl || acl;
    const std::optional<QByteArray> value = attribute(path, name.constData(), until);
    if (!value) {
      if (acl) return errno;
      continue;
    }
    const auto set = [&] {
      return ::fsetxattr(to, name.constData(), value->constData(), size_t(value->size()), 0);
    };
    if (retry::while_interrupted(until, set) != 0 && acl) return errno;
  }
  // A default ACL of the folder gave the new file one the old did not have.
  if (!hadAcl) ::fremovexattr(to, kAccessAcl);
  return 0;
}

bool sameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

// Whether what is at a name is what an O_EXCL create of this process there
// would have left: a regular file of this user's, empty, with no other name.
bool freshlyMade(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1 &&
         info.st_size == 0;
}

}  // namespace

int createNewFile(FileCalls& calls, const retry::Deadline& until, int folder, const char* name,
                  int flags, mode_t mode) {
  for (int tries = 1;; ++tries) {
    const int made = calls.openAt(folder, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (made >= 0 || errno != EINTR) return made;
    struct stat there {};
    if (retry::while_interrupted(
            until, [&] { return calls.statAt(folder, name, &there, AT_SYMLINK_NOFOLLOW); }) == 0) {
      // Made before the interruption came: the file is ours to open.
      if (!freshlyMade(there)) {
        errno = EEXIST;
        return -1;
      }
      const int opened = retry::while_interrupted(until, [&] {
        return calls.openAt(folder, name,
                            (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK, 0);
      });
      struct stat now {};
      if (opened >= 0 &&
          retry::while_interrupted(until, [&] { return calls.fstat(opened, &now); }) == 0 &&
          sameEntry(now, there)) {
        ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
        return opened;
      }
      const int code = opened >= 0 ? EEXIST : errno;
      if (opened >= 0) ::close(opened);
      // Not left behind when it cannot be had, unless it is another file by now.
      if (calls.statAt(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && sameEntry(now, there))
        ::unlinkat(folder, name, 0);
      errno = code;
      return -1;
    }
    if (errno != ENOENT) return -1;
    if (until.passed()) {
      errno = EINTR;
      return -1;
    }
    retry::pause_before_retry(until, tries);
  }
}

int renameInFolder(FileCalls& calls, const retry::Deadline& until, int folder, const char* from,
                   const char* to, const struct stat& moved) {
  for (int tries = 1;; ++tries) {
    if (calls.renameAt(folder, from, folder, to) == 0) return 0;
    const int code = errno;
    // After an interruption, a rename that finds nothing to move may be
    // one the interrupted call did.
    if (code != EINTR && !(code == ENOENT && tries > 1)) return -1;
    // Done before the interruption came: the name holds the file renamed.
    struct stat there {};
    if (retry::while_interrupted(
            until, [&] { return calls.statAt(folder, to, &there, AT_SYMLINK_NOFOLLOW); }) == 0 &&
        sameEntry(there, moved))
      return 0;
    errno = code;
    if (code != EINTR) return -1;
    if (until.passed()) {
      errno = EINTR;
      return -1;
    }
    retry::pause_before_retry(until, tries);
  }
}

std::optional<QString> replaceFile(const QByteArray& path, const QByteArray& bytes,
                                   FileCalls& calls, const retry::Deadline& until,
                                   const ReplaceRules& rules) {
  const auto failWith = [](QString why) { return std::optional<QString>(std::move(why)); };
  const auto fail = [&](int code) { return failWith(errnoText(code)); };
  // The path as given, never cleaned first: `lnk/../x` is `x` beside where
  // `lnk` leads, as the kernel has it, not beside `lnk`.
  fs_identity::Landing landing;
  if (const int code = fs_identity::find_landing(std::string(path.constData(), size_t(path.size())),
                                                 landing))
    return fail(code);
  const int folder = landing.folder();
  const std::string& name = landing.name();
  const std::optional<struct stat>& old = landing.existing();
  FileDescriptor oldEntry;
  if (old) {
    if (S_ISDIR(old->st_mode) || (!S_ISREG(old->st_mode) && !rules.replacesOtherKinds))
      return failWith(QStringLiteral("it is ") + notRegularFile(old->st_mode));
    // Its owner made it read-only to keep it as it is; a rename (and root)
    // could replace it anyway, but must not.
    if (!(old->st_mode & S_IWUSR))
      return failWith(QStringLiteral("it is read-only (mode %1)")
                          .arg(uint(old->st_mode & 07777), 4, 8, QLatin1Char('0')));
    // Nor is a file replaced by whom it does not let write it, though the
    // rename beside it would pass. Asked with the identity in force
    // (AT_EACCESS).
    if (retry::while_interrupted(until, [&] {
          return ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW);
        }) != 0)
      return fail(errno);
    // A handle on the very entry judged, for its attributes: the name may
    // lead elsewhere by now.
    oldEntry.reset(retry::while_interrupted(until, [&] {
      return calls.openAt(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    }));
    struct stat now {};
    if (oldEntry.get() < 0 ||
        retry::while_interrupted(until, [&] { return calls.fstat(oldEntry.get(), &now); }) != 0)
      return fail(errno);
    if (!sameEntry(now, *old)) return failWith(QStringLiteral("it changed while it was written"));
  }

  std::string temporary;
  FileDescriptor file;
  for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
    temporary = temporaryName(name);
    // Made new (O_EXCL), never through a link, and private until it holds
    // what the old file allowed.
    file.reset(createNewFile(calls, until, folder, temporary.c_str(), O_WRONLY | O_CLOEXEC,
                             old ? 0600 : rules.firstFileMode));
    if (file.get() < 0 && errno != EEXIST) return fail(errno);
  }
  if (file.get() < 0) return fail(EEXIST);
  const auto discardWith = [&](QString why) {
    file.reset(-1);
    ::unlinkat(folder, temporary.c_str(), 0);
    return failWith(std::move(why));
  };
  const auto discard = [&](int code) { return discardWith(errnoText(code)); };

  struct stat made {};
  if (retry::while_interrupted(until, [&] { return calls.fstat(file.get(), &made); }) != 0)
    return discard(errno);
  if (old) {
    if (made.st_uid != old->st_uid) {
      // A file the user cannot read back is worse than no write: refused.
      if (retry::while_interrupted(until, [&] {
            return calls.changeOwner(file.get(), old->st_uid, old->st_gid);
          }) != 0) {
        const int code = errno;
        return discardWith(QStringLiteral("its owner (user %1, group %2) cannot be kept: %3")
                               .arg(old->st_uid)
                               .arg(old->st_gid)
                               .arg(errnoText(code)));
      }
    } else if (made.st_gid != old->st_gid &&
               retry::while_interrupted(until, [&] {
                 return calls.changeOwner(file.get(), uid_t(-1), old->st_gid);
               }) != 0) {
      // A group its owner is not in: the new file would open what the group
      // bits allow to the owner's own group instead.
      const int code = errno;
      return discardWith(QStringLiteral("its group (group %1) cannot be kept: %2")
                             .arg(old->st_gid)
                             .arg(errnoText(code)));
    }
    // The ACL before the mode, so that no moment gives more access than the
    // old file did: the mode then sets the mask the old file had.
    if (const int code = copyAttributes(oldEntry.get(), file.get(), until))
      return discardWith(QStringLiteral("its access list cannot be kept: %1").arg(errnoText(code)));
    // setuid and setgid are not carried over to what this program wrote.
    const mode_t mode = old->st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID);
    if (retry::while_interrupted(until, [&] { return calls.fchmod(file.get(), mode); }) != 0)
      return discard(errno);
  }
  if (const int code = writeWhole(calls, until, file.get(), bytes)) return discard(code);
  // Some network file systems tell a failed write only at the close; an
  // interrupted close has closed all the same, after the sync.
  if (::close(file.release()) != 0 && errno != EINTR) return discard(errno);
  if (renameInFolder(calls, until, folder, temporary.c_str(), name.c_str(), made) != 0)
    return discard(errno);
  // The rename reaches the disk with its folder. From here the new file is
  // in place, so a folder that refuses the sync (EINVAL on some FUSE and
  // network file systems) fails nothing.
  if (const FileDescriptor synced(retry::while_interrupted(
          until,
          [&] {
            return calls.openAt(folder, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC, 0);
          }));
      synced.get() >= 0)
    (void)retry::while_interrupted(until, [&] { return calls.syncFolder(synced.get()); });
  return std::nullopt;
}

}  // namespace tamsel::app
