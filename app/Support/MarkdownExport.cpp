/*
 * Writes Markdown exports. exportMarkdown asks the dialog for a path and builds the text only
 * after a non-empty choice. It hands that text to writeMarkdownExport, which writes it through
 * writeUtf8FileAtomically into replaceFile and turns the optional error into a result.
 */
#include "Support/MarkdownExport.h"

#include <QFile>

#include "Support/L10n.h"

namespace tamsel::app {

std::optional<QString> writeUtf8FileAtomically(const QString& path, const QString& text,
                                               FileCalls& calls, const retry::Deadline& until) {
  // A FIFO or device at the chosen name is replaced, never opened.
  const ReplaceRules rules{.firstFileMode = 0666, .replacesOtherKinds = true};
  // encodeName turns the path into the local 8-bit file-name bytes that replaceFile walks.
  return replaceFile(QFile::encodeName(path), text.toUtf8(), calls, until, rules);
}

MarkdownExportResult writeMarkdownExport(const QString& path, const QString& text,
                                         AppLanguage language) {
  MarkdownExportResult result;
  result.path = path;
  // Uses the default system calls and a deadline that starts now.
  if (const auto error = writeUtf8FileAtomically(path, text)) {
    result.outcome = MarkdownExportResult::Outcome::failed;
    result.failureReason = *error;
    result.failureMessage =
        L10n::text(QStringLiteral("Export failed"), language) + QStringLiteral(": ") + *error;
  } else {
    result.outcome = MarkdownExportResult::Outcome::exported;
  }
  return result;
}

MarkdownExportResult exportMarkdown(platform::FileDialog& dialog, const QString& title,
                                    const QString& proposedName,
                                    const std::function<QString()>& document,
                                    AppLanguage language) {
  const std::optional<QString> chosen = dialog.saveMarkdownFile(title, proposedName);
  // Both a closed dialog and an empty name return the default result, which is cancelled and has
  // an empty path.
  if (!chosen || chosen->isEmpty()) return {};
  return writeMarkdownExport(*chosen, document(), language);
}

}  // namespace tamsel::app
