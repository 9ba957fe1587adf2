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
#include "persistent_index/write.h"
#include "refresh/sources.h"
#include "sources/locations.h"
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
// read side by side. A missing root whose way holds a link that leads
// nowhere is S("unreachable") instead of S("missing"). `full`, when given,
// is fed the same stream with every status in full: size, modification and
// status-change times to the nanosecond, owner, group, mode and inode, and
// for each file whether it opens now (files::opens_now). A declared location
// beyond the root (sources::declared_locations) that cannot be reached adds
// S(label), S(path text) and S("unreachable") to both. `newest`, when given,
// learns from the same status reads when the session data last changed: the
// newest modification time of the root when it is a file and of every
// regular file its reader reads; none when there is no such file. A folder's
// own time is left out: it changes with entries no reader reads, and not
// when a session file is written.
void hash_source_state(siphash::Hasher& hasher, std::string_view label, AgentKind agent,
                       const std::filesystem::path& root, const StatusReader& status = {},
                       siphash::Hasher* full = nullptr,
                       std::optional<models::Instant>* newest = nullptr);

// The fingerprint of one source, the same whoever computes it (this refresh
// and the probe's): the decimal SipHash-1-3 (zero key) of hash_source_state
// under the agent's refresh slug. Never fails. `full`, when given, learns
// full_source_fingerprint from the same status reads, and `newest` what
// hash_source_state tells it.
std::string source_fingerprint(AgentKind agent, const std::filesystem::path& root,
                               const StatusReader& status = {}, std::string* full = nullptr,
                               std::optional<models::Instant>* newest = nullptr);

// The fingerprint of the source's statuses in full, which changes also when
// a file's owner or permissions do.
std::string full_source_fingerprint(AgentKind agent, const std::filesystem::path& root,
                                    const StatusReader& status = {});

// The state of one source: whether it is there and within reach, whether
// some location it declares is out of reach (sources::away_locations,
// `added_by_user` as there), when its session data last changed
// (hash_source_state's `newest`) and its fingerprint, statuses read through
// `status` as there. Indexed fingerprint and stale flag stay empty. Never
// fails. `full` as in source_fingerprint.
models::SourceSnapshot snapshot_source(const RefreshSource& source, std::string* full = nullptr,
                                       const StatusReader& status = {}, bool added_by_user = false);

// One snapshot per distinct source: the defaults, then `custom` in order
// (added by the user), each (agent, path text) kept only the first time it
// appears. `full`, when
// given, gets each one's full fingerprint, in the same order; statuses are
// read through `status` as in snapshot_source.
std::vector<models::SourceSnapshot> collect_source_snapshots(
    const std::vector<RefreshSource>& custom, std::vector<std::string>* full = nullptr,
    const StatusReader& status = {});

// Stored fingerprints keyed by agent and path text.
using StoredFingerprints = std::map<std::pair<AgentKind, std::string>, std::string>;

// The stored snapshots as a lookup; of two with one key the later wins.
StoredFingerprints stored_fingerprints(const std::vector<models::SourceSnapshot>& stored);

// `current` with the stored fingerprint of its source, the stale flag (not
// matches_stored) and the away flag kept only when stored. A source never
// stored has no indexed fingerprint and is stale when other sources are
// stored (a location added since), unmarked when nothing is (no index yet).
// The one judgement of a source against the index: the app's change check,
// its Index Status and the probe's snapshots all take it from here.
models::SourceSnapshot merge_stored_snapshot(models::SourceSnapshot current,
                                             const StoredFingerprints& stored,
                                             const StatusReader& status = {});

// The collected snapshots completed from the default index. A store that
// cannot be read counts as empty. Never fails.
std::vector<models::SourceSnapshot> current_source_snapshots(
    const std::vector<RefreshSource>& custom);

// The snapshots to store after a read that was not complete. A source that
// left files out is stored with its full fingerprint (`full`, in snapshot
// order; computed now when absent) and a mark: a file it could not read is
// read again once its size, times, owner or permissions change, and not
// before, so one unreadable file costs nothing while it stays so. A source
// that failed whole although it is there (a database that cannot be opened)
// is stored the same way. A source that could not be reached is stored
// marked, so it stays not up to date until it is back.
std::vector<models::SourceSnapshot> marking_unread_sources(
    std::vector<models::SourceSnapshot> snapshots, const models::UnreadHistory& unread,
    const std::vector<std::string>& full = {});

