#include "discovery/discovery.h"

#include "sources/sources.h"
#include "support/files.h"
#include "support/paths.h"

namespace tamsel::discovery {

std::string_view default_relative_location(AgentKind agent) {
  switch (agent) {
    case AgentKind::ClaudeCode: return ".claude/projects";
    case AgentKind::Codex: return ".codex";
    case AgentKind::Cursor: return "Library/Application Support/Cursor/User/workspaceStorage";
    case AgentKind::OpenCode: return ".local/share/opencode";
    case AgentKind::Amp: return ".config/amp";
    case AgentKind::Factory: return ".factory";
    case AgentKind::PiAgent: return ".pi/agent/sessions";
  }
  return "";
}

std::vector<models::HistoryLocation> default_history_locations() {
  std::vector<models::HistoryLocation> out;
  auto home = paths::home_dir();
  if (!home) return out;
  for (AgentKind agent : kAllAgents)
    out.push_back({agent, sources::join_relative(*home, default_relative_location(agent)), false});
  for (auto& p : sources::claude_profile_project_dirs_for_home(*home))
    out.push_back({AgentKind::ClaudeCode, p, false});
  for (auto& p : sources::codex_profile_state_databases_for_home(*home))
    out.push_back({AgentKind::Codex, p, false});
  return out;
}

std::vector<models::HistoryLocation> discover_history_locations() {
  auto out = default_history_locations();
  for (auto& location : out) location.exists = files::exists_following_links(location.path);
  return out;
}

}  // namespace tamsel::discovery
