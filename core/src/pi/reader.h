#pragma once

// Pi Agent's history: a sessions folder holding one JSON Lines file per
// session at any depth; each line is one typed entry.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "models/models.h"
#include "support/files.h"
#include "support/io_error.h"
#include "support/result.h"

namespace tamsel::pi {

// HOME/.pi/agent/sessions; none without HOME. Whether it exists plays no part.
std::optional<std::filesystem::path> default_pi_agent_sessions_dir();

// Appends every file below `folder` (any depth, links to folders not
// followed) named *.jsonl. An unlistable folder adds nothing.
void collect_jsonl_files(const std::filesystem::path& folder,
                         std::vector<std::filesystem::path>& list);

// The session files a read of `path` reads, in its order: every *.jsonl
// below the sessions folder, by path. Fails and skips as the read does.
Result<std::vector<std::filesystem::path>, IoError> pi_session_files(
    const std::filesystem::path& path, files::SkippedFiles* skipped);

// The session one file holds, as the full read takes it from that file; none
// when it holds no message.
Result<std::optional<models::AgentSession>, IoError> read_pi_agent_session_file(
    const std::filesystem::path& file);

// Every session of the sessions folder (`path` itself when it is named
// "sessions", else its "sessions" sub-folder), newest update first. A missing
// sessions folder gives an empty list; one that exists but cannot be listed
// fails the call. A file or sub-folder that cannot be read is left out and
// noted in `skipped`.
Result<std::vector<models::AgentSession>, IoError> read_pi_agent_sessions(
    const std::filesystem::path& path, files::SkippedFiles* skipped = nullptr);

// The messages of the most recently updated session with that id; an empty
// list when there is none. Fails, and skips, as the full read does; what it
// skipped is noted in `skipped` when given.
Result<std::vector<models::ConversationMessage>, IoError> read_pi_agent_thread_messages(
    const std::filesystem::path& path, std::string_view session_id,
    files::SkippedFiles* skipped = nullptr);

}  // namespace tamsel::pi
