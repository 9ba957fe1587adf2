#include "Support/SettingsFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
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

namespace {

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

// Makes `folder` and whatever above it is missing, as `mkdir -p` does, each
// its maker's alone (as the XDG base directories are made), so the store and
// its lock sit where no other user may enter; 0 or the error. A link on the
// way that leads nowhere (into a disk that is not mounted) is no folder to
// make: ENOENT, at once.
int makeFolders(const QByteArray& folder) {
  if (tamsel::paths::would_make_home(std::filesystem::path(folder.toStdString()))) return ENOENT;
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
    if (::mkdir(made.constData(), 0700) != 0 && errno != EEXIST) return errno;
  if (::stat(folder.constData(), &above) != 0) return errno;
  return S_ISDIR(above.st_mode) ? 0 : ENOTDIR;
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
  const QByteArray& given = path.bytes;
  if (QString refused = checkStoreFolder(given); !refused.isEmpty())
    return failWith(std::move(refused));
  if (const int code = makeFolders(folderOf(given))) return failWith(errnoText(code));
  if (auto refused = replaceFile(given, bytes, files, until, ReplaceRules{}))
    return failWith(std::move(*refused));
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
  FileDescriptor fd(
      createNewFile(files, until, AT_FDCWD, name.constData(), O_WRONLY | O_CLOEXEC, 0600));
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
  // Never destroyed: the standard store's last write runs as the statics are
  // destroyed at exit, after this one, made at the first write, is gone (a
  // write at quit crashed on it).
  static const QRegularExpression& ours = *new QRegularExpression(QStringLiteral(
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

// Not QFileInfo::absoluteFilePath, which cleans `lnk/../x` into `x`.
SettingsPath::SettingsPath(const QString& path) : bytes(QFile::encodeName(path)) {
  if (!bytes.startsWith('/')) bytes.prepend(QFile::encodeName(QDir::currentPath()) + '/');
}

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

// A lock file is made whole elsewhere and linked into place, its maker's
// alone whatever the umask: a file another user could open, they could
// hold its flock and stop every save.
LockTry makeLockFile(SettingsLockCalls& sys, const retry::Deadline& until, const QByteArray& path,
                     QString& why) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QByteArray made = path + ".tmp-" + QByteArray::number(::getpid()) + '-';
  for (int i = 0; i < 6; ++i)
    made += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
  int code = 0;
  // A folder that is not there (a link into a disk not mounted) is final:
  // nothing waited for will make it.
  bool folderMissing = false;
  if (const FileDescriptor fd(
          createNewFile(sys, until, AT_FDCWD, made.constData(), O_RDWR | O_CLOEXEC, 0600));
      fd.get() < 0) {
    code = errno;
    folderMissing = code == ENOENT;
  } else {
    code = sys.fchmod(fd.get(), 0600) == 0 && sys.link(made.constData(), path.constData()) == 0
               ? 0
               : errno;
    // Our own new file goes whatever the calls answer (as the writer's does).
    ::unlink(made.constData());
    // A file system without hard links gets it made in place.
    if (code == EPERM || code == ENOTSUP || code == ENOSYS) {
      const FileDescriptor direct(
          createNewFile(sys, until, AT_FDCWD, path.constData(), O_RDWR | O_CLOEXEC, 0600));
      code = direct.get() >= 0 && sys.fchmod(direct.get(), 0600) == 0 ? 0 : errno;
      folderMissing = direct.get() < 0 && code == ENOENT;
    }
  }
  if (code == 0 || code == EEXIST) return LockTry::again;  // opened on the next try
  why = QStringLiteral("the lock file %1 cannot be made: %2")
            .arg(QFile::decodeName(path), errnoText(code));
  // ENOENT from the link: a holder cleared the new file as a dead writer's.
  return code == EINTR || (code == ENOENT && !folderMissing) ? LockTry::again : LockTry::refused;
}

// Whether a lock file is one this store may hold: its owner's own, which
// only its owner can open. One an earlier version made readable by all is
// not: another user may have opened it already, and a mode made private
// later takes back no descriptor, so its flock could be held for good.
bool ownLock(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Replaces a lock file that is not the store owner's own or that the owner
// cannot open for writing: an earlier version's (root's 0600, or the
// user's readable by all), or one somebody else put there. Replacers take
// turns under an flock of the folder, never waited on here, and replace
// only a file still not theirs then, so none removes the lock another has
// just made.
LockTry replaceForeignLock(SettingsLockCalls& sys, const QByteArray& path, QString& why) {
  const auto refused = [&](int code) {
    why = QStringLiteral("the lock file %1 is not this user's and cannot be replaced: %2")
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
  const FileDescriptor again(sys.open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK, 0));
  struct stat info {};
  if (again.get() >= 0 ? sys.fstat(again.get(), &info) == 0 && ownLock(info)
                       : errno != EACCES && errno != EPERM)
    return LockTry::again;
  if (sys.unlink(path.constData()) != 0 && errno != ENOENT) return refused(errno);
  return LockTry::again;
}

LockTry tryLockFile(SettingsLockCalls& sys, const retry::Deadline& until, const QByteArray& path,
                    FileDescriptor& fd, QString& why) {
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
    return makeLockFile(sys, until, path, why);
  }
  if (!S_ISREG(info.st_mode)) return refused(QStringLiteral("is ") + notRegularFile(info.st_mode));
  fd.reset(sys.open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
  if (fd.get() < 0) {
    if (errno == EACCES || errno == EPERM) return replaceForeignLock(sys, path, why);
    return errno == ENOENT ? LockTry::again : failed(errno);
  }
  if (sys.fstat(fd.get(), &info) != 0) return failed(errno);
  if (!S_ISREG(info.st_mode)) return refused(QStringLiteral("is ") + notRegularFile(info.st_mode));
  if (!ownLock(info)) {
    fd.reset(-1);
    return replaceForeignLock(sys, path, why);
  }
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
  SettingsLockCalls& sys = calls_ ? *calls_ : systemFileCalls();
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
    switch (const LockTry tried =
                tryLockFile(sys, retry::Deadline(until, cutOff), lockPath_, fd, why)) {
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
