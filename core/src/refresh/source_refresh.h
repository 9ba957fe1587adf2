#pragma once

// One refresh of the index by its history sources, made alike for every
// caller: inside the refresh pipeline (refresh/pipeline.h), the first of
// these that applies decides, doing as little work as it can:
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
//
// Refreshing one agent only, every other agent's sources stand as the index
// stored them: no step finds them changed, reads them or replaces their rows,
// and the rewrite of step 5 rewrites that agent's rows alone.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/models.h"
#include "refresh/full_refresh.h"
#include "refresh/snapshots.h"
#include "refresh/sources.h"
#include "support/result.h"

namespace tamsel::refresh {

struct RefreshTotals {
  std::uint64_t sessions = 0;
  std::uint64_t messages = 0;
  // Files written in the last moment that were left for the next refresh.
  std::uint64_t waiting_files = 0;

  bool operator==(const RefreshTotals&) const = default;
};

// What a refresh by sources asks for; the callbacks are called after the
// writers' turn, once.
struct SourceRefreshRequest {
  std::filesystem::path index_path;
  // None: every agent.
  std::optional<AgentKind> only_agent;
  // The sources the refresh covers (their mount points are recorded), and
  // those among them the user added.
  std::vector<RefreshSource> covered;
  std::vector<RefreshSource> added_by_user;
  // Where Codex threads are read whole from, with details asked for; none
  // for the newest state database.
  std::optional<std::filesystem::path> explicit_history_path;
  bool include_details = false;
  // Where the notices of the read go, when given.
  std::vector<std::string>* notices = nullptr;
  // Raised from any thread: the wait for the turn ends, and a read that
  // finishes after it is not written (kRefreshStopped).
  const std::atomic<bool>* stop = nullptr;
  StatusReader status;
  // The signature and snapshots of the selected agents' sources.
  std::function<std::string()> signature;
  std::function<std::vector<models::SourceSnapshot>()> snapshots;
  // The files of the source at `root` modified less than 1.2 s before `now`.
  std::function<std::vector<std::filesystem::path>(AgentKind, const std::filesystem::path& root,
                                                   models::Instant now)>
      recently_written;
  // The read of every selected source, and of one source.
  std::function<Result<SummaryReadResult>()> read_all;
  std::function<Result<SummaryReadResult>(AgentKind, const std::filesystem::path&)> read_source;
};

// The index's session and message totals after the refresh, as the index
// status counts them (`read_index_summary`), or the text of the first error
// that ended it (an index write, the last totals read of a per-source
// refresh, or the full read). A source that cannot be read, or that had to
// leave files out, never costs the index the sessions it holds from there;
// its notices go to `notices` for the user to see.
Result<RefreshTotals> refresh_by_sources(const SourceRefreshRequest& request);

// The refresh of every agent's default locations and the locations the user
// added (`custom`, in order), read by the core's readers: the app's refresh,
// and the probe's over every agent without an explicit history path. Both
// ask this one function, so the same state gives the same strategy, the
// same reads and the same stored rows. Statuses are read through `status`
// when given (the probe's run-wide cache).
// The app reads a file being written as far as it goes (its next check sees
// the rest) rather than leaving it for a minute: `reads_files_being_written`.
struct EveryAgentRefresh {
  std::filesystem::path index_path;
  std::vector<RefreshSource> custom;
  bool include_details = false;
  bool reads_files_being_written = false;
  std::vector<std::string>* notices = nullptr;
  const std::atomic<bool>* stop = nullptr;
  StatusReader status;
};
Result<RefreshTotals> refresh_every_agent(const EveryAgentRefresh& request);

// The files of the source at `root` being written: those its reader reads
// below the root (sources::history_files, however deep or many), or the
// root itself, modified less than 1.2 s before `now`. A database source
// (Codex, OpenCode) counts its database file alone. Folders' own times do
// not count.
std::vector<std::filesystem::path> recently_written_files(AgentKind agent,
                                                          const std::filesystem::path& root,
                                                          models::Instant now,
                                                          const StatusReader& status = {});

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

}  // namespace tamsel::refresh
