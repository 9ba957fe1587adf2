#pragma once

// Where Claude Code and Codex keep profile data, and which Codex state
// database is the newest.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tamsel::sources {

using Path = std::filesystem::path;

// `base` with each "/"-separated piece of `relative` appended as a component.
Path join_relative(const Path& base, std::string_view relative);

// The "state_<n>.sqlite" entry of `folder` with the highest n.
std::optional<Path> latest_codex_state_database_in(const Path& folder);
// The newest state database in "$HOME/.codex/sqlite".
std::optional<Path> latest_codex_state_database();

std::vector<Path> claude_profile_project_dirs_for_home(const Path& home);
std::vector<Path> codex_profile_state_databases_for_home(const Path& home);
std::vector<Path> claude_profile_project_dirs();
std::vector<Path> codex_profile_state_databases();

}  // namespace tamsel::sources
