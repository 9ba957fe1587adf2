// Refreshes by the real program take turns with a writer that holds the
// index however long, and an index is whole or absent: a first build cut
// short by a full disk leaves none, and what such a build left is no index
// to every reading mode. A refresh of an index that the disk cannot take
// changes none of it and leaves no log grown beside it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db/sqlite.h"
#include "fixture_tree.h"
#include "index_refresh.h"
#include "persistent_index/index_file.h"
#include "persistent_index/rules_upgrade.h"
#include "persistent_index/writer_turn.h"
#include "refresh/full_refresh.h"
#include "refresh/snapshots.h"
#include "support/file_opens.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

extern char** environ;

namespace tamsel::tamsel_probe {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A run of the program started with `file_size_limit` (none: as the test's).
class Probe {
 public:
  explicit Probe(const Args& args, std::optional<rlim_t> file_size_limit = std::nullopt) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) ADD_FAILURE() << "pipe";
    std::vector<std::string> storage = {TAMSEL_PROBE_BINARY};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
      if (file_size_limit) {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = *file_size_limit;
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::execve(TAMSEL_PROBE_BINARY, argv.data(), environ);
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Probe() {
    if (pid_ > 0) finish();
  }

  // Standard error up to and with the next line, as it is written.
  std::string next_error_line() {
    std::string line;
    char c;
    while (::read(err_, &c, 1) == 1) {
      line += c;
      if (c == '\n') break;
    }
    err_seen_ += line;
    return line;
  }
  bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  struct Ended {
    int status = -1;
    std::string out, err;
  };
  Ended finish() {
    Ended ended;
    ended.out = drain(out_);
    ended.err = err_seen_ + drain(err_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ended;
  }

 private:
  static std::string drain(int& fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(fd);
    return text;
  }
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string err_seen_;
};

// The value the index at `path` keeps under `key` in its metadata, if any.
std::optional<std::string> metadata_of(const fs::path& path, const std::string& key) {
  auto connection = db::SqliteConnection::open(path, db::kOpenReadOnly);
  if (!connection.ok()) return std::nullopt;
  auto read = connection->prepare("SELECT value FROM metadata WHERE key = ?1");
  if (!read.ok() || !read->bind_text(1, key).ok()) return std::nullopt;
  auto step = read->step();
  if (!step.ok() || *step != db::StepResult::Row) return std::nullopt;
  return std::string(read->column_raw_text(0).value_or(""));
}

// Makes the index at `path` one older rules wrote: its messages' text kept
// short (so the file is small) and the rules' mark at 0.
bool keep_rows_as_older_rules_did(const fs::path& path) {
  auto raw = db::SqliteConnection::open(path, db::kOpenReadWrite);
  return raw.ok() && raw->execute("INSERT INTO message_fts(message_fts) VALUES('delete-all');"
                                  "UPDATE messages SET text = substr(text, 1, 20);"
                                  "UPDATE metadata SET value = '0' WHERE key = 'row_rules';"
                                  "PRAGMA wal_checkpoint(TRUNCATE); VACUUM;")
                         .ok();
}

// A file system of its own, `megabytes` in size, unmounted at the end;
// mounting it needs CAP_SYS_ADMIN (`mounted` says whether it was).
struct SmallDisk {
  SmallDisk(const char* name, int megabytes)
      : mounted(::mount(name, folder.path().c_str(), "tmpfs", 0,
                        ("size=" + std::to_string(megabytes) + "m,mode=0755").c_str()) == 0) {}
  ~SmallDisk() {
    if (mounted) ::umount2(folder.path().c_str(), MNT_DETACH);
  }
  fs::path path() const { return folder.path(); }
  testing::TempDir folder;
  bool mounted;
};

class IndexTurns : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::TempDir index_dir;
  fs::path index = index_dir.path() / "index.sqlite";
  testing::ScopedEnv index_env{"TAMSEL_INDEX_PATH", index.string()};
  fixtures::HistoryTree tree = fixtures::write_history_tree(home);

  std::string strategy() {
    auto status = Probe({"--index-status", "--json"}).finish().out;
    const auto at = status.find("\"refreshStrategy\":");
    return at == std::string::npos ? "" : status.substr(at + 18, status.find(',', at) - at - 18);
  }
  void clear_index() {
    for (const auto& entry : fs::directory_iterator(index_dir.path())) fs::remove(entry.path());
  }
};

// Each refresh waits while the turn is held (as by a write running long),
// says so at once, never fails, and then works from what the holder left.
TEST_F(IndexTurns, ARefreshWaitsForTheWriterAtWorkAndTakesWhatItLeft) {
  struct Case {
    std::string name;
    std::function<void()> before;
    bool holder_writes;
    std::string strategy;
  };
  const auto refreshed = [&] {
    ASSERT_TRUE(refresh_persistent_index(index, AgentFilter::All, std::nullopt, {}, false).ok());
  };
  const std::vector<Case> cases = {
      {"a first build", [] {}, false, "\"full\""},
      {"a first build the holder made", [] {}, true, "\"reused\""},
      {"a re-derive",
       [&] {
         refreshed();
         auto raw = db::SqliteConnection::open(index, db::kOpenReadWrite);
         ASSERT_TRUE(raw.ok());
         ASSERT_TRUE(raw->execute("UPDATE metadata SET value = '0' WHERE key = 'row_rules'").ok());
       },
       false, "\"full\""},
      {"a one-file refresh the holder made",
       [&] {
         refreshed();
         const auto late = home.write(
             ".claude/projects/-w-turns/late.jsonl",
             R"({"type":"user","sessionId":"late","cwd":"/w/turns","uuid":"l1","timestamp":"2025-01-01T10:00:00Z","message":{"role":"user","content":"late"}})"
             "\n");
         // Written a while ago, so neither refresh takes it for a file being
         // written and the holder's alone reads it, whatever the machine's pace.
         fs::last_write_time(late, fs::file_time_type::clock::now() - std::chrono::hours(1));
       },
       true, "\"reused\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_index();
    c.before();
    auto held = persistent_index::take_writer_turn(index);
    ASSERT_TRUE(held.ok()) << held.error().message;
    Probe second({"--refresh-index"});
    EXPECT_EQ(second.next_error_line(), "waiting for another refresh to finish\n");
    EXPECT_TRUE(second.running());
    if (c.holder_writes) refreshed();
    *held = persistent_index::WriterTurn();
    const auto ended = second.finish();
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.out.find("indexed_sessions="), 0u) << ended.out;
    EXPECT_EQ(strategy(), c.strategy);
  }
}

// A first refresh on a full disk fails saying so and leaves no file; the
// next, with room again, builds the index whole.
TEST_F(IndexTurns, AFirstBuildOnAFullDiskLeavesNoIndexAndIsBuiltWithSpaceBack) {
  auto full = Probe({"--refresh-index"}, 96 * 1024).finish();
  EXPECT_EQ(full.status, 1);
  // A file size limit stands in for the full disk (told as an I/O error).
  EXPECT_NE(full.err.find("index file " + index.string() + ": "), std::string::npos) << full.err;
  EXPECT_FALSE(fs::exists(index));
  const auto search = Probe({"--search", "alpha"}).finish();
  EXPECT_NE(search.err.find("there is no index yet; a refresh builds it"), std::string::npos)
      << search.err;

  const auto built = Probe({"--refresh-index"}).finish();
  EXPECT_EQ(built.status, 0) << built.err;
  const auto listed = Probe({"--from-index"}).finish();
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out.find("sessions=0"), std::string::npos) << listed.out;
}

// An index an earlier version wrote, on a disk with less room than a rewrite
// of every row takes, stays in use: a refresh by the probe or in process
// adds a new session, says how much room the upgrade needs (and so does the
// status), and keeps the older rules' mark; with room back, the next refresh
// rewrites every row and marks them current.
TEST_F(IndexTurns, AnUpgradeWithoutRoomKeepsTheIndexInUseAndRunsOnceThereIsRoom) {
  SmallDisk disk("tamsel-small", 16);
  if (!disk.mounted) GTEST_SKIP() << "mounting a small file system needs CAP_SYS_ADMIN";
  const fs::path small = disk.path() / "index.sqlite";
  testing::ScopedEnv on_small{"TAMSEL_INDEX_PATH", small.string()};
  ASSERT_EQ(Probe({"--refresh-index"}).finish().status, 0);
  const auto rules = [&] {
    auto connection = db::SqliteConnection::open(small, db::kOpenReadOnly);
    auto mark = connection->prepare("SELECT value FROM metadata WHERE key = 'row_rules'");
    return mark->step().ok() ? std::string(mark->column_raw_text(0).value_or("")) : "";
  };
  const std::string current = rules();
  {
    auto raw = db::SqliteConnection::open(small, db::kOpenReadWrite);
    ASSERT_TRUE(raw->execute("UPDATE metadata SET value = '0' WHERE key = 'row_rules'").ok());
  }
  // The disk filled up to a few MB: less than the index's size and margin.
  {
    std::ofstream filler(disk.path() / "filler", std::ios::binary);
    const std::string block(1 << 16, 'x');
    struct statvfs volume {};
    while (::statvfs(disk.path().c_str(), &volume) == 0 &&
           volume.f_bavail * volume.f_frsize > (3u << 20) &&
           filler.write(block.data(), block.size()))
      filler.flush();
  }
  struct Case {
    std::string name;
    std::function<Probe::Ended()> refresh;
  };
  const std::vector<Case> cases = {
      {"the probe", [] { return Probe({"--refresh-index"}).finish(); }},
      {"in process",
       [&] {
         std::vector<std::string> notices;
         const auto done =
             refresh_persistent_index(small, AgentFilter::All, std::nullopt, {}, false, &notices);
         Probe::Ended ended;
         ended.status = done.ok() ? 0 : 1;
         for (const auto& notice : notices) ended.err += notice + "\n";
         if (!done.ok()) ended.err += done.error();
         return ended;
       }},
  };
  int added = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "new" + std::to_string(++added);
    const auto late = home.write(
        ".claude/projects/-w-turns/" + id + ".jsonl",
        R"({"type":"user","sessionId":")" + id +
            R"(","cwd":"/w/turns","uuid":"n1","timestamp":"2025-01-01T10:00:00Z","message":{"role":"user","content":"upgrade )" +
            id + R"("}})" + "\n");
    fs::last_write_time(late, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto refreshed = c.refresh();
    EXPECT_EQ(refreshed.status, 0) << refreshed.err;
    EXPECT_NE(refreshed.err.find("bringing every session up to date needs about"),
              std::string::npos)
        << refreshed.err;
    const auto found = Probe({"--search", id, "--json"}).finish();
    EXPECT_NE(found.out.find(id), std::string::npos) << found.out << found.err;
    EXPECT_EQ(rules(), "0");
  }
  const auto status = Probe({"--index-status", "--json"}).finish();
  EXPECT_NE(status.out.find("Index update needs room"), std::string::npos) << status.out;

  fs::remove(disk.path() / "filler");
  const auto upgraded = Probe({"--refresh-index"}).finish();
  EXPECT_EQ(upgraded.status, 0) << upgraded.err;
  EXPECT_EQ(upgraded.err.find("needs about"), std::string::npos) << upgraded.err;
  EXPECT_EQ(rules(), current);
  EXPECT_EQ(strategy(), "\"full\"");
  EXPECT_EQ(Probe({"--index-status", "--json"}).finish().out.find("Index update needs room"),
            std::string::npos);
}

