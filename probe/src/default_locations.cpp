#include "default_locations.h"

#include <string_view>

#include "sources/sources.h"
#include "support/paths.h"

namespace tamsel::tamsel_probe {
namespace {

std::optional<Path> under_home(std::string_view relative) {
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return sources::join_relative(*home, relative);
}

}  // namespace

std::optional<Path> default_claude_projects_dir() { return under_home(".claude/projects"); }

std::optional<Path> default_cursor_workspace_storage_dir() {
  return under_home("Library/Application Support/Cursor/User/workspaceStorage");
}

std::optional<Path> default_cursor_agent_dir() { return under_home(".cursor"); }

std::optional<Path> default_cursor_global_storage_state_db() {
  return under_home("Library/Application Support/Cursor/User/globalStorage/state.vscdb");
}

std::optional<Path> default_amp_history_dir() { return under_home(".config/amp"); }

std::optional<Path> default_factory_history_dir() { return under_home(".factory"); }

std::optional<Path> default_pi_agent_sessions_dir() { return under_home(".pi/agent/sessions"); }

std::optional<Path> default_opencode_database() {
  return under_home(".local/share/opencode/opencode.db");
}

}  // namespace tamsel::tamsel_probe
