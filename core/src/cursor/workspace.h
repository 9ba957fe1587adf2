#pragma once

// Reader for Cursor's workspace storage: one state database per workspace,
// whose AI generations and composers become sessions. Reading the default
// storage folder (or a folder named ".cursor") adds the agent's sessions.

#include <filesystem>
#include <string_view>
#include <vector>

#include "cursor/error.h"
#include "models/models.h"
#include "support/files.h"

namespace tamsel::cursor {

// Every session under `path`, newest update first (ties keep reading order).
// A storage folder that exists but cannot be listed fails the read. A
// workspace database that opens but cannot be queried, and whatever the
// agent reader cannot read, is left out and noted in `skipped`; everything
// else missing is skipped.
CursorResult<std::vector<models::AgentSession>> read_cursor_workspace_sessions(
    const std::filesystem::path& path, files::SkippedFiles* skipped = nullptr);

// The messages of the session with exactly this id after a full read of
// `path`; empty when there is none.
CursorResult<std::vector<models::ConversationMessage>> read_cursor_thread_messages(
    const std::filesystem::path& path, std::string_view session_id);

}  // namespace tamsel::cursor
