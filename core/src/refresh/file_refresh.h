#pragma once

// The refresh after a few session files changed: the index keeps a
// fingerprint of every file of a per-file source (see
// persistent_index/file_fingerprints.h); a later refresh compares them with
// the files as they are, reads only the new and changed ones, and replaces
// the sessions stored from changed and removed files. Whenever the outcome
// could differ from a full rebuild's, the step declines and the caller takes
// its source-level or full path.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "models/models.h"
#include "persistent_index/file_fingerprints.h"
#include "persistent_index/rows.h"
#include "refresh/sources.h"
#include "support/result.h"

namespace tamsel::refresh {

using persistent_index::FileFingerprint;
using persistent_index::FingerprintSource;

// Whether each of the agent's sessions comes from one file of its source,
// read on its own: Claude Code, Pi Agent and Factory (one JSON Lines file per
// session; Factory's files beside it count as part of it, see
// list_source_files), and Codex (a thread from its rollout file and its row
// in the state database, listed by the table), Amp (a thread from its
// document, its log and its file of lines, see list_amp_threads) and
// OpenCode (a session by its rows in the database, see
// opencode::session_digests) and Cursor (a composer or generation by its
// workspace's entry and its rows in the global store, see
// cursor::session_digests; its agent folder's conversations by their
// transcripts and chat stores, read with the other files of their composer,
// see cursor::agent_file_composer; the state of what the agent folder holds
// beside them in the source's own row).
bool reads_per_file(AgentKind agent);

// A per-file source's files as they are now, listed before they are read:
// the source's own row first, then one row per file. None when the source
// cannot be listed completely (a folder that cannot be listed, a file whose
// status cannot be read). A Factory session file's row also carries the
// status of its settings file, so a changed settings file re-reads its
// session; the source's own row carries that of every sessions-index.json
// its sessions may consult, which any session may read, so a change to one
// of them makes the comparison decline.
std::optional<std::vector<FileFingerprint>> list_source_files(AgentKind agent,
                                                              const std::filesystem::path& source);

// The listing of every distinct per-file source of `sources`, in order.
struct SourceListing {
  RefreshSource source;
  std::optional<std::vector<FileFingerprint>> files;
};
std::vector<SourceListing> list_per_file_sources(const std::vector<RefreshSource>& sources);

// The (agent, id) key of a session as the index stores it.
std::string session_key(const models::AgentSession& session);

// The rows a complete read stores for its per-file sources: those listed in
// full whose sessions' keys each occur once in `read` (every session read,
// before any de-duplication). A key read twice makes the source's rows
// unknowable, so they are left out and the next change re-reads the source.
std::vector<FileFingerprint> per_file_rows(const std::vector<SourceListing>& listings,
                                           const std::vector<models::AgentSession>& read);

// What changed in per-file sources since their rows were stored.
struct ChangedFiles {
  std::vector<std::filesystem::path> changed;  // new or modified files, listing order
  std::vector<AgentKind> changed_agents;       // the agent of each changed file
  std::vector<std::filesystem::path> changed_sources;  // the source of each changed file
  std::set<std::string> replaced;              // path texts of changed and removed files
  // Sessions of a source followed per session (OpenCode, Cursor), changed
  // or removed, by session_key: they share their databases' paths, so they
  // are replaced by key.
  std::set<std::string> replaced_sessions;
  std::vector<FingerprintSource> sources;      // the sources compared
  std::vector<FileFingerprint> rows;           // their rows as they are now
  // Per Amp source with changed files, the threads read again (none: every
  // thread, the source read whole); read_changed_files adds the rows of the
  // threads each file of lines read holds.
  std::map<std::filesystem::path, std::optional<std::set<std::string>>> amp_threads;
};

// Compares the listings with the stored rows. None when a listing is
// incomplete, a source's stored rows are not complete, its own row changed,
// or a file is listed under two sources.
std::optional<ChangedFiles> compare_files(const std::vector<SourceListing>& listings,
                                          const std::vector<FileFingerprint>& stored);

// Reads the sessions of the changed files on the shared pool; none when a
// file cannot be read. Adds to `changes.rows` what only the read tells.
// `history_sources`, when given, takes the source each session of a source
// read by its table (Codex's database) was read from.
std::optional<std::vector<models::AgentSession>> read_changed_files(
    ChangedFiles& changes, persistent_index::HistorySources* history_sources = nullptr);

// In one transaction: deletes the sessions stored from `changes.replaced`,
// writes `sessions` (those of the changed files), and replaces the rows of
// the compared sources under `signature`. Declines (none, nothing written)
// when a session is not from a changed file, two sessions share a key, or a
// key is also stored from a file that was not replaced.
std::optional<db::SqliteResult<Unit>> replace_changed_files(
    const std::filesystem::path& index_path, const ChangedFiles& changes,
    const std::vector<models::AgentSession>& sessions, const std::string& signature,
    const persistent_index::HistorySources* history_sources = nullptr);

// Whether the stored parse issues are empty (or absent). False when the index
// cannot be read.
bool stored_issues_empty(const std::filesystem::path& index_path);

}  // namespace tamsel::refresh