// An upgrade declined for room, where what changed still takes a rewrite of
// every row (an index whose sources' records tell nothing, as an earlier
// version's), is done by that rewrite when the rows fit after all: the
// refresh tells no room still awaited, keeps none, and the rows are current.
TEST_F(IndexTurns, AnUpgradeDeclinedForRoomButDoneByTheRewriteIsNotToldAsAwaited) {
  SmallDisk disk("tamsel-declined", 16);
  if (!disk.mounted) GTEST_SKIP() << "mounting a small file system needs CAP_SYS_ADMIN";
  const fs::path small = disk.path() / "index.sqlite";
  testing::ScopedEnv on_small{"TAMSEL_INDEX_PATH", small.string()};
  ASSERT_EQ(Probe({"--refresh-index"}).finish().status, 0);
  const auto metadata = [&](const std::string& key) { return metadata_of(small, key); };
  const std::optional<std::string> current = metadata("row_rules");
  {
    auto raw = db::SqliteConnection::open(small, db::kOpenReadWrite);
    ASSERT_TRUE(raw->execute("UPDATE metadata SET value = '0' WHERE key = 'row_rules';"
                             "UPDATE metadata SET value = '1' WHERE key = 'source_signature';"
                             "DELETE FROM source_snapshots;")
                    .ok());
  }
  // Less than an upgrade's margin, more than these few sessions' rows take.
  {
    std::ofstream filler(disk.path() / "filler", std::ios::binary);
    const std::string block(1 << 16, 'x');
    struct statvfs volume {};
    while (::statvfs(disk.path().c_str(), &volume) == 0 &&
           volume.f_bavail * volume.f_frsize > (3u << 20) &&
           filler.write(block.data(), block.size()))
      filler.flush();
  }
  const auto refreshed = Probe({"--refresh-index"}).finish();
  EXPECT_EQ(refreshed.status, 0) << refreshed.err;
  EXPECT_EQ(strategy(), "\"full\"");
  EXPECT_EQ(metadata("row_rules"), current);
  EXPECT_EQ(refreshed.err.find("needs about"), std::string::npos) << refreshed.err;
  EXPECT_FALSE(metadata(std::string(persistent_index::kUpgradeRoomKey)));
  EXPECT_EQ(Probe({"--index-status", "--json"}).finish().out.find("Index update needs room"),
            std::string::npos);
}

