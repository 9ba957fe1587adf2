#include "agent_locations.h"

#include <string>
#include <unordered_set>

#include "discovery/discovery.h"
#include "support/paths.h"

namespace tamsel::tamsel_probe {

std::vector<Path> agent_default_locations(AgentFilter agent) {
  if (agent == AgentFilter::All) return {};
  return discovery::agent_reading_locations(agent_of(agent));
}

std::vector<Path> unique_by_text(std::vector<Path> list) {
  std::unordered_set<std::string> seen;
  std::vector<Path> out;
  out.reserve(list.size());
  for (Path& location : list)
    if (seen.insert(paths::display(location)).second) out.push_back(std::move(location));
  return out;
}

}  // namespace tamsel::tamsel_probe
