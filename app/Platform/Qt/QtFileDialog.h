#pragma once

// File choosers as QFileDialog, modal over the window that asks.

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include "Platform/FileDialog.h"

namespace tamsel::app::platform {

class QtFileDialog final : public FileDialog {
 public:
  explicit QtFileDialog(QWidget* parent = nullptr) : parent_(parent) {}

  std::optional<QString> saveMarkdownFile(const QString& title,
                                          const QString& proposedName) override;
  std::optional<QString> chooseFileOrFolder(const QString& title,
                                            const QString& acceptLabel) override;

  // The settings of the two dialogs, apart from running them.
  static void configureMarkdownSave(QFileDialog& dialog, const QString& title,
                                    const QString& proposedName);
  static void configureFileOrFolderChoice(QFileDialog& dialog, const QString& title,
                                          const QString& acceptLabel);

 private:
  QPointer<QWidget> parent_;
};

}  // namespace tamsel::app::platform
