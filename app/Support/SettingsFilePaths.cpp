/*
 * Finds where a settings path's chain of symbolic links leads, decides whether a write may follow
 * that chain, creates missing parent folders, and opens files for reading only after checking that
 * they are regular files. finalTarget does the link walking, and writableTarget builds on it by
 * comparing the owner of each link with the owner of the file the chain ends at. Failures come
 * back either as errno values or as text built by errnoText and notRegularFile. FileDescriptor
 * closes the descriptor that openRegularFile holds until release hands it to the caller.
 */
#include "Support/SettingsFilePaths.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QList>
#include <cerrno>
#include <cstring>

namespace tamsel::app::settings_paths {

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

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

QByteArray finalTarget(QByteArray path) {
  for (int followed = 0;; ++followed) {
    struct stat info {};
    // When lstat fails with ENOENT, the chain ends at a name that does not exist yet, and that
    // name is the answer; any other failure returns empty and leaves lstat's errno in place.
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
    // readlink truncates without saying so, and a result that fills the whole buffer cannot be
    // told apart from a cut one, so it is refused.
    if (size_t(n) == sizeof buffer) {
      errno = ENAMETOOLONG;
      return {};
    }
    const QByteArray link(buffer, n);
    // A relative link is read from the folder it sits in.
    path = link.startsWith('/') ? link : path.first(path.lastIndexOf('/') + 1) + link;
  }
}

QByteArray folderOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  // "/a" has its slash at 0 and a name without any slash gives -1; both yield "/".
  return slash <= 0 ? QByteArray("/") : path.first(slash);
}

QByteArray baseName(const QByteArray& path) { return path.sliced(path.lastIndexOf('/') + 1); }

// Signal 0 only checks whether the process exists; EPERM means it exists but belongs to another
// user.
bool isLiveProcess(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

int makeFolders(const QByteArray& folder) {
  QList<QByteArray> missing;
  QByteArray existing = folder;
  struct stat above {};
  // Climbs until a path exists, prepending each missing one so the list runs parent first: for
  // /a/b/c with only /a present, missing becomes [/a/b, /a/b/c] and `above` holds /a's stat.
  while (::stat(existing.constData(), &above) != 0) {
    if (errno != ENOENT || existing == "/") return errno;
    missing.prepend(existing);
    existing = folderOf(existing);
  }
  if (!S_ISDIR(above.st_mode)) return ENOTDIR;
  const bool giveAway = ::geteuid() == 0 && above.st_uid != 0;
  for (const QByteArray& made : missing) {
    if (::mkdir(made.constData(), 0777) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by another writer
      return errno;
    }
    if (giveAway && ::lchown(made.constData(), above.st_uid, above.st_gid) != 0) return errno;
  }
  return 0;
}

QByteArray writableTarget(const QByteArray& path, QString* error) {
  const auto fail = [error](QString text) {
    if (error) *error = std::move(text);
    return QByteArray();
  };
  const QByteArray target = finalTarget(path);
  if (target.isEmpty()) return fail(errnoText(errno));
  // An unchanged path means no link was followed, so there is no owner to compare.
  if (target == path) return target;
  // Whose the file is: a file not made yet will be its folder owner's.
  struct stat file {};
  // For a target that does not exist yet, the folder's stat fills `file`, so its owner stands in
  // for the file's.
  if (::lstat(target.constData(), &file) != 0 &&
      (errno != ENOENT || ::stat(folderOf(target).constData(), &file) != 0))
    return fail(errnoText(errno));
  QByteArray link = path;
  while (link != target) {
    struct stat info {};
    if (::lstat(link.constData(), &info) != 0) return fail(errnoText(errno));
    if (!S_ISLNK(info.st_mode)) break;  // changed meanwhile: the next write looks again
    if (info.st_uid != file.st_uid)
      return fail(QStringLiteral("it links to %1, which belongs to another user (user %2; the "
                                 "link is user %3's), and is not written through that link")
                      .arg(QFile::decodeName(target))
                      .arg(file.st_uid)
                      .arg(info.st_uid));
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
    // A link that cannot be read again ends the check without failing, and the target already
    // resolved is returned.
    if (n < 0 || size_t(n) == sizeof buffer) break;
    const QByteArray next(buffer, n);
    link = next.startsWith('/') ? next : link.first(link.lastIndexOf('/') + 1) + next;
  }
  return target;
}

int openRegularFile(const QByteArray& name, struct stat& info, QString& error, bool followLinks) {
  if ((followLinks ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info)) != 0) {
    if (errno != ENOENT) error = errnoText(errno);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    error = QStringLiteral("it is ") + notRegularFile(info.st_mode);
    return -1;
  }
  // Never blocking, and looked at again, as it may have been replaced since.
  FileDescriptor fd(
      ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW)));
  if (fd.get() < 0) {
    if (errno != ENOENT) error = errnoText(errno);
    return -1;
  }
  // fstat looks at the file actually opened, since the name may have been replaced between the
  // stat above and open.
  if (::fstat(fd.get(), &info) != 0) {
    error = errnoText(errno);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    error = QStringLiteral("it is ") + notRegularFile(info.st_mode);
    return -1;
  }
  // O_NONBLOCK is only for the open itself; clearing it lets later reads block as usual, and a
  // failing fcntl is ignored.
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0)
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  // release keeps the destructor from closing the descriptor; the caller now owns it.
  return fd.release();
}

}  // namespace tamsel::app::settings_paths
