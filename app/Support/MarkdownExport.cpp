#include "Support/MarkdownExport.h"

#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>

#include "Support/L10n.h"
#include "support/fs_identity.h"

namespace tamsel::app {

std::optional<QString> writeUtf8FileAtomically(const QString& path, const QString& text) {
  // Root with another user's HOME writes in their folder as them, by the
  // rule the store and the index follow.
  const fs_identity::AsFolderOwner owner(
      QFile::encodeName(QFileInfo(path).absolutePath()).toStdString());
  if (!owner.ok()) return QString::fromLocal8Bit(std::strerror(EPERM));
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  const QByteArray bytes = text.toUtf8();
  if (file.write(bytes) != bytes.size()) {
    const QString error = file.errorString();
    file.cancelWriting();
    return error;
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
