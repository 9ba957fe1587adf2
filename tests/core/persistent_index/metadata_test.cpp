#include "persistent_index/metadata.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/persistent_index/index_test_support.h"
#include "core/support/sqlite_busy_waiters.h"
#include "persistent_index/index_file.h"
#include "persistent_index/metadata_snapshots.h"
#include "persistent_index/read_index.h"
#include "persistent_index/schema.h"
#include "persistent_index/write.h"
#include "support/test_support.h"

namespace tamsel::persistent_index {
namespace {

using ::tamsel::testing::ScopedEnv;
using ::tamsel::testing::TempDir;
using testing::open_raw;
using testing::query_rows;
using testing::Row;

// TAMSEL_INDEX_PATH points into a fresh folder; nothing is created up front.
class IndexMetadataTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv env{"TAMSEL_INDEX_PATH", (dir.path() / "sub" / "index.sqlite").string()};
  std::filesystem::path path = default_index_path();
};

models::SourceSnapshot snapshot(AgentKind agent, std::string path, std::string fingerprint,
                                std::optional<std::int64_t> modified_ms, bool exists = true) {
  models::SourceSnapshot s;
  s.agent = agent;
  s.path = path;
  s.exists = exists;
  s.fingerprint = std::move(fingerprint);
  s.indexed_fingerprint = "ignored";
  s.is_stale = true;
  if (modified_ms) s.last_modified = models::Instant(std::chrono::milliseconds(*modified_ms));
  return s;
}

TEST_F(IndexMetadataTest, SourceSignatureRoundTripsAndIsReplaced) {
  // The writer creates the folder and the file with its schema.
  ASSERT_TRUE(write_source_signature(path, "first").ok());
  ASSERT_TRUE(write_source_signature(path, std::string("it's\0 v2", 8)).ok());
  auto signature = read_source_signature(path);
  ASSERT_TRUE(signature.ok()) << signature.error().message;
  EXPECT_EQ(*signature, "it's v2");
  auto connection = open_raw(path);
  EXPECT_EQ(query_rows(connection, "SELECT key, value FROM metadata ORDER BY key"),
            (std::vector<Row>{{"row_rules", std::string(kRowRules)},
                              {"source_signature", "it's v2"}}));
}

TEST_F(IndexMetadataTest, SnapshotsRoundTripInAgentAndPathOrder) {
  const std::vector<models::SourceSnapshot> written = {
      snapshot(AgentKind::PiAgent, "/home/u/.pi/agent/sessions", "fp-pi", 1700000000123),
      snapshot(AgentKind::ClaudeCode, "/home/u/.claude/projects", "fp-claude", std::nullopt),
      snapshot(AgentKind::Amp, "/home/u/amp/b", "fp-b", 5, false),
      snapshot(AgentKind::Amp, "/home/u/amp/a", "it's", -2000),
      snapshot(AgentKind::Codex, std::string("/odd/\xff", 6), "fp-codex", 0),
  };
  ASSERT_TRUE(write_source_snapshots(path, written).ok());

  auto connection = open_raw(path);
  auto rows = query_rows(connection,
                         "SELECT agent, path, source_exists, fingerprint, last_modified_at_ms "
                         "FROM source_snapshots ORDER BY rowid");
  const std::vector<Row> stored = {
      {"piAgent", "/home/u/.pi/agent/sessions", "1", "fp-pi", "1700000000123"},
      {"claudeCode", "/home/u/.claude/projects", "1", "fp-claude", std::nullopt},
      {"amp", "/home/u/amp/b", "0", "fp-b", "5"},
      // Before 1970 is stored as 0.
      {"amp", "/home/u/amp/a", "1", "it's", "0"},
      {"codex", "/odd/\xEF\xBF\xBD", "1", "fp-codex", "0"},
  };
  EXPECT_EQ(rows, stored);
  auto now_ms = static_cast<std::int64_t>(models::to_millis(models::now()));
  EXPECT_EQ(testing::query_int(connection,
                               "SELECT COUNT(DISTINCT indexed_at_ms) FROM "
                               "source_snapshots"),
            1);
  EXPECT_LE(testing::query_int(connection, "SELECT MAX(indexed_at_ms) FROM source_snapshots"),
            now_ms);
  EXPECT_GT(testing::query_int(connection, "SELECT MIN(indexed_at_ms) FROM source_snapshots"),
            now_ms - 60000);

  auto read = read_source_snapshots(path);
  ASSERT_TRUE(read.ok()) << read.error().message;
  std::vector<std::string> order;
  for (const auto& s : *read) order.push_back(std::string(slug(s.agent)) + " " + s.path.string());
  EXPECT_EQ(order,
            (std::vector<std::string>{
                "amp /home/u/amp/a", "amp /home/u/amp/b", "claudeCode /home/u/.claude/projects",
                "codex /odd/\xEF\xBF\xBD", "piAgent /home/u/.pi/agent/sessions"}));
  const auto& a = (*read)[0];
  EXPECT_TRUE(a.exists);
  EXPECT_EQ(a.fingerprint, "it's");
  EXPECT_EQ(a.indexed_fingerprint, "it's");
  EXPECT_FALSE(a.is_stale.has_value());
  EXPECT_FALSE(a.last_modified.has_value());  // stored 0
  EXPECT_FALSE((*read)[1].exists);
  EXPECT_EQ((*read)[1].last_modified, models::Instant(std::chrono::milliseconds(5)));
  EXPECT_FALSE((*read)[2].last_modified.has_value());  // stored NULL
  EXPECT_EQ((*read)[4].last_modified, models::Instant(std::chrono::milliseconds(1700000000123)));
}

TEST_F(IndexMetadataTest, SnapshotWriteReplacesTheWholeSetOrNothing) {
  ASSERT_TRUE(write_source_snapshots(path, {snapshot(AgentKind::Amp, "/a", "1", 10),
                                            snapshot(AgentKind::Amp, "/b", "2", 20)})
                  .ok());
  ASSERT_TRUE(write_source_snapshots(path, {snapshot(AgentKind::Codex, "/c", "3", 30)}).ok());
  auto read = read_source_snapshots(path);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().path, "/c");

