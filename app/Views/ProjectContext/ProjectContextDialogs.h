#pragma once

// The project context's window-modal dialogs: the context editor, the section
// composer it opens over itself, and the export note editor of the card.

#include <QDialog>
#include <functional>
#include <memory>

#include "Support/AppLanguage.h"
#include "Views/ProjectContext/ProjectContextEditorController.h"
#include "Views/ProjectContext/ProjectContextRecords.h"
#include "Views/ProjectContext/ProjectContextSectionPreset.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tamsel::app::views {

class ProjectContextEditor final : public QDialog {
  Q_OBJECT

 public:
  // Takes the controller; the dialog owns it from here on.
  ProjectContextEditor(std::unique_ptr<ProjectContextEditorController> controller,
                       AppLanguage language, QWidget* parent = nullptr);

  ProjectContextEditorController& controller() const { return *controller_; }
  // Shows the editor, and the composer open over it, in `language`.
  void setLanguage(AppLanguage language);
  // The composer as a window-modal dialog over the editor.
  void openSectionComposer();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void fitToScreen();
  void refreshText();
  void refreshFooter();
  void refreshVersionsMenu();

  ProjectContextEditorController* controller_;
  AppLanguage language_;
  QPlainTextEdit* editor_ = nullptr;
  QWidget* info_ = nullptr;
  QVBoxLayout* infoLayout_ = nullptr;
  QToolButton* versionsButton_ = nullptr;
  QPushButton* restoreButton_ = nullptr;
};

class ProjectContextSectionComposer final : public QDialog {
  Q_OBJECT

 public:
  using Apply = std::function<void(const QList<ProjectContextSectionExport>&)>;
  using SavePreset = std::function<void(const QString&, const QList<ProjectContextSectionExport>&)>;
  using Presets = std::function<QList<ProjectContextSectionPreset>()>;

  // `presets` is read again whenever `presetsChanged` of the editor fires.
  ProjectContextSectionComposer(Presets presets, Apply onApply, SavePreset onSavePreset,
                                AppLanguage language, QWidget* parent = nullptr);

  const ProjectContextSectionSelection& selection() const { return selection_; }
  void setLanguage(AppLanguage language);
  void refreshPresets();

 private:
  void refreshSelection();

  AppLanguage language_;
  ProjectContextSectionSelection selection_;
  Presets presets_;
  Apply onApply_;
  SavePreset onSavePreset_;
  QToolButton* presetsButton_ = nullptr;
  QList<QCheckBox*> toggles_;
  QLineEdit* name_ = nullptr;
  QPushButton* savePreset_ = nullptr;
  QLabel* caption_ = nullptr;
  QPushButton* clear_ = nullptr;
  QPushButton* apply_ = nullptr;
};

class ProjectContextExportNoteEditor final : public QDialog {
  Q_OBJECT

 public:
  ProjectContextExportNoteEditor(ProjectContextExportRecord record,
                                 std::function<void(const QString&)> onSave, AppLanguage language,
                                 QWidget* parent = nullptr);
  void setLanguage(AppLanguage language);

 private:
  AppLanguage language_;
  ProjectContextExportRecord record_;
  std::function<void(const QString&)> onSave_;
  QLineEdit* note_ = nullptr;
  QPushButton* clearName_ = nullptr;
};

}  // namespace tamsel::app::views
