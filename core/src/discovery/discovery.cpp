#include "discovery/discovery.h"

#include "amp/amp_reader.h"
#include "claude/reader.h"
#include "cursor/locations.h"
#include "factory/factory_reader.h"
#include "opencode/opencode_reader.h"
#include "pi/reader.h"
#include "sources/locations.h"
#include "sources/reachability.h"
#include "sources/sources.h"
#include "support/files.h"
#include "support/paths.h"

namespace tamsel::discovery {

std::string_view default_relative_location(AgentKind agent) {
  switch (agent) {
    case AgentKind::ClaudeCode:
      return ".claude/projects";
    case AgentKind::Codex:
      return ".codex";
    case AgentKind::Cursor:
      return cursor::kCursorWorkspaceStorageRelativeDir;
    case AgentKind::OpenCode:
      return ".local/share/opencode";
    case AgentKind::Amp:
      return ".config/amp";
    case AgentKind::Factory:
      return ".factory";
    case AgentKind::PiAgent:
      return ".pi/agent/sessions";
  }
  return "";
}

std::vector<models::HistoryLocation> default_history_locations() {
  std::vector<models::HistoryLocation> out;
  auto home = paths::home_dir();
  if (!home) return out;
  for (AgentKind agent : kAllAgents) {
    // Amp's thread documents and logs live in its data folder (and cache);
    // the JSON Lines history in its config folder beside them.
    if (agent == AgentKind::Amp)
      if (auto data = amp::default_amp_data_dir()) out.push_back({agent, std::move(*data), false});
    out.push_back({agent, sources::join_relative(*home, default_relative_location(agent)), false});
  }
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

std::vector<std::filesystem::path> agent_reading_locations(AgentKind agent) {
  std::vector<std::filesystem::path> out;
  auto add = [&out](std::optional<std::filesystem::path> location) {
    if (location) out.push_back(std::move(*location));
  };
  switch (agent) {
    case AgentKind::Codex:
      add(sources::latest_codex_state_database());
      // No database found: the folder stands for it, listed whether or not
      // it is there, as every other agent's default is. So a database taken
      // away shows as a change to every check, and one out of reach (a link
      // that leads nowhere, a folder that cannot be entered, a disk
      // unmounted) is kept as away.
      if (out.empty())
        if (auto home = paths::home_dir())
          out.push_back(sources::join_relative(*home, default_relative_location(AgentKind::Codex)));
      for (auto& database : sources::codex_profile_state_databases()) out.push_back(database);
      break;
    case AgentKind::ClaudeCode:
      add(claude::default_claude_projects_dir());
      for (auto& folder : sources::claude_profile_project_dirs()) out.push_back(folder);
      break;
    case AgentKind::Cursor:
      add(cursor::default_cursor_workspace_storage_dir());
      break;
    case AgentKind::Amp:
      add(amp::default_amp_data_dir());
      add(amp::default_amp_history_dir());
      break;
    case AgentKind::Factory:
      add(factory::default_factory_history_dir());
      break;
    case AgentKind::PiAgent:
      add(pi::default_pi_agent_sessions_dir());
      break;
    case AgentKind::OpenCode:
      add(opencode::default_opencode_database());
      break;
  }
  return out;
}

bool default_holds_no_history(AgentKind agent, const std::filesystem::path& location) {
  if (agent != AgentKind::Codex && agent != AgentKind::OpenCode) return false;
  if (sources::obstacle_on_way(location, sources::location_kind(agent, location))) return false;
  // Codex's default is its database or, when none was found, the folder
  // that stands for it, which holds history only where a release that
  // kept no database (0.47 and before) left its rollouts in "sessions".
  return agent == AgentKind::Codex ? !files::is_file_following_links(location) &&
                                         !files::is_dir_following_links(location / "sessions")
                                   : !files::exists_following_links(location);
}

}  // namespace tamsel::discovery
