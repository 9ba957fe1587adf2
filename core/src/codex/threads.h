#pragma once

// Codex threads from the agent's state database (the `threads` table).

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "codex/sqlite_database.h"
#include "models/models.h"
#include "support/files.h"
#include "support/result.h"

namespace tamsel::codex {

// Every thread that is not archived and not a subagent's (whose work its
// parent shows), newest update first (ties by id descending), titled by the
// name the user gave it where there is one. The table is read by the
// columns it has, whichever Codex release wrote it; a database without it
// fails, naming the table. Messages are only the preview plus one summary
// message per tool the rollout file calls; the counts and digest are the whole conversation's, as
// read_thread_messages reads it (preview/whole_figures.h). A thread whose rollout file is there but
// cannot be read is left out, the file noted in `skipped` (when given).
Result<std::vector<models::AgentSession>, SqliteError> read_thread_summaries(
    const std::filesystem::path& database, files::SkippedFiles* skipped = nullptr);

// The index of the names the user gave threads, beside the state database
// (one line per rename), whether or not it exists.
std::filesystem::path thread_names_file(const std::filesystem::path& database);

// The rollout files the summaries read (those of the threads listed),
// in table order; none when the database cannot be read (busy past the
// timeout, damaged, missing), empty when it has no rollout paths.
std::optional<std::vector<std::filesystem::path>> thread_rollout_files(
    const std::filesystem::path& database);

// The rollout file one thread's row names; none for an unknown thread, a row
// naming none, or a database that cannot be read.
std::optional<std::filesystem::path> thread_rollout_file(const std::filesystem::path& database,
                                                         std::string_view thread_id);

// One thread's full conversation from its rollout file, or its preview when
// the rollout is missing, unreadable or empty; an empty list for an unknown
// thread. A rollout named but not read is noted in `unread` (when given).
Result<std::vector<models::ConversationMessage>, SqliteError> read_thread_messages(
    const std::filesystem::path& database, std::string_view thread_id,
    files::SkippedFiles* unread = nullptr);

}  // namespace tamsel::codex
