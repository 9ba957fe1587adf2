#pragma once

// Reader for Cursor's workspace storage: one state database per workspace,
// whose AI generations and composers become sessions. Reading the default
// storage folder (or a folder named ".cursor") adds the agent's sessions.

#include <filesystem>
#include <string_view>
#include <vector>

#include "cursor/error.h"
#include "models/models.h"

namespace tamsel::cursor {

// Every session under `path`, newest update first (ties keep reading order).
// A workspace database that opens but cannot be queried fails the whole read,
// as does a failure of the agent reader; everything else missing is skipped.
CursorResult<std::vector<models::AgentSession>> read_cursor_workspace_sessions(
    const std::filesystem::path& path);

// The messages of the session with exactly this id after a full read of
// `path`; empty when there is none.
CursorResult<std::vector<models::ConversationMessage>> read_cursor_thread_messages(
    const std::filesystem::path& path, std::string_view session_id);

}  // namespace tamsel::cursor
