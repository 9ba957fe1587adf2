#include "Platform/Qt/QtFileDialog.h"

#include <QFileInfo>

#include "Platform/Qt/WindowRoom.h"

namespace tamsel::app::platform {

namespace {

// Qt's dialog, asked for an existing file, walks into a folder whose path is
// typed and confirmed; here a confirmed folder is the choice, as a folder
// picked in the list already is.
class FileOrFolderDialog final : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  void accept() override {
    const QStringList files = selectedFiles();
    if (!files.isEmpty() && QFileInfo(files.first()).isDir() && fileMode() != Directory)
      setFileMode(Directory);
    QFileDialog::accept();
  }
};

}  // namespace

void QtFileDialog::configureMarkdownSave(QFileDialog& dialog, const QString& title,
                                         const QString& proposedName) {
  dialog.setWindowTitle(title);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters({QStringLiteral("Markdown (*.md)")});
  dialog.setDefaultSuffix(QStringLiteral("md"));
  dialog.setOption(QFileDialog::ReadOnly, false);  // folders may be made
  dialog.selectFile(proposedName);
}

void QtFileDialog::configureFileOrFolderChoice(QFileDialog& dialog, const QString& title,
                                               const QString& acceptLabel) {
  dialog.setWindowTitle(title);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setLabelText(QFileDialog::Accept, acceptLabel);
  dialog.setOption(QFileDialog::ReadOnly, true);  // no new folders
  // A native chooser takes files or folders, not either; Qt's own dialog
  // takes both when its mode follows the item under the cursor.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::ShowDirsOnly, false);
  dialog.setFileMode(QFileDialog::ExistingFile);
  QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, [&dialog](const QString& path) {
    const bool folder = QFileInfo(path).isDir();
    dialog.setFileMode(folder ? QFileDialog::Directory : QFileDialog::ExistingFile);
  });
}

std::optional<QString> QtFileDialog::saveMarkdownFile(const QString& title,
                                                      const QString& proposedName) {
  QFileDialog dialog(parent_.data());
  configureMarkdownSave(dialog, title, proposedName);
  fitDialogToScreen(dialog, parent_.data());
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
  // A native dialog may hand back the name as typed.
  return withMarkdownSuffix(files.first());
}

std::optional<QString> QtFileDialog::chooseFileOrFolder(const QString& title,
                                                        const QString& acceptLabel) {
  FileOrFolderDialog dialog(parent_.data());
  configureFileOrFolderChoice(dialog, title, acceptLabel);
  fitDialogToScreen(dialog, parent_.data());
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
  return files.first();
}

}  // namespace tamsel::app::platform
