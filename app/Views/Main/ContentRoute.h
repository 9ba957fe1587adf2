#pragma once

// What a main window shows: the sessions of one project, the transient list
// of sessions affected by security findings, the insights dashboard, or all
// sessions. The sidebar's selection is the text form of a route.

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/SameShownSession.h"

namespace tamsel::app {

class ContentRoute {
 public:
  enum class Kind { project, securityResults, insights, allSessions };

  static constexpr QStringView insightsSelectionID = u"__tamsel_insights__";
  static constexpr QStringView allSessionsSelectionID = u"__tamsel_all_sessions__";
  static constexpr QStringView securitySelectionPrefix = u"__tamsel_security__";

  static ContentRoute project(QString id) { return ContentRoute(Kind::project, std::move(id), {}); }
  static ContentRoute securityResults(QList<AgentSession> sessions) {
    return ContentRoute(Kind::securityResults, {}, std::move(sessions));
  }
  static ContentRoute insights() { return ContentRoute(Kind::insights, {}, {}); }
  static ContentRoute allSessions() { return ContentRoute(Kind::allSessions, {}, {}); }

  // Absent, the insights identifier and any security-prefixed text give the
  // insights route; the all-sessions identifier its route; any other text a
  // project.
  explicit ContentRoute(const std::optional<QString>& selectionID);

  Kind kind() const { return kind_; }
  // The project identifier of a project route; empty for the others.
  const QString& projectID() const { return projectID_; }
  // The carried sessions of a security-results route; empty for the others.
  const QList<AgentSession>& sessions() const { return sessions_; }

  // The text form; for security results the sorted session ids joined by ",".
  QString selectionID() const;
  // The ids of the carried sessions; absent for every other route.
  std::optional<QSet<QString>> securitySessionIDs() const;

  // The carried sessions compare as shown, never by their messages' texts.
  friend bool operator==(const ContentRoute& a, const ContentRoute& b) {
    return a.kind_ == b.kind_ && a.projectID_ == b.projectID_ &&
           sameShownSessions(a.sessions_, b.sessions_);
  }

 private:
  ContentRoute(Kind kind, QString projectID, QList<AgentSession> sessions)
      : kind_(kind), projectID_(std::move(projectID)), sessions_(std::move(sessions)) {}

  Kind kind_ = Kind::insights;
  QString projectID_;
  QList<AgentSession> sessions_;
};

}  // namespace tamsel::app
