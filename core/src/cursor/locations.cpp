#include "cursor/locations.h"

#include "sources/sources.h"
#include "support/paths.h"

namespace tamsel::cursor {
namespace {

std::optional<std::filesystem::path> cursor_user_dir() {
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return sources::join_relative(*home, kCursorUserRelativeDir);
}

}  // namespace

std::optional<std::filesystem::path> default_cursor_workspace_storage_dir() {
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return sources::join_relative(*home, kCursorWorkspaceStorageRelativeDir);
}

std::optional<std::filesystem::path> default_cursor_agent_dir() {
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return *home / ".cursor";
}

std::optional<std::filesystem::path> default_cursor_global_storage_state_db() {
  auto user = cursor_user_dir();
  if (!user) return std::nullopt;
  return *user / "globalStorage" / "state.vscdb";
}

std::optional<std::filesystem::path> agent_folder_read_with(const std::filesystem::path& path) {
  auto default_storage = default_cursor_workspace_storage_dir();
  if (default_storage && paths::equal_by_component(*default_storage, path))
    return default_cursor_agent_dir();
  if (paths::file_name(path) == ".cursor") return path;
  return std::nullopt;
}

}  // namespace tamsel::cursor
