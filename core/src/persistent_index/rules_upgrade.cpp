#include "persistent_index/rules_upgrade.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

#include "persistent_index/index_file.h"
#include "persistent_index/schema.h"
#include "support/paths.h"

namespace tamsel::persistent_index {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// A log that spills pages more than once, and SQLite's own temporary
// files, take a little more than the file itself.
std::uint64_t with_margin(std::uint64_t size) { return size + size / 8 + 8 * kMiB; }

std::string megabytes(std::uint64_t bytes) {
  return std::to_string((bytes + kMiB - 1) / kMiB) + " MB";
}

}  // namespace

db::SqliteResult<bool> rows_await_new_rules(db::SqliteConnection& connection) {
  auto sessions = connection.prepare("SELECT 1 FROM sessions LIMIT 1");
  if (!sessions.ok()) return make_err(std::move(sessions).error());
  auto step = sessions->step();
  if (!step.ok()) return make_err(std::move(step).error());
  if (*step != db::StepResult::Row) return false;
  auto mark = connection.prepare("SELECT value FROM metadata WHERE key = ?1");
  if (!mark.ok()) return true;  // no metadata table: older than any mark
  if (auto bound = mark->bind_text(1, kRowRulesKey); !bound.ok())
    return make_err(std::move(bound).error());
  auto marked = mark->step();
  if (!marked.ok()) return make_err(std::move(marked).error());
  if (*marked != db::StepResult::Row) return true;
  const auto text = mark->column_raw_text(0);
  return !text || *text != kRowRules;
}

bool rows_await_new_rules(const fs::path& index_path) {
  auto connection = open_index_read_only(index_path);
  if (!connection.ok()) return false;
  auto awaiting = rows_await_new_rules(*connection);
  return awaiting.ok() && *awaiting;
}

bool upgrade_due(const fs::path& index_path) {
  if (!rows_await_new_rules(index_path)) return false;
  const auto room = room_for_rewrite(index_path);
  return !room || room->enough();
}

std::optional<RoomForRewrite> room_for_rewrite(const fs::path& index_path) {
  std::error_code ec;
  // The log is made beside the file a link leads to.
  const fs::path file = fs::canonical(index_path, ec);
  if (ec) return std::nullopt;
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  RoomForRewrite room;
  room.folder = file.parent_path();
  struct statvfs volume;
  if (::statvfs(room.folder.c_str(), &volume) != 0) return std::nullopt;
  // Root may write into the blocks kept back for it.
  const auto blocks = ::geteuid() == 0 ? volume.f_bfree : volume.f_bavail;
  room.available = static_cast<std::uint64_t>(blocks) * volume.f_frsize;
  room.needed = with_margin(static_cast<std::uint64_t>(st.st_size));
  return room;
}

std::string room_for_rewrite_notice(const RoomForRewrite& room) {
  return "The index was written by an earlier version of Tamsel; bringing every session up to "
         "date needs about " +
         megabytes(room.needed) + " free in " + paths::shown(room.folder) + ", and " +
         megabytes(room.available) +
         " are free. Until then the index stays in use and new sessions are added to it; make "
         "room there and refresh.";
}

bool is_disk_full_error(std::string_view message) {
  return message.find("database or disk is full") != std::string_view::npos;
}

}  // namespace tamsel::persistent_index
