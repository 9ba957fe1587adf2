#pragma once

// The index status as the probe reports it: the stored status with the
// probe's own staleness (stored signature against the current sources of
// every agent) and its own issues in place of the stored parse issues.

#include <filesystem>
#include <optional>

#include "agent_filter.h"
#include "persistent_index/status.h"

namespace tamsel::tamsel_probe {

// Issues, in order: "Index is empty" (warning) when it holds no session,
// "Index needs refresh" (info) when it is stale, then one warning per custom
// source whose path cannot be found (a source listed twice gives two).
// Staleness is absent when no signature is stored or it cannot be read.
persistent_index::IndexStatus assemble_index_status_report(
    persistent_index::IndexStatus status, const std::filesystem::path& index_path,
    const std::optional<std::filesystem::path>& explicit_history_path,
    const CustomSources& custom_sources);

}  // namespace tamsel::tamsel_probe
