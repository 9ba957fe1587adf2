#pragma once

// The state of each history source at this moment (whether it exists, its
// fingerprint and its own modification time), and how it compares with the
// snapshots stored at the last refresh: not yet indexed, stale or current.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent_filter.h"
#include "models/models.h"

namespace tamsel::tamsel_probe {

using Path = std::filesystem::path;

// A source is recognised by its agent and the text of its path (invalid UTF-8
// replaced); the same path under two agents is two sources.
using SourceKey = std::pair<AgentKind, std::string>;
SourceKey source_key(const models::SourceSnapshot& snapshot);

// Every source of the selected agents, in the order below, repeats kept.
struct SourceEntry {
  AgentFilter agent;
  Path path;
};
std::vector<SourceEntry> source_entries(AgentFilter filter,
                                        const std::optional<Path>& explicit_history_path,
                                        const CustomSources& custom_sources);

// One snapshot per source of the selected agents: the explicit history path
// once per selected agent (in place of every default), else each agent's
// defaults; then the selected custom sources. A source met twice is listed
// once, where it first appears. Indexed fingerprint and staleness stay none.
// Never fails.
std::vector<models::SourceSnapshot> collect_source_snapshots(
    AgentFilter filter, const std::optional<Path>& explicit_history_path,
    const CustomSources& custom_sources);

// The snapshot of one source as it stands: the one the in-process refresh
// takes of it (refresh::snapshot_source).
models::SourceSnapshot snapshot_source(AgentFilter agent, const Path& path,
                                       bool added_by_user = false);

// Each current snapshot judged against the stored one of the same source, as
// the in-process check judges it (refresh::merge_stored_snapshot; a later
// stored row wins over an earlier one with the same key). Stored ones without
// a current counterpart are not listed.
std::vector<models::SourceSnapshot> mark_source_snapshots(
    std::vector<models::SourceSnapshot> current, const std::vector<models::SourceSnapshot>& stored);

}  // namespace tamsel::tamsel_probe