  // The same agent and path twice breaks the key: rolled back, old set kept.
  auto duplicate = write_source_snapshots(
      path, {snapshot(AgentKind::Amp, "/d", "4", 40), snapshot(AgentKind::Amp, "/d", "5", 50)});
  ASSERT_FALSE(duplicate.ok());
  EXPECT_NE(duplicate.error().message.find("UNIQUE constraint failed"), std::string::npos)
      << duplicate.error().message;
  read = read_source_snapshots(path);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().path, "/c");

  ASSERT_TRUE(write_source_snapshots(path, {}).ok());
  read = read_source_snapshots(path);
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->empty());
}

TEST_F(IndexMetadataTest, WritersWaitWhileAnotherWriterHoldsTheLock) {
  ASSERT_TRUE(write_source_snapshots(path, {snapshot(AgentKind::Amp, "/a", "1", 10)}).ok());
  auto other = open_raw(path);
  ASSERT_TRUE(other.execute("BEGIN IMMEDIATE TRANSACTION").ok());
  ASSERT_TRUE(other.execute("DELETE FROM source_snapshots").ok());
  // The other writer commits once this one has met its lock; these run
  // after it, not fail.
  ::tamsel::testing::SqliteBusyWaiters waiters;
  std::thread release([&] {
    EXPECT_TRUE(waiters.wait_for(1)) << "the writer never waited for the lock";
    EXPECT_TRUE(other.execute("COMMIT").ok());
  });
  auto snapshots = write_source_snapshots(path, {snapshot(AgentKind::Codex, "/c", "3", 30)});
  release.join();
  EXPECT_TRUE(snapshots.ok()) << snapshots.error().message;
  auto signature = write_source_signature(path, "sig");
  EXPECT_TRUE(signature.ok()) << signature.error().message;
  auto read = read_source_snapshots(path);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().path, "/c");
}

