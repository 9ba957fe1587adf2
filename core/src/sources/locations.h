#pragma once

// Every location a reader reads, declared once per agent. The rules that hold
// per location (a location that leads nowhere is away and keeps what it gave;
// one that cannot be read keeps its rows; each one's state shows in the
// fingerprint) are applied over this list and nowhere else, so a store added
// to a reader is held to them by adding it here.

#include <filesystem>
#include <string>
#include <vector>

#include "models/models.h"
#include "sources/reachability.h"

namespace tamsel::sources {

using Path = std::filesystem::path;

// The source's root first, then the stores its reader reads beyond it or
// below it in a folder of their own: for Cursor's default workspace folder,
// Cursor's agent folder (its transcripts and chat stores) and its global
// state database; for a Factory history folder, its "sessions" folder. Every
// other reader reads below its root only. Existence is not checked.
std::vector<Path> declared_locations(AgentKind agent, const Path& root);

// What stands at `location`, a location a source of `agent` declares, when
// its history is there: the database of Codex or OpenCode and Cursor's
// global state database are files; every other location, Codex's folder
// standing for a database not found included, is a folder, and a file in
// its place is away.
LocationKind location_kind(AgentKind agent, const Path& location);

// Whether every session a source of `agent` lists lies at or below one of the
// locations it declares. Not so for Codex: its database names each session's
// rollout file, which may lie anywhere.
bool sessions_lie_in_declared_locations(AgentKind agent);

// A declared location that cannot be reached, and why (the text of a failed
// source, see unreachable_reason).
struct AwayLocation {
  Path path;
  std::string reason;
};

// The declared locations of the source at `root` that cannot be reached, in
// declared order. `added_by_user` applies to the root only: the stores
// beyond it are the agent's own defaults.
std::vector<AwayLocation> away_locations(AgentKind agent, const Path& root, bool added_by_user);

// Whether nothing of the source at `root` is left to read: `away` (its
// away_locations) holds its root and every other location it declares.
bool wholly_away(AgentKind agent, const Path& root, const std::vector<AwayLocation>& away);

}  // namespace tamsel::sources
