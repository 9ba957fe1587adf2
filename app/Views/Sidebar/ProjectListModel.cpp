#include "Views/Sidebar/ProjectListModel.h"

#include <QSet>

#include "Models/CodeAgent.h"
#include "Support/L10n.h"
#include "Views/Shared/Accessibility/AccessibleInterfaces.h"

namespace tamsel::app {

// Applied as keyed removals, moves and inserts with a redraw of each changed
// row, never a reset: the list's scroll position, the hovered row and the
// keyboard's current row stay where they were. The lists are a few hundred
// projects, so each step looks its project up by a plain scan.
void ProjectListModel::setProjects(QList<AgentProject> projects) {
  if (projects == projects_) return;
  QSet<QString> incoming;
  for (const AgentProject& p : projects) incoming.insert(p.id);
  for (int r = int(projects_.size()) - 1; r >= 0;) {
    if (incoming.contains(projects_.at(r).id)) {
      --r;
      continue;
    }
    int first = r;
    while (first > 0 && !incoming.contains(projects_.at(first - 1).id)) --first;
    beginRemoveRows({}, first, r);
    projects_.remove(first, r - first + 1);
    endRemoveRows();
    r = first - 1;
  }
  for (int i = 0; i < projects.size(); ++i) {
    const AgentProject& wanted = projects.at(i);
    // Rows before i are settled; the project is at i or further down.
    int at = -1;
    for (int r = i; r < projects_.size() && at < 0; ++r)
      if (projects_.at(r).id == wanted.id) at = r;
    if (at < 0) {
      beginInsertRows({}, i, i);
      projects_.insert(i, wanted);
      endInsertRows();
      continue;
    }
    if (at != i) {
      beginMoveRows({}, at, at, {}, i);
      projects_.move(at, i);
      endMoveRows();
    }
    if (!(projects_.at(i) == wanted)) {
      projects_[i] = wanted;
      emit dataChanged(index(i), index(i));
    }
  }
  if (projects_.size() > projects.size()) {  // an id listed twice before, once now
    beginRemoveRows({}, int(projects.size()), int(projects_.size()) - 1);
    projects_.resize(projects.size());
    endRemoveRows();
  }
}

const AgentProject* ProjectListModel::project(const QModelIndex& index) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= projects_.size()) return nullptr;
  return &projects_[index.row()];
}

int ProjectListModel::row(const QString& projectID) const {
  for (qsizetype i = 0; i < projects_.size(); ++i)
    if (projects_[i].id == projectID) return int(i);
  return -1;
}

void ProjectListModel::invalidate(const QString& projectID) {
  const int r = row(projectID);
  if (r < 0) return;
  emit dataChanged(index(r), index(r), {Qt::SizeHintRole, Qt::DisplayRole});
}

void ProjectListModel::setLanguage(AppLanguage language) {
  if (language == language_) return;
  language_ = language;
  if (!projects_.isEmpty())
    emit dataChanged(index(0), index(int(projects_.size()) - 1),
                     {Qt::AccessibleTextRole, Qt::AccessibleDescriptionRole});
}

QStringList ProjectListModel::shownCounts(const AgentProject& project, AppLanguage language) {
  return {displayName(project.agent), sessionCountText(project.sessionCount, language)};
}

QString ProjectListModel::sessionCountText(qint64 sessionCount, AppLanguage language) {
  // Counts are plain digits, and the plural word stands for every count.
  return L10n::counted(sessionCount, QString::number(sessionCount), QStringLiteral("session"),
                       QStringLiteral("sessions"), language);
}

int ProjectListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(projects_.size());
}

QVariant ProjectListModel::data(const QModelIndex& index, int role) const {
  const AgentProject* p = project(index);
  if (!p) return {};
  switch (role) {
    case Qt::DisplayRole:
      return shownHistoryText(p->name, language_);
    case Qt::AccessibleTextRole:
      return a11y::spokenLine(QStringList{shownHistoryText(p->name, language_)} +
                              shownCounts(*p, language_));
    case Qt::AccessibleDescriptionRole:
      // The row's painted buttons have no widget: assistive tools learn their names here.
      return L10n::text(QStringLiteral("Copy Path"), language_) + QStringLiteral(", ") +
             L10n::text(QStringLiteral("Open Project Folder"), language_);
    case projectIDRole:
      return p->id;
    case pathRole:
      return p->path;
    case a11y::chosenRowRole:
      return chosen_ && *chosen_ == p->id;
    default:
      return {};
  }
}

}  // namespace tamsel::app
