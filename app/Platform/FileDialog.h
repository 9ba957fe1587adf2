#pragma once

// The file choosers the views run: a save dialog for Markdown documents and an
// open dialog that picks one existing file or folder. Both are modal; each
// returns the chosen path, or nothing when the user cancelled.

#include <QString>
#include <optional>

namespace tamsel::app::platform {

class FileDialog {
 public:
  virtual ~FileDialog() = default;

  // Asks where to save a Markdown document: the dialog offers "*.md" files,
  // proposes `proposedName`, lets the user make folders and adds ".md" to a
  // name typed without an extension.
  virtual std::optional<QString> saveMarkdownFile(const QString& title,
                                                  const QString& proposedName) = 0;

  // Asks for one existing file or folder; `acceptLabel` titles the button
  // that confirms the choice.
  virtual std::optional<QString> chooseFileOrFolder(const QString& title,
                                                    const QString& acceptLabel) = 0;
};

// `path` with ".md" appended when its file name holds no dot, as a file
// dialog's default suffix does; a name the user gave any extension is kept.
QString withMarkdownSuffix(const QString& path);

}  // namespace tamsel::app::platform
