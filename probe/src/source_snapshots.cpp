/*
 * Lists the history sources of the selected agents, takes one snapshot of each, and judges current
 * snapshots against stored ones. source_entries sets out either the explicit path or each agent's
 * default locations, followed by the selected custom sources. collect_source_snapshots walks that
 * list and skips an entry whose agent and display path were already met. It also flags every entry
 * past the defaults as added by the user. mark_source_snapshots indexes the stored rows once and
 * merges each current snapshot with them. Both snapshotting and merging read statuses through
 * cached_status().
 */
#include "source_snapshots.h"

#include <set>

#include "agent_locations.h"
#include "refresh/snapshots.h"
#include "source_signature.h"
#include "sources/locations.h"
#include "stat_cache.h"
#include "support/paths.h"

namespace tamsel::tamsel_probe {
std::vector<SourceEntry> source_entries(AgentFilter filter,
                                        const std::optional<Path>& explicit_path,
                                        const CustomSources& custom_sources) {
  std::vector<SourceEntry> entries;
  for (AgentFilter agent : kSingleAgentFilters) {
    if (!selects(filter, agent)) continue;
    // An explicit path takes the place of every default location of each selected agent, but the
    // custom sources are still appended below.
    if (explicit_path) {
      entries.push_back({agent, *explicit_path});
      continue;
    }
    for (Path& location : agent_default_locations(agent))
      entries.push_back({agent, std::move(location)});
  }
  for (const CustomSource& source : custom_source_filter(custom_sources, filter))
    entries.push_back({source.agent, source.path});
  return entries;
}

SourceKey source_key(const models::SourceSnapshot& snapshot) {
  return {snapshot.agent, paths::display(snapshot.path)};
}

models::SourceSnapshot snapshot_source(AgentFilter agent, const Path& path, bool added_by_user) {
  // The in-process snapshot, so neither takes the other's stored snapshots
  // for a change; only its statuses come through this run's cache.
  return refresh::snapshot_source({agent_of(agent), path}, nullptr, cached_status(), added_by_user);
}

std::vector<models::SourceSnapshot> collect_source_snapshots(
    AgentFilter filter, const std::optional<Path>& explicit_history_path,
    const CustomSources& custom_sources) {
  std::vector<models::SourceSnapshot> snapshots;
  std::set<SourceKey> seen;
  std::vector<SourceEntry> entries = source_entries(filter, explicit_history_path, custom_sources);
  // The custom sources come last.
  const std::size_t defaults = entries.size() - custom_source_filter(custom_sources, filter).size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SourceEntry& entry = entries[i];
    // The key is built as in source_key, from agent and display text. A custom source that repeats
    // a default is therefore dropped, and the default's snapshot, not flagged as added, is the one
    // kept.
    if (!seen.emplace(agent_of(entry.agent), paths::display(entry.path)).second) continue;
    snapshots.push_back(snapshot_source(entry.agent, entry.path, i >= defaults));
  }
  return snapshots;
}

std::vector<models::SourceSnapshot> mark_source_snapshots(
    std::vector<models::SourceSnapshot> current,
    const std::vector<models::SourceSnapshot>& stored) {
  const refresh::StoredFingerprints indexed = refresh::stored_fingerprints(stored);
  for (auto& snapshot : current)
    snapshot = refresh::merge_stored_snapshot(std::move(snapshot), indexed, cached_status());
  return current;
}

}  // namespace tamsel::tamsel_probe
