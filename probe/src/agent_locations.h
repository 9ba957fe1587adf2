#pragma once

// The default history locations of one agent as every probe walk takes them:
// Codex's newest state database then its profile databases, Claude Code's
// projects folder then its profile folders, and the single default folder or
// database of each other agent. Each comes from the agent's own reader module;
// none is checked for existence.

#include <filesystem>
#include <vector>

#include "agent_filter.h"

namespace tamsel::tamsel_probe {

using Path = std::filesystem::path;

// The defaults of a single-agent filter, in walking order; empty for All and
// when HOME is not set.
std::vector<Path> agent_default_locations(AgentFilter agent);

// The list without locations whose path text was already seen (the first
// stays). Paths are never normalised: "a" and "a/" are two locations.
std::vector<Path> unique_by_text(std::vector<Path> list);

}  // namespace tamsel::tamsel_probe
