#include "Support/MarkdownExport.h"

#include <QSaveFile>

#include "Support/L10n.h"

namespace tamsel::app {

std::optional<QString> writeUtf8FileAtomically(const QString& path, const QString& text) {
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
