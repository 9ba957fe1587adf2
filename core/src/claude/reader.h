#pragma once

// Claude Code's history: a projects folder whose sub-folders each hold one
// JSON Lines file per session.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.h"
#include "support/files.h"
#include "support/io_error.h"
#include "support/result.h"

namespace tamsel::claude {

// HOME/.claude/projects; none without HOME. Whether it exists plays no part.
std::optional<std::filesystem::path> default_claude_projects_dir();

// Whether an entry of a project folder is a session file: a *.jsonl that is
// not a subagent's transcript. Claude Code 2.0 writes each subagent's (Task,
// Explore) transcript beside its session as agent-<id>.jsonl, its lines
// carrying the parent's session id; 2.1 writes them in <session
// id>/subagents/, which no listing enters. A subagent is its parent's: its
// transcript is never a session, nor listed, fingerprinted or read as one.
bool is_session_file(const files::DirEntry& entry);

// Every session of every project under `root`, newest update first. A missing
// root gives an empty list; a root that exists but cannot be listed fails the
// call. A session file or project folder that cannot be read is left out and
// noted in `skipped`; the rest of the root still counts.
Result<std::vector<models::AgentSession>, IoError> read_claude_project_sessions(
    const std::filesystem::path& root, files::SkippedFiles* skipped = nullptr);

// The session files a read of `root` reads, in its walk order: each direct
// sub-folder (links not followed), and in it each session file. A
// missing root gives none; a root that cannot be listed fails; a sub-folder
// that cannot be listed is noted in `skipped`.
Result<std::vector<std::filesystem::path>, IoError> claude_session_files(
    const std::filesystem::path& root, files::SkippedFiles* skipped);

// What a read of one file left out: lines that are not one whole JSON
// object, and lines of a type no release is known to write, by type.
struct LineNotes {
  std::size_t broken_lines = 0;
  std::map<std::string, std::size_t> unknown_kinds;
};

// The session of one file: none when no line of its own names a session id.
// Its id is the file's own name where a line names it (Claude Code names
// each transcript by its session), else the first id its lines give. A
// line marked "isSidechain":true is a subagent's, not the session's: it
// gives no id, time, tokens or message. What was left out is counted in
// `notes` when given.
Result<std::vector<models::AgentSession>, IoError> read_claude_jsonl_session(
    const std::filesystem::path& file, LineNotes* notes = nullptr);

// The messages of the most recently updated session with that id under
// `root`; an empty list when there is none. Fails, and skips, as the full
// read does; what it skipped is noted in `skipped` when given.
Result<std::vector<models::ConversationMessage>, IoError> read_claude_thread_messages(
    const std::filesystem::path& root, std::string_view session_id,
    files::SkippedFiles* skipped = nullptr);

}  // namespace tamsel::claude
