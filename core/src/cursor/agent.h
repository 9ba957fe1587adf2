#pragma once

// Reader for Cursor's agent folder (~/.cursor): JSONL transcripts under
// "projects" and SQLite chat stores under "chats", merged so that each
// conversation is listed once, with its current context usage as tokens.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/content_blocks.h"
#include "cursor/error.h"
#include "models/models.h"
#include "support/files.h"

namespace tamsel::cursor {

// Every conversation of the agent folder, transcripts before chat stores in
// reading order (not sorted). An unreadable transcript, a chat store whose
// messages cannot be queried and a failing token-usage query are left out
// and noted in `skipped`; the rest still counts. `only`, when given, names
// the composers to read: the files of every other one are passed over
// unread, and those read merge as in a read of everything.
CursorResult<std::vector<models::AgentSession>> read_cursor_agent_sessions(
    const std::filesystem::path& folder, files::SkippedFiles* skipped = nullptr,
    const std::set<std::string>* only = nullptr);

// The composer whose conversation a transcript or chat store of the agent
// folder is, told by its path as the read merges it; none for any other file
// (a context-usage file names its composer only inside) and for a name that
// tells no composer apart (one that is not UTF-8).
std::optional<std::string> agent_file_composer(const std::filesystem::path& file);

// Appends one session per ".jsonl" transcript found at any depth under
// `folder` (never under a "subagents" folder), all with `project_path` and
// ids "cursor-agent:<session_key>:<file stem>". A transcript that cannot be
// read is left out and noted in `skipped`.
// `only` as in read_cursor_agent_sessions.
void collect_jsonl_transcripts(const std::filesystem::path& folder, const std::string& project_path,
                               const std::string& session_key,
                               std::vector<models::AgentSession>& sessions,
                               files::SkippedFiles* skipped = nullptr,
                               const std::set<std::string>* only = nullptr);

// Appends what one transcript line or chat-store blob says: a content list
// as blocks::append_messages reads it, else its "content" or "text" string
// as one message when not blank.
void append_cursor_agent_json_messages(std::string_view json, const std::string& base_id,
                                       models::Instant fallback_time,
                                       std::vector<models::ConversationMessage>& messages,
                                       blocks::ToolCallPositions& calls);

// The first message append_cursor_agent_json_messages makes of one line, id
// "cursor-agent-message-<index>"; none when it makes none.
std::optional<models::ConversationMessage> parse_cursor_agent_json_message(
    std::string_view json, std::uint64_t index, models::Instant fallback_time);

// A session over `messages` (none when there are none), titled by `title`
// when it is not blank, else by the first user message.
std::optional<models::AgentSession> build_cursor_agent_session(
    std::string id, std::string project_path, std::filesystem::path source_path,
    std::optional<std::string> title, std::optional<std::string> model, models::Instant time,
    std::vector<models::ConversationMessage> messages);

// The trimmed text between the first "<tag>" and the first "</tag>" after it.
std::optional<std::string> extract_tagged_text(std::string_view text, std::string_view tag);

}  // namespace tamsel::cursor
