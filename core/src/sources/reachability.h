#pragma once

// Whether a history location can be reached. A history often lives on
// another disk behind a link at the agent's folder; when that disk is away
// the link leads nowhere, and the history is away rather than gone. A folder
// on the way that the user may not enter hides the history just as well: it
// is there, only out of reach, and is told the same way.

#include <filesystem>
#include <optional>
#include <string>

namespace tamsel::sources {

// The first symbolic link on the way to `location` (the location itself or a
// folder above it) that leads nowhere; none when the location is there or
// simply does not exist.
std::optional<std::filesystem::path> dangling_link_on_way(const std::filesystem::path& location);

// What keeps a location that may hold a history out of reach: a link on its
// way that leads nowhere, or a folder on its way (the location itself when it
// is a folder) that cannot be searched or listed. `at` is the link or the
// folder, as the path the user gave names it; `reason` is the text of a
// failed source. None when the location can be reached or plainly does not
// exist.
struct Obstacle {
  std::filesystem::path at;
  std::string reason;
};
std::optional<Obstacle> obstacle_on_way(const std::filesystem::path& location);

// Why a history location cannot be reached, as the text of a failed source:
// an obstacle on its way, or, for a location the user added, nothing is
// there. None when it is there, and for a default location that plainly
// does not exist (an agent that was never installed has no history).
std::optional<std::string> unreachable_reason(const std::filesystem::path& location,
                                              bool added_by_user);

}  // namespace tamsel::sources
