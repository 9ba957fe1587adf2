#pragma once

// What form each agent's history location takes, and what a location the
// user added holds when it is not in that form. The readers read a location
// only in their own form; a copy of the agent's home folder, a renamed
// folder or a folder in place of a database reads as nothing, so a custom
// location is checked here and the answer names what was found instead.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "models/models.h"

namespace tamsel::sources {

// One sentence per agent: what its location is, with an example under the
// home folder ("Claude Code: its projects folder, e.g. ~/.claude/projects").
// The Settings window, the probe's help and the README say the same.
std::string_view location_form_hint(AgentKind agent);

// None when `location` holds the agent's history in the form its reader
// reads. Otherwise the issue, naming the path and the form expected, and
// where the history sits when it is one level off ("<agent> source at
// <path>: ..."). A location that does not exist is left to the reader,
// which tells that itself.
std::optional<std::string> custom_location_notice(AgentKind agent,
                                                  const std::filesystem::path& location);

}  // namespace tamsel::sources
