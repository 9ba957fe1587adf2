#pragma once

// Bringing an index whose rows older rules derived up to this build's rules
// means writing every row again, which the write-ahead log holds until the
// commit: the new rows' size beside the file (new rules may make rows far
// bigger than the old ones), and the file grows by what they add. Where the
// disk has not that much free, the index stays in use under its older rows,
// the refreshes add what changed, and the status says how much room the
// upgrade needs. A rewrite that found (or met) too little room remembers
// the room it needs in the index, so no refresh tries it again before the
// disk has that much free.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "models/models.h"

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
// against trying). What is needed is what the last rewrite that did not fit
// measured, scaled by the bytes the index's rows take now against then; 0
// while none has measured, or what is remembered is more than the whole
// disk holds (the rewrite then measures before it writes).
std::optional<RoomForRewrite> room_for_rewrite(const std::filesystem::path& index_path);

// The room a rewrite measured, and the bytes the index's rows (under the
// older rules) took when it did: as the refreshes that follow add or drop
// rows, the new rows' room follows in proportion.
struct RememberedRoom {
  std::uint64_t needed = 0;
  std::uint64_t rows_then = 0;  // 0: not known, the figure stands as it is

  std::uint64_t needed_now(std::uint64_t rows_now) const;
  friend bool operator==(const RememberedRoom&, const RememberedRoom&) = default;
};

// The metadata value "<needed> <rows then>" (a lone figure stands as it is);
// none for anything else.
std::optional<RememberedRoom> parse_remembered_room(std::string_view text);
std::string remembered_room_text(const RememberedRoom& room);

// The bytes the rows of `sessions` take under this build's rules, measured
// by writing one session in so many along the list (about 4 MB of text,
// whatever the list's size) into a fresh index in memory and scaled to all
// of them by their text's size.
std::uint64_t estimated_rows_bytes(const std::vector<models::AgentSession>& sessions);

// The positions in `sessions` of those that estimate writes.
std::vector<std::size_t> estimate_sample(const std::vector<models::AgentSession>& sessions);

// The room a rewrite of every row into a file of `file_size` bytes takes
// when the new rows take `rows_bytes`: the log holding them until the
// commit, with a margin, and what the file then grows by.
std::uint64_t room_for_rows(std::uint64_t rows_bytes, std::uint64_t file_size);

// The room a rewrite that did not fit in `available` free bytes asks for
// next time: what it was estimated to need, and more than it had.
std::uint64_t room_after_failed_rewrite(std::uint64_t estimated, std::uint64_t available);

// The metadata key under which that room is remembered
// (remembered_room_text); the rewrite that succeeds clears it with the older
// rules' mark.
inline constexpr std::string_view kUpgradeRoomKey = "upgrade_room_needed";

// Remembers `needed` in the index at `index_path` (inside the caller's
// write, when one is under way) with the bytes its rows take now, in place
// of what was remembered before.
db::SqliteResult<Unit> remember_room_for_rewrite(const std::filesystem::path& index_path,
                                                 std::uint64_t needed);

// Whether a refresh of every agent would rewrite every row now: rows await
// this build's rules and the disk has the room (or cannot tell).
bool upgrade_due(const std::filesystem::path& index_path);

// What the user is told while the disk has not the room: how much is needed
// and free, where, and that the index stays in use meanwhile.
std::string room_for_rewrite_notice(const RoomForRewrite& room);

// Whether an error's text is SQLite's for a disk that took no more.
bool is_disk_full_error(std::string_view message);

}  // namespace tamsel::persistent_index
