/*
 * Turns a sidebar selection text into a route and a route back into its text. Project, insights
 * and all-sessions routes round-trip through the text; a security-results route carries its
 * sessions and gives only their ids as text.
 */
#include "Views/Main/ContentRoute.h"

#include <QStringList>
#include <algorithm>

namespace tamsel::app {

ContentRoute::ContentRoute(const std::optional<QString>& selectionID) {
  // A security-prefixed text cannot rebuild the carried sessions, so it falls back to insights.
  if (!selectionID || *selectionID == insightsSelectionID ||
      selectionID->startsWith(securitySelectionPrefix)) {
    kind_ = Kind::insights;
  } else if (*selectionID == allSessionsSelectionID) {
    kind_ = Kind::allSessions;
  } else {
    kind_ = Kind::project;
    projectID_ = *selectionID;
  }
}

QString ContentRoute::selectionID() const {
  switch (kind_) {
    case Kind::project:
      return projectID_;
    case Kind::insights:
      return insightsSelectionID.toString();
    case Kind::allSessions:
      return allSessionsSelectionID.toString();
    // Sorted so the same sessions give the same text whatever their list order: ids "b" and "a"
    // give "a,b".
    case Kind::securityResults: {
      QStringList ids;
      for (const AgentSession& s : sessions_) ids.append(s.id);
      // Code-point order, as a plain string sort gives it.
      std::sort(ids.begin(), ids.end(),
                [](const QString& a, const QString& b) { return QString::compare(a, b) < 0; });
      return ids.join(u',');
    }
  }
  return {};
}

std::optional<QSet<QString>> ContentRoute::securitySessionIDs() const {
  if (kind_ != Kind::securityResults) return std::nullopt;
  QSet<QString> ids;
  for (const AgentSession& s : sessions_) ids.insert(s.id);
  return ids;
}

}  // namespace tamsel::app
