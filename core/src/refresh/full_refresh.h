#pragma once

// The app's refresh of the default index, and the reading of history sources
// it and the probe's refresh share.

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

struct RefreshTotals;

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

// The app's refresh of the default index: refresh_every_agent
// (refresh/source_refresh.h) over every agent's default locations and
// `custom`, the one decision the probe makes too (reuse, the changed session
// files, the changed sources, or a rewrite). Returns the sessions as the index
// holds them afterwards, as read_index answers (newest first, summaries
// only), never what was read. Fails without writing when nothing was read
// and some source failed for another reason than being away (the issues
// joined by line feeds), or with the first failing write's message. Once
// `stop` (when given) is raised, from any thread, it ends soon with
// kRefreshStopped and the sessions in the index as they were.
inline constexpr std::string_view kRefreshStopped = "The refresh was stopped.";
Result<std::vector<models::AgentSession>> refresh_default_index(
    const std::vector<RefreshSource>& custom, const std::atomic<bool>* stop = nullptr);

// The same refresh, answering nothing read back: the index's totals after it.
Result<RefreshTotals> refresh_default_index_only(const std::vector<RefreshSource>& custom,
                                                 const std::atomic<bool>* stop = nullptr);

// The same, the sessions with the index generation they were read at.
Result<persistent_index::IndexedSessions> refresh_default_index_counted(
    const std::vector<RefreshSource>& custom, const std::atomic<bool>* stop = nullptr);

}  // namespace tamsel::refresh
