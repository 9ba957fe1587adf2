#pragma once

// Reading sessions back out of the index file.

#include <optional>
#include <string_view>

#include "models/models.h"

namespace tamsel::persistent_index {

// The only place a stored agent slug becomes an agent again: the exact,
// case-sensitive slugs, plus "pi" for Pi Agent. Anything else gives none.
std::optional<AgentKind> parse_agent_slug(std::string_view text);

}  // namespace tamsel::persistent_index
