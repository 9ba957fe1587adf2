#pragma once

// The current state of every history source, and whether any of them changed
// since the last full refresh stored its snapshots in the index.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/models.h"
#include "models/session_lists.h"
#include "refresh/sources.h"
#include "support/siphash.h"

namespace tamsel::refresh {

// A file's status, links followed; none when it cannot be read.
using StatusReader = std::function<std::optional<struct stat>(const std::filesystem::path&)>;

// Feeds what the change checks see of the source at `root`: S(label),
// S(path text) and the root's status, unless the root is a folder (whose own
// time changes with entries no reader reads); then, for every file its
// reader reads (sources::history_files, so a session added to a project
// folder or a line appended to a session file shows) in file order,
// S(label), S(file path text) and its status. A status is the size (u64 LE)
// and the modification time in whole milliseconds since 1970 (u128 LE, 0
// before 1970), or S("missing"); S(x) is x followed by the byte 0xFF.
// Statuses come from `status` when given, one at a time; otherwise they are
// read side by side.
void hash_source_state(siphash::Hasher& hasher, std::string_view label, AgentKind agent,
                       const std::filesystem::path& root, const StatusReader& status = {});

// The fingerprint of one source, the same whoever computes it (this refresh
// and the probe's): the decimal SipHash-1-3 (zero key) of hash_source_state
// under the agent's refresh slug. Never fails.
std::string source_fingerprint(AgentKind agent, const std::filesystem::path& root,
                               const StatusReader& status = {});

// The state of one source: whether it exists, its modification time and its
// fingerprint. Indexed fingerprint and stale flag stay empty. Never fails.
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

// The snapshots to store after a read that left files out of a source: that
// source's fingerprint is marked so no snapshot taken later equals it, and
// the next check reads it again however unchanged its files' sizes and times
// are (a file that could not be read may read again once its permissions
// change, which changes neither). A source that failed whole is stored as
// it is: its root's state tells when it changes, and re-reading every source
// at every check for a source that stays broken would cost more than it
// finds.
std::vector<models::SourceSnapshot> marking_unread_sources(
    std::vector<models::SourceSnapshot> snapshots, const models::UnreadHistory& unread);

// The signature to store for such a read: one no computed signature equals
// when a file was left out.
std::string signature_after_read(const std::string& signature, const models::UnreadHistory& unread);

// Whether some current source is stale. Sources never stored do not count,
// nor do stored ones that are no longer listed.
bool has_source_changes(const std::vector<RefreshSource>& custom);

}  // namespace tamsel::refresh
