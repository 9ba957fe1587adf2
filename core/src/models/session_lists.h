#pragma once

// Rules for lists of sessions gathered from several sources, shared by the
// probe's refresh and the app's in-process refresh.

#include <vector>

#include "models/models.h"

namespace tamsel::models {

// Drops a session read twice from the same place: same agent, id, project
// path and source path text. The first copy stays; the order is kept.
std::vector<AgentSession> deduplicate_sessions(std::vector<AgentSession> sessions);

// Keeps the first session of each (agent, id) as the index keys them (ids
// without NUL bytes). Callers pass a newest-first list, so the newest copy
// stays: the index holds one session per key, and two copies in one write
// would make every refresh of that history fail.
std::vector<AgentSession> collapse_by_agent_and_id(std::vector<AgentSession> sessions);

}  // namespace tamsel::models
