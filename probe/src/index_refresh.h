#pragma once

// Brings the index file up to date with the history sources while doing as
// little work as it can. The first of these that applies decides:
//   1. the stored source signature equals the current one: keep the index;
//   2. only session files of per-file sources changed: re-read just those
//      files (see refresh/file_refresh.h);
//   3. only some sources changed or went away: re-read every source of their
//      agents and replace those agents' sessions;
//   4. an agent is writing (a file modified in the last 1.2 s) and nothing
//      else could be indexed: keep the index;
//   5. otherwise rewrite the whole index.
// A file being written is never read by steps 2 and 3: it keeps its indexed
// copy (or stays out when new) and waits for the next refresh, its source
// stored as still changed. In step 3 an agent read per file has its other
// changed files read as in step 2; of any other agent every source waits.
// A source that could not be read whole (it failed, or left a file out) is
// stored as changed, so the next refresh reads it again. The choice is
// stored as the refresh strategy the index status shows.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent_filter.h"
#include "models/models.h"
#include "models/session_lists.h"
#include "support/result.h"

namespace tamsel::tamsel_probe {

using Path = std::filesystem::path;

struct IndexTotals {
  std::uint64_t sessions = 0;
  std::uint64_t messages = 0;
  // Files written in the last moment that were left for the next refresh.
  std::uint64_t waiting_files = 0;

  bool operator==(const IndexTotals&) const = default;
};

// The index's session and message totals after the refresh, as the index
// status counts them (`read_index_summary`), or the text of
// the first error that ended it (an index write, the last totals read of a
// per-source refresh, or the full read). A source that cannot be read, or
// that had to leave files out, never costs the index the sessions it holds
// from there; its notices go to `notices` (when given) for the user to see.
Result<IndexTotals> refresh_persistent_index(const Path& index_path, AgentFilter filter,
                                             std::optional<Path> explicit_history_path,
                                             const CustomSources& custom_sources,
                                             bool include_details,
                                             std::vector<std::string>* notices = nullptr);

// The files of the source at `root` being written: those its reader reads
// below the root (sources::history_files, however deep or many), or the
// root itself, modified less than 1.2 s before `now`. A database source
// (Codex, OpenCode) counts its database file alone. Folders' own times do
// not count.
std::vector<Path> recently_written_files(AgentKind agent, const Path& root, models::Instant now);

// A current source is changed when nothing is stored, when no stored snapshot
// has its key, or when the stored fingerprint differs (the last stored row of
// a key counts).
bool snapshot_changed_filter(const models::SourceSnapshot& current,
                             const std::vector<models::SourceSnapshot>& stored);
// A stored source is removed when no current snapshot has its key.
bool snapshot_removed_filter(const models::SourceSnapshot& stored,
                             const std::vector<models::SourceSnapshot>& current);

// The session with `messages` as its messages, its message and tool-call
// counts recounted, and no search match kind or detail.
models::AgentSession replacing_messages(models::AgentSession session,
                                        std::vector<models::ConversationMessage> messages);

using models::collapse_by_agent_and_id;

}  // namespace tamsel::tamsel_probe
