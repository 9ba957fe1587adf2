#include "index_refresh.h"

#include <utility>

#include "source_reading.h"
#include "source_signature.h"
#include "source_snapshots.h"
#include "stat_cache.h"

namespace tamsel::tamsel_probe {
namespace {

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
  // Over every agent's own locations the refresh is the app's, asked of the
  // core alike.
  if (filter == AgentFilter::All && !explicit_history_path) {
    refresh::EveryAgentRefresh every{index_path, {},      include_details, false,
                                     notices,    nullptr, cached_status()};
    for (const auto& source : custom_source_filter(custom_sources, filter))
      every.custom.push_back({agent_of(source.agent), source.path});
    return refresh::refresh_every_agent(every);
  }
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

std::vector<Path> recently_written_files(AgentKind agent, const Path& root, models::Instant now) {
  return refresh::recently_written_files(agent, root, now, cached_status());
}

}  // namespace tamsel::tamsel_probe
