#include "source_snapshots.h"

#include <sys/stat.h>

#include <map>
#include <set>

#include "agent_locations.h"
#include "refresh/snapshots.h"
#include "source_signature.h"
#include "sources/locations.h"
#include "sources/reachability.h"
#include "stat_cache.h"
#include "support/paths.h"

namespace tamsel::tamsel_probe {
std::vector<SourceEntry> source_entries(AgentFilter filter,
                                        const std::optional<Path>& explicit_path,
                                        const CustomSources& custom_sources) {
  std::vector<SourceEntry> entries;
  for (AgentFilter agent : kSingleAgentFilters) {
    if (!selects(filter, agent)) continue;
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

models::SourceSnapshot snapshot_source(AgentFilter agent, const Path& path) {
  models::SourceSnapshot snapshot;
  snapshot.agent = agent_of(agent);
  snapshot.path = path;
  struct stat st {};
  // Out of reach is not there, as the in-process snapshot tells it.
  snapshot.exists = stat_following_links(path, st) &&
                    !sources::obstacle_on_way(path, sources::location_kind(agent_of(agent), path));
  // The fingerprint the in-process refresh computes too, so neither takes the
  // other's stored snapshots for a change; its time is the session data's,
  // as the in-process snapshot tells it.
  std::optional<models::Instant> newest;
  snapshot.fingerprint =
      refresh::source_fingerprint(agent_of(agent), path, cached_status(), nullptr, &newest);
  if (snapshot.exists) snapshot.last_modified = newest;
  return snapshot;
}

std::vector<models::SourceSnapshot> collect_source_snapshots(
    AgentFilter filter, const std::optional<Path>& explicit_history_path,
    const CustomSources& custom_sources) {
  std::vector<models::SourceSnapshot> snapshots;
  std::set<SourceKey> seen;
  for (SourceEntry& entry : source_entries(filter, explicit_history_path, custom_sources)) {
    if (!seen.emplace(agent_of(entry.agent), paths::display(entry.path)).second) continue;
    snapshots.push_back(snapshot_source(entry.agent, entry.path));
  }
  return snapshots;
}

std::vector<models::SourceSnapshot> mark_source_snapshots(
    std::vector<models::SourceSnapshot> current,
    const std::vector<models::SourceSnapshot>& stored) {
  std::map<SourceKey, const std::string*> indexed;
  for (const auto& snapshot : stored) indexed[source_key(snapshot)] = &snapshot.fingerprint;
  for (auto& snapshot : current) {
    auto found = indexed.find(source_key(snapshot));
    if (found == indexed.end()) {
      // Never read while others were: a location added since, not up to date.
      if (!indexed.empty()) snapshot.is_stale = true;
      continue;
    }
    snapshot.indexed_fingerprint = *found->second;
    snapshot.is_stale = !refresh::matches_stored(snapshot, *found->second, cached_status());
  }
  return current;
}

}  // namespace tamsel::tamsel_probe
