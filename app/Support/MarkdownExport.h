#pragma once

// The one way a view saves a Markdown document: ask where with the save
// dialog, build the text once the dialog has closed, and write it whole in
// UTF-8. A cancelled dialog writes nothing and reports nothing.

#include <QString>
#include <functional>
#include <optional>

#include "Platform/FileDialog.h"
#include "Support/AppLanguage.h"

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

// Writes `text` as UTF-8 without a byte-order mark to `path`, atomically: the
// file is replaced as a whole or, on failure, left as it was. Returns the
// error's description on failure.
std::optional<QString> writeUtf8FileAtomically(const QString& path, const QString& text);

}  // namespace tamsel::app
