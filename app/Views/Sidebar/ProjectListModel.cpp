#include "Views/Sidebar/ProjectListModel.h"

namespace tamsel::app {

void ProjectListModel::setProjects(QList<AgentProject> projects) {
  if (projects == projects_) return;
  beginResetModel();
  projects_ = std::move(projects);
  endResetModel();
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

int ProjectListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(projects_.size());
}

QVariant ProjectListModel::data(const QModelIndex& index, int role) const {
  const AgentProject* p = project(index);
  if (!p) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return p->name;
    case projectIDRole:
      return p->id;
    case pathRole:
      return p->path;
    default:
      return {};
  }
}

}  // namespace tamsel::app
