#pragma once

// Bringing an index whose rows older rules derived up to this build's rules
// means writing every row again, which the write-ahead log holds until the
// commit: about the file's own size beside it, as much as a first build in
// that folder would take. Where the disk has not that much free, the index
// stays in use under its older rows, the refreshes add what changed, and the
// status says how much room the upgrade needs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "db/sqlite.h"

namespace tamsel::persistent_index {

// Whether the index holds sessions whose rows other rules than this build's
// derived (its mark differs, or there is none). Reads only.
db::SqliteResult<bool> rows_await_new_rules(db::SqliteConnection& connection);

// The same asked of the index file, opened read-only; false when it cannot
// be read (a refresh then finds out why on its own).
bool rows_await_new_rules(const std::filesystem::path& index_path);

// The room a rewrite of every row would take beside the index, and what the
// disk holding it has free for this process.
struct RoomForRewrite {
  std::filesystem::path folder;  // where the file really lies (a link followed)
  std::uint64_t needed = 0;
  std::uint64_t available = 0;

  bool enough() const { return available >= needed; }
};

// None when the file or its disk cannot be looked at (nothing then speaks
// against trying).
std::optional<RoomForRewrite> room_for_rewrite(const std::filesystem::path& index_path);

// Whether a refresh of every agent would rewrite every row now: rows await
// this build's rules and the disk has the room (or cannot tell).
bool upgrade_due(const std::filesystem::path& index_path);

// What the user is told while the disk has not the room: how much is needed
// and free, where, and that the index stays in use meanwhile.
std::string room_for_rewrite_notice(const RoomForRewrite& room);

// Whether an error's text is SQLite's for a disk that took no more.
bool is_disk_full_error(std::string_view message);

}  // namespace tamsel::persistent_index
