#include "Support/MarkdownExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>

#include "Support/L10n.h"
#include "support/fs_identity.h"

namespace tamsel::app {

std::optional<QString> writeUtf8FileAtomically(const QString& path, const QString& text) {
  // Root writes as the user who controls the path as chosen, the link
  // itself when it is one (a user's link counts by its maker, not by where
  // it leads), by the rule the store and the index follow. The whole write,
  // temporary file, sync and rename, is done with that identity, so the
  // kernel refuses what that user could not do.
  const QString absolute = QFileInfo(path).absoluteFilePath();
  const QByteArray name = QFile::encodeName(absolute);
  const fs_identity::AsFolderOwner owner(name.toStdString());
  if (!owner.ok()) return QString::fromLocal8Bit(std::strerror(EPERM));
  // An existing file is replaced only by whom it lets write it, though the
  // rename beside it would pass. Asked with the identity in force
  // (AT_EACCESS), not the real user's, whose root could replace anything;
  // the answer is the system's reason.
  if (::faccessat(AT_FDCWD, name.constData(), F_OK, AT_EACCESS) == 0 &&
      ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0)
    return QString::fromLocal8Bit(std::strerror(errno));
  QSaveFile file(absolute);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  // A small text is only buffered by write(); the disk's refusal comes at the
  // flush, which commit() would swallow and then rename an empty file over the
  // old one. So every step is checked here, and a failed one cancels the
  // commit: the temporary file goes, the old file (or its link's target) stays.
  const auto fail = [&file](const QString& error) {
    file.cancelWriting();
    return std::optional<QString>(error);
  };
  const QByteArray bytes = text.toUtf8();
  if (file.write(bytes) != bytes.size()) return fail(file.errorString());
  if (!file.flush()) return fail(file.errorString());
  // A file system that reports space or I/O errors only when the data goes
  // out (NFS, some FUSE ones) tells them to fsync; one that cannot sync at
  // all (EINVAL) has nothing more to say.
  if (::fsync(file.handle()) != 0) {
    const int error = errno;
    if (error != EINVAL && error != EROFS)
      return fail(QString::fromLocal8Bit(std::strerror(error)));
  }
  if (!file.commit()) return file.errorString();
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
