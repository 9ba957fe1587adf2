#pragma once

// Where Cursor keeps its state under the home folder. None of these checks
// that the path exists; each is none when HOME is unset.

#include <filesystem>
#include <optional>

namespace tamsel::cursor {

// ~/Library/Application Support/Cursor/User/workspaceStorage
std::optional<std::filesystem::path> default_cursor_workspace_storage_dir();
// ~/.cursor
std::optional<std::filesystem::path> default_cursor_agent_dir();
// ~/Library/Application Support/Cursor/User/globalStorage/state.vscdb
std::optional<std::filesystem::path> default_cursor_global_storage_state_db();

}  // namespace tamsel::cursor
