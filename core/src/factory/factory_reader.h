#pragma once

// Factory's session history: one JSON Lines file per session below the
// history folder's "sessions" folder, an optional "<name>.settings.json"
// beside each, and an optional "sessions-index.json" in the ".factory" folder
// that records each session's working folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.h"
#include "support/files.h"
#include "support/io_error.h"
#include "support/result.h"

namespace tamsel::factory {

using Path = std::filesystem::path;

// HOME/.factory, whether or not it exists; none without HOME.
std::optional<Path> default_factory_history_dir();

// One session per session file that holds at least one message, newest
// `updated_at` first. `root` is the history folder or its "sessions" folder.
// A missing folder gives an empty list; one that exists but cannot be listed
// fails the read. A session file or sub-folder that cannot be read is left
// out and noted in `skipped`.
Result<std::vector<models::AgentSession>, IoError> read_factory_sessions(
    const Path& root, files::SkippedFiles* skipped = nullptr);

// The session files a read of `root` reads, in its order: every *.jsonl
// below the sessions folder, by path. Fails and skips as the read does.
Result<std::vector<Path>, IoError> factory_session_files(const Path& root,
                                                         files::SkippedFiles* skipped);

// Whether a session file is a side chat ("/btw"): droid keeps them in the
// sessions folder's "btw" folder. A side chat is its caller's work, and its
// tokens count in its caller's row, so its state is its caller's too.
bool is_side_chat(const Path& session_file);

// The settings file a session file's session takes its model and tokens from.
Path settings_file_of(const Path& session_file);

// The sessions-index.json a session file's session may take its working
// folder from: the one in the nearest enclosing ".factory" folder; none
// outside such a folder.
std::optional<Path> session_index_file_of(const Path& session_file);

// The session one file holds, as the full read takes it from that file and
// the files beside it; none when it holds no message. Fails when the file,
// or a settings file that is there, cannot be read.
Result<std::optional<models::AgentSession>, IoError> read_factory_session_file(const Path& file);

// The messages of the first (newest) session with id `session_id` under
// `root`; empty when no session has that id. What had to be left out is
// noted in `skipped`.
Result<std::vector<models::ConversationMessage>, IoError> read_factory_thread_messages(
    const Path& root, std::string_view session_id, files::SkippedFiles* skipped = nullptr);

// Appends every "*.jsonl" file below `folder` (any depth, links to folders
// not followed) in listing order.
void collect_jsonl_files(const Path& folder, std::vector<Path>& files);

}  // namespace tamsel::factory
