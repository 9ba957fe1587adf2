#include "sources/sources.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "db/sqlite.h"
#include "sources/reachability.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/text.h"

namespace tamsel::sources {
namespace {

void sort_and_dedup(std::vector<Path>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Path& a, const Path& b) {
    return paths::compare_by_component(a, b) < 0;
  });
  list.erase(std::unique(list.begin(), list.end(),
                         [](const Path& a, const Path& b) { return paths::equal_by_component(a, b); }),
             list.end());
}

bool is_busy(const db::SqliteConnection& connection) {
  const int code = sqlite3_errcode(connection.raw()) & 0xff;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

struct StateDatabaseCandidate {
  Path path;
  std::uint32_t number = 0;
  std::size_t folder = 0;  // position of its folder in the searched list
  std::size_t listed = 0;  // position in its folder's listing
};

// A folder, or a link to one, that is there, or a link that leads nowhere.
bool folder_there(const Path& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  return S_ISLNK(st.st_mode) && (::stat(folder.c_str(), &st) != 0 || S_ISDIR(st.st_mode));
}

// Appends every "state_<n>.sqlite" entry of `folder` that is a regular file
// (links followed), or a link that leads nowhere: a database kept on another
// disk that is away, which stands as its source so its threads are kept.
// Anything else could only fail, and opening a FIFO would block every
// refresh; whether a file is a usable database is asked of SQLite later.
// False when the folder is there but cannot be listed.
bool add_candidates(const Path& folder, std::size_t folder_index,
                    std::vector<StateDatabaseCandidate>& out) {
  auto listed = files::list_dir(folder);
  if (!listed) return !folder_there(folder);
  constexpr std::string_view kPrefix = "state_", kSuffix = ".sqlite";
  for (std::size_t i = 0; i < listed->size(); ++i) {
    const std::string& name = (*listed)[i].name;
    if (!text::is_valid_utf8(name) || name.size() < 13) continue;
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
    auto number = text::parse_u32(std::string_view(name).substr(
        kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
    if (!number) continue;
    if (!files::is_file_following_links((*listed)[i].path) &&
        !dangling_link_on_way((*listed)[i].path))
      continue;
    out.push_back({folder / name, *number, folder_index, i});
  }
  return true;
}

// Whether the file opens as a SQLite database that has a "threads" table. A
// database another process holds locked is given the benefit of the doubt:
// passing over it would show an older database's threads as current.
bool may_hold_codex_threads(const Path& path) {
  // Read as the Codex reader reads it, so nothing is made beside it; no wait
  // for a writer, whose lock is answer enough.
  auto connection = db::open_agent_database(path, 0);
  if (!connection) return false;
  auto query =
      connection->prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'threads'");
  if (!query) return is_busy(*connection);
  auto step = query->step();
  if (!step) return is_busy(*connection);
  return *step == db::StepResult::Row;
}

}  // namespace

Path join_relative(const Path& base, std::string_view relative) {
  Path out = base;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    if (slash > start) out /= std::string(relative.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::optional<Path> latest_codex_state_database_in(const Path& folder) {
  return latest_codex_state_database_among({folder});
}

std::optional<Path> latest_codex_state_database_among(const std::vector<Path>& folders) {
  std::vector<StateDatabaseCandidate> candidates;
  // A folder that is there but cannot be listed, or a link to one that is
  // away, may hold the database: it stands as the source when nothing else
  // is found, so the history is kept and its reason told rather than the
  // agent read as never installed.
  std::optional<Path> unreadable;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // What is in the way stands for the folder: its sessions lie below it.
    if (auto obstacle = obstacle_on_way(folders[i], LocationKind::Folder)) {
      if (!unreadable) unreadable = std::move(obstacle->at);
      continue;
    }
    if (!add_candidates(folders[i], i, candidates) && !unreadable) unreadable = folders[i];
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const StateDatabaseCandidate& a, const StateDatabaseCandidate& b) {
                     if (a.number != b.number) return a.number > b.number;
                     if (a.folder != b.folder) return a.folder < b.folder;
                     return a.listed > b.listed;
                   });
  if (candidates.empty()) return unreadable;
  for (const auto& candidate : candidates)
    if (may_hold_codex_threads(candidate.path)) return candidate.path;
  // Nothing readable: the newest is still read, so its reader reports why it
  // failed instead of Codex quietly having no history.
  return candidates.front().path;
}

std::optional<Path> latest_codex_state_database_for_home(const Path& home) {
  return latest_codex_state_database_among(
      {join_relative(home, ".codex/sqlite"), join_relative(home, ".codex")});
}

std::optional<Path> latest_codex_state_database() {
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return latest_codex_state_database_for_home(*home);
}

namespace {

// Whether what is on the way to `folder` may hide profiles: a folder there
// that cannot be reached may hold them. A file where the folder would be
// is no profile, as a stray file is not: nothing tells one that held
// profiles once.
bool hides_profiles(const Path& folder) {
  const auto obstacle = obstacle_on_way(folder, LocationKind::Folder);
  return obstacle && obstacle->form != Obstacle::Form::NotAFolder;
}

}  // namespace

bool is_codex_database_folder(const Path& location) {
  const auto home = paths::home_dir();
  if (!home) return false;
  const Path profiles = join_relative(*home, ".codex-profiles");
  for (const Path& folder :
       {join_relative(*home, ".codex"), join_relative(*home, ".codex/sqlite"), profiles})
    if (paths::equal_by_component(folder, location)) return true;
  Path profile = location;
  if (paths::file_name(profile) == "sqlite") {
    profile = profile.parent_path();
    if (paths::file_name(profile) == ".codex") profile = profile.parent_path();
  }
  return paths::equal_by_component(profile.parent_path(), profiles);
}

std::vector<Path> claude_profile_project_dirs_for_home(const Path& home) {
  std::vector<Path> out;
  // A folder that cannot be entered may hold profiles: it stands as their
  // source, so their sessions are kept and the folder named.
  const Path profiles = join_relative(home, ".claude-profiles");
  if (hides_profiles(profiles)) return {profiles};
  auto listed = files::list_dir(profiles);
  if (!listed) return out;
  for (const auto& entry : *listed) {
    if (!files::is_dir_following_links(entry.path)) continue;
    if (hides_profiles(entry.path / "projects")) {
      out.push_back(entry.path);
      continue;
    }
    Path direct = entry.path / "projects";
    if (files::is_dir_following_links(direct)) out.push_back(direct);
    Path nested = join_relative(entry.path, ".claude/projects");
    if (files::is_dir_following_links(nested)) out.push_back(nested);
  }
  sort_and_dedup(out);
  return out;
}

std::vector<Path> codex_profile_state_databases_for_home(const Path& home) {
  std::vector<Path> out;
  const Path profiles = join_relative(home, ".codex-profiles");
  if (hides_profiles(profiles)) return {profiles};
  auto listed = files::list_dir(profiles);
  if (!listed) return out;
  for (const auto& entry : *listed) {
    // A profile on a disk that is away stays one: its folder stands for it.
    if (!files::is_dir_following_links(entry.path) && !dangling_link_on_way(entry.path)) continue;
    if (auto db = latest_codex_state_database_among(
            {entry.path / "sqlite", join_relative(entry.path, ".codex/sqlite"), entry.path}))
      out.push_back(*db);
  }
  sort_and_dedup(out);
  return out;
}

std::vector<Path> claude_profile_project_dirs() {
  auto home = paths::home_dir();
  return home ? claude_profile_project_dirs_for_home(*home) : std::vector<Path>{};
}

std::vector<Path> codex_profile_state_databases() {
  auto home = paths::home_dir();
  return home ? codex_profile_state_databases_for_home(*home) : std::vector<Path>{};
}

}  // namespace tamsel::sources
