#pragma once

// The two marks of each project row in the sidebar, "Path copied" and
// "Project folder is not available", with the copy and open actions that set
// them. The marks belong to the row of one project id: a project that leaves
// the list loses them, and comes back with both off.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <vector>

#include "Models/AgentSession.h"
#include "Platform/Clipboard.h"
#include "Platform/Clock.h"
#include "Platform/Workspace.h"

namespace tamsel::app {

class ProjectRowMarks final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds copiedMarkDuration{1000};

  struct Marks {
    bool copiedPath = false;
    bool openError = false;
    friend bool operator==(const Marks&, const Marks&) = default;
  };

  ProjectRowMarks(platform::Clock& clock, std::shared_ptr<platform::Clipboard> clipboard,
                  std::shared_ptr<platform::Workspace> workspace, QObject* parent = nullptr);
  ~ProjectRowMarks() override;

  Marks marks(const QString& projectID) const;

  // Puts the path on the clipboard exactly as stored, shows "Path copied"
  // for one second (each copy its own second, nothing extends it) and
  // clears the error mark.
  void copyPath(const AgentProject& project);
  // Opens the folder (a plain file is only revealed); sets the error mark
  // when nothing is at the path or the desktop refused.
  void openProject(const AgentProject& project);

  // Drops the marks of every project not in `projectIDs`.
  void retain(const QSet<QString>& projectIDs);

 signals:
  void marksChanged(const QString& projectID);

 private:
  struct Row {
    Marks marks;
    quint64 generation = 0;  // tells a row from a later row of the same project
  };
  Row& row(const QString& projectID);
  void setMarks(const QString& projectID, Marks marks);

  platform::Clock& clock_;
  std::shared_ptr<platform::Clipboard> clipboard_;
  std::shared_ptr<platform::Workspace> workspace_;
  QHash<QString, Row> rows_;
  quint64 nextGeneration_ = 1;
  struct Timer {
    std::shared_ptr<bool> fired;
    std::unique_ptr<platform::ScheduledAction> handle;
  };
  std::vector<Timer> timers_;
};

}  // namespace tamsel::app
