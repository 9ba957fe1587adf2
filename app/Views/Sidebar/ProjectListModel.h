#pragma once

// The sidebar's projects as a list model: exactly the projects the main
// window passes, in its order. A new list is applied row by row, keyed by
// project id, so the view keeps its scroll position through a refresh.

#include <QAbstractListModel>
#include <QList>
#include <QStringList>
#include <optional>

#include "Models/AgentSession.h"
#include "Support/AppLanguage.h"

namespace tamsel::app {

class ProjectListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { projectIDRole = Qt::UserRole + 1, pathRole };

  using QAbstractListModel::QAbstractListModel;

  void setProjects(QList<AgentProject> projects);
  const QList<AgentProject>& projects() const { return projects_; }
  const AgentProject* project(const QModelIndex& index) const;
  // The row of the project, or -1.
  int row(const QString& projectID) const;
  // Tells the views that the row of `projectID` must be drawn and measured again.
  void invalidate(const QString& projectID);

  // The project the window shows, read as the selected row by assistive tools.
  void setChosenProject(std::optional<QString> projectID) { chosen_ = std::move(projectID); }

  // The language of the rows' accessible names.
  void setLanguage(AppLanguage language);

  // What a row shows under its name, in that order: the agent and the
  // session count. The delegate paints them; assistive tools read them
  // after the name.
  static QStringList shownCounts(const AgentProject& project, AppLanguage language);
  static QString sessionCountText(qint64 sessionCount, AppLanguage language);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<AgentProject> projects_;
  AppLanguage language_ = AppLanguage::system;
  std::optional<QString> chosen_;
};

}  // namespace tamsel::app
