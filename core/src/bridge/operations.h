#pragma once

// What each exported bridge function does, as plain C++: texts in, one reply
// text out. Every operation resolves the default index anew and keeps
// nothing between calls. Ordinary failures are answered inside the reply
// (an error object or "[]"); only a broken assumption throws.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::bridge {

// "0.1.0".
std::string tamsel_bridge_version();

// The index status object, or the error object.
std::string tamsel_load_index_status_json();

// The snapshots stored by the last full refresh, or "[]".
std::string tamsel_load_source_snapshots_json();

// Every current source with its stored fingerprint and stale flag.
std::string tamsel_load_current_source_snapshots_json(std::string_view custom_sources);

bool tamsel_has_source_changes(std::string_view custom_sources);

// Every indexed session as {"indexGeneration":N,"sessions":[...]}, N the
// index generation read with them (the bare array when it cannot be read),
// or the error object of a read that failed (naming the index file; of kind
// "noIndex" when there is no index file yet).
std::string tamsel_load_sessions_json();

// Rebuilds the index and answers its sessions as tamsel_load_sessions_json
// would right after, or the error object. A raised `stop` ends the refresh
// early, the sessions in the index as they were; it then answers "[]".
std::string tamsel_refresh_index_json(std::string_view custom_sources,
                                      const std::atomic<bool>* stop = nullptr);

// The same refresh, answering only what changed in the index's lists since
// the app's lists were read at generation `since`:
//   {"indexGeneration":N,"changesSince":since,"removed":[{"agent":A,"id":I},...],
//    "sessions":[...]}
// the sessions new or changed (as tamsel_load_sessions_json writes them, in
// its order) and the keys of those gone. The whole list, as
// tamsel_refresh_index_json answers, when the index was at another
// generation before the refresh (another process wrote since), or when so
// much changed that the whole list is the cheaper reply (a rewrite, new
// rules).
std::string tamsel_refresh_index_changes_json(std::string_view custom_sources, std::uint64_t since,
                                              const std::atomic<bool>* stop = nullptr);

// The ranked matches of `query` exactly as given, or the error object of a
// search that failed (naming the index file; of kind "noIndex" when there is
// no index file yet). A raised `stop` ends the search early; it then answers
// "[]".
std::string tamsel_search_sessions_json(std::string_view query,
                                        const std::atomic<bool>* stop = nullptr);

// One page of a session's stored messages; a limit of 0 reads one message.
// "[]" on failure and for an unknown slug (the index is not opened then).
std::string tamsel_load_messages_page_json(std::string_view agent, std::string_view session_id,
                                           std::uint32_t offset, std::uint32_t limit);

// The whole session: for an agent whose index may hold only a preview, read
// live from the locations the index was refreshed from and stored in the
// index, or the error object of that read; for the others every stored
// message, or "[]".
std::string tamsel_load_messages_json(std::string_view agent, std::string_view session_id);

// Whether the default index lists the session now; false for no index and
// an unknown slug, none when the index cannot be read.
std::optional<bool> tamsel_session_is_indexed(std::string_view agent, std::string_view session_id);

// The file edits found in a session's stored messages, or "[]".
std::string tamsel_load_file_edits_json(std::string_view agent, std::string_view session_id);

// Statistics over every indexed session, or the error object.
std::string tamsel_load_statistics_json();

// The secret scan over every message text stored for every indexed session,
// or the error object.
std::string tamsel_load_security_scan_json();

}  // namespace tamsel::bridge