TEST_F(IndexMetadataTest, ReadingSnapshotsOfAMissingIndexCreatesNothing) {
  auto read = read_source_snapshots(path);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_TRUE(read->empty());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
}

TEST_F(IndexMetadataTest, SnapshotRowsOfUnknownAgentsAreSkipped) {
  ASSERT_TRUE(write_source_snapshots(path, {snapshot(AgentKind::Amp, "/a", "1", 10)}).ok());
  auto connection = open_raw(path);
  ASSERT_TRUE(connection
                  .execute("INSERT INTO source_snapshots VALUES ('gemini', '/g', 1, 'x', NULL, 0),"
                           " ('pi', '/p', 7, 'y', NULL, 0)")
                  .ok());
  auto read = read_source_snapshots(path);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ(read->at(0).agent, AgentKind::Amp);
  EXPECT_EQ(read->at(1).agent, AgentKind::PiAgent);
  EXPECT_TRUE(read->at(1).exists);  // any value but 0
}

TEST_F(IndexMetadataTest, UnwritableFolderIsReported) {
  // A file where the index's folder should be.
  std::filesystem::create_directories(dir.path());
  dir.write("sub", "not a folder");
  auto written = write_source_signature(path, "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message.rfind("could not create index directory ", 0), 0u)
      << written.error().message;
}

// What an open window compares: every write reads as a new count, and so
// does an index deleted and built again, or one whose count was damaged. A
// missing file is an error (the window asks again later), not a count.
TEST_F(IndexMetadataTest, EveryWriteAndEveryNewIndexReadAsANewGeneration) {
  EXPECT_FALSE(read_index_generation(path).ok());
  std::set<std::uint64_t> seen;
  const auto raise = [&] {
    auto connection = open_index_for_write(path);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(raise_index_generation(*connection).ok());
    auto read = read_index_generation(path);
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(seen.insert(*read).second) << *read;
  };
  ASSERT_TRUE(open_index_for_write(path).ok());
  auto never = read_index_generation(path);
  ASSERT_TRUE(never.ok());
  seen.insert(*never);
  for (int i = 0; i < 3; ++i) raise();
  for (const char* damaged : {"", "abc", "-4", "99999999999999999999", "12x"}) {
    SCOPED_TRACE(damaged);
    {
      auto raw = open_raw(path);
      auto statement = raw.prepare("UPDATE metadata SET value = ?1 WHERE key = 'index_generation'");
      ASSERT_TRUE(statement.ok());
      ASSERT_TRUE(statement->bind_text(1, damaged).ok());
      ASSERT_TRUE(statement->step().ok());
    }
    raise();
  }
  for (int rebuilt = 0; rebuilt < 3; ++rebuilt) {
    std::filesystem::remove(path);
    raise();
  }
}

// Another process's write landing between the read of the lists and the
// read of their count is not counted as seen: the count answered is the
// lists', and the next look at the count finds it raised.
TEST_F(IndexMetadataTest, ListsAndTheirCountComeFromOneRead) {
  using testing::session;
  ASSERT_TRUE(write_index(path, {session(AgentKind::Codex, "a", "/src/a.jsonl", 1000)}).ok());
  const auto before = read_index_generation(path);
  ASSERT_TRUE(before.ok());
  bool written = false;
  auto read = read_index_with_generation(path, [&] {
    written = write_index(path, {session(AgentKind::Codex, "a", "/src/a.jsonl", 1000),
                                 session(AgentKind::Codex, "b", "/src/b.jsonl", 2000)})
                  .ok();
  });
  ASSERT_TRUE(written);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->sessions.size(), 1u);
  EXPECT_EQ(read->generation, std::optional<std::uint64_t>(*before));
  const auto after = read_index_generation(path);
  ASSERT_TRUE(after.ok());
  EXPECT_NE(*after, *before);
  auto again = read_index_with_generation(path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->sessions.size(), 2u);
  EXPECT_EQ(again->generation, std::optional<std::uint64_t>(*after));
}

