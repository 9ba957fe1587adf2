#pragma once

// The texts the app hands the bridge: agent slugs and the custom-source
// payload (lines of slug, tab, path).

#include <optional>
#include <string_view>
#include <vector>

#include "models/models.h"
#include "refresh/sources.h"

namespace tamsel::bridge {

// "claude", "codex", "cursor", "opencode"/"openCode", "amp", "factory",
// "pi"/"piAgent", compared byte for byte; anything else is none.
std::optional<AgentKind> agent_from_slug(std::string_view slug);

// One source per line of `payload`, in payload order, duplicates kept. Lines
// end at "\n" (a "\r" before it is dropped; a final line without "\n" keeps
// its "\r"). The slug is the text before the first tab, the path everything
// after it, unchanged and possibly empty. Lines without a tab, with an
// unknown slug, or whose path holds a NUL byte (no file-system path can) are
// skipped.
std::vector<refresh::RefreshSource> parse_custom_sources(std::string_view payload);

}  // namespace tamsel::bridge
