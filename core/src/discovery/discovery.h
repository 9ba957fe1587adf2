#pragma once

// The agents' default history locations under the home folder.

#include <filesystem>
#include <string_view>
#include <vector>

#include "models/models.h"

namespace tamsel::discovery {

// Relative location of each agent's default history under HOME.
std::string_view default_relative_location(AgentKind agent);

// The defaults in agent order (Amp's data folder before its config
// folder), then Claude Code profile projects folders, then Codex profile
// state databases. `exists` is false on all.
std::vector<models::HistoryLocation> default_history_locations();

// The same list with `exists` filled from the file system.
std::vector<models::HistoryLocation> discover_history_locations();

// The order in which every agent's histories are read: Codex, Claude Code,
// Cursor, Amp, Factory, Pi Agent, OpenCode.
inline constexpr AgentKind kReadingOrder[] = {
    AgentKind::Codex,   AgentKind::ClaudeCode, AgentKind::Cursor,  AgentKind::Amp,
    AgentKind::Factory, AgentKind::PiAgent,    AgentKind::OpenCode};

// Where an agent's histories are read from, in reading order: Codex's newest
// state database (or, when none is found, its folder) then its profile
// databases, Claude Code's projects folder then its profile folders, Amp's
// data folder then its config folder, one default location for each other
// agent. None is checked for existence;
// without HOME the list is empty.
std::vector<std::filesystem::path> agent_reading_locations(AgentKind agent);

// Whether a default location of `agent` holds nothing its reader could read:
// the database it names (OpenCode's, or Codex's folder standing for one) is
// not there, and nothing on its way is out of reach. Such a default is
// listed for the change checks but not read: no history, not a failed
// source. The other defaults are folders, whose readers answer an empty list.
bool default_holds_no_history(AgentKind agent, const std::filesystem::path& location);

}  // namespace tamsel::discovery
