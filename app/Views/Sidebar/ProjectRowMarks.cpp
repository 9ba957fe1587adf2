/*
 * Holds the marks of each project row in a hash keyed by project id, with a generation number per
 * row, and emits marksChanged only when a row's marks actually change. copyPath and openProject
 * set the marks around their clipboard and workspace calls, and retain drops the rows of projects
 * that left the list.
 */
#include "Views/Sidebar/ProjectRowMarks.h"

namespace tamsel::app {

ProjectRowMarks::ProjectRowMarks(platform::Clock& clock,
                                 std::shared_ptr<platform::Clipboard> clipboard,
                                 std::shared_ptr<platform::Workspace> workspace, QObject* parent)
    : QObject(parent),
      clock_(clock),
      clipboard_(std::move(clipboard)),
      workspace_(std::move(workspace)) {}

ProjectRowMarks::~ProjectRowMarks() = default;

ProjectRowMarks::Marks ProjectRowMarks::marks(const QString& projectID) const {
  const auto it = rows_.constFind(projectID);
  // An absent row reads as both marks off, and reading it does not create it.
  return it == rows_.constEnd() ? Marks{} : it->marks;
}

ProjectRowMarks::Row& ProjectRowMarks::row(const QString& projectID) {
  auto it = rows_.find(projectID);
  // A new row takes the next generation, so a row dropped by retain and made again differs from
  // the old one.
  if (it == rows_.end()) it = rows_.insert(projectID, Row{{}, nextGeneration_++});
  return *it;
}

void ProjectRowMarks::setMarks(const QString& projectID, Marks marks) {
  Row& r = row(projectID);
  if (r.marks == marks) return;
  r.marks = marks;
  emit marksChanged(projectID);
}

void ProjectRowMarks::copyPath(const AgentProject& project) {
  clipboard_->setText(project.path);
  setMarks(project.id, {true, false});
  const quint64 generation = row(project.id).generation;
  // Only timers that have already run are pruned. An earlier copy's timer still clears the mark at
  // its own second, even after a later copy has set it again.
  std::erase_if(timers_, [](const Timer& t) { return *t.fired; });
  auto fired = std::make_shared<bool>(false);
  auto handle = clock_.schedule(copiedMarkDuration, [this, id = project.id, generation, fired] {
    *fired = true;
    // A row made anew after this copy is not this timer's row.
    const auto it = rows_.constFind(id);
    if (it == rows_.constEnd() || it->generation != generation) return;
    setMarks(id, {false, it->marks.openError});
  });
  timers_.push_back({std::move(fired), std::move(handle)});
}

void ProjectRowMarks::openProject(const AgentProject& project) {
  // The error is cleared first and set again after the open, so a repeated failure emits off and
  // then on, and a listener sees it appear anew.
  Marks m = row(project.id).marks;
  m.openError = false;
  setMarks(project.id, m);
  // A folder opens; a plain file is revealed, never launched.
  m.openError = !workspace_->open(project.path);
  setMarks(project.id, m);
}

void ProjectRowMarks::retain(const QSet<QString>& projectIDs) {
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (projectIDs.contains(it.key()))
      ++it;
    else
      it = rows_.erase(it);
  }
}

}  // namespace tamsel::app
