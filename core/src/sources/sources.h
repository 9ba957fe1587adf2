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

// The one choice of the Codex state database among "state_<n>.sqlite"
// files of `folders`: the highest n wins, equal numbers going to the
// earlier folder, then to the later entry of one folder's listing. A
// candidate that does not open as a database with a "threads" table (a stray
// empty file beside the real one) is passed over for the next; when none
// does, the highest is still chosen so reading it reports the failure.
std::optional<Path> latest_codex_state_database_among(const std::vector<Path>& folders);
// The same over one folder.
std::optional<Path> latest_codex_state_database_in(const Path& folder);
// Codex keeps its state database in ".codex" itself or in ".codex/sqlite".
std::optional<Path> latest_codex_state_database_for_home(const Path& home);
// The above for "$HOME"; none without HOME.
std::optional<Path> latest_codex_state_database();
// Whether `location` is one of the folders under HOME a Codex state database
// is looked for in (".codex", ".codex/sqlite", ".codex-profiles", a profile
// and its "sqlite" and ".codex/sqlite"): where none is found, such a folder
// stands for the database, and a file in its place is no database.
bool is_codex_database_folder(const Path& location);

std::vector<Path> claude_profile_project_dirs_for_home(const Path& home);
// At most one state database per profile, chosen among the profile's
// "sqlite", ".codex/sqlite" and the profile folder itself.
std::vector<Path> codex_profile_state_databases_for_home(const Path& home);
std::vector<Path> claude_profile_project_dirs();
std::vector<Path> codex_profile_state_databases();

}  // namespace tamsel::sources
