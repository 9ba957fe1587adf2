#include "agent_locations.h"

#include <optional>
#include <string>
#include <unordered_set>

#include "amp/amp_reader.h"
#include "claude/reader.h"
#include "cursor/locations.h"
#include "factory/factory_reader.h"
#include "opencode/opencode_reader.h"
#include "pi/reader.h"
#include "sources/sources.h"
#include "support/paths.h"

namespace tamsel::tamsel_probe {
namespace {

std::vector<Path> single(std::optional<Path> location) {
  if (!location) return {};
  return {std::move(*location)};
}

}  // namespace

std::vector<Path> agent_default_locations(AgentFilter agent) {
  switch (agent) {
    case AgentFilter::All:
      return {};
    case AgentFilter::Codex: {
      std::vector<Path> out = single(sources::latest_codex_state_database());
      for (auto& database : sources::codex_profile_state_databases())
        out.push_back(std::move(database));
      return out;
    }
    case AgentFilter::Claude: {
      std::vector<Path> out = single(claude::default_claude_projects_dir());
      for (auto& folder : sources::claude_profile_project_dirs()) out.push_back(std::move(folder));
      return out;
    }
    case AgentFilter::Cursor:
      return single(cursor::default_cursor_workspace_storage_dir());
    case AgentFilter::Amp:
      return single(amp::default_amp_history_dir());
    case AgentFilter::Factory:
      return single(factory::default_factory_history_dir());
    case AgentFilter::Pi:
      return single(pi::default_pi_agent_sessions_dir());
    case AgentFilter::OpenCode:
      return single(opencode::default_opencode_database());
  }
  return {};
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
