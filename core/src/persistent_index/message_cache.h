#pragma once

// A session's full messages kept in the index, so the detail view can page
// through them without reading the agent's files again.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "models/models.h"
#include "persistent_index/conversation_reads.h"

namespace tamsel::persistent_index {

// Messages of one session in stored order (message_order, then time, then
// id), skipping `offset` and taking at most `limit` (no limit: to the end).
// Read-only; a missing file is an error. Values beyond the signed 64-bit
// range are clamped.
db::SqliteResult<std::vector<models::ConversationMessage>> read_indexed_messages_page(
    const std::filesystem::path& index_path, AgentKind agent, std::string_view session_id,
    std::uint64_t offset, std::optional<std::uint64_t> limit);

// Whether the index lists the session now: the one answer to "is this
// session still indexed", asked as a session opens (another process's
// refresh may have removed it since the window read its lists). No index
// lists nothing; an index that cannot be read is an error.
db::SqliteResult<bool> index_holds_session(const std::filesystem::path& index_path, AgentKind agent,
                                           std::string_view session_id);

// Hands each of `sessions` (as read back from the index) to `visit` with its
// index in `sessions`, its messages replaced by every message the index
// stores for it in stored order; a session with no stored message keeps the
// messages it has. Sessions are read on several read-only connections and
// visited on the shared work pool, several at a time and in no particular
// order, so `visit` must touch only what belongs to its session; with one
// worker they are visited in order on the calling thread. Only the sessions
// being visited hold their texts, so a whole index can be walked in little
// memory, and all the messages come from one state of the file. A missing
// file is an error; an error stops the visits still to come, and the first
// one in the order of `sessions` is returned.
db::SqliteResult<Unit> visit_with_stored_messages(
    const std::filesystem::path& index_path, std::vector<models::AgentSession> sessions,
    const std::function<void(std::size_t, const models::AgentSession&)>& visit);

// Whether the index may hold only a preview of `agent`'s sessions: Codex
// indexes each thread's preview from the state database (a refresh embeds
// the rollouts only when asked for details), OpenCode one preview message
// per session. The other readers index every message they read.
bool index_may_hold_preview(AgentKind agent);

// Whether `messages`, kept for a session of an agent whose index may hold
// only a preview, are more than that preview: a preview is one message
// (beside Codex's per-tool call counts), so more is a conversation a refresh
// with details or a whole read stored.
bool holds_more_than_preview(const std::vector<models::ConversationMessage>& messages);

// Replaces the stored messages of one session with `messages` (a repeated
// message id is stored as insert_session_messages stores it) and sets the session's `message_count` to
// the number stored, which is returned. Summary, tokens and the session's
// full-text row stay. Only a session the index lists is stored, and a
// missing index is not made: either stores nothing and returns 0.
// With `read_from` (what a live read of the session saw), the messages are
// stored, and its files recorded, only while the session's row still has the
// update time the read began with and every file read is as it was then,
// checked inside the write transaction: a read that another process's change
// overtook stores nothing (0). Without it, nothing is recorded, and the next
// rewrite of the session replaces the messages.
db::SqliteResult<std::uint64_t> replace_indexed_messages(
    const std::filesystem::path& index_path, AgentKind agent, std::string_view session_id,
    const std::vector<models::ConversationMessage>& messages,
    const ConversationRead* read_from = nullptr);

}  // namespace tamsel::persistent_index
