#pragma once

// The history sources an in-process refresh reads: every agent's default
// locations plus the user's custom ones.

#include <filesystem>
#include <string_view>
#include <vector>

#include "models/models.h"

namespace tamsel::refresh {

// One history source to read.
struct RefreshSource {
  AgentKind agent = AgentKind::ClaudeCode;
  std::filesystem::path path;

  bool operator==(const RefreshSource&) const = default;
};

// The short agent name fed into fingerprints and signatures ("claude",
// "codex", "cursor", "opencode", "amp", "factory", "pi"). Hash input only:
// these are neither the JSON slugs nor the slugs the bridge accepts.
std::string_view refresh_slug(AgentKind agent);

// The default locations in reading order: the newest Codex state database and
// the Codex profile databases, the Claude Code projects folder and the
// profile projects folders, then Cursor, Amp, Factory, Pi Agent and OpenCode.
// A locator that finds nothing (no HOME, no Codex database) adds nothing;
// every other location is listed whether or not it exists.
std::vector<RefreshSource> default_sources();

}  // namespace tamsel::refresh