// Every row a refresh writes, metadata, snapshots and file records included,
// table by table in stored order.
std::vector<std::string> stored_rows(const fs::path& index) {
  auto connection = db::SqliteConnection::open(index, db::kOpenReadOnly);
  EXPECT_TRUE(connection.ok());
  std::vector<std::string> rows;
  if (!connection.ok()) return rows;
  for (const char* table : {"sessions", "session_sources", "messages", "session_fts", "message_fts",
                            "metadata", "source_snapshots", "file_fingerprints", "mount_points"}) {
    auto select = connection->prepare(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
    EXPECT_TRUE(select.ok()) << table;
    if (!select.ok()) continue;
    while (true) {
      auto step = select->step();
      EXPECT_TRUE(step.ok()) << table;
      if (!step.ok() || *step == db::StepResult::Done) break;
      std::string row = table;
      for (int i = 0; i < select->column_count(); ++i)
        row += "|" + std::string(select->column_raw_text(i).value_or("NULL"));
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// The rows only one side holds, cut short: the rows themselves are long.
std::string difference(const std::vector<std::string>& before,
                       const std::vector<std::string>& after) {
  std::string told;
  for (const auto& [side, rows, other] :
       {std::tuple{"gone: ", &before, &after}, std::tuple{"new: ", &after, &before}})
    for (const auto& row : *rows)
      if (std::find(other->begin(), other->end(), row) == other->end())
        told += side + row.substr(0, 160) + "\n";
  return told;
}

std::uintmax_t log_size(const fs::path& index) {
  std::error_code error;
  const auto size = fs::file_size(index.string() + "-wal", error);
  return error ? 0 : size;
}

// Lines of `messages` large messages, in a Claude Code session or an Amp
// thread: more than the room left beside the index.
std::string large_claude_session(int messages) {
  std::string lines;
  for (int n = 0; n < messages; ++n)
    lines += R"({"cwd":"/w/large","sessionId":"large","type":"user","message":{"role":"user",)"
             R"("content":")" +
             std::string(40000, 'c') + " " + std::to_string(n) + R"("},"uuid":"l)" +
             std::to_string(n) + R"(","timestamp":"2025-03-01T10:00:00Z"})" + "\n";
  return lines;
}
std::string large_amp_thread(int messages) {
  std::string lines;
  for (int n = 0; n < messages; ++n)
    lines += R"({"sessionId":"T-large","role":"user","cwd":"/w/large","id":"b)" +
             std::to_string(n) + R"(","timestamp":"2025-03-01T10:00:00Z","text":")" +
             std::string(40000, 'a') + " " + std::to_string(n) + "\"}\n";
  return lines;
}

