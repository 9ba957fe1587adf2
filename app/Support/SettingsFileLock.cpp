#include "Support/SettingsFileLock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <thread>

#include "Support/SettingsFilePaths.h"

namespace tamsel::app {

using namespace settings_paths;

namespace {

// A lock nobody has held for this long is taken over: no write takes it, so
// a holder that still lives is no writer (its pid reused) or is on another
// host that shares the folder.
constexpr std::chrono::seconds kLongerThanAnyLock{30};
// A lock that names nobody is taken over once it is this old: its maker
// names itself at once, or died before it did (or the disk lost the name).
constexpr std::chrono::milliseconds kNamingTime{500};
// How long a new lock's maker waits for its flock, which a writer looking at
// the lock holds for as long as a read of it takes.
constexpr std::chrono::milliseconds kLookingTime{250};

// Who a lock names, in QLockFile's form: pid, program, host, machine id and
// boot id, one a line; old writers wrote only the first three.
struct LockHolder {
  qint64 pid = 0;
  QByteArray program;
  QByteArray host;
  QByteArray machine;
  QByteArray boot;
};

std::optional<LockHolder> holderNamedIn(const QByteArray& text) {
  const QList<QByteArray> lines = text.split('\n');
  if (lines.size() < 3) return std::nullopt;
  LockHolder holder;
  bool numeric = false;
  holder.pid = lines[0].toLongLong(&numeric);
  if (!numeric || holder.pid <= 0 || holder.pid > std::numeric_limits<pid_t>::max())
    return std::nullopt;
  holder.program = lines[1];
  holder.host = lines[2];
  if (lines.size() > 3) holder.machine = lines[3];
  if (lines.size() > 4) holder.boot = lines[4];
  return holder;
}

QByteArray ownLockText() {
  char program[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1);
  return QByteArray::number(::getpid()) + '\n' + QByteArray(program, n > 0 ? n : 0) + '\n' +
         QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
         QSysInfo::bootUniqueId() + '\n';
}

bool onThisHost(const LockHolder& holder) {
  const QByteArray machine = QSysInfo::machineUniqueId();
  if (!holder.machine.isEmpty() && !machine.isEmpty()) return holder.machine == machine;
  return holder.host.isEmpty() || holder.host == QSysInfo::machineHostName().toUtf8();
}

// The holder's process has ended: gone from this host, or from before its
// last start.
bool holderEnded(const LockHolder& holder) {
  const QByteArray boot = QSysInfo::bootUniqueId();
  if (!holder.boot.isEmpty() && !boot.isEmpty() && holder.boot != boot) return true;
  return !isLiveProcess(pid_t(holder.pid));
}

QString heldBy(const std::optional<LockHolder>& holder, bool here) {
  if (!holder) return QStringLiteral("another Tamsel holds the lock");
  if (here) return QStringLiteral("another Tamsel (process %1) holds the lock").arg(holder->pid);
  return QStringLiteral("another Tamsel (process %1 on %2) holds the lock")
      .arg(holder->pid)
      .arg(QString::fromUtf8(holder->host));
}

// The age of a file by its last change; one dated in the future (another
// host's clock, a clock set back) is new, not old.
std::chrono::system_clock::duration ageOf(const struct stat& info) {
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  return std::max(std::chrono::system_clock::now() - modified,
                  std::chrono::system_clock::duration::zero());
}

// Whether the file at `path` is the one open as `fd`, which keeps its inode
// from being reused by another file meanwhile.
bool stillAt(int fd, const QByteArray& path) {
  struct stat mine {};
  struct stat there {};
  return ::fstat(fd, &mine) == 0 && ::lstat(path.constData(), &there) == 0 &&
         mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

// What a look at a lock someone else made found.
struct LockLook {
  enum class Kind { gone, held, refused } kind;
  QString why;  // held: by whom; refused: why it cannot be taken
};

// Looks at the lock at `path`, and removes it when no live process holds it.
LockLook lookAtLock(const QByteArray& path) {
  const auto refused = [&](const QString& why) {
    return LockLook{LockLook::Kind::refused,
                    QStringLiteral("the lock file %1 %2").arg(QFile::decodeName(path), why)};
  };
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0)
    return errno == ENOENT ? LockLook{LockLook::Kind::gone, {}} : refused(errnoText(errno));
  // Anything but a file is no lock of ours and is never opened.
  if (!S_ISREG(info.st_mode)) return refused(QStringLiteral("is ") + notRegularFile(info.st_mode));
  const FileDescriptor fd(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return LockLook{LockLook::Kind::gone, {}};
    // Unreadable (another user's, made private by a umask): known by its age alone.
    if (ageOf(info) <= kLongerThanAnyLock) return LockLook{LockLook::Kind::held, heldBy({}, false)};
  } else {
    if (::fstat(fd.get(), &info) != 0) return refused(errnoText(errno));
    if (!S_ISREG(info.st_mode))
      return refused(QStringLiteral("is ") + notRegularFile(info.st_mode));
    // A live holder keeps its lock locked. Holding it here while the lock is
    // judged keeps every other writer from judging it too, and from taking
    // it over in between; a file system without flock leaves only the name
    // and the age to go by.
    const int locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    const bool flocks = locked == 0 || errno != EWOULDBLOCK;
    QByteArray text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0 && text.size() < 65536)
      text.append(buffer, n);
    const std::optional<LockHolder> holder = holderNamedIn(text);
    const bool here = holder && onThisHost(*holder);
    if (!flocks) return LockLook{LockLook::Kind::held, heldBy(holder, here)};
    bool stale = false;
    if (!holder) {
      stale = ageOf(info) > kNamingTime;
    } else if (here && holderEnded(*holder)) {
      stale = true;
    } else {
      // A live process that does not hold it (its pid was given to another
      // process), or another host's: once older than any write.
      stale = ageOf(info) > kLongerThanAnyLock;
    }
    if (!stale) return LockLook{LockLook::Kind::held, heldBy(holder, here)};
    // Removed only while it is still the file judged: the descriptor open
    // here keeps its inode from going to a new lock meanwhile.
    if (!stillAt(fd.get(), path)) return LockLook{LockLook::Kind::gone, {}};
  }
  // Whoever owns it, removing it takes only the folder's write permission.
  if (::unlink(path.constData()) != 0 && errno != ENOENT)
    return refused(
        QStringLiteral("is no live process's, but cannot be removed: %1").arg(errnoText(errno)));
  return LockLook{LockLook::Kind::gone, {}};
}

// Takes the flock of a lock just made, which a writer looking at it may hold
// for a moment. 0 when it is ours, or the file system has no flock (the name
// is then all there is); else the error.
int flockNewLock(int fd) {
  const auto until = std::chrono::steady_clock::now() + kLookingTime;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK) return errno == EINTR ? EINTR : 0;
    if (std::chrono::steady_clock::now() >= until) return EWOULDBLOCK;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

SettingsFileLock::SettingsFileLock(const QString& path)
    : path_(QFileInfo(path).absoluteFilePath()) {}

SettingsFileLock::~SettingsFileLock() { unlock(); }

bool SettingsFileLock::lock(std::chrono::milliseconds patience, QString* error,
                            const std::atomic<Deadline::rep>* cutOff) {
  unlock();
  const auto fail = [error](QString text) {
    if (error) *error = std::move(text);
    return false;
  };
  const QByteArray given = QFile::encodeName(path_);
  if (const int code = makeFolders(folderOf(given))) return fail(errnoText(code));
  // Beside the file that is written, which is where every writer looks,
  // whatever link it came through; the link's own folder may be read-only.
  // Never beside a file another user's link leads to.
  QString refused;
  const QByteArray target = writableTarget(given, &refused);
  if (target.isEmpty()) return fail(refused);
  lockPath_ = target + ".lock";

  const auto start = std::chrono::steady_clock::now();
  const auto deadline = [&] {
    const Deadline own = start + patience;
    if (!cutOff) return own;
    return std::min(own, Deadline(Deadline::duration(cutOff->load())));
  };
  std::chrono::milliseconds pause{5};
  for (;;) {
    // Made new (O_EXCL): whatever is there already is never opened here.
    FileDescriptor fd(
        ::open(lockPath_.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() >= 0) {
      const auto discard = [&](int code) {
        if (stillAt(fd.get(), lockPath_)) ::unlink(lockPath_.constData());
        return fail(errnoText(code));
      };
      // Ours only once it is locked too: until then it is a nameless new
      // lock, which nobody takes over.
      if (const int code = flockNewLock(fd.get())) return discard(code);
      // A writer that judged it before it was locked (a clock that dates
      // files to the second makes a new lock look old) may have removed it:
      // then it is not ours after all, and the lock is tried again.
      if (!stillAt(fd.get(), lockPath_)) continue;
      // Readable by a user's Tamsel however it was made (root, a umask 077).
      ::fchmod(fd.get(), 0644);
      const QByteArray text = ownLockText();
      qsizetype done = 0;
      while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return discard(n < 0 ? errno : ENOSPC);
        done += n;
      }
      fd_ = fd.release();
      return true;
    }
    if (errno != EEXIST) return fail(errnoText(errno));
    const LockLook look = lookAtLock(lockPath_);
    if (look.kind == LockLook::Kind::refused) return fail(look.why);
    if (look.kind == LockLook::Kind::gone) continue;
    const auto now = std::chrono::steady_clock::now();
    const auto until = deadline();
    if (now >= until) return fail(look.why);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, until - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

void SettingsFileLock::unlock() {
  if (fd_ < 0) return;
  // Removed only while it is still ours.
  if (stillAt(fd_, lockPath_)) ::unlink(lockPath_.constData());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tamsel::app
