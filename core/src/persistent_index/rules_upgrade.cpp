#include "persistent_index/rules_upgrade.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>
#include <system_error>

#include "persistent_index/index_file.h"
#include "persistent_index/rows.h"
#include "persistent_index/schema.h"
#include "support/paths.h"

namespace tamsel::persistent_index {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// The text an estimate writes; sessions far bigger than it would make it
// big themselves: they are counted at the rate the others are written at.
constexpr std::uint64_t kSampleBytes = 4 * kMiB;
constexpr std::uint64_t kLargestSampled = kSampleBytes / 4;

// A log that spills pages more than once, and SQLite's own temporary
// files, take a little more than the file itself.
std::uint64_t with_margin(std::uint64_t size) { return size + size / 8 + 8 * kMiB; }

std::string megabytes(std::uint64_t bytes) {
  return std::to_string((bytes + kMiB - 1) / kMiB) + " MB";
}

std::uint64_t page_bytes(db::SqliteConnection& connection, std::string_view pragma) {
  auto pages = connection.prepare(std::string("PRAGMA ") + std::string(pragma));
  auto size = connection.prepare("PRAGMA page_size");
  if (!pages.ok() || !size.ok()) return 0;
  auto a = pages->step();
  auto b = size->step();
  if (!a.ok() || !b.ok() || *a != db::StepResult::Row || *b != db::StepResult::Row) return 0;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, pages->column_int64(0))) *
         static_cast<std::uint64_t>(std::max<std::int64_t>(0, size->column_int64(0)));
}

std::uint64_t page_bytes(db::SqliteConnection& connection) {
  return page_bytes(connection, "page_count");
}

// The bytes the index's rows take now: its pages less those free for reuse.
std::uint64_t rows_in_use(db::SqliteConnection& connection) {
  const std::uint64_t all = page_bytes(connection);
  const std::uint64_t free = page_bytes(connection, "freelist_count");
  return all > free ? all - free : 0;
}

