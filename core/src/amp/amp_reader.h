#pragma once

// Amp's thread history, in the forms its releases keep on the machine:
// - thread documents, one pretty-printed JSON object per thread, named
//   "T-<id>.json", in the "threads" folder of Amp's data folder
//   ($XDG_DATA_HOME/amp, by default ~/.local/share/amp);
// - a thread's log, "T-<id>.log" in $XDG_CACHE_HOME/amp/logs/threads, which
//   Amp writes while a thread kept on its server is worked on here: JSON
//   Lines of diagnostics that name message kinds and counts, never words;
// - JSON Lines files anywhere below the history folder, gathered by the
//   session id their lines name, from whatever file they come.
// One thread is one session, whichever forms hold it: its document first,
// then its lines, then its log.

#include <filesystem>
#include <map>
#include <set>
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

// The title of a thread known only from its log: its words are on Amp's
// server, not on this machine.
inline constexpr std::string_view kServerThreadTitle = "Thread kept on Amp's server";
inline constexpr std::string_view kServerThreadNote =
    "Amp keeps this thread on its server. This machine holds only the thread's log, which "
    "records when it was worked on here, not its words.";

// HOME/.config/amp, whether or not it exists; none without HOME.
std::optional<Path> default_amp_history_dir();

// Amp's data folder, $XDG_DATA_HOME/amp (an absolute XDG_DATA_HOME only, as
// the XDG rules say), else HOME/.local/share/amp; none without either.
std::optional<Path> default_amp_data_dir();

// Amp's per-thread logs, $XDG_CACHE_HOME/amp/logs/threads, else
// HOME/.cache/amp/logs/threads.
std::optional<Path> default_amp_thread_logs_dir();

// The logs folder a read of `root` reads beside it: the default one for the
// default data folder, none for any other (a custom location holds its own
// logs, if any, in itself).
std::optional<Path> thread_logs_read_with(const Path& root);

// The thread documents and logs a read of `root` takes: "T-*.json" and
// "T-*.log" directly in `root` and in its "threads" folder, and the logs of
// thread_logs_read_with(root). The JSON Lines files are listed apart.
std::vector<Path> thread_store_files(const Path& root);

// Every session under `root`, newest `updated_at` first. A missing folder
// gives an empty list; one that exists but cannot be listed fails the read. A
// history file or sub-folder that cannot be read, and a thread document that
// is cut off or not JSON, is left out and noted in `skipped`; no log or
// lines of that thread stand in for it, so an index keeps what it read of
// the document.
Result<std::vector<models::AgentSession>, IoError> read_amp_sessions(
    const Path& root, files::SkippedFiles* skipped = nullptr);

// The sessions of some of a source's files (`files`: thread documents and
// logs in the order thread_store_files lists them, and JSON Lines files), as
// read_amp_sessions reads them where the source holds no other files: the
// lines taken in path order, a document winning over the lines and the log
// of its thread, a document that cannot be read noted in `skipped` with no
// lesser form standing in for it. Newest first.
// The threads each JSON Lines file's lines may add to (every whole line with
// a known role), by file: a file read with none holds an empty set.
using LineFileThreads = std::map<Path, std::set<std::string>>;

// `threads`, when given, takes the threads of each JSON Lines file read.
std::vector<models::AgentSession> read_amp_thread_files(const std::vector<Path>& files,
                                                        files::SkippedFiles* skipped = nullptr,
                                                        LineFileThreads* threads = nullptr);

// The threads one JSON Lines file's lines may add to, as read_amp_thread_files
// tells them, without reading its words.
Result<std::set<std::string>, IoError> line_file_threads(const Path& file);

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
