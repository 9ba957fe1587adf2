#pragma once

// The state and operations behind a project's memory card: its stored drafts,
// versions and exports (read afresh at every use, so every open view follows a
// change at once), the copied mark and the status line.
//
// Status lines and the copied mark clear themselves after 2 s and 1 s. Those
// clearing actions are never cancelled: each clears whatever is shown when it
// fires, so a status shown shortly after another one goes early. Failure
// statuses start no clearing action of their own and stay until replaced.
//
// A stored text that does not decode reads as empty, but is never written
// over: writing the one project's map back would erase every other project's
// entries under that key. The operation reports the key's failure instead.

#include <QObject>
#include <QString>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "Platform/Clipboard.h"
#include "Platform/Clock.h"
#include "Platform/FileDialog.h"
#include "Platform/Workspace.h"
#include "Views/ProjectContext/ProjectContextRecords.h"
#include "Views/ProjectContext/ProjectMemorySnapshot.h"

namespace tamsel::app {

class Preferences;

// Timed clearing actions that nobody cancels; they stay alive until they
// fire or their owner goes away.
class FireAndForgetTimers {
 public:
  explicit FireAndForgetTimers(std::shared_ptr<platform::Clock> clock) : clock_(std::move(clock)) {}
  void start(std::chrono::milliseconds delay, std::function<void()> action);
  platform::Clock& clock() const { return *clock_; }

 private:
  struct Pending {
    std::shared_ptr<bool> fired;
    std::unique_ptr<platform::ScheduledAction> handle;
  };
  std::shared_ptr<platform::Clock> clock_;
  std::list<Pending> pending_;
};

struct ProjectMemoryServices {
  std::shared_ptr<Preferences> preferences;
  std::shared_ptr<platform::Clock> clock;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Workspace> workspace;
  // The editor's export asks through it; the card's own operations do not.
  std::shared_ptr<platform::FileDialog> fileDialog;
};

class ProjectMemoryController final : public QObject {
  Q_OBJECT

 public:
  using SelectSession = std::function<void(const QString& sessionID)>;

  ProjectMemoryController(ProjectMemorySnapshot memory, SelectSession onSelectSession,
                          ProjectMemoryServices services, QObject* parent = nullptr);
  ~ProjectMemoryController() override;

  const ProjectMemorySnapshot& memory() const { return memory_; }
  // The project's sessions changed while the card stays on screen; the
  // copied mark, the status and any open editor stay as they are.
  void setMemory(ProjectMemorySnapshot memory);
  const ProjectMemoryServices& services() const { return services_; }
  void selectSession(const QString& sessionID) const;

  // Every project's entries; empty for an unset or undecodable text.
  ProjectContextDrafts contextDrafts() const;
  ProjectContextDraftHistory contextDraftHistory() const;
  ProjectContextExportPaths contextExportPaths() const;
  ProjectContextExportHistory contextExportHistory() const;

  // This project's draft when stored and not empty.
  std::optional<QString> savedContextDraft() const;
  // This project's versions, newest first.
  QList<ProjectContextDraftVersion> savedVersions() const;
  // The exports the menu lists: the project's history, or a made-up entry for
  // an export path stored without one.
  QList<ProjectContextExportRecord> recentExports() const;

  bool copiedContext() const { return copiedContext_; }
  const std::optional<ProjectContextStatus>& contextStatus() const { return contextStatus_; }

  // The editor's callbacks. The first two answer the failure status they set,
  // so the editor does not report a write that did not happen as done.
  std::optional<ProjectContextStatus> saveContextDraft(const QString& text);
  std::optional<ProjectContextStatus> restoreGeneratedContext();
  void saveRecentExport(const QString& filePath);
  void copyContext(const QString& text);

  // The exports menu and the note editor.
  void openRecentExport(const ProjectContextExportRecord& record);
  void clearRecentExport(const ProjectContextExportRecord& record);
  void clearAllRecentExports();
  void saveExportNote(const QString& note, const ProjectContextExportRecord& record);

  // `message` is the English key, looked up when shown.
  void showContextStatus(const QString& message, const QString& systemImage, bool isError);

 signals:
  // The copied mark or the status line changed.
  void feedbackChanged();
  // One of the stored texts changed, here or elsewhere.
  void storedDataChanged();
  void memoryChanged();

 private:
  // False when the version could not be stored (the status says why).
  bool appendContextDraftVersion(const QString& text);
  bool appendRecentExport(const QString& filePath);
  bool persistContextDrafts(const ProjectContextDrafts& map);
  bool persistContextDraftHistory(const ProjectContextDraftHistory& map);
  bool persistContextExportHistory(const ProjectContextExportHistory& map);
  // Stores the export-path map when its stored text can be replaced.
  bool storeContextExportPaths(const ProjectContextExportPaths& map);
  bool storedTextDecodes(QStringView key) const;
  void setFailure(const QString& message);
  void setStatus(std::optional<ProjectContextStatus> status);

  ProjectMemorySnapshot memory_;
  SelectSession onSelectSession_;
  ProjectMemoryServices services_;
  FireAndForgetTimers timers_;
  bool copiedContext_ = false;
  std::optional<ProjectContextStatus> contextStatus_;
};

}  // namespace tamsel::app
