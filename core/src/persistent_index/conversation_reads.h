#pragma once

// A conversation read whole from an agent's files and stored in place of its
// session's preview is a copy, and a copy is tied to what it was copied from:
// the index records every file that read read, with its size, modification
// and status change times and file number (table `conversation_reads`). The
// copy is stored only while those files and the session's row are still as
// the read found them, and a refresh that writes the session again keeps it
// only while every file is unchanged.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "models/models.h"

namespace tamsel::persistent_index {

// One file a conversation was read from, as it was just before the read.
struct ReadFile {
  std::string path;
  std::int64_t size = -1;  // -1: not there, or its status could not be read
  // A digest of its modification and status change times, device and file
  // number: a file made anew at its path is a change, whatever its size and
  // modification time.
  std::int64_t modified_ns = 0;

  bool operator==(const ReadFile&) const = default;
};

// The file as it is now (a link followed).
ReadFile file_state(const std::filesystem::path& path);
std::vector<ReadFile> file_states(const std::vector<std::filesystem::path>& paths);

// Whether every file is as `recorded` says.
bool files_unchanged(const std::vector<ReadFile>& recorded);

// What a live read of one session saw: the session's update time in the index
// as the read began (none when the index did not list it) and the files read.
struct ConversationRead {
  std::optional<std::int64_t> updated_at_ms;
  std::vector<ReadFile> files;
};

// The stored update time of one session, or none when the index (or the
// session) is not there.
std::optional<std::int64_t> stored_update_time(const std::filesystem::path& index_path,
                                               AgentKind agent, std::string_view session_id);

// Inside the caller's transaction: the files recorded for one session (empty
// when none), and replacing or forgetting them.
db::SqliteResult<std::vector<ReadFile>> recorded_files(db::SqliteConnection& connection,
                                                       std::string_view agent_slug,
                                                       std::string_view session_id);
db::SqliteResult<Unit> record_files(db::SqliteConnection& connection, std::string_view agent_slug,
                                    std::string_view session_id,
                                    const std::vector<ReadFile>& files);
db::SqliteResult<Unit> forget_files(db::SqliteConnection& connection, std::string_view agent_slug,
                                    std::string_view session_id);

// Every recorded session's files, by (slug, id). The table holds only the
// sessions opened whole, so this costs what they are, not what the index is.
using RecordedReads = std::map<std::pair<std::string, std::string>, std::vector<ReadFile>>;
db::SqliteResult<RecordedReads> all_recorded_files(db::SqliteConnection& connection);

// Drops the records of sessions the index no longer lists.
db::SqliteResult<Unit> forget_files_of_unlisted_sessions(db::SqliteConnection& connection);

// Whether some conversation stored whole was read from a file that changed
// since: a refresh that would leave its session as stored must write it
// again instead, so the copy goes. False when the index cannot be read.
bool some_stored_conversation_outdated(const std::filesystem::path& index_path);

// Whether the conversation stored for a session is still that of its files:
// none when nothing is recorded for it (a preview, or a conversation a
// refresh wrote itself), false when a recorded file changed since.
std::optional<bool> stored_conversation_current(const std::filesystem::path& index_path,
                                                AgentKind agent, std::string_view session_id);

}  // namespace tamsel::persistent_index