// The signature to store for such a read: one no computed signature equals
// when a file was left out or a source could not be reached
// (stored_signature_holds tells whether it still holds).
std::string signature_after_read(const std::string& signature, const models::UnreadHistory& unread);

// Whether the source as it is now is the one its stored fingerprint
// describes, so reading it again could change nothing: the same fingerprint;
// for a source stored as partly read, the same full fingerprint; for one
// stored as unreachable, the same fingerprint before the mark (which tells
// each location still away, as it was). Every check of the index against
// the disk and every refresh deciding what to read ask this, so one refresh
// while a location is away leaves the index up to date until the disk
// changes again, the location coming back included.
bool matches_stored(const models::SourceSnapshot& current, std::string_view stored,
                    const StatusReader& status = {});

// Whether a stored fingerprint carries a mark of marking_unread_sources.
bool is_marked(std::string_view stored_fingerprint);

// For a source stored as could not be reached: the fingerprint it shows while
// it stays away and unchanged (the stored one without its mark). None for
// any other stored fingerprint.
std::optional<std::string> fingerprint_while_away(std::string_view stored_fingerprint);

// Whether a stored snapshot carries a mark of marking_unread_sources.
bool has_marked_sources(const std::vector<models::SourceSnapshot>& stored);

// Whether all a read left unread is history it could not reach: every
// failed or partly read source is away, every file left out is a location
// its away source declares, and the read told nothing else (`issue_count`
// is one issue per failed source and per file left out). What such a read
// stores about the away sources stays true while they stay as they were.
bool only_away_left_unread(const models::UnreadHistory& unread, std::size_t issue_count);

// The sources a refresh that reads only what changed leaves as stored
// (sessions, issues and marks): those the last read stored as away that are
// away still (sources::away_locations, a source among `added_by_user` taken
// as the user's) and matches_stored, so reading them again
// could only find the same.
// Returned as what that read left unread of them (unreachable, and failed
// when wholly away or partly read when not), for signature_after_read and
// marking_unread_sources. None when a source is away now but was not stored
// so: only a rewrite takes that change. One stored away and back since is
// not held: it shows as changed.
std::optional<models::UnreadHistory> held_away_sources(
    const std::vector<models::SourceSnapshot>& current,
    const std::vector<models::SourceSnapshot>& stored,
    const std::vector<RefreshSource>& added_by_user, const StatusReader& status = {});

// Which stored sessions a rewrite after a read that left `unread` unseen
// keeps: each at or below a file or folder left out, or whose stored source
// (or, where none is stored, whose path) lies at or below a location a failed
// source declares. A source
// keeps only its own: a session of a location no longer read goes, whatever
// else of its agent failed. Only where neither tells (a Codex session's path
// is its rollout file, wherever that lies, and an older build stored no
// source) does a failed source of its agent keep it, while no source read
// now holds it. An empty function when nothing was unseen.
persistent_index::KeepStoredSession keep_unseen_sessions(const models::UnreadHistory& unread);

// Whether `source` is one of the unreachable sources of `unread`.
bool is_unreachable_in(const models::UnreadHistory& unread, AgentKind agent,
                       const std::filesystem::path& source);

// Whether the signature stored by a read still holds for the current one:
// equal, or the current one with the marks of signature_after_read whose
// sources (by their `stored` snapshots, which must cover every current
// source) all matches_stored.
bool stored_signature_holds(std::string_view stored_signature, std::string_view current_signature,
                            const std::vector<models::SourceSnapshot>& stored,
                            const std::vector<models::SourceSnapshot>& current,
                            const StatusReader& status = {});

// Whether some current source is stale, one never stored included while the
// index stores others, or a stored one is no longer listed.
bool has_source_changes(const std::vector<RefreshSource>& custom);

}  // namespace tamsel::refresh
