#pragma once

// A session's whole conversation where the index keeps only a preview of it:
// read live from the agent's files and stored in the index in place of the
// preview, so pages, the message search and every count beside the
// conversation see all of it. The probe's cached session read and the app's
// whole-session load are this one rule.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detail/live_messages.h"
#include "models/models.h"
#include "persistent_index/message_cache.h"
#include "support/result.h"

namespace tamsel::detail {

// Which agents' sessions the index may hold only a preview of, and whether
// what it keeps of one is more: the index's own rule.
using persistent_index::holds_more_than_preview;
using persistent_index::index_may_hold_preview;

// What a live read stored: the messages, and why they could not be stored
// (naming the index file) when that failed; the read stands either way.
struct StoredDetail {
  MessageList messages;
  std::optional<std::string> store_error;
};

// Reads the session live (read_session_messages); when it has messages,
// replaces the session's stored messages in the index at `index_path` with
// them. The error is the live read's. Where the index may keep only a
// preview, the copy is tied to what it was read from: the files read (each
// one's state taken before the read, and the same after it) and the
// session's update time as the read began; it is stored only while both
// still hold (a read another writer overtook stores nothing), and a later
// rewrite of the session keeps it only while those files are unchanged.
Result<StoredDetail> read_and_store_session_messages(const Path& index_path, AgentKind agent,
                                                     std::optional<Path> explicit_history_path,
                                                     std::vector<Path> custom_paths,
                                                     std::string_view session_id);

// For tests: runs between a live read and its store (none: nothing runs),
// where another process's write and refresh may land.
void set_between_read_and_store(std::function<void()> hook);

// The locations of `agent` the index at `index_path` was last refreshed
// from (the defaults and the user's own), ordered by path; none when it
// cannot be read. Where a session the index lists may be read again.
std::vector<Path> indexed_locations(const Path& index_path, AgentKind agent);

// Where the index read the session `session_id` of `agent` from (its
// database, or its history folder), or none when the index cannot say. Read
// from there first, an opened session is the copy its row shows, even where
// another location holds a session of the same id.
std::optional<Path> indexed_session_source(const Path& index_path, AgentKind agent,
                                           std::string_view session_id);

}  // namespace tamsel::detail
