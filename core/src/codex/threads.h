#pragma once

// Codex threads from the agent's state database (the `threads` table).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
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

// read_thread_summaries of only the threads whose row names one of
// `rollouts` (as the row writes it) as their rollout file: what one changed
// thread's refresh reads, the other threads' rollouts left unread. A folder
// of rollouts fails.
Result<std::vector<models::AgentSession>, SqliteError> read_thread_summaries_of(
    const std::filesystem::path& database, const std::set<std::string>& rollouts,
    files::SkippedFiles* skipped = nullptr);

// One thread the summaries list, before its rollout is read.
struct ThreadRow {
  std::string id;
  std::string rollout_path;  // as the row names it; "" for none
  std::uint64_t digest = 0;  // of every value of the row the summary is made of
};

// The threads read_thread_summaries lists, in its order, from the table
// alone: what tells which thread changed without reading a rollout. None
// when the database cannot be read, and for a folder of rollouts.
std::optional<std::vector<ThreadRow>> thread_rows(const std::filesystem::path& database);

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
