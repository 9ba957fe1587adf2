#include "Support/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "Support/SettingsFilePaths.h"

namespace tamsel::app {

using namespace settings_paths;

ssize_t SettingsFileSystem::write(int fd, const void* data, size_t size) {
  return ::write(fd, data, size);
}

int SettingsFileSystem::fsync(int fd) { return ::fsync(fd); }

int SettingsFileSystem::syncFolder(int fd) { return fsync(fd); }

int SettingsFileSystem::changeOwner(int fd, uid_t owner, gid_t group) {
  return ::fchown(fd, owner, group);
}

SettingsFileRead readSettingsFile(const QString& path) {
  SettingsFileRead result;
  const auto failed = [&result](QString error) {
    result.state = SettingsFileRead::State::failed;
    result.error = std::move(error);
    return result;
  };
  struct stat info {};
  QString error;
  const QByteArray name = QFile::encodeName(QFileInfo(path).absoluteFilePath());
  // Another user's link is not read through either: root would show, and
  // keep aside in the user's folder, what a root-only file holds.
  if (const QByteArray target = finalTarget(name); !target.isEmpty() && target != name &&
                                                   writableTarget(name, &error).isEmpty() &&
                                                   ::lstat(target.constData(), &info) == 0)
    return failed(error);
  error.clear();
  const FileDescriptor fd(openRegularFile(name, info, error));
  if (fd.get() < 0) return error.isEmpty() ? result : failed(error);
  // Read straight into its buffer, which grows if the file did meanwhile.
  result.bytes.resize(qsizetype(std::min<off_t>(info.st_size, 1 << 30)) + 1);
  qsizetype size = 0;
  for (;;) {
    if (size == result.bytes.size()) result.bytes.resize(size * 2);
    const ssize_t n =
        ::read(fd.get(), result.bytes.data() + size, size_t(result.bytes.size() - size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errnoText(errno));
    if (n == 0) break;
    size += n;
  }
  result.bytes.truncate(size);
  result.state = SettingsFileRead::State::read;
  return result;
}

namespace {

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

bool settingsFileHolds(const QString& path, const QByteArray& bytes) {
  struct stat info {};
  QString error;
  const FileDescriptor fd(openRegularFile(QFile::encodeName(path), info, error));
  if (fd.get() < 0 || info.st_size != bytes.size()) return false;
  // Compared a piece at a time: no buffer the size of the file to fill.
  char buffer[1 << 16];
  qsizetype at = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return at == bytes.size();
    if (n > bytes.size() - at || std::memcmp(buffer, bytes.constData() + at, size_t(n)) != 0)
      return false;
    at += n;
  }
}

bool replaceSettingsFile(const QString& path, const QByteArray& bytes, SettingsFileSystem& files,
                         QString* error) {
  const auto failWith = [error](QString text) {
    if (error) *error = std::move(text);
    return false;
  };
  const auto fail = [&](int code) { return failWith(errnoText(code)); };
  const QByteArray given = QFile::encodeName(QFileInfo(path).absoluteFilePath());
  if (const int code = makeFolders(folderOf(given))) return fail(code);
  // A link is written through: the new file goes beside the file it leads
  // to and is renamed over that, so the link, and whatever keeps it, stays.
  QString refused;
  const QByteArray target = writableTarget(given, &refused);
  if (target.isEmpty()) return failWith(refused);
  const QByteArray folder = folderOf(target);

  // What the new file must keep: the old one's owner and mode. A first one
  // is the user's alone, and a run as root gives it the folder's owner.
  struct stat old {};
  bool exists = false;
  bool keepOwner = false;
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
    keepOwner = true;
  } else if (errno != ENOENT) {
    return fail(errno);
  } else if (::geteuid() == 0 && ::stat(folder.constData(), &old) == 0) {
    keepOwner = true;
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
  if (keepOwner && made.st_uid != old.st_uid) {
    // A file the user cannot read back is worse than no write: refused.
    if (files.changeOwner(fd, old.st_uid, old.st_gid) != 0) {
      const int code = errno;
      return discardWith(QStringLiteral("its owner (user %1, group %2) cannot be kept: %3")
                             .arg(old.st_uid)
                             .arg(old.st_gid)
                             .arg(errnoText(code)));
    }
  } else if (keepOwner && made.st_gid != old.st_gid) {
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

  size_t done = 0;
  const auto total = size_t(bytes.size());
  while (done < total) {
    const ssize_t n = files.write(fd, bytes.constData() + done, total - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return discard(errno);
    // A write that makes no progress is a full disk that did not say so.
    if (n == 0) return discard(ENOSPC);
    done += size_t(n);
  }
  // A file system that has no sync for a file (EINVAL, ENOTSUP: some FUSE
  // and shared folders) gets the file as it gets the folder, unsynced.
  if (files.fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) return discard(errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporary.constData());
    return fail(code);
  }
  if (::rename(temporary.constData(), target.constData()) != 0) {
    const int code = errno;
    ::unlink(temporary.constData());
    return fail(code);
  }
  // The rename reaches the disk with its folder. From here the new file is
  // in place, so a folder that refuses the sync (EINVAL on some FUSE and
  // network file systems) fails nothing.
  if (const FileDescriptor folderFd(
          ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
      folderFd.get() >= 0)
    files.syncFolder(folderFd.get());
  return true;
}

SettingsCopy keepSettingsCopy(const QString& path, const QByteArray& bytes,
                              SettingsFileSystem& files, QString* error) {
  const QByteArray name = QFile::encodeName(QFileInfo(path).absoluteFilePath());
  const auto failWith = [error](QString text) {
    if (error) *error = std::move(text);
    return SettingsCopy::failed;
  };
  // Made new, and never through a link: whatever has the name already (a
  // link another user planted above all) is not opened for writing.
  FileDescriptor fd(
      ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    if (errno != EEXIST) return failWith(errnoText(errno));
    struct stat info {};
    QString unread;
    const FileDescriptor there(openRegularFile(name, info, unread, false));
    if (there.get() < 0 || info.st_size != bytes.size()) return SettingsCopy::taken;
    return settingsFileHolds(path, bytes) ? SettingsCopy::kept : SettingsCopy::taken;
  }
  const auto discard = [&](int code) {
    ::close(fd.release());
    ::unlink(name.constData());
    return failWith(errnoText(code));
  };
  // As root in the user's folder, the copy is the user's, as the store is.
  struct stat folder {};
  if (::geteuid() == 0 && ::stat(folderOf(name).constData(), &folder) == 0 && folder.st_uid != 0 &&
      files.changeOwner(fd.get(), folder.st_uid, folder.st_gid) != 0)
    return discard(errno);
  size_t done = 0;
  while (done < size_t(bytes.size())) {
    const ssize_t n = files.write(fd.get(), bytes.constData() + done, size_t(bytes.size()) - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return discard(errno);
    if (n == 0) return discard(ENOSPC);
    done += size_t(n);
  }
  if (files.fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return discard(errno);
  if (::close(fd.release()) != 0) {
    const int code = errno;
    ::unlink(name.constData());
    return failWith(errnoText(code));
  }
  return SettingsCopy::kept;
}

void removeLeftoverTemporaryFiles(const QString& path) {
  // No write keeps its new file this long; past it, a file whose pid names a
  // live process that is no writer (the pid was reused, or it came from
  // another host sharing the folder) goes too.
  constexpr qint64 kLongerThanAnyWrite = 10 * 60;
  const QByteArray given = QFile::encodeName(QFileInfo(path).absoluteFilePath());
  QList<QByteArray> files{given};
  if (const QByteArray target = writableTarget(given, nullptr);
      !target.isEmpty() && target != given)
    files.append(target);
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const uid_t me = ::geteuid();
  for (const QByteArray& file : files) {
    const QString folder = QFile::decodeName(folderOf(file));
    const QString name = QFile::decodeName(baseName(file));
    struct stat folderInfo {};
    if (::stat(QFile::encodeName(folder).constData(), &folderInfo) != 0) continue;
    // Exactly the names a replace gives its new files, the store's and those
    // of the copies of damaged values kept beside it: the pid in decimal and
    // mkostemp's six letters and digits.
    const QRegularExpression ours(
        u'^' + QRegularExpression::escape(name) +
        QStringLiteral(R"((?:\.damaged-.+-[1-9][0-9]*)?\.tmp-([1-9][0-9]{0,9})-[A-Za-z0-9]{6}$)"));
    const QStringList entries =
        QDir(folder).entryList({name + QStringLiteral(".*tmp-*")}, QDir::Files | QDir::Hidden);
    for (const QString& entry : entries) {
      const QRegularExpressionMatch match = ours.match(entry);
      if (!match.hasMatch()) continue;
      const QByteArray leftover = QFile::encodeName(folder + u'/' + entry);
      struct stat info {};
      if (::lstat(leftover.constData(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      // Made by this user, or by root in this user's folder (a `sudo tamsel`
      // killed before it gave the file the store's owner); as root, what a
      // run as root leaves is the folder owner's. Another user's is not ours.
      const bool owned = info.st_uid == me || (info.st_uid == 0 && folderInfo.st_uid == me) ||
                         (me == 0 && info.st_uid == folderInfo.st_uid);
      if (!owned) continue;
      bool numeric = false;
      const qlonglong pid = match.captured(1).toLongLong(&numeric);
      const bool live =
          numeric && pid <= std::numeric_limits<pid_t>::max() && isLiveProcess(pid_t(pid));
      if (!live || now - qint64(info.st_mtime) > kLongerThanAnyWrite)
        ::unlink(leftover.constData());
    }
  }
}

}  // namespace tamsel::app
