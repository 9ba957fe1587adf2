#pragma once

// Amp's thread history: JSON Lines files anywhere below the history folder.
// A session is not tied to a file: lines are gathered by the session id they
// name, from whatever file they come.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.h"
#include "support/files.h"
#include "support/io_error.h"
#include "support/result.h"

namespace tamsel::amp {

using Path = std::filesystem::path;

// HOME/.config/amp, whether or not it exists; none without HOME.
std::optional<Path> default_amp_history_dir();

// Every session under `root`, newest `updated_at` first. A missing folder
// gives an empty list; one that exists but cannot be listed fails the read. A
// history file or sub-folder that cannot be read is left out and noted in
// `skipped`.
Result<std::vector<models::AgentSession>, IoError> read_amp_sessions(
    const Path& root, files::SkippedFiles* skipped = nullptr);

// The messages of the session `session_id` under `root`; empty when no
// session has that id. What had to be left out is noted in `skipped`.
Result<std::vector<models::ConversationMessage>, IoError> read_amp_thread_messages(
    const Path& root, std::string_view session_id, files::SkippedFiles* skipped = nullptr);

// Appends every "*.jsonl" file below `folder` (any depth, links to folders
// not followed) in listing order.
void collect_jsonl_files(const Path& folder, std::vector<Path>& files);

// The text up to its first line break, cut to 80 characters; not trimmed.
std::string first_line(std::string_view text);

}  // namespace tamsel::amp
