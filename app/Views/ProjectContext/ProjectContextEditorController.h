#pragma once

// The project context editor's state and actions: the text being edited, the
// status line, the inputs its presenter refreshes (generated text, saved
// draft, versions) and the callbacks through which it stores anything.
// Briefs, sections and composed bundles always work on the current text.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Clock.h"
#include "Platform/FileDialog.h"
#include "Views/ProjectContext/ProjectContextRecords.h"
#include "Views/ProjectContext/ProjectContextSectionExport.h"
#include "Views/ProjectContext/ProjectContextSectionPreset.h"
#include "Views/ProjectContext/ProjectContextTemplate.h"
#include "Views/ProjectContext/ProjectMemoryController.h"

namespace tamsel::app {

class Preferences;

class ProjectContextEditorController final : public QObject {
  Q_OBJECT

 public:
  struct Inputs {
    QString generatedText;
    bool hasSavedDraft = false;
    QList<ProjectContextDraftVersion> savedVersions;  // newest first
  };
  // A save or reset that could not store answers its failure status.
  using Failure = std::optional<ProjectContextStatus>;
  struct Callbacks {
    std::function<Failure(const QString&)> onSave;
    std::function<Failure()> onReset;
    std::function<void(const QString& filePath)> onExport;
    std::function<void(const QString&)> onCopy;
  };
  struct Services {
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<platform::Clock> clock;
    std::shared_ptr<platform::FileDialog> fileDialog;
  };

  ProjectContextEditorController(QString text, Inputs inputs, Callbacks callbacks,
                                 Services services, QObject* parent = nullptr);

  // As the memory card presents it: its saved draft or the generated context,
  // its versions, and its operations as callbacks.
  static std::unique_ptr<ProjectContextEditorController> presentedBy(ProjectMemoryController& card);

  const QString& text() const { return text_; }
  void setText(const QString& text);
  const Inputs& inputs() const { return inputs_; }
  void setInputs(Inputs inputs);
  const std::optional<ProjectContextStatus>& status() const { return status_; }

  // "1,234 characters".
  QString characterCountText() const;
  bool canRestoreGenerated() const;

  void applyTemplate(ProjectContextTemplate t);
  void extractSection(ProjectContextSectionExport section);
  void loadVersion(const ProjectContextDraftVersion& version);
  void restoreGenerated();
  void saveDraft();
  void exportContext();
  // Hands the text on; the view closes afterwards.
  void copyContext();

  QList<ProjectContextSectionPreset> sectionPresets() const;
  void saveSectionPreset(const QString& name, const QList<ProjectContextSectionExport>& sections);
  void applyComposedSections(const QList<ProjectContextSectionExport>& sections);

  // `message` is the English key, looked up when shown.
  void showStatus(const QString& message, const QString& systemImage, bool isError);

 signals:
  void textChanged();
  void statusChanged();
  void inputsChanged();
  void sectionPresetsChanged();

 private:
  // A failure stays until another status replaces it.
  void showFailure(const ProjectContextStatus& failure);
  // Shown for 2 s.
  void show(ProjectContextStatus status);

  QString text_;
  Inputs inputs_;
  Callbacks callbacks_;
  Services services_;
  FireAndForgetTimers timers_;
  std::optional<ProjectContextStatus> status_;
};

}  // namespace tamsel::app