// An upgrade asks for the room its new rows take, not the old file's: an
// index whose rows older rules kept small, on a disk with more free than
// the old file but less than the new rows, is not rewritten at all (no
// write fills the disk to be undone), says how much the new rows need, and
// calls nothing a change of the histories; the room found missing is
// remembered, so the next refresh and the check for changes leave the
// upgrade alone without reading a history; with room back it runs.
TEST_F(IndexTurns, AnUpgradeAsksForTheRoomOfItsNewRowsAndWaitsForIt) {
  SmallDisk disk("tamsel-upgrade", 128);
  if (!disk.mounted) GTEST_SKIP() << "mounting a small file system needs CAP_SYS_ADMIN";
  const fs::path small = disk.path() / "index.sqlite";
  testing::ScopedEnv on_small{"TAMSEL_INDEX_PATH", small.string()};
  const fs::path large =
      home.write(".claude/projects/-w-large/large.jsonl", large_claude_session(500));
  fs::last_write_time(large, fs::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_EQ(Probe({"--refresh-index"}).finish().status, 0);
  const auto metadata = [&](const std::string& key) { return metadata_of(small, key); };
  const std::optional<std::string> current = metadata("row_rules");
  // Older rules kept the large messages' text short: the file is small.
  ASSERT_TRUE(keep_rows_as_older_rules_did(small));
  ASSERT_LT(fs::file_size(small), 4u << 20);
  // More free than the old file and its margin, less than the new rows.
  {
    std::ofstream filler(disk.path() / "filler", std::ios::binary);
    const std::string block(1 << 16, 'x');
    struct statvfs volume {};
    while (::statvfs(disk.path().c_str(), &volume) == 0 &&
           volume.f_bavail * volume.f_frsize > (20u << 20) &&
           filler.write(block.data(), block.size()))
      filler.flush();
  }
  // "needs about N MB free in ..., and M MB are free"
  const auto room_told = [](const std::string& told) {
    const auto needs = told.find("needs about ");
    const auto are = told.find(" MB are free");
    if (needs == std::string::npos || are == std::string::npos) return std::pair{0L, 0L};
    const auto free_at = told.rfind(", and ", are);
    return std::pair{std::stol(told.substr(needs + 12)), std::stol(told.substr(free_at + 6))};
  };
  const auto declined = Probe({"--refresh-index"}).finish();
  EXPECT_EQ(declined.status, 0) << declined.err;
  const auto [needed, free] = room_told(declined.err);
  EXPECT_GT(needed, free) << declined.err;
  EXPECT_GT(needed, 20) << "the 20 MB of text, not the old file's size: " << declined.err;
  EXPECT_EQ(metadata("row_rules"), "0");
  ASSERT_TRUE(metadata(std::string(persistent_index::kUpgradeRoomKey)));
  EXPECT_GE(std::stoull(*metadata(std::string(persistent_index::kUpgradeRoomKey))),
            std::uint64_t(needed - 1) << 20);

  // Not tried again: no history is read for it, and nothing calls for a refresh.
  EXPECT_FALSE(persistent_index::upgrade_due(small));
  EXPECT_FALSE(refresh::has_source_changes({}));
  testing::FileOpens opens(large.parent_path());
  opens.start();
  const auto again = Probe({"--refresh-index"}).finish();
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(room_told(again.err).first, needed) << again.err;
  EXPECT_EQ(opens.take(), std::set<std::string>{});
  const auto status = Probe({"--index-status", "--json"}).finish();
  EXPECT_NE(status.out.find("Index update needs room"), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("One or more history sources changed"), std::string::npos)
      << status.out;

  fs::remove(disk.path() / "filler");
  const auto upgraded = Probe({"--refresh-index"}).finish();
  EXPECT_EQ(upgraded.status, 0) << upgraded.err;
  EXPECT_EQ(upgraded.err.find("needs about"), std::string::npos) << upgraded.err;
  EXPECT_EQ(metadata("row_rules"), current);
  EXPECT_FALSE(metadata(std::string(persistent_index::kUpgradeRoomKey)));
}

// The session rows of an index (what a refresh derives from the histories),
// in key order: equal for two indexes that hold the same sessions alike.
std::vector<std::string> session_rows(const fs::path& index) {
  auto connection = db::SqliteConnection::open(index, db::kOpenReadOnly);
  EXPECT_TRUE(connection.ok());
  std::vector<std::string> rows;
  if (!connection.ok()) return rows;
  for (const char* select : {"SELECT * FROM sessions ORDER BY agent, id",
                             "SELECT * FROM session_sources ORDER BY agent, id",
                             "SELECT * FROM messages ORDER BY agent, session_id, id"}) {
    auto statement = connection->prepare(select);
    EXPECT_TRUE(statement.ok()) << select;
    if (!statement.ok()) continue;
    while (true) {
      auto step = statement->step();
      EXPECT_TRUE(step.ok()) << select;
      if (!step.ok() || *step == db::StepResult::Done) break;
      std::string row = select;
      for (int i = 0; i < statement->column_count(); ++i)
        row += "|" + std::string(statement->column_raw_text(i).value_or("NULL"));
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// The room an upgrade waits for is what it measured for the histories as
// they were, and follows them as refreshes add or drop rows: down as well
// as up. With two large sessions the disk is short, the status says the
// upgrade waits (both figures) and never that the histories changed; once
// one of them is gone, the room asked for falls with the rows, and the
// upgrade runs and leaves the index a first build of the same histories
// writes.
TEST_F(IndexTurns, TheRoomAnUpgradeWaitsForFallsWithTheHistoriesAndThenItRuns) {
  SmallDisk disk("tamsel-follow", 128);
  if (!disk.mounted) GTEST_SKIP() << "mounting a small file system needs CAP_SYS_ADMIN";
  const fs::path small = disk.path() / "index.sqlite";
  testing::ScopedEnv on_small{"TAMSEL_INDEX_PATH", small.string()};
  // Of two agents, so that dropping one touches no other source's rows.
  const std::vector<fs::path> large = {
      home.write(".claude/projects/-w-large/large.jsonl", large_claude_session(300)),
      home.write(".config/amp/threads/T-large.jsonl", large_amp_thread(300))};
  for (const auto& file : large)
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_EQ(Probe({"--refresh-index"}).finish().status, 0);
  const auto metadata = [&](const std::string& key) { return metadata_of(small, key); };
  const std::optional<std::string> current = metadata("row_rules");
  {
    auto raw = db::SqliteConnection::open(small, db::kOpenReadWrite);
    ASSERT_TRUE(raw->execute("UPDATE metadata SET value = '0' WHERE key = 'row_rules';"
                             "PRAGMA wal_checkpoint(TRUNCATE);")
                    .ok());
  }
  // Free: three quarters of the index's size, less than both sessions' rows
  // take in the log with its margin, more than one session's.
  const std::uint64_t keep_free = fs::file_size(small) / 4 * 3;
  {
    std::ofstream filler(disk.path() / "filler", std::ios::binary);
    const std::string block(1 << 16, 'x');
    struct statvfs volume {};
    while (::statvfs(disk.path().c_str(), &volume) == 0 &&
           volume.f_bavail * volume.f_frsize > keep_free + block.size() &&
           filler.write(block.data(), block.size()))
      filler.flush();
  }
  // "needs about N MB free in ..., and M MB are free"
  const auto room_told = [](const std::string& told) {
    const auto needs = told.find("needs about ");
    const auto are = told.find(" MB are free");
    if (needs == std::string::npos || are == std::string::npos) return std::pair{0L, 0L};
    const auto free_at = told.rfind(", and ", are);
    return std::pair{std::stol(told.substr(needs + 12)), std::stol(told.substr(free_at + 6))};
  };
  const auto declined = Probe({"--refresh-index"}).finish();
  EXPECT_EQ(declined.status, 0) << declined.err;
  const auto [needed, free] = room_told(declined.err);
  ASSERT_GT(needed, free) << declined.err;
  EXPECT_EQ(metadata("row_rules"), "0");
  const auto status = Probe({"--index-status", "--json"}).finish();
  EXPECT_NE(status.out.find("Index update needs room"), std::string::npos) << status.out;
  EXPECT_EQ(room_told(status.out), std::pair(needed, free)) << status.out;
  EXPECT_EQ(status.out.find("history sources changed"), std::string::npos) << status.out;
  EXPECT_FALSE(persistent_index::upgrade_due(small));
  EXPECT_FALSE(refresh::has_source_changes({}));

  // One session gone: the refresh that drops it still waits (it decides
  // before it drops), and the room asked for falls with the rows.
  fs::remove(large.back());
  const auto dropped = Probe({"--refresh-index"}).finish();
  EXPECT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_EQ(metadata("row_rules"), "0");
  const auto room = persistent_index::room_for_rewrite(small);
  ASSERT_TRUE(room);
  EXPECT_LT(room->needed, std::uint64_t(needed - 1) << 20);
  EXPECT_TRUE(room->enough()) << room->needed << " needed, " << room->available << " free";
  EXPECT_TRUE(persistent_index::upgrade_due(small));
  EXPECT_TRUE(refresh::has_source_changes({}));
  const auto due = Probe({"--index-status", "--json"}).finish();
  EXPECT_EQ(due.out.find("needs about"), std::string::npos) << due.out;
  EXPECT_EQ(due.out.find("history sources changed"), std::string::npos) << due.out;

  const auto upgraded = Probe({"--refresh-index"}).finish();
  EXPECT_EQ(upgraded.status, 0) << upgraded.err;
  EXPECT_EQ(upgraded.err.find("needs about"), std::string::npos) << upgraded.err;
  EXPECT_EQ(metadata("row_rules"), current);
  EXPECT_FALSE(metadata(std::string(persistent_index::kUpgradeRoomKey)));
  {
    testing::ScopedEnv first_build{"TAMSEL_INDEX_PATH", index.string()};
    ASSERT_EQ(Probe({"--refresh-index"}).finish().status, 0);
  }
  const auto upgraded_rows = session_rows(small);
  const auto built_rows = session_rows(index);
  EXPECT_FALSE(built_rows.empty());
  EXPECT_TRUE(upgraded_rows == built_rows) << difference(built_rows, upgraded_rows);
}

// A refresh of an index the disk has too little room for (a file size limit
// stands in for the full disk), by every way the index is refreshed, fails
// saying SQLite's reason, and leaves every row, the metadata and the
// snapshots as they were, and no larger log.
TEST_F(IndexTurns, ARefreshTheDiskCannotTakeChangesNothingAndLeavesNoLog) {
  struct Case {
    std::string name;
    std::function<void()> change;  // what the refresh finds to write
    Args probe_args;               // the probe's refresh; none for the app's
    std::string strategy_taken;    // with room, as a check that the case is what it says
  };
  const auto large_session_file = [&] {
    home.write(".claude/projects/-w-large/large.jsonl", large_claude_session(120));
  };
  const auto large_amp_source = [&] {
    home.write(".config/amp/threads/T-large.jsonl", large_amp_thread(120));
  };
  const std::vector<Case> cases = {
      {"the probe's full rewrite",
       large_session_file,
       {"--refresh-index", "--include-details"},
       "\"full\""},
      {"the probe's refresh of one changed source",
       large_amp_source,
       {"--refresh-index"},
       "\"sourceLevel\""},
      {"the probe's refresh of one new session file",
       large_session_file,
       {"--refresh-index"},
       "\"sourceLevel\""},
      // The app's refresh decides as the probe's: the Pi link held away, the
      // new file is taken alone.
      {"the app's refresh of one new session file", large_session_file, {}, "\"sourceLevel\""},
  };
  const auto refresh = [&](const Case& c, std::optional<rlim_t> limit) -> std::string {
    if (!c.probe_args.empty()) {
      const auto ended = Probe(c.probe_args, limit).finish();
      return ended.status == 0 ? "" : ended.err + " ";
    }
    const auto signal_before = std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit full = before;
    if (limit) full.rlim_cur = *limit;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    auto refreshed = refresh::refresh_default_index_counted({});
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, signal_before);
    return refreshed.ok() ? "" : refreshed.error() + " ";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_index();
    fs::remove_all(home.path() / ".claude/projects/-w-large");
    fs::remove(home.path() / ".config/amp/threads/T-large.jsonl");
    fixtures::age_tree(home.path());
    ASSERT_EQ(refresh(c, std::nullopt), "");
    c.change();
    fixtures::age_tree(home.path());
    const auto before = stored_rows(index);
    const auto log_before = log_size(index);

    const std::string failure = refresh(c, fs::file_size(index) + 64 * 1024);
    EXPECT_TRUE(failure.find("database or disk is full") != std::string::npos ||
                failure.find("disk I/O error") != std::string::npos)
        << failure;
    const auto after = stored_rows(index);
    EXPECT_TRUE(after == before) << difference(before, after);
    EXPECT_LE(log_size(index), log_before);

    // With room again the same refresh goes the way the case names.
    EXPECT_EQ(refresh(c, std::nullopt), "");
    EXPECT_EQ(strategy(), c.strategy_taken);
  }
}

// What a build cut short left reads as no index in every reading mode, as
// no file at all does.
TEST_F(IndexTurns, AFileWithoutItsTablesIsNoIndexToEveryReadingMode) {
  struct File {
    std::string name;
    std::string sql;  // "-" for no file at all
  };
  const std::vector<File> files = {
      {"no file", "-"},
      {"0 bytes", ""},
      {"marked, no table", "PRAGMA page_size = 65536; PRAGMA application_id = " +
                               std::to_string(persistent_index::kIndexApplicationId) +
                               "; PRAGMA journal_mode = WAL;"},
      {"marked, sessions alone",
       "PRAGMA application_id = " + std::to_string(persistent_index::kIndexApplicationId) +
           "; CREATE TABLE sessions (agent TEXT, id TEXT);"},
  };
  const std::vector<Args> modes = {{"--search", "alpha"},
                                   {"--from-index"},
                                   {"--from-index", "--stats"},
                                   {"--index-status"},
                                   {"--session", "c-1", "--from-index"}};
  const std::string no_index =
      "index file " + index.string() + ": there is no index yet; a refresh builds it\n";
  for (const auto& file : files) {
    clear_index();
    if (file.sql != "-") {
      std::ofstream(index.string());
    }
    if (!file.sql.empty() && file.sql != "-") {
      auto raw = db::SqliteConnection::open(index, db::kOpenReadWrite);
      ASSERT_TRUE(raw.ok());
      ASSERT_TRUE(raw->execute(file.sql).ok()) << file.name;
    }
    for (const auto& mode : modes) {
      const auto run = Probe(mode).finish();
      EXPECT_EQ(run.err, no_index) << file.name << " " << ::testing::PrintToString(mode);
      EXPECT_EQ(run.status, 1) << file.name << " " << ::testing::PrintToString(mode);
    }
    const auto built = Probe({"--refresh-index"}).finish();
    EXPECT_EQ(built.status, 0) << file.name << ": " << built.err;
    EXPECT_EQ(Probe({"--from-index"}).finish().status, 0) << file.name;
  }
}

// A remembered room that is no figure a rewrite measured on this disk (text,
// a sign, nothing, more than any disk or than this one holds, a rows figure
// that scales it past it) neither breaks the status nor holds the upgrade
// back: the refresh measures afresh and, with the room there, upgrades. A
// measure larger than the whole disk is kept as the whole disk, which still
// says no when read back, so no refresh measures it again.
TEST_F(IndexTurns, ADamagedRememberedRoomNeitherBreaksNorHoldsTheUpgradeBack) {
  ASSERT_EQ(Probe({"--refresh-index"}).finish().status, 0);
  const auto metadata = [&](const std::string& key) { return metadata_of(index, key); };
  const std::optional<std::string> current = metadata("row_rules");
  const auto await_upgrade = [&](const std::string& remembered) {
    auto raw = db::SqliteConnection::open(index, db::kOpenReadWrite);
    auto write = raw->prepare(
        "INSERT OR REPLACE INTO metadata (key, value) VALUES ('row_rules', '0'), (?1, ?2)");
    ASSERT_TRUE(write.ok());
    ASSERT_TRUE(write->bind_text(1, persistent_index::kUpgradeRoomKey).ok());
    ASSERT_TRUE(write->bind_text(2, remembered).ok());
    ASSERT_TRUE(write->step().ok());
  };
  for (const char* remembered :
       {"plenty", "-5 10", "", " ", "12 MB", "99999999999999999999 1", "18446744073709551615 1",
        "18446744073709551615 0", "9223372036854775808 3", "1000000000000000 0",
        "1000000000 1"}) {
    SCOPED_TRACE(std::string("\"") + remembered + "\"");
    await_upgrade(remembered);
    EXPECT_TRUE(persistent_index::upgrade_due(index));
    EXPECT_TRUE(refresh::has_source_changes({}));
    const auto status = Probe({"--index-status", "--json"}).finish();
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out.find("needs about"), std::string::npos) << status.out;
    const auto upgraded = Probe({"--refresh-index"}).finish();
    EXPECT_EQ(upgraded.status, 0) << upgraded.err;
    EXPECT_EQ(upgraded.err.find("needs about"), std::string::npos) << upgraded.err;
    EXPECT_EQ(metadata("row_rules"), current);
    EXPECT_FALSE(metadata(std::string(persistent_index::kUpgradeRoomKey)));
  }

  await_upgrade("");
  ASSERT_TRUE(persistent_index::remember_room_for_rewrite(
      index, std::numeric_limits<std::uint64_t>::max() / 2));
  const auto room = persistent_index::room_for_rewrite(index);
  ASSERT_TRUE(room);
  EXPECT_FALSE(room->enough()) << room->needed << " needed, " << room->available << " free";
  EXPECT_LT(room->needed, std::numeric_limits<std::uint64_t>::max() / 2);
  EXPECT_FALSE(persistent_index::upgrade_due(index));
  EXPECT_FALSE(refresh::has_source_changes({}));
}

// The disk takes less than the upgrade's estimate found room for (a file
// size limit, as a full quota, stands in for what another program wrote
// meanwhile; SQLite calls it an I/O error, not a full disk): the upgrade is
// undone, the refresh still adds what changed, the index keeps its rows and
// its older rules' mark and stays readable, the refresh and the status say
// how much room the upgrade needs, and that room is remembered so that
// neither the next refresh nor the check for changes tries it again.
TEST_F(IndexTurns, AnUpgradeTheDiskFillsUnderIsUndoneToldAndNotRetried) {
  const fs::path large =
      home.write(".claude/projects/-w-large/large.jsonl", large_claude_session(120));
  fixtures::age_tree(home.path());
  ASSERT_EQ(Probe({"--refresh-index"}).finish().status, 0);
  const auto metadata = [&](const std::string& key) { return metadata_of(index, key); };
  const std::optional<std::string> current = metadata("row_rules");
  ASSERT_TRUE(keep_rows_as_older_rules_did(index));
  const auto before = session_rows(index);
  ASSERT_TRUE(persistent_index::upgrade_due(index));

  const auto filled = Probe({"--refresh-index"}, fs::file_size(index) + 256 * 1024).finish();
  EXPECT_EQ(filled.status, 0) << filled.err;
  EXPECT_EQ(metadata("row_rules"), "0");
  const auto after = session_rows(index);
  EXPECT_TRUE(after == before) << difference(before, after);
  EXPECT_NE(filled.err.find("needs about"), std::string::npos) << filled.err;
  EXPECT_TRUE(metadata(std::string(persistent_index::kUpgradeRoomKey))) << filled.err;
  EXPECT_FALSE(persistent_index::upgrade_due(index));
  EXPECT_FALSE(refresh::has_source_changes({}));
  EXPECT_EQ(Probe({"--from-index"}).finish().status, 0);
  const auto status = Probe({"--index-status", "--json"}).finish();
  EXPECT_NE(status.out.find("Index update needs room"), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("history sources changed"), std::string::npos) << status.out;
}

}  // namespace
}  // namespace tamsel::tamsel_probe
