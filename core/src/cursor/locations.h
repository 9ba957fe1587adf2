#pragma once

// Where Cursor keeps its state under the home folder. None of these checks
// that the path exists; each is none when HOME is unset.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tamsel::cursor {

// Cursor's user folder relative to HOME, with "/" between components: macOS
// keeps application data under Library/Application Support, Linux under
// ~/.config.
#ifdef __APPLE__
inline constexpr std::string_view kCursorUserRelativeDir =
    "Library/Application Support/Cursor/User";
inline constexpr std::string_view kCursorWorkspaceStorageRelativeDir =
    "Library/Application Support/Cursor/User/workspaceStorage";
#else
inline constexpr std::string_view kCursorUserRelativeDir = ".config/Cursor/User";
inline constexpr std::string_view kCursorWorkspaceStorageRelativeDir =
    ".config/Cursor/User/workspaceStorage";
#endif

// <Cursor's user folder>/workspaceStorage
std::optional<std::filesystem::path> default_cursor_workspace_storage_dir();
// ~/.cursor
std::optional<std::filesystem::path> default_cursor_agent_dir();
// <Cursor's user folder>/globalStorage/state.vscdb
std::optional<std::filesystem::path> default_cursor_global_storage_state_db();

// The agent folder a read of the folder `path` reads beside its workspaces:
// ~/.cursor for the default workspace folder, `path` itself when it is a
// ".cursor" folder, none for any other. The global state database is read
// with it, for the agent sessions' token figures.
std::optional<std::filesystem::path> agent_folder_read_with(const std::filesystem::path& path);

}  // namespace tamsel::cursor
