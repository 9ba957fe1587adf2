#include "Views/Sidebar/ProjectListModel.h"

#include "Support/L10n.h"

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

void ProjectListModel::setLanguage(AppLanguage language) {
  if (language == language_) return;
  language_ = language;
  if (!projects_.isEmpty())
    emit dataChanged(index(0), index(int(projects_.size()) - 1), {Qt::AccessibleDescriptionRole});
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
    case Qt::AccessibleDescriptionRole:
      // The row's painted buttons have no widget: assistive tools learn their names here.
      return L10n::text(QStringLiteral("Copy Path"), language_) + QStringLiteral(", ") +
             L10n::text(QStringLiteral("Open Project Folder"), language_);
    case projectIDRole:
      return p->id;
    case pathRole:
      return p->path;
    default:
      return {};
  }
}

}  // namespace tamsel::app
