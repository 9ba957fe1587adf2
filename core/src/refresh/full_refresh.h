#pragma once

// The in-process refresh of the default index from every history source:
// every source is read, then either only the sessions of changed session
// files are replaced (see refresh/file_refresh.h) or the index is rewritten.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/models.h"
#include "models/session_lists.h"
#include "persistent_index/read_index.h"
#include "persistent_index/rows.h"
#include "refresh/snapshots.h"
#include "refresh/sources.h"
#include "support/result.h"

namespace tamsel::refresh {

// Everything one refresh read, in reading order.
struct SummaryReadResult {
  std::vector<models::AgentSession> sessions;
  std::vector<std::string> issues;
  models::UnreadHistory unread;
  // Where each session was read from, stored beside it.
  persistent_index::HistorySources history_sources;
};

// Reads one source: on success appends its sessions in the reader's order
// and one issue for each file it had to leave out; on failure appends
// "<agent> source failed at <path>: <error>" to `issues` and returns that
// text. `unread` learns which.
std::optional<std::string> parse_source(std::vector<models::AgentSession>& sessions,
                                        std::vector<std::string>& issues,
                                        models::UnreadHistory& unread, AgentKind agent,
                                        const std::filesystem::path& path);

// The one decision that an index is current, made alike by every refresh
// (the app's and the probe's): the signature stored at the last refresh is
// `signature`, or names sources left unread that are unchanged since
// (stored_signature_holds), and the index holds sessions. Then nothing is
// read: the current snapshots are stored (a marked set stays as it is, it
// tells what was left unread) with the strategy "reused", in one
// transaction, and the answer is the index's (sessions, messages). None,
// with nothing written, when the index is not current or cannot be opened
// for writing.
std::optional<db::SqliteResult<std::pair<std::uint64_t, std::uint64_t>>> reuse_current_index(
    const std::filesystem::path& index_path, std::string_view signature,
    const std::vector<models::SourceSnapshot>& current, const StatusReader& status = {});

// Snapshots every source first. An index that is current is reused
// (reuse_current_index). When every source read whole has the
// fingerprint stored at the last refresh and only session files of per-file
// sources changed, it reads just those files and replaces their sessions
// (strategy "sourceLevel"), the cost of an agent writing one file. Otherwise
// it reads them all (defaults, then `custom`,
// without removing repeated sources), and rewrites the default index: the
// sessions, the issues, the source signature, the snapshots and the strategy
// "full", each write only after the previous one succeeded, then the file
// fingerprints. When the read was complete and the stored fingerprints show
// that only session files of per-file sources changed, it replaces just
// their sessions instead (strategy "sourceLevel"); the index ends as the
// rewrite leaves it. The sessions the index holds from a source that failed,
// or from files a source left out, stay. Returns the sessions as the index
// holds them afterwards, as read_index answers (newest first, summaries
// only). Fails without writing when nothing was read and some source failed
// for another reason than being away (the issues joined by line feeds), or
// with the first failing write's message. Once `stop` (when given) is raised,
// from any thread, it ends soon with kRefreshStopped and the sessions in the
// index as they were.
inline constexpr std::string_view kRefreshStopped = "The refresh was stopped.";
Result<std::vector<models::AgentSession>> refresh_default_index(
    const std::vector<RefreshSource>& custom, const std::atomic<bool>* stop = nullptr);

// The same, the sessions with the index generation they were read at.
Result<persistent_index::IndexedSessions> refresh_default_index_counted(
    const std::vector<RefreshSource>& custom, const std::atomic<bool>* stop = nullptr);

}  // namespace tamsel::refresh
