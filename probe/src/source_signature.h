#pragma once

// A short text that changes whenever a history source of the selected agents
// changes in a way the readers could see: a covered file added, removed,
// resized or rewritten. Only file status, folder listings and the rollout
// paths Codex's database lists are read, never file contents; every
// collected list is sorted before it is hashed so
// the listing order of the file system does not matter.
//
// The digest is SipHash-1-3 under the zero key over one byte stream of items:
// a text is its UTF-8 bytes and one 0xFF byte; each source as
// refresh::hash_source_state feeds it. A path is fed as the text of its bytes
// read lossily as UTF-8.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_filter.h"
#include "models/models.h"
#include "refresh/snapshots.h"
#include "support/siphash.h"

namespace tamsel::tamsel_probe {

using Path = std::filesystem::path;

// The signature of the selected agents' default locations (or the explicit
// history path in their place) and of the custom sources the filter selects,
// as unsigned decimal text. Never fails: what cannot be read is fed as a
// marker text.
std::string source_signature(AgentFilter filter, std::optional<Path> explicit_history_path,
                             const CustomSources& custom_sources);

// The status reader of the probe's refresh: stat(2) through the active
// ScopedStatCache, so the signature, the snapshots and the recent-write guard
// read each status once.
refresh::StatusReader cached_status();

// The label and the source at `root` as refresh::hash_source_state feeds
// them, statuses read through cached_status().
void hash_source_metadata(siphash::Hasher& hasher, std::string_view label, AgentKind agent,
                          const Path& root);

}  // namespace tamsel::tamsel_probe
