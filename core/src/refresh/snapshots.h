#pragma once

// The current state of every history source, and whether any of them changed
// since the last full refresh stored its snapshots in the index.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "models/models.h"
#include "refresh/sources.h"

namespace tamsel::refresh {

// The state of one source: its own file-system status and that of every
// file its reader reads (sources/history_files.h), so a session added to a
// project folder or a line appended to a session file changes it. The
// fingerprint is the decimal SipHash-1-3 (zero key) of S(refresh slug),
// S(path text), either the size (u64 LE) and modification time in
// nanoseconds (u64 LE, 0 before 1970) or S("missing"), then S(file path
// text), size and time of each regular file read, in file order; S(x) is x
// followed by the byte 0xFF. Indexed fingerprint and stale flag stay empty.
// Never fails.
models::SourceSnapshot snapshot_source(const RefreshSource& source);

// One snapshot per distinct source: the defaults, then `custom` in order,
// each (agent, path text) kept only the first time it appears.
std::vector<models::SourceSnapshot> collect_source_snapshots(
    const std::vector<RefreshSource>& custom);

// Stored fingerprints keyed by agent and path text.
using StoredFingerprints = std::map<std::pair<AgentKind, std::string>, std::string>;

// The stored snapshots as a lookup; of two with one key the later wins.
StoredFingerprints stored_fingerprints(const std::vector<models::SourceSnapshot>& stored);

// `current` with the stored fingerprint of its source and the stale flag
// (fingerprints differ byte-wise); both stay empty for a source never stored.
models::SourceSnapshot merge_stored_snapshot(models::SourceSnapshot current,
                                             const StoredFingerprints& stored);

// The collected snapshots completed from the default index. A store that
// cannot be read counts as empty. Never fails.
std::vector<models::SourceSnapshot> current_source_snapshots(
    const std::vector<RefreshSource>& custom);

// Whether some current source is stale. Sources never stored do not count,
// nor do stored ones that are no longer listed.
bool has_source_changes(const std::vector<RefreshSource>& custom);

}  // namespace tamsel::refresh
