/*
 * Builds where a global-search pick leads: the session's canonical project key, its id, and the
 * query recast as a message search.
 */
#include "Models/GlobalSearchNavigationState.h"

#include "Models/SearchMatchReason.h"

namespace tamsel::app {

GlobalSearchNavigationState GlobalSearchNavigationState::picking(const AgentSession& session,
                                                                 QStringView query) {
  return {AgentSession::canonicalProjectID(session.projectPath()), session.id,
          SearchMatchReason::messageSearchQuery(query)};
}

}  // namespace tamsel::app
