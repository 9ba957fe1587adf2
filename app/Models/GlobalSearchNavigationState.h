#pragma once

// Where a pick in the global search leads: the project and session to select
// and the search that the session's messages open with.

#include <QString>
#include <QStringView>

#include "Models/AgentSession.h"

namespace tamsel::app {

struct GlobalSearchNavigationState {
  QString selectedProjectID;  // canonical project key of the picked session
  QString selectedSessionID;  // the session's id
  QString detailSearchQuery;  // the global query as a message search

  friend bool operator==(const GlobalSearchNavigationState&,
                         const GlobalSearchNavigationState&) = default;

  // The navigation for picking `session` while searching for `query`.
  static GlobalSearchNavigationState picking(const AgentSession& session, QStringView query);
};

}  // namespace tamsel::app
