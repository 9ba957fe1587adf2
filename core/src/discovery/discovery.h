#pragma once

// The agents' default history locations under the home folder.

#include <string_view>
#include <vector>

#include "models/models.h"

namespace tamsel::discovery {

// Relative location of each agent's default history under HOME.
std::string_view default_relative_location(AgentKind agent);

// The seven defaults in agent order, then Claude Code profile projects
// folders, then Codex profile state databases. `exists` is false on all.
std::vector<models::HistoryLocation> default_history_locations();

// The same list with `exists` filled from the file system.
std::vector<models::HistoryLocation> discover_history_locations();

}  // namespace tamsel::discovery
