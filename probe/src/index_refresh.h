#pragma once

// The probe's refresh of the index file: the core's refresh by sources
// (refresh/source_refresh.h) over the sources the probe's options select,
// read by the probe's readers.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent_filter.h"
#include "models/models.h"
#include "models/session_lists.h"
#include "refresh/source_refresh.h"
#include "support/result.h"

namespace tamsel::tamsel_probe {

using Path = std::filesystem::path;

using IndexTotals = refresh::RefreshTotals;

// The index's totals after a refresh of the sources `filter` selects (with
// an agent, only that agent's rows: the others stay as stored); see
// refresh::refresh_by_sources. Every agent without an explicit history path
// is the app's refresh, refresh::refresh_every_agent.
Result<IndexTotals> refresh_persistent_index(const Path& index_path, AgentFilter filter,
                                             std::optional<Path> explicit_history_path,
                                             const CustomSources& custom_sources,
                                             bool include_details,
                                             std::vector<std::string>* notices = nullptr);

// refresh::recently_written_files, statuses through the run's cache.
std::vector<Path> recently_written_files(AgentKind agent, const Path& root, models::Instant now);

using models::collapse_by_agent_and_id;
using refresh::replacing_messages;
using refresh::snapshot_changed_filter;
using refresh::snapshot_removed_filter;

}  // namespace tamsel::tamsel_probe
