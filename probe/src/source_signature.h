#pragma once

// A short text that changes whenever a history source of the selected agents
// changes in a way the readers could see: a covered file added, removed,
// resized or rewritten. Only file status, folder listings and the rollout
// paths Codex's database lists are read, never file contents; every
// collected list is sorted before it is hashed so
// the listing order of the file system does not matter.
//
// The digest is SipHash-1-3 under the zero key over one byte stream of items:
// a text is its UTF-8 bytes and one 0xFF byte, a size eight bytes
// little-endian, a time sixteen bytes little-endian (whole milliseconds since
// 1970). A path is fed as the text of its bytes read lossily as UTF-8.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_filter.h"
#include "models/models.h"
#include "support/siphash.h"

namespace tamsel::tamsel_probe {

using Path = std::filesystem::path;

// The signature of the selected agents' default locations (or the explicit
// history path in their place) and of the custom sources the filter selects,
// as unsigned decimal text. Never fails: what cannot be read is fed as a
// marker text.
std::string source_signature(AgentFilter filter, std::optional<Path> explicit_history_path,
                             const CustomSources& custom_sources);

// The label, the path and the path's file status (links followed): its size
// and modification time, or the text "missing".
void hash_path_metadata(siphash::Hasher& hasher, std::string_view label, const Path& path);

// The label and the source's path, with its file status unless it is a
// folder (hash_path_metadata), then, under the same label, every
// file the agent's reader reads for it (sources::history_files, the list the
// in-process change check walks) in file order.
void hash_source_metadata(siphash::Hasher& hasher, std::string_view label, AgentKind agent,
                          const Path& root);

}  // namespace tamsel::tamsel_probe
