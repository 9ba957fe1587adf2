#include "refresh/sources.h"

#include "discovery/discovery.h"

namespace tamsel::refresh {

std::string_view refresh_slug(AgentKind agent) {
  switch (agent) {
    case AgentKind::ClaudeCode:
      return "claude";
    case AgentKind::Codex:
      return "codex";
    case AgentKind::Cursor:
      return "cursor";
    case AgentKind::OpenCode:
      return "opencode";
    case AgentKind::Amp:
      return "amp";
    case AgentKind::Factory:
      return "factory";
    case AgentKind::PiAgent:
      return "pi";
  }
  return "codex";
}

std::vector<RefreshSource> default_sources() {
  std::vector<RefreshSource> out;
  for (AgentKind agent : discovery::kReadingOrder)
    for (auto& path : discovery::agent_reading_locations(agent)) out.push_back({agent, path});
  return out;
}

}  // namespace tamsel::refresh