std::optional<std::uint64_t> parse_bytes(std::string_view text) {
  std::uint64_t bytes = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<RememberedRoom> parse_remembered_room(std::string_view text) {
  const auto space = text.find(' ');
  const auto needed = parse_bytes(text.substr(0, space));
  if (!needed) return std::nullopt;
  if (space == std::string_view::npos) return RememberedRoom{*needed, 0};
  const auto rows = parse_bytes(text.substr(space + 1));
  if (!rows) return std::nullopt;
  return RememberedRoom{*needed, *rows};
}

std::string remembered_room_text(const RememberedRoom& room) {
  return std::to_string(room.needed) + " " + std::to_string(room.rows_then);
}

std::uint64_t RememberedRoom::needed_now(std::uint64_t rows_now) const {
  if (rows_then == 0) return needed;
  const long double scaled = static_cast<long double>(needed) * rows_now / rows_then;
  // A figure beyond any disk's is told as such, never wrapped round.
  constexpr auto most = std::numeric_limits<std::uint64_t>::max();
  return scaled >= static_cast<long double>(most) ? most : static_cast<std::uint64_t>(scaled);
}

namespace {

std::optional<RememberedRoom> remembered_room(db::SqliteConnection& connection) {
  auto read = connection.prepare("SELECT value FROM metadata WHERE key = ?1");
  if (!read.ok() || !read->bind_text(1, kUpgradeRoomKey).ok()) return std::nullopt;
  auto step = read->step();
  if (!step.ok() || *step != db::StepResult::Row) return std::nullopt;
  const auto text = read->column_raw_text(0);
  if (!text) return std::nullopt;
  return parse_remembered_room(*text);
}

// The text of a session an index row holds, near enough to scale by.
std::uint64_t text_bytes(const models::AgentSession& session) {
  std::uint64_t bytes =
      256 + session.id.size() + session.project_path.size() + session.title.size();
  if (session.whole_summary) bytes += session.whole_summary->size();
  if (session.whole_text) bytes += session.whole_text->size();
  for (const models::ConversationMessage& message : session.messages)
    bytes += 64 + message.id.size() + message.text.size() + message.output_words.size() +
             (message.tool_name ? message.tool_name->size() : 0);
  return bytes;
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
  const std::uint64_t whole = static_cast<std::uint64_t>(volume.f_blocks) * volume.f_frsize;
  // Until a rewrite has measured its new rows nothing is known to be
  // missing; the one that measured keeps its figure, which follows the rows
  // the refreshes since added or took away, up or down. A figure no freeing
  // could meet (more than the whole disk; a damaged value) is none: left
  // standing it would hold the upgrade back for good, so the next rewrite
  // measures again. A measure beyond the disk is kept as the whole disk.
  if (auto connection = open_index_read_only(index_path); connection.ok())
    if (const auto remembered = remembered_room(*connection))
      if (const auto needed = remembered->needed_now(rows_in_use(*connection)); needed <= whole)
        room.needed = needed;
  return room;
}

std::vector<std::size_t> estimate_sample(const std::vector<models::AgentSession>& sessions) {
  std::uint64_t total = 0;
  for (const auto& session : sessions) total += text_bytes(session);
  // One session in every `stride` along the list (the first one small
  // enough from there): their text is about the sample's size, whatever the
  // history's, and they spread over it as its sessions do.
  const std::uint64_t stride =
      std::max<std::uint64_t>(1, (total + kSampleBytes - 1) / kSampleBytes);
  std::vector<std::size_t> sample;
  std::uint64_t sampled = 0;
  bool due = true;
  std::optional<std::pair<std::uint64_t, std::size_t>> smallest, smallest_large;
  for (std::size_t at = 0; at < sessions.size(); ++at) {
    const std::uint64_t bytes = text_bytes(sessions[at]);
    if (!smallest || bytes < smallest->first) smallest = {bytes, at};
    if (bytes > kLargestSampled && (!smallest_large || bytes < smallest_large->first))
      smallest_large = {bytes, at};
    if (at % stride == 0) due = true;
    if (!due || bytes > kLargestSampled || sampled > 2 * kSampleBytes) continue;
    due = false;
    sample.push_back(at);
    sampled += bytes;
  }
  // Only large sessions: the smallest of them stands for the rest.
  if (sample.empty() && smallest) sample.push_back(smallest->second);
  // The small ones hold too little of the history to stand for the large
  // (a few KB could fill no page of their own, and count as nothing): the
  // smallest large session joins them.
  else if (smallest_large && sampled < kLargestSampled && sampled * 4 < total)
    sample.push_back(smallest_large->second);
  return sample;
}

std::uint64_t estimated_rows_bytes(const std::vector<models::AgentSession>& sessions) {
  std::uint64_t total = 0;
  for (const auto& session : sessions) total += text_bytes(session);
  if (total == 0) return 0;
  auto memory = db::SqliteConnection::open(":memory:", db::kOpenReadWrite);
  if (!memory.ok() || !ensure_schema(*memory, IndexJournal::Aside).ok()) return total * 3;
  const std::uint64_t empty = page_bytes(*memory);
  std::vector<models::AgentSession> sample;
  std::uint64_t sampled = 0;
  for (const std::size_t at : estimate_sample(sessions)) {
    sample.push_back(sessions[at]);
    sampled += text_bytes(sessions[at]);
  }
  if (sample.empty() || sampled == 0) return total * 3;
  // Merged as the rewrite merges them: the file's high-water mark then
  // counts the full-text segments twice, as the log of a rewrite too large
  // for its cache takes them (written, and written again merged).
  if (!memory->execute("BEGIN").ok() || !insert_sessions(*memory, sample).ok() ||
      !memory->execute(kOptimizeFts).ok() || !memory->execute("COMMIT").ok())
    return total * 3;
  const std::uint64_t written = page_bytes(*memory);
  const std::uint64_t rows = written > empty ? written - empty : 0;
  // rows * total / sampled, without overflowing on the way.
  return static_cast<std::uint64_t>(static_cast<long double>(rows) * total / sampled);
}

std::uint64_t room_for_rows(std::uint64_t rows_bytes, std::uint64_t file_size) {
  const std::uint64_t growth = rows_bytes > file_size ? rows_bytes - file_size : 0;
  return with_margin(rows_bytes) + growth;
}

std::uint64_t room_after_failed_rewrite(std::uint64_t estimated, std::uint64_t available) {
  return std::max(estimated, with_margin(available));
}

db::SqliteResult<Unit> remember_room_for_rewrite(const fs::path& index_path, std::uint64_t needed) {
  auto connection = open_index_for_write(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  return in_immediate_transaction(*connection, [&]() -> db::SqliteResult<Unit> {
    // What was measured last replaces what was before: the histories, or
    // the rules' rows, may have grown smaller since.
    // One larger than the whole disk stands as the whole disk, unscaled:
    // read back it still says no, and no refresh measures it again.
    RememberedRoom room{needed, rows_in_use(*connection)};
    if (struct statvfs volume; ::statvfs(index_path.c_str(), &volume) == 0)
      if (const std::uint64_t whole = static_cast<std::uint64_t>(volume.f_blocks) * volume.f_frsize;
          whole != 0 && needed >= whole)
        room = {whole, 0};
    const std::string value = remembered_room_text(room);
    auto write =
        connection->prepare("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)");
    if (!write.ok()) return make_err(std::move(write).error());
    if (auto bound = write->bind_text(1, kUpgradeRoomKey); !bound.ok()) return bound;
    if (auto bound = write->bind_text(2, value); !bound.ok()) return bound;
    auto step = write->step();
    if (!step.ok()) return make_err(std::move(step).error());
    return Unit{};
  });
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
  // A quota or a file size limit reached is SQLite's failed write, not its
  // full disk; to an upgrade both are a disk that took less than it seemed to
  // have room for.
  return message.find("database or disk is full") != std::string_view::npos ||
         message.find("disk I/O error") != std::string_view::npos;
}

}  // namespace tamsel::persistent_index
