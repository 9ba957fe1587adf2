#include "agent_locations.h"

#include "discovery/discovery.h"
#include "support/paths.h"

namespace tamsel::tamsel_probe {

std::vector<Path> agent_default_locations(AgentFilter agent) {
  if (agent == AgentFilter::All) return {};
  return discovery::agent_reading_locations(agent_of(agent));
}

std::vector<Path> unique_by_text(std::vector<Path> list) {
  return paths::unique_by_text(std::move(list));
}

}  // namespace tamsel::tamsel_probe
