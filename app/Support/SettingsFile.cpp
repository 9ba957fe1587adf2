#include "Support/SettingsFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "support/paths.h"

namespace tamsel::app {

int SettingsFileSystem::open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

ssize_t SettingsFileSystem::read(int fd, void* data, size_t size) { return ::read(fd, data, size); }

ssize_t SettingsFileSystem::write(int fd, const void* data, size_t size) {
  return ::write(fd, data, size);
}

int SettingsFileSystem::fsync(int fd) { return ::fsync(fd); }

int SettingsFileSystem::syncFolder(int fd) { return fsync(fd); }

int SettingsFileSystem::changeOwner(int fd, uid_t owner, gid_t group) {
  return ::fchown(fd, owner, group);
}

SettingsFileSystem& systemSettingsFiles() {
  static SettingsFileSystem files;
  return files;
}

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Why a path that is there is no file to read or replace: "a FIFO, not a
// regular file".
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

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

QByteArray folderOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash <= 0 ? QByteArray("/") : path.first(slash);
}

// In the per-user temporary folder, where the store goes without a home,
// the store's work is done once the folder is proven the process's own:
// anybody may have made that folder first. Empty, or why the work is
// refused.
QString checkStoreFolder(const QByteArray& path) {
  const QByteArray folder = folderOf(path);
  const std::filesystem::path fallback = paths::private_user_folder();
  if (std::filesystem::path(folder.toStdString()).lexically_normal() ==
      fallback.lexically_normal()) {
    const auto ready = paths::ready_private_folder(fallback);
    if (ready.ok()) return {};
    return QStringLiteral("its folder %1 is refused: %2")
        .arg(QFile::decodeName(folder), QString::fromStdString(ready.error()));
  }
  return {};
}

// The file a chain of links at `path` (absolute) finally leads to: `path`
// itself when it is no link. It need not exist yet. Empty with errno set when
// the chain cannot be followed. A folder link on the way stays as it is.
QByteArray finalTarget(QByteArray path) {
  for (int followed = 0;; ++followed) {
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) return errno == ENOENT ? path : QByteArray();
    if (!S_ISLNK(info.st_mode)) return path;
    // As the kernel does: a chain of 40 links is followed, a 41st is not.
    if (followed == 40) {
      errno = ELOOP;
      return {};
    }
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
    if (n < 0) return {};
    if (size_t(n) == sizeof buffer) {
      errno = ENAMETOOLONG;
      return {};
    }
    const QByteArray link(buffer, n);
    // A relative link is read from the folder it sits in.
    path = link.startsWith('/') ? link : path.first(path.lastIndexOf('/') + 1) + link;
  }
}

// Makes `folder` and whatever above it is missing, as `mkdir -p` does; 0 or
// the error.
int makeFolders(const QByteArray& folder) {
  QList<QByteArray> missing;
  QByteArray existing = folder;
  struct stat above {};
  while (::stat(existing.constData(), &above) != 0) {
    if (errno != ENOENT || existing == "/") return errno;
    missing.prepend(existing);
    existing = folderOf(existing);
  }
  if (!S_ISDIR(above.st_mode)) return ENOTDIR;
  for (const QByteArray& made : missing)
    if (::mkdir(made.constData(), 0777) != 0 && errno != EEXIST) return errno;
  return 0;
}

// Opens `name` for reading when it is a regular file: -1 when it is absent
// (`error` empty) or cannot be read (`error` says why). Looked at before it
// is opened: opening a FIFO waits for its writer, and opening a device may
// itself do something. With `followLinks` false, a link in its place is no
// regular file.
int openRegularFile(SettingsFileSystem& files, const retry::Deadline& until, const QByteArray& name,
                    struct stat& info, QString& error, bool followLinks = true) {
  if ((followLinks ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info)) != 0) {
    if (errno != ENOENT) error = errnoText(errno);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    error = QStringLiteral("it is ") + notRegularFile(info.st_mode);
    return -1;
  }
  // Never blocking, and looked at again, as it may have been replaced since.
  FileDescriptor fd(retry::while_interrupted(until, [&] {
    return files.open(name.constData(),
                      O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW), 0);
  }));
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
    if (errno != ENOENT) error = errnoText(errno);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    error = QStringLiteral("it is ") + notRegularFile(info.st_mode);
    return -1;
  }
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0)
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd.release();
}

