#pragma once

// Which files a history source's reader reads, found without reading any of
// them: the walk that tells whether a source changed. Each list follows the
// walk rules of the agent's reader (no link to a folder below the source's
// root is followed) and comes in listing order; whoever derives something
// from a list sorts it first, so the file system's order plays no part.

#include <filesystem>
#include <optional>
#include <vector>

#include "models/models.h"

namespace tamsel::sources {

using Path = std::filesystem::path;

// Ascending by path components, each compared as bytes.
void sort_in_file_order(std::vector<Path>& files);

// Every ".jsonl" file anywhere below `root` (Amp, Pi Agent).
std::vector<Path> jsonl_tree_files(const Path& root);

// The session files (claude::is_session_file) of each project folder
// directly below `root`; none when `root` cannot be listed.
std::optional<std::vector<Path>> claude_project_files(const Path& root);

// Each workspace's "state.vscdb" below `root`; none when `root` cannot be
// listed.
std::optional<std::vector<Path>> cursor_workspace_files(const Path& root);

// What the Cursor reader always consults in Cursor's agent folder, wherever
// it was pointed: transcripts and context-usage canvases of every project,
// and the chat stores.
std::vector<Path> cursor_agent_files(const Path& agent_folder);

// The ".json" and ".jsonl" files below a Factory history folder's sessions
// folder (the root itself when it is named "sessions"): the session files
// and the settings files beside them.
std::vector<Path> factory_history_files(const Path& root);

// The sessions-index.json files that the Factory sessions among `files` may
// take their project paths from; they lie outside the sessions folder.
std::vector<Path> factory_session_indexes(const std::vector<Path>& files);

// Every file the reader of `agent` reads for the source at `root`, beyond
// `root` itself: for a folder source what lies below it, for Cursor also its
// agent folder and global state database; for the database sources (Codex,
// OpenCode) the database's write-ahead log.
std::vector<Path> history_files(AgentKind agent, const Path& root);

}  // namespace tamsel::sources
