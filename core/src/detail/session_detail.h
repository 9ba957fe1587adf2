#pragma once

// A session's whole conversation where the index keeps only a preview of it:
// read live from the agent's files and stored in the index in place of the
// preview, so pages, the message search and every count beside the
// conversation see all of it. The probe's cached session read and the app's
// whole-session load are this one rule.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detail/live_messages.h"
#include "models/models.h"
#include "support/result.h"

namespace tamsel::detail {

// Whether the index may hold only a preview of `agent`'s sessions: Codex
// indexes each thread's preview from the state database (a refresh embeds
// the rollouts only when asked for details), OpenCode one preview message
// per session. The other readers index every message they read: a live
// read gives what the index holds.
bool index_may_hold_preview(AgentKind agent);

// Whether `stored`, the messages the index keeps for a session of an agent
// whose index may hold only a preview, are more than that preview: a
// preview is one message (beside Codex's per-tool call counts), so more is
// a conversation a refresh with details or an earlier whole read stored.
bool holds_more_than_preview(const MessageList& stored);

// What a live read stored: the messages, and why they could not be stored
// (naming the index file) when that failed; the read stands either way.
struct StoredDetail {
  MessageList messages;
  std::optional<std::string> store_error;
};

// Reads the session live (read_session_messages); when it has messages,
// replaces the session's stored messages in the index at `index_path` with
// them. The error is the live read's.
Result<StoredDetail> read_and_store_session_messages(const Path& index_path, AgentKind agent,
                                                     std::optional<Path> explicit_history_path,
                                                     std::vector<Path> custom_paths,
                                                     std::string_view session_id);

// The locations of `agent` the index at `index_path` was last refreshed
// from (the defaults and the user's own), ordered by path; none when it
// cannot be read. Where a session the index lists may be read again.
std::vector<Path> indexed_locations(const Path& index_path, AgentKind agent);

}  // namespace tamsel::detail
