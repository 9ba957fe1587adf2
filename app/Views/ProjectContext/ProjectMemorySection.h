#pragma once

// The project memory card that heads the session list when every listed
// session belongs to one project: recent AI work with its outcome, busy files,
// recurring errors, and the entry to the project's context (editor, exports,
// copied, draft, version and status marks).
//
// It is a plain widget; the list places it as the index widget of a leading
// row that cannot be selected, so it scrolls with the rows.

#include <QWidget>
#include <memory>
#include <optional>

#include "Views/ProjectContext/ProjectMemoryController.h"
#include "Views/Shared/Accessibility/Announcements.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace tamsel::app::views {

class ProjectMemorySection final : public QWidget {
  Q_OBJECT

 public:
  ProjectMemorySection(ProjectMemorySnapshot memory,
                       ProjectMemoryController::SelectSession onSelectSession,
                       ProjectMemoryServices services, AppLanguage language,
                       QWidget* parent = nullptr);
  ~ProjectMemorySection() override;

  // Draws the card again in `language`.
  void setLanguage(AppLanguage language);

  ProjectMemoryController& controller() const { return *controller_; }

 private:
  // The card's content from the controller's memory, as one widget that a
  // new memory replaces; the dialogs are the section's own children and stay.
  QWidget* buildContent();
  void showMemory();
  void refreshActionRow();
  void refreshExportsMenu();
  // The editor and the export note editor, as window-modal dialogs.
  void openContextEditor();
  void openNoteEditor(const ProjectContextExportRecord& record);

  AppLanguage language_;
  ProjectMemoryController* controller_;
  // The memory the content was built from.
  std::optional<ProjectMemorySnapshot> drawnMemory_;
  QLayout* outer_ = nullptr;
  QWidget* body_ = nullptr;
  QPushButton* contextButton_ = nullptr;
  QToolButton* exportsButton_ = nullptr;
  // The action row: the two buttons, then the copied, saved-draft, versions
  // and status marks, made afresh on every change.
  QWidget* badges_ = nullptr;
  QLayout* badgeLayout_ = nullptr;
  a11y::StatusVoice copiedVoice_, statusVoice_;
};

}  // namespace tamsel::app::views
