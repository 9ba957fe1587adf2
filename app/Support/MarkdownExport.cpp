#include "Support/MarkdownExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "Support/L10n.h"
#include "support/fs_identity.h"

namespace tamsel::app {

namespace {

// A call that keeps being interrupted ends as a failure, not a loop.
constexpr int kMostInterruptions = 64;

class Handle {
 public:
  explicit Handle(int fd = -1) : fd_(fd) {}
  ~Handle() {
    if (fd_ >= 0) ::close(fd_);
  }
  Handle(Handle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

int writeAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  int interruptions = 0;
  while (done < bytes.size()) {
    const ssize_t wrote =
        ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
    if (wrote < 0) {
      if (errno == EINTR && ++interruptions < kMostInterruptions) continue;
      return errno;
    }
    done += wrote;
  }
  return 0;
}

// Writes `bytes` into a new file beside `name` in `folder` and renames it
// over the name, which replaces whatever stands there then (a link planted
// meanwhile included) without following it. Answers an errno on failure,
// the temporary file gone and the old file as it was.
int replaceInFolder(int folder, const std::string& name, const std::optional<struct stat>& existing,
                    const QByteArray& bytes) {
  std::string temporary;
  Handle file;
  for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
    temporary = ".tamsel-" + std::to_string(QRandomGenerator::global()->generate()) + ".tmp";
    file = Handle(::openat(folder, temporary.c_str(),
                           O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC,
                           existing ? 0600 : 0666));
    if (!file.valid() && errno != EEXIST) return errno;
  }
  if (!file.valid()) return EEXIST;
  const auto fail = [&](int error) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return error;
  };
  if (const int error = writeAll(file.get(), bytes)) return fail(error);
  // A replaced file keeps its group and mode; its owner is the one writing.
  if (existing) {
    struct stat made;
    if (::fstat(file.get(), &made) == 0 && made.st_gid != existing->st_gid)
      (void)::fchown(file.get(), static_cast<uid_t>(-1), existing->st_gid);
    if (::fchmod(file.get(), existing->st_mode & 0777) != 0) return fail(errno);
  }
  // A file system that reports space or I/O errors only when the data goes
  // out (NFS, some FUSE ones) tells them to fsync; one that cannot sync at
  // all (EINVAL) has nothing more to say.
  if (::fsync(file.get()) != 0 && errno != EINVAL && errno != EROFS) return fail(errno);
  file = Handle();
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) return fail(errno);
  // The rename is made; a folder that cannot be synced keeps it all the same.
  if (const Handle synced(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      synced.valid())
    (void)::fsync(synced.get());
  return 0;
}

}  // namespace

std::optional<QString> writeUtf8FileAtomically(const QString& path, const QString& text) {
  // Every entry is looked up once, through handles: a name looked up twice
  // could be a link planted in between.
  const std::string absolute = QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString();
  const auto failure = [](int error) {
    return std::optional<QString>(QString::fromLocal8Bit(std::strerror(error)));
  };
  fs_identity::Landing landing;
  if (const int error = fs_identity::find_landing(absolute, landing)) return failure(error);
  const int folder = landing.folder();
  if (const auto& existing = landing.existing()) {
    if (S_ISDIR(existing->st_mode)) return failure(EISDIR);
    // An existing file is replaced only by whom it lets write it, though the
    // rename beside it would pass.
    if (::faccessat(folder, landing.name().c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
      return failure(errno);
  }
  if (const int error = replaceInFolder(folder, landing.name(), landing.existing(), text.toUtf8()))
    return failure(error);
  return std::nullopt;
}

MarkdownExportResult exportMarkdown(platform::FileDialog& dialog, const QString& title,
                                    const QString& proposedName,
                                    const std::function<QString()>& document,
                                    AppLanguage language) {
  const std::optional<QString> chosen = dialog.saveMarkdownFile(title, proposedName);
  if (!chosen || chosen->isEmpty()) return {};
  MarkdownExportResult result;
  result.path = *chosen;
  if (const auto error = writeUtf8FileAtomically(*chosen, document())) {
    result.outcome = MarkdownExportResult::Outcome::failed;
    result.failureReason = *error;
    result.failureMessage =
        L10n::text(QStringLiteral("Export failed"), language) + QStringLiteral(": ") + *error;
  } else {
    result.outcome = MarkdownExportResult::Outcome::exported;
  }
  return result;
}

}  // namespace tamsel::app
