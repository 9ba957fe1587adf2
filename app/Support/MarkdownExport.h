#pragma once

// The one way a view saves a Markdown document: ask where with the save
// dialog, build the text once the dialog has closed, and write it whole in
// UTF-8. A cancelled dialog writes nothing and reports nothing.

#include <QString>
#include <functional>
#include <optional>

#include "Platform/FileDialog.h"
#include "Support/AppLanguage.h"
#include "Support/FileWriter.h"

namespace tamsel::app {

struct MarkdownExportResult {
  enum class Outcome { cancelled, exported, failed };

  Outcome outcome = Outcome::cancelled;
  // The file chosen in the dialog; empty when cancelled.
  QString path;
  // When failed: "Export failed: " (looked up) and the error's description,
  // the status line the views show.
  QString failureMessage;
  // When failed: the error's description alone, for a view that looks the
  // status up again when the language changes.
  QString failureReason;
};

// Runs the save dialog with `title` and `proposedName`, then writes the text
// that `document` builds to the chosen file. `title` arrives looked up;
// `language` is the one of the failure message.
MarkdownExportResult exportMarkdown(platform::FileDialog& dialog, const QString& title,
                                    const QString& proposedName,
                                    const std::function<QString()>& document, AppLanguage language);

// The second half of exportMarkdown, for a view that builds the text after
// the dialog closed, elsewhere: writes `text` to the chosen `path`.
MarkdownExportResult writeMarkdownExport(const QString& path, const QString& text,
                                         AppLanguage language);

// Writes `text` as UTF-8 without a byte-order mark to `path` by the app's one
// file writer (replaceFile): the file is replaced as a whole or, on failure,
// left as it was. A new file gets the usual mode (0666 less the umask); a
// FIFO or device at the name is replaced. Returns the reason on failure.
std::optional<QString> writeUtf8FileAtomically(const QString& path, const QString& text,
                                               FileCalls& calls = systemFileCalls(),
                                               const retry::Deadline& until = fileCallDeadline());

}  // namespace tamsel::app
