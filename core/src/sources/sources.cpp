#include "sources/sources.h"

#include <algorithm>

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
  auto listed = files::list_dir(folder);
  if (!listed) return std::nullopt;
  std::optional<Path> best;
  std::uint32_t best_number = 0;
  constexpr std::string_view kPrefix = "state_", kSuffix = ".sqlite";
  for (const auto& entry : *listed) {
    const std::string& name = entry.name;
    if (!text::is_valid_utf8(name) || name.size() < 13) continue;
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
    auto number = text::parse_u32(
        std::string_view(name).substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
    if (!number) continue;
    // Equal numbers: the later entry in the listing wins.
    if (!best || *number >= best_number) {
      best = folder / name;
      best_number = *number;
    }
  }
  return best;
}

std::optional<Path> latest_codex_state_database() {
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return latest_codex_state_database_in(join_relative(*home, ".codex/sqlite"));
}

std::vector<Path> claude_profile_project_dirs_for_home(const Path& home) {
  std::vector<Path> out;
  auto listed = files::list_dir(join_relative(home, ".claude-profiles"));
  if (!listed) return out;
  for (const auto& entry : *listed) {
    if (!files::is_dir_following_links(entry.path)) continue;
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
  auto listed = files::list_dir(join_relative(home, ".codex-profiles"));
  if (!listed) return out;
  for (const auto& entry : *listed) {
    if (!files::is_dir_following_links(entry.path)) continue;
    for (const Path& folder :
         {entry.path / "sqlite", join_relative(entry.path, ".codex/sqlite"), entry.path}) {
      if (auto db = latest_codex_state_database_in(folder)) {
        out.push_back(*db);
        break;
      }
    }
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
