#include "sources/locations.h"

#include "amp/amp_reader.h"
#include "cursor/locations.h"
#include "sources/reachability.h"
#include "sources/sources.h"
#include "support/paths.h"

namespace tamsel::sources {

std::vector<Path> declared_locations(AgentKind agent, const Path& root) {
  std::vector<Path> out{root};
  // Factory's sessions folder is often kept on a disk of its own; its reader
  // reads it below the history folder.
  if (agent == AgentKind::Factory && paths::file_name(root) != "sessions")
    out.push_back(root / "sessions");
  // Amp writes a thread's log to its cache, apart from its data folder.
  if (agent == AgentKind::Amp)
    if (auto logs = amp::thread_logs_read_with(root)) out.push_back(std::move(*logs));
  if (agent != AgentKind::Cursor) return out;
  // Only the default workspace folder brings Cursor's other stores along; a
  // custom one is read on its own.
  const auto storage = cursor::default_cursor_workspace_storage_dir();
  if (!storage || !paths::equal_by_component(*storage, root)) return out;
  if (auto agent_folder = cursor::default_cursor_agent_dir())
    out.push_back(std::move(*agent_folder));
  if (auto global = cursor::default_cursor_global_storage_state_db())
    out.push_back(std::move(*global));
  return out;
}

LocationKind location_kind(AgentKind agent, const Path& location) {
  switch (agent) {
    case AgentKind::OpenCode:
      return LocationKind::File;
    case AgentKind::Codex:
      // Where no database was found, its folder stands for one (sources.h).
      return is_codex_database_folder(location) ? LocationKind::Folder : LocationKind::File;
    case AgentKind::Cursor:
      if (auto global = cursor::default_cursor_global_storage_state_db();
          global && paths::equal_by_component(*global, location))
        return LocationKind::File;
      return LocationKind::Folder;
    case AgentKind::ClaudeCode:
    case AgentKind::Amp:
    case AgentKind::Factory:
    case AgentKind::PiAgent:
      return LocationKind::Folder;
  }
  return LocationKind::Folder;
}

bool sessions_lie_in_declared_locations(AgentKind agent) { return agent != AgentKind::Codex; }

std::vector<AwayLocation> away_locations(AgentKind agent, const Path& root, bool added_by_user) {
  std::vector<AwayLocation> out;
  bool first = true;
  for (Path& location : declared_locations(agent, root)) {
    if (auto why =
            unreachable_reason(location, location_kind(agent, location), first && added_by_user))
      out.push_back({std::move(location), std::move(*why)});
    first = false;
  }
  return out;
}

bool wholly_away(AgentKind agent, const Path& root, const std::vector<AwayLocation>& away) {
  return !away.empty() && paths::equal_by_component(away.front().path, root) &&
         away.size() == declared_locations(agent, root).size();
}

}  // namespace tamsel::sources
