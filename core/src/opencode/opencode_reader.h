#pragma once

// OpenCode's history: one SQLite database with the tables `session`,
// `message` and `part`, opened read-only. The session list carries a
// one-message preview per session; full messages are read per session.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.h"
#include "support/files.h"
#include "support/result.h"

namespace tamsel::opencode {

using Path = std::filesystem::path;

// Every failure of this module; its display text is SQLite's message,
// unchanged.
struct OpenCodeError {
  std::string message;
  const std::string& display() const { return message; }
};

// HOME/.local/share/opencode/opencode.db, whether or not it exists; none
// without HOME.
std::optional<Path> default_opencode_database();

// The sessions that are not archived, most recently updated first (ties by id
// descending), each with one preview message (and a summary per tool its
// conversation calls), counted as the whole conversation
// read_opencode_thread_messages reads (preview/whole_figures.h). A child
// session (a subagent's) is its parent's and not listed. The database is
// read by the columns it has, whichever OpenCode release wrote it; a table
// of messages or parts it lacks is read as empty and noted in `skipped`
// (when given), one without the session table fails.
// `only`, when given, names the sessions to read; the others are passed over
// unread.
Result<std::vector<models::AgentSession>, OpenCodeError> read_opencode_sessions(
    const Path& database, files::SkippedFiles* skipped = nullptr,
    const std::set<std::string>* only = nullptr);

// What tells each session of the database changed, without reading its
// words: a digest of the session's row, of its message rows, and of its
// parts' ids and update times (the text of a part where the database keeps
// no update time). Every session row is listed, archived and child ones too,
// keyed by id. Fails where read_opencode_sessions would fail, or where a
// table it reads lacks a column the digest needs.
Result<std::map<std::string, std::uint64_t>, OpenCodeError> session_digests(const Path& database);

// The messages of one session that hold text, oldest first; empty for an
// unknown id.
Result<std::vector<models::ConversationMessage>, OpenCodeError> read_opencode_thread_messages(
    const Path& database, std::string_view session_id);

}  // namespace tamsel::opencode