// The one way bytes reach a new file: every byte written, then synced. 0 or
// the error. A write that makes no progress is a full disk that did not say
// so; a file system that has no sync for a file (EINVAL, ENOTSUP: some FUSE
// and shared folders) gets the file unsynced, as it gets its folder.
int writeWhole(SettingsFileSystem& files, const retry::Deadline& until, int fd,
               const QByteArray& bytes) {
  size_t done = 0;
  while (done < size_t(bytes.size())) {
    const ssize_t n = retry::while_interrupted(until, [&] {
      return files.write(fd, bytes.constData() + done, size_t(bytes.size()) - done);
    });
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    done += size_t(n);
  }
  if (retry::while_interrupted(until, [&] { return files.fsync(fd); }) != 0 && errno != EINVAL &&
      errno != ENOTSUP)
    return errno;
  return 0;
}

constexpr char kAccessAcl[] = "system.posix_acl_access";

// One extended attribute of `path`, or none with errno set.
std::optional<QByteArray> attribute(const QByteArray& path, const char* name) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::lgetxattr(path.constData(), name, nullptr, 0);
    if (size < 0) return std::nullopt;
    QByteArray value(size, Qt::Uninitialized);
    const ssize_t n = ::lgetxattr(path.constData(), name, value.data(), size_t(value.size()));
    if (n >= 0) return value.first(n);
    if (errno != ERANGE) return std::nullopt;  // ERANGE: it grew meanwhile
  }
  return std::nullopt;
}

