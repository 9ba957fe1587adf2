#pragma once

// The agents' default history locations under HOME, as the probe walks them.
// Each is none when HOME is not set; none checks that the path exists. The
// Codex state databases and the profile folders come from `sources`.

#include <filesystem>
#include <optional>

namespace tamsel::tamsel_probe {

using Path = std::filesystem::path;

std::optional<Path> default_claude_projects_dir();           // ~/.claude/projects
std::optional<Path> default_cursor_workspace_storage_dir();  // ~/Library/.../User/workspaceStorage
std::optional<Path> default_cursor_agent_dir();              // ~/.cursor
std::optional<Path> default_cursor_global_storage_state_db();  // ~/.../globalStorage/state.vscdb
std::optional<Path> default_amp_history_dir();                 // ~/.config/amp
std::optional<Path> default_factory_history_dir();             // ~/.factory
std::optional<Path> default_pi_agent_sessions_dir();           // ~/.pi/agent/sessions
std::optional<Path> default_opencode_database();  // ~/.local/share/opencode/opencode.db

}  // namespace tamsel::tamsel_probe