// A write while another connection reads ends without waiting for the
// reader: the log it cannot truncate now is truncated by a later write.
TEST_F(IndexMetadataTest, AWriteDuringAReadEndsWithoutWaitingForTheReader) {
  using testing::session;
  ASSERT_TRUE(write_index(path, {session(AgentKind::Codex, "a", "/src/a.jsonl", 1000)}).ok());
  ::tamsel::testing::SqliteBusyWaiters waiters;
  bool written = false;
  auto read = read_index_with_generation(path, [&] {
    written = write_index(path, {session(AgentKind::Codex, "b", "/src/b.jsonl", 2000)}).ok();
  });
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_TRUE(written);
  EXPECT_EQ(waiters.count(), 0) << "the write waited for the reader to let the log go";
}

// A reader in another process holding one read across several writes: each
// write ends without waiting for it, the reader keeps the snapshot it began
// with, and once it has gone the next write empties the log (another
// connection left open keeps the file) and leaves the index whole.
TEST_F(IndexMetadataTest, WritesAroundAReaderOfAnotherProcessEndAndLeaveTheIndexWhole) {
  using testing::session;
  std::vector<models::AgentSession> sessions{
      session(AgentKind::Codex, "s0", "/src/s0.jsonl", 1000)};
  ASSERT_TRUE(write_index(path, sessions).ok());
  // Having read, it holds the log open: closing the last connection would
  // delete it whatever the writes left.
  auto idle = open_raw(path);
  ASSERT_EQ(testing::query_int(idle, "SELECT count(*) FROM sessions"), 1);
  ::tamsel::testing::SqliteBusyWaiters waiters;
  int began[2], go_on[2];
  ASSERT_EQ(::pipe(began), 0);
  ASSERT_EQ(::pipe(go_on), 0);
  const pid_t reader = ::fork();
  if (reader == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) _exit(2);
    const auto count = [&] {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db, "SELECT count(*) FROM sessions", -1, &statement, nullptr);
      const int rows =
          sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
      sqlite3_finalize(statement);
      return rows;
    };
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(2);
    const int first = count();
    char byte = 0;
    if (::write(began[1], "r", 1) != 1 || ::read(go_on[0], &byte, 1) != 1) _exit(2);
    const int again = count();
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    _exit(first == 1 && again == 1 ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(began[0], &byte, 1), 1);
  for (int i = 1; i <= 5; ++i) {
    sessions.push_back(session(AgentKind::Codex, "s" + std::to_string(i),
                               "/src/s" + std::to_string(i) + ".jsonl", 1000 + i));
    auto written = write_index(path, sessions);
    EXPECT_TRUE(written.ok()) << written.error().message;
  }
  EXPECT_EQ(waiters.count(), 0) << "a write waited for the reader";
  ASSERT_EQ(::write(go_on[1], "w", 1), 1);
  int status = -1;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_EQ(status, 0) << "1: the reader's snapshot changed under it";
  for (int fd : {began[0], began[1], go_on[0], go_on[1]}) ::close(fd);
  EXPECT_GT(std::filesystem::file_size(path.string() + "-wal"), 0u);
  sessions.push_back(session(AgentKind::Codex, "s6", "/src/s6.jsonl", 2000));
  ASSERT_TRUE(write_index(path, sessions).ok());
  EXPECT_EQ(std::filesystem::file_size(path.string() + "-wal"), 0u);
  EXPECT_EQ(query_rows(idle, "PRAGMA integrity_check"), (std::vector<Row>{{"ok"}}));
  auto read = read_index(path);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->size(), sessions.size());
}

}  // namespace
}  // namespace tamsel::persistent_index
