#include "cursor/locations.h"

#include "support/paths.h"

namespace tamsel::cursor {
namespace {

std::optional<std::filesystem::path> cursor_user_dir() {
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return *home / "Library" / "Application Support" / "Cursor" / "User";
}

}  // namespace

std::optional<std::filesystem::path> default_cursor_workspace_storage_dir() {
  auto user = cursor_user_dir();
  if (!user) return std::nullopt;
  return *user / "workspaceStorage";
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

}  // namespace tamsel::cursor
