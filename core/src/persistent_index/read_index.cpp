#include "persistent_index/read_index.h"

namespace tamsel::persistent_index {

std::optional<AgentKind> parse_agent_slug(std::string_view text) {
  if (text == "pi") return AgentKind::PiAgent;
  for (AgentKind agent : kAllAgents)
    if (slug(agent) == text) return agent;
  return std::nullopt;
}

}  // namespace tamsel::persistent_index
