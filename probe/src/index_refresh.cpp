#include "index_refresh.h"

#include <sys/stat.h>

#include <chrono>
#include <utility>

#include "source_reading.h"
#include "source_signature.h"
#include "source_snapshots.h"
#include "sources/history_files.h"
#include "stat_cache.h"

namespace tamsel::tamsel_probe {
namespace {

constexpr std::chrono::nanoseconds kRecentWrite = std::chrono::milliseconds(1200);

// The probe's read as the core's refresh takes it.
Result<refresh::SummaryReadResult> as_refresh_read(Result<SummaryRead> read) {
  if (!read) return make_err(std::move(read).error());
  return refresh::SummaryReadResult{std::move(read->sessions), std::move(read->issues),
                                    std::move(read->unread), std::move(read->history_sources)};
}

}  // namespace

Result<IndexTotals> refresh_persistent_index(const Path& index_path, AgentFilter filter,
                                             std::optional<Path> explicit_history_path,
                                             const CustomSources& custom_sources,
                                             bool include_details,
                                             std::vector<std::string>* notices) {
  // The signature, the snapshots and the recent-write guard read the same
  // files; each status is read once for all three.
  ScopedStatCache stat_cache;
  refresh::SourceRefreshRequest request;
  request.index_path = index_path;
  if (filter != AgentFilter::All) request.only_agent = agent_of(filter);
  for (const auto& entry : source_entries(filter, explicit_history_path, custom_sources))
    request.covered.push_back({agent_of(entry.agent), entry.path});
  for (const auto& source : custom_source_filter(custom_sources, filter))
    request.added_by_user.push_back({agent_of(source.agent), source.path});
  request.explicit_history_path = explicit_history_path;
  request.include_details = include_details;
  request.notices = notices;
  request.status = cached_status();
  request.signature = [&] {
    return source_signature(filter, explicit_history_path, custom_sources);
  };
  request.snapshots = [&] {
    return collect_source_snapshots(filter, explicit_history_path, custom_sources);
  };
  request.recently_written = recently_written_files;
  request.read_all = [&] {
    return as_refresh_read(
        read_summaries_with_diagnostics(filter, explicit_history_path, custom_sources));
  };
  request.read_source = [](AgentKind agent, const Path& path) {
    return as_refresh_read(read_summaries_with_diagnostics(filter_of(agent), path, {}));
  };
  return refresh::refresh_by_sources(request);
}

namespace {

bool modified_recently(const struct stat& st, models::Instant now) {
  auto modified = models::instant_from_seconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return modified && *modified <= now && now - *modified < kRecentWrite;
}

}  // namespace

std::vector<Path> recently_written_files(AgentKind agent, const Path& root, models::Instant now) {
  std::vector<Path> candidates{root};
  // A database's committed rows are whole wherever they lie; only the
  // database file itself is waited for.
  if (agent != AgentKind::Codex && agent != AgentKind::OpenCode)
    for (Path& file : sources::history_files(agent, root)) {
      // Cursor's reader also reads its agent folder and global state, which
      // are not part of this source.
      const Path below = file.lexically_relative(root);
      if (!below.empty() && *below.begin() != "..") candidates.push_back(std::move(file));
    }
  std::vector<Path> files;
  for (Path& file : candidates) {
    struct stat st {};
    if (stat_following_links(file, st) && !S_ISDIR(st.st_mode) && modified_recently(st, now))
      files.push_back(std::move(file));
  }
  return files;
}

}  // namespace tamsel::tamsel_probe