// Gives the new file `to` the extended attributes of the old one at `from`;
// 0 or the error. Its ACL must come along: without it the mode's group bits
// (the ACL's mask) would open the file to its owning group. Other attributes
// are copied where the system lets this user (security.* and trusted.* may
// be refused), and a file system without attributes has none to copy.
int copyAttributes(const QByteArray& from, int to) {
  QByteArray names;
  for (int attempt = 0;; ++attempt) {
    const ssize_t size = ::llistxattr(from.constData(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP || errno == ENOSYS ? 0 : errno;
    names.resize(size);
    const ssize_t n = size == 0 ? 0 : ::llistxattr(from.constData(), names.data(), size_t(size));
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
    const std::optional<QByteArray> value = attribute(from, name.constData());
    if (!value) {
      if (acl) return errno;
      continue;
    }
    if (::fsetxattr(to, name.constData(), value->constData(), size_t(value->size()), 0) != 0 && acl)
      return errno;
  }
  // A default ACL of the folder gave the new file one the old did not have.
  if (!hadAcl) ::fremovexattr(to, kAccessAcl);
  return 0;
}

}  // namespace

SettingsFileRead readSettingsFile(const SettingsPath& path, SettingsFileSystem& files,
                                  const retry::Deadline& until) {
  SettingsFileRead result;
  const auto failed = [&result](QString error) {
    result.state = SettingsFileRead::State::failed;
    result.error = std::move(error);
    return result;
  };
  const QByteArray& name = path.bytes;
  if (QString refused = checkStoreFolder(name); !refused.isEmpty())
    return failed(std::move(refused));
  struct stat info {};
  QString error;
  const FileDescriptor fd(openRegularFile(files, until, name, info, error));
  if (fd.get() < 0) return error.isEmpty() ? result : failed(error);
  // Read straight into its buffer, which grows if the file did meanwhile.
  result.bytes.resize(qsizetype(std::min<off_t>(info.st_size, 1 << 30)) + 1);
  qsizetype size = 0;
  for (;;) {
    if (size == result.bytes.size()) result.bytes.resize(size * 2);
    const ssize_t n = retry::while_interrupted(until, [&] {
      return files.read(fd.get(), result.bytes.data() + size, size_t(result.bytes.size() - size));
    });
    if (n < 0) return failed(errnoText(errno));
    if (n == 0) break;
    size += n;
  }
  result.bytes.truncate(size);
  result.state = SettingsFileRead::State::read;
  return result;
}

bool settingsFileHolds(const SettingsPath& path, const QByteArray& bytes, SettingsFileSystem& files,
                       const retry::Deadline& until) {
  const QByteArray& name = path.bytes;
  const bool allowed = checkStoreFolder(name).isEmpty();
  struct stat info {};
  QString error;
  const FileDescriptor fd(allowed ? openRegularFile(files, until, name, info, error) : -1);
  if (fd.get() < 0 || info.st_size != bytes.size()) return false;
  // Compared a piece at a time: no buffer the size of the file to fill.
  char buffer[1 << 16];
  qsizetype at = 0;
  for (;;) {
    const ssize_t n = retry::while_interrupted(
        until, [&] { return files.read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) return false;
    if (n == 0) return at == bytes.size();
    if (n > bytes.size() - at || std::memcmp(buffer, bytes.constData() + at, size_t(n)) != 0)
      return false;
    at += n;
  }
}

bool replaceSettingsFile(const SettingsPath& path, const QByteArray& bytes,
                         SettingsFileSystem& files, QString* error, const retry::Deadline& until) {
  const auto failWith = [error](QString text) {
    if (error) *error = std::move(text);
    return false;
  };
  const auto fail = [&](int code) { return failWith(errnoText(code)); };
  const QByteArray& given = path.bytes;
  if (QString refused = checkStoreFolder(given); !refused.isEmpty())
    return failWith(std::move(refused));
  if (const int code = makeFolders(folderOf(given))) return fail(code);
  // A link is written through: the new file goes beside the file it leads
  // to and is renamed over that, so the link, and whatever keeps it, stays.
  const QByteArray target = finalTarget(given);
  if (target.isEmpty()) return fail(errno);
  const QByteArray folder = folderOf(target);

  // What the new file must keep: the old one's owner and mode. A first one
  // is its maker's alone.
  struct stat old {};
  bool exists = false;
  mode_t mode = 0600;
  if (::stat(target.constData(), &old) == 0) {
    if (!S_ISREG(old.st_mode))
      return failWith(QStringLiteral("it is ") + notRegularFile(old.st_mode));
    // Its owner made it read-only to keep it as it is; a rename (and root)
    // could replace it anyway, but must not.
    if (!(old.st_mode & S_IWUSR))
      return failWith(QStringLiteral("it is read-only (mode %1)")
                          .arg(uint(old.st_mode & 07777), 4, 8, QLatin1Char('0')));
    mode = old.st_mode & 07777;
    exists = true;
  } else if (errno != ENOENT) {
    return fail(errno);
  }

  QByteArray temporary = target + ".tmp-" + QByteArray::number(::getpid()) + "-XXXXXX";
  // Made new (O_EXCL): whatever else has that name is never opened.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno);
  const auto discardWith = [&](QString text) {
    ::close(fd);
    ::unlink(temporary.constData());
    return failWith(std::move(text));
  };
  const auto discard = [&](int code) { return discardWith(errnoText(code)); };
  struct stat made {};
  if (::fstat(fd, &made) != 0) return discard(errno);
  if (exists && made.st_uid != old.st_uid) {
    // A file the user cannot read back is worse than no write: refused.
    if (files.changeOwner(fd, old.st_uid, old.st_gid) != 0) {
      const int code = errno;
      return discardWith(QStringLiteral("its owner (user %1, group %2) cannot be kept: %3")
                             .arg(old.st_uid)
                             .arg(old.st_gid)
                             .arg(errnoText(code)));
    }
  } else if (exists && made.st_gid != old.st_gid) {
    // The owner's own file: a group it is no longer in does not stop the write.
    files.changeOwner(fd, uid_t(-1), old.st_gid);
  }
  // The ACL before the mode, so that no moment gives more access than the
  // old file did: the mode then sets the mask the old file had.
  if (exists) {
    if (const int code = copyAttributes(target, fd))
      return discardWith(QStringLiteral("its access list cannot be kept: %1").arg(errnoText(code)));
  }
  if (::fchmod(fd, mode) != 0) return discard(errno);
  if (const int code = writeWhole(files, until, fd, bytes)) return discard(code);
  if (::close(fd) != 0 || ::rename(temporary.constData(), target.constData()) != 0) {
    const int code = errno;
    ::unlink(temporary.constData());
    return fail(code);
  }
  // The rename reaches the disk with its folder. From here the new file is
  // in place, so a folder that refuses the sync (EINVAL on some FUSE and
  // network file systems) fails nothing.
  if (const FileDescriptor folderFd(retry::while_interrupted(
          until,
          [&] {
            return files.open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC,
                              0);
          }));
      folderFd.get() >= 0)
    retry::while_interrupted(until, [&] { return files.syncFolder(folderFd.get()); });
  return true;
}

SettingsCopy keepSettingsCopy(const SettingsPath& path, const QByteArray& bytes,
                              SettingsFileSystem& files, QString* error,
                              const retry::Deadline& until) {
  const QByteArray& name = path.bytes;
  const auto failWith = [error](QString text) {
    if (error) *error = std::move(text);
    return SettingsCopy::failed;
  };
  if (QString refused = checkStoreFolder(name); !refused.isEmpty())
    return failWith(std::move(refused));
  // Made new, and never through a link: whatever has the name already (a
  // link another user planted above all) is not opened for writing.
  FileDescriptor fd(retry::while_interrupted(until, [&] {
    return files.open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }));
  if (fd.get() < 0) {
    if (errno != EEXIST) return failWith(errnoText(errno));
    struct stat info {};
    QString unread;
    const FileDescriptor there(openRegularFile(files, until, name, info, unread, false));
    if (there.get() < 0 || info.st_size != bytes.size()) return SettingsCopy::taken;
    return settingsFileHolds(path, bytes, files, until) ? SettingsCopy::kept : SettingsCopy::taken;
  }
  int code = writeWhole(files, until, fd.get(), bytes);
  if (::close(fd.release()) != 0 && !code) code = errno;
  if (!code) return SettingsCopy::kept;
  ::unlink(name.constData());
  return failWith(errnoText(code));
}

void removeLeftoverTemporaryFiles(const SettingsPath& path) {
  const QByteArray& given = path.bytes;
  if (!checkStoreFolder(given).isEmpty()) return;
  const uid_t me = ::geteuid();
  QList<QByteArray> files{given};
  if (const QByteArray target = finalTarget(given); !target.isEmpty() && target != given)
    files.append(target);
  // Exactly the names a replace gives its new files, the store's and those of
  // the copies of damaged values kept beside it: the pid in decimal and
  // mkostemp's six letters and digits.
  static const QRegularExpression ours(QStringLiteral(
      R"(^(?:\.damaged-.+-[1-9][0-9]*|\.lock)?\.tmp-[1-9][0-9]{0,9}-[A-Za-z0-9]{6}$)"));
  for (const QByteArray& file : files) {
    const QByteArray folder = folderOf(file);
    const QByteArray name = file.sliced(folder.size() + 1);
    struct stat folderInfo {};
    DIR* entries = ::opendir(folder.constData());
    if (!entries) continue;
    if (::fstat(::dirfd(entries), &folderInfo) != 0) folderInfo.st_uid = uid_t(-1);
    while (const dirent* entry = ::readdir(entries)) {
      const QByteArray entryName(entry->d_name);
      if (!entryName.startsWith(name) ||
          !ours.match(QString::fromLatin1(entryName.sliced(name.size()))).hasMatch())
        continue;
      const QByteArray leftover = folder + '/' + entryName;
      struct stat info {};
      if (::lstat(leftover.constData(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      // Every writer holds the lock while its new file is there, so one
      // seen under the lock was left by a writer that died. The owner's,
      // or root's in the owner's folder; another user's is not ours.
      if (info.st_uid == me || (info.st_uid == 0 && folderInfo.st_uid == me))
        ::unlink(leftover.constData());
    }
    ::closedir(entries);
  }
}

SettingsPath::SettingsPath(const QString& path)
    : bytes(QFile::encodeName(QFileInfo(path).absoluteFilePath())) {}

namespace {

// Who holds a lock, for the notice alone: the pid means something only in
// its own PID namespace on this boot of this machine, so all three are
// named, and only a process that is there here is named.
QByteArray ownLockName() {
  char space[64];
  const ssize_t n = ::readlink("/proc/self/ns/pid", space, sizeof space);
  return QByteArray::number(::getpid()) + ' ' + QByteArray(space, n > 0 ? n : 0) + ' ' +
         QSysInfo::bootUniqueId() + '\n';
}

QString heldBy(int fd) {
  char text[256];
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  const QList<QByteArray> holder = QByteArray(text, std::max<ssize_t>(n, 0)).trimmed().split(' ');
  const QList<QByteArray> mine = ownLockName().trimmed().split(' ');
  const pid_t pid = holder.size() == 3 ? pid_t(holder[0].toInt()) : 0;
  if (pid > 0 && holder.mid(1) == mine.mid(1) && (::kill(pid, 0) == 0 || errno == EPERM))
    return QStringLiteral("another Tamsel, process %1, holds it").arg(pid);
  return QStringLiteral("another Tamsel holds it");
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One try at the lock file at `path`. Nothing in it waits: `busy` (its
// holder named in `why`) and `again` (a race, an interrupted call) are
// waited on by the caller against its deadline; `refused` is final, with
// `why`.
enum class LockTry { taken, busy, again, refused };

// A lock file is made whole elsewhere and linked into place, readable by all
// whatever the umask: every run of this version, under any identity, can
// open it and honour its flock, so an unreadable one is an earlier
// version's (root's, 0600), nobody's to hold, and is replaced.
LockTry makeLockFile(SettingsLockCalls& sys, const QByteArray& path, QString& why) {
  QByteArray made = path + ".tmp-" + QByteArray::number(::getpid()) + "-XXXXXX";
  int code = 0;
  if (const FileDescriptor fd(::mkostemp(made.data(), O_CLOEXEC)); fd.get() < 0) {
    code = errno;
  } else {
    code = sys.fchmod(fd.get(), 0644) == 0 && sys.link(made.constData(), path.constData()) == 0
               ? 0
               : errno;
    ::unlink(made.constData());
    // A file system without hard links gets it made in place.
    if (code == EPERM || code == ENOTSUP || code == ENOSYS) {
      const FileDescriptor direct(
          sys.open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644));
      code = direct.get() >= 0 && sys.fchmod(direct.get(), 0644) == 0 ? 0 : errno;
    }
  }
  if (code == 0 || code == EEXIST) return LockTry::again;  // opened on the next try
  why = QStringLiteral("the lock file %1 cannot be made: %2")
            .arg(QFile::decodeName(path), errnoText(code));
  // ENOENT: a holder cleared it as a dead writer's new file.
  return code == EINTR || code == ENOENT ? LockTry::again : LockTry::refused;
}

// Replaces an earlier version's lock that cannot be opened. Replacers take
// turns under an flock of the folder, never waited on here, and replace
// only a file still unusable then, so none removes the lock another has
// just made.
LockTry replaceUnopenableLock(SettingsLockCalls& sys, const QByteArray& path, QString& why) {
  const auto refused = [&](int code) {
    why = QStringLiteral("the lock file %1 is an earlier version's and cannot be replaced: %2")
              .arg(QFile::decodeName(path), errnoText(code));
    return code == EINTR ? LockTry::again : LockTry::refused;
  };
  const FileDescriptor folder(
      sys.open(folderOf(path).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC, 0));
  if (folder.get() < 0) return refused(errno);
  if (sys.flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return refused(errno);
    why = QStringLiteral("another Tamsel holds it");
    return LockTry::busy;
  }
  const FileDescriptor again(sys.open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0));
  if (again.get() >= 0 || (errno != EACCES && errno != EPERM)) return LockTry::again;
  if (sys.unlink(path.constData()) != 0 && errno != ENOENT) return refused(errno);
  return LockTry::again;
}

LockTry tryLockFile(SettingsLockCalls& sys, const QByteArray& path, FileDescriptor& fd,
                    QString& why) {
  const auto refused = [&](const QString& what) {
    why = QStringLiteral("the lock file %1 %2").arg(QFile::decodeName(path), what);
    return LockTry::refused;
  };
  const auto failed = [&](int code) {
    why = errnoText(code);
    return code == EINTR ? LockTry::again : LockTry::refused;
  };
  // Anything but a file is no lock of ours and is never opened.
  struct stat info {};
  if (sys.lstat(path.constData(), &info) != 0) {
    if (errno != ENOENT) return failed(errno);
    return makeLockFile(sys, path, why);
  }
  if (!S_ISREG(info.st_mode)) return refused(QStringLiteral("is ") + notRegularFile(info.st_mode));
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  fd.reset(sys.open(path.constData(), O_RDWR | flags, 0));
  // Another identity's lock of this version is honoured read-only.
  if (fd.get() < 0 && (errno == EACCES || errno == EPERM))
    fd.reset(sys.open(path.constData(), O_RDONLY | flags, 0));
  if (fd.get() < 0) {
    if (errno == EACCES || errno == EPERM) return replaceUnopenableLock(sys, path, why);
    return errno == ENOENT ? LockTry::again : failed(errno);
  }
  if (sys.fstat(fd.get(), &info) != 0) return failed(errno);
  if (!S_ISREG(info.st_mode)) return refused(QStringLiteral("is ") + notRegularFile(info.st_mode));
  if (sys.flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return failed(errno);
    why = heldBy(fd.get());
    return LockTry::busy;
  }
  // Held, unless the file was replaced before the flock came (an earlier
  // version's): then the new one is locked on the next try.
  struct stat there {};
  const bool same = sys.lstat(path.constData(), &there) == 0 && sameFile(info, there);
  return same ? LockTry::taken : LockTry::again;
}

}  // namespace

SettingsFileLock::SettingsFileLock(SettingsPath path, SettingsLockCalls* calls)
    : path_(std::move(path.bytes)), calls_(calls) {}

SettingsFileLock::~SettingsFileLock() { unlock(); }

bool SettingsFileLock::lock(std::chrono::milliseconds patience, QString* error,
                            const std::atomic<Deadline::rep>* cutOff) {
  unlock();
  const auto fail = [error](QString text) {
    if (error) *error = std::move(text);
    return false;
  };
  static SettingsLockCalls systemCalls;
  SettingsLockCalls& sys = calls_ ? *calls_ : systemCalls;
  const QByteArray& given = path_;
  if (QString refused = checkStoreFolder(given); !refused.isEmpty())
    return fail(std::move(refused));
  if (const int code = makeFolders(folderOf(given))) return fail(errnoText(code));
  // Beside the file that is written, which is where every writer looks,
  // whatever link it came through; the link's own folder may be read-only.
  const QByteArray target = finalTarget(given);
  if (target.isEmpty()) return fail(errnoText(errno));
  lockPath_ = target + ".lock";

  // Every way round the loop passes the deadline: the patience, and the
  // cut-off another thread may bring forward meanwhile.
  const Deadline until = std::chrono::steady_clock::now() + patience;
  std::chrono::milliseconds pause{5};
  // A lock file just made, or replaced, is opened at once, a few times at most.
  for (int quickTries = 0;;) {
    QString why =
        QStringLiteral("the lock file %1 kept being replaced").arg(QFile::decodeName(lockPath_));
    FileDescriptor fd;
    switch (const LockTry tried = tryLockFile(sys, lockPath_, fd, why)) {
      case LockTry::taken: {
        // A name where nothing else can take it: the file is written only
        // when it is ours to write and no other name leads to it.
        struct stat info {};
        named_ = ::fstat(fd.get(), &info) == 0 && info.st_nlink == 1 &&
                 (::fcntl(fd.get(), F_GETFL) & O_ACCMODE) == O_RDWR &&
                 ::ftruncate(fd.get(), 0) == 0;
        if (named_) {
          const QByteArray name = ownLockName();
          [[maybe_unused]] const ssize_t n = ::pwrite(fd.get(), name.constData(), name.size(), 0);
        }
        fd_ = fd.release();
        return true;
      }
      case LockTry::refused:
        return fail(why);
      case LockTry::busy:
      case LockTry::again:
        if (tried == LockTry::again && ++quickTries <= 3) continue;
        break;
    }
    const auto now = std::chrono::steady_clock::now();
    const Deadline end =
        cutOff ? std::min(until, Deadline(Deadline::duration(cutOff->load()))) : until;
    if (now >= end) return fail(why);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, end - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

bool SettingsFileLock::held() const {
  struct stat mine {};
  struct stat there {};
  return fd_ >= 0 && ::fstat(fd_, &mine) == 0 && ::lstat(lockPath_.constData(), &there) == 0 &&
         sameFile(mine, there) && S_ISREG(there.st_mode);
}

void SettingsFileLock::unlock() {
  if (fd_ < 0) return;
  // Let go with no name in it: a name is read only while its holder lives.
  // Unlocked before the close: a child forked meanwhile shares the lock.
  if (named_) [[maybe_unused]] const int emptied = ::ftruncate(fd_, 0);
  ::flock(fd_, LOCK_UN);
  ::close(std::exchange(fd_, -1));
}

}  // namespace tamsel::app
