#include "index_refresh.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>

#include "db/sqlite.h"
#include "fixture_tree.h"
#include "output.h"
#include "persistent_index/metadata.h"
#include "persistent_index/metadata_snapshots.h"
#include "persistent_index/read_index.h"
#include "persistent_index/status.h"
#include "source_signature.h"
#include "source_snapshots.h"
#include "support/test_support.h"

namespace tamsel::tamsel_probe {
namespace {

namespace fs = std::filesystem;
using fs::path;
using persistent_index::IndexRefreshStrategy;
using namespace std::chrono_literals;

// 2023-11-14 22:13:20.25 UTC, exact in binary so set_mtime stores it exactly.
constexpr double kWrittenSeconds = 1700000000.25;
const models::Instant kWritten = *models::instant_from_seconds(1700000000, 250000000);

TEST(RecentWrite, OnlyTimesLessThanOnePointTwoSecondsBeforeNowCount) {
  testing::TempDir dir;
  const path file = dir.write("f.jsonl", "x");
  testing::set_mtime(file, kWrittenSeconds);
  struct Case {
    std::chrono::nanoseconds now_after_write;
    bool recent;
  };
  const Case cases[] = {
      {0ns, true},     {500ms, true}, {1190ms, true},
      {1200ms, false}, {5s, false},   {-1ms, false},  // a modification time in the future
  };
  for (const auto& c : cases)
    EXPECT_EQ(!recently_written_files(AgentKind::Amp, file, kWritten + c.now_after_write).empty(),
              c.recent)
        << c.now_after_write.count() << " ns";
  EXPECT_TRUE(recently_written_files(AgentKind::Amp, dir.path() / "missing", kWritten).empty());
}

TEST(RecentWrite, TheFilesBeingWrittenAreThoseTheReaderReadsWhereverTheyLie) {
  struct Case {
    const char* name;
    AgentKind agent;
    const char* root;
    const char* written;  // below the root, or the root itself
    bool counts;
  };
  const Case cases[] = {
      {"a session eight folders deep", AgentKind::PiAgent, "pi", "1/2/3/4/5/6/7/s.jsonl", true},
      {"a session file", AgentKind::ClaudeCode, "claude", "w/s.jsonl", true},
      {"a file no reader reads", AgentKind::ClaudeCode, "claude", "w/notes.txt", false},
      {"the database", AgentKind::Codex, "state_5.sqlite", "", true},
      {"a database's committed log", AgentKind::OpenCode, "opencode.db", "-wal", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const path root = dir.path() / c.root;
    const std::string written_text =
        std::string(c.root) + (*c.written == '-' ? "" : "/") + c.written;
    const path written = dir.write(*c.written ? written_text : std::string(c.root), "x");
    if (!fs::exists(root)) dir.write(c.root, "db");
    fixtures::age_tree(dir.path());
    testing::set_mtime(written, kWrittenSeconds);
    const auto found = recently_written_files(c.agent, root, kWritten + 500ms);
    EXPECT_EQ(found, c.counts ? std::vector<path>{written} : std::vector<path>{});
  }
}

models::SourceSnapshot snap(AgentKind agent, const char* p, const char* fingerprint) {
  models::SourceSnapshot s;
  s.agent = agent;
  s.path = p;
  s.fingerprint = fingerprint;
  return s;
}

TEST(RefreshDecisions, ChangedAndRemovedSourcesByKeyAndFingerprint) {
  const std::vector<models::SourceSnapshot> stored = {
      snap(AgentKind::Amp, "/a", "1"), snap(AgentKind::Amp, "/b", "2"),
      snap(AgentKind::Amp, "/b", "3"),  // the later row counts
      snap(AgentKind::Factory, "/gone", "4")};
  struct Case {
    models::SourceSnapshot current;
    bool changed;
  };
  const Case cases[] = {
      {snap(AgentKind::Amp, "/a", "1"), false},    {snap(AgentKind::Amp, "/a", "9"), true},
      {snap(AgentKind::Amp, "/b", "3"), false},    {snap(AgentKind::Amp, "/b", "2"), true},
      {snap(AgentKind::PiAgent, "/a", "1"), true},  // same path, other agent
      {snap(AgentKind::Amp, "/a/", "1"), true},     // other path text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snapshot_changed_filter(c.current, stored), c.changed) << c.current.path;
    EXPECT_TRUE(snapshot_changed_filter(c.current, {}));
  }
  const std::vector<models::SourceSnapshot> current = {snap(AgentKind::Amp, "/a", "x"),
                                                       snap(AgentKind::Amp, "/b", "y")};
  std::vector<bool> removed;
  for (const auto& s : stored) removed.push_back(snapshot_removed_filter(s, current));
  EXPECT_EQ(removed, (std::vector<bool>{false, false, false, true}));
  EXPECT_TRUE(snapshot_removed_filter(stored[0], {}));
}

TEST(RefreshDecisions, ReplacingMessagesRecountsAndDropsTheMatch) {
  models::AgentSession s;
  s.id = "t";
  s.title = "kept";
  s.input_tokens = 7;
  s.search_snippet = "kept too";
  s.search_match_kind = "title";
  s.search_match_detail = "Title";
  s.message_count = 1;
  std::vector<models::ConversationMessage> messages(3);
  messages[1].role = models::MessageRole::Tool;
  auto replaced = replacing_messages(s, messages);
  EXPECT_EQ(replaced.messages, messages);
  EXPECT_EQ(replaced.message_count, 3u);
  EXPECT_EQ(replaced.tool_call_count, 1u);
  EXPECT_FALSE(replaced.search_match_kind);
  EXPECT_FALSE(replaced.search_match_detail);
  EXPECT_EQ(replaced.title, "kept");
  EXPECT_EQ(replaced.input_tokens, 7u);
  EXPECT_EQ(replaced.search_snippet, s.search_snippet);
}

// A fixture home and an index file outside it.
struct RefreshFixture : ::testing::Test {
  testing::TempHome home;
  testing::TempDir index_dir;
  fixtures::HistoryTree tree = fixtures::write_history_tree(home);
  path index = index_dir.path() / "index.sqlite";

  Result<IndexTotals> refresh(AgentFilter filter = AgentFilter::All,
                              std::optional<path> explicit_path = {},
                              const CustomSources& custom = {}, bool details = false) {
    return refresh_persistent_index(index, filter, std::move(explicit_path), custom, details);
  }
  std::optional<IndexRefreshStrategy> strategy() {
    auto status = persistent_index::read_index_status(index);
    EXPECT_TRUE(status.ok());
    return status ? status->refresh_strategy : std::nullopt;
  }
  std::vector<std::string> indexed_ids() {
    auto sessions = persistent_index::read_index(index);
    EXPECT_TRUE(sessions.ok());
    std::vector<std::string> ids;
    if (sessions)
      for (const auto& s : *sessions) ids.push_back(std::string(slug(s.agent)) + ":" + s.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::optional<std::string> stored_signature() {
    auto signature = persistent_index::read_source_signature(index);
    return signature ? *signature : std::nullopt;
  }
  std::vector<std::string> stored_issues() {
    auto status = persistent_index::read_index_status(index);
    std::vector<std::string> out;
    if (status)
      for (const auto& issue : status->issues) out.push_back(issue.message);
    return out;
  }
  // A second Amp thread, written in the past so it is no recent write.
  void add_amp_thread() {
    const path file = home.write(".config/amp/threads/T-2.jsonl",
                                 R"({"sessionId":"T-2","role":"user","text":"more","cwd":"/w/amp",)"
                                 R"("timestamp":"2025-01-16T11:00:00Z","id":"b1"})"
                                 "\n");
    fixtures::age_tree(tree.amp_dir, fixtures::kAgedSeconds + 100);
  }
};

TEST_F(RefreshFixture, FirstRefreshRewritesThenAnUnchangedOneReuses) {
  auto first = refresh();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->sessions, 3u);
  EXPECT_EQ(strategy(), IndexRefreshStrategy::Full);
  EXPECT_EQ(stored_signature(), source_signature(AgentFilter::All, std::nullopt, {}));
  EXPECT_EQ(indexed_ids(), (std::vector<std::string>{"amp:T-1", "claudeCode:c-1", "openCode:o-1"}));
  ASSERT_EQ(stored_issues().size(), 1u);  // the failing Pi Agent source

  // Wipe the stored snapshots' times to see step 2 rewrite them.
  ASSERT_TRUE(persistent_index::write_source_snapshots(index, {}).ok());
  auto second = refresh();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->sessions, 3u);
  EXPECT_EQ(strategy(), IndexRefreshStrategy::Reused);
  // Every agent's default (Amp's two), Codex's folder with no database in it
  // among them.
  EXPECT_EQ(persistent_index::read_source_snapshots(index)->size(), 8u);
}

// The reused step reads and writes on one connection, its writes in one
// transaction; what it stores must equal what the separate writes stored.
TEST_F(RefreshFixture, ReusedRefreshStoresWhatSeparateWritesStore) {
  ASSERT_TRUE(refresh().ok());
  const auto ids = indexed_ids();
  const auto signature = stored_signature();
  ASSERT_TRUE(persistent_index::write_source_snapshots(index, {}).ok());
  auto reused = refresh();
  ASSERT_TRUE(reused.ok()) << reused.error();
  EXPECT_EQ(reused->sessions, 3u);
  EXPECT_EQ(strategy(), IndexRefreshStrategy::Reused);
  auto stored = persistent_index::read_source_snapshots(index);
  ASSERT_TRUE(stored.ok());

  ASSERT_TRUE(persistent_index::write_refresh_strategy(index, IndexRefreshStrategy::Full).ok());
  ASSERT_TRUE(persistent_index::write_source_snapshots(
                  index, collect_source_snapshots(AgentFilter::All, std::nullopt, {}))
                  .ok());
  ASSERT_TRUE(persistent_index::write_refresh_strategy(index, IndexRefreshStrategy::Reused).ok());
  auto separate = persistent_index::read_source_snapshots(index);
  ASSERT_TRUE(separate.ok());
  EXPECT_EQ(*stored, *separate);
  EXPECT_EQ(stored->size(), 8u);
  EXPECT_EQ(indexed_ids(), ids);
  EXPECT_EQ(stored_signature(), signature);
}

// Reading an agent's database makes nothing beside it, so the next check
// sees no change that no agent made: OpenCode's and Codex's databases in
// write-ahead-log mode, closed cleanly (no "-wal", no "-shm").
TEST_F(RefreshFixture, ReadingCleanlyClosedDatabasesLeavesTheirFoldersAndSnapshotsAsTheyWere) {
  const path codex_db = home.path() / ".codex/state_5.sqlite";
  fs::create_directories(codex_db.parent_path());
  for (const auto& [database, sql] :
       {std::pair{tree.opencode_db, std::string("PRAGMA journal_mode = WAL;")},
        std::pair{codex_db,
                  std::string("PRAGMA journal_mode = WAL;"
                              "CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT,"
                              " model TEXT, tokens_used INTEGER, created_at_ms INTEGER,"
                              " updated_at_ms INTEGER, preview TEXT, rollout_path TEXT,"
                              " archived INTEGER);"
                              "INSERT INTO threads VALUES ('t-1', '/w', 'T', 'gpt-5', 1,"
                              " 1740823200000, 1740823300000, 'hi', NULL, 0);")}}) {
    auto agent = db::SqliteConnection::open(database, db::kOpenReadWrite);
    ASSERT_TRUE(agent.ok());
    ASSERT_TRUE(agent->execute(sql).ok());
  }
  fixtures::age_tree(home.path());
  auto listing = [](const path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string() + " " +
                      std::to_string(fs::last_write_time(entry).time_since_epoch().count()));
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto opencode_before = listing(tree.opencode_db.parent_path());
  const auto codex_before = listing(codex_db.parent_path());

  auto first = refresh();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->sessions, 4u);
  EXPECT_EQ(listing(tree.opencode_db.parent_path()), opencode_before);
  EXPECT_EQ(listing(codex_db.parent_path()), codex_before);
  auto stored = persistent_index::read_source_snapshots(index);
  ASSERT_TRUE(stored.ok());
  for (const auto& s :
       mark_source_snapshots(collect_source_snapshots(AgentFilter::All, std::nullopt, {}), *stored))
    EXPECT_EQ(s.is_stale, std::optional<bool>(false)) << s.path;
  ASSERT_TRUE(refresh().ok());
  EXPECT_EQ(strategy(), IndexRefreshStrategy::Reused);
}

TEST_F(RefreshFixture, RecentWriteKeepsAnExistingIndexUntouched) {
  const path written = home.path() / ".config/amp/threads/T-2.jsonl";
  // The write counts as recent for a little over a second; a machine too
  // busy to start the refresh within that tells nothing, so the case is
  // taken again from the start (a refresh that answers wrongly in time fails).
  for (int attempt = 1;; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    std::filesystem::remove(written);
    ASSERT_TRUE(refresh().ok());
    const auto signature = stored_signature();
    add_amp_thread();
    // Rewritten in place half a second ago.
    const auto start = std::chrono::steady_clock::now();
    const double now_s = std::chrono::duration<double>(models::now().time_since_epoch()).count();
    testing::set_mtime(written, now_s - 0.5);
    auto reused = refresh();
    ASSERT_TRUE(reused.ok()) << reused.error();
    const bool kept = reused->sessions == 3u && strategy() == IndexRefreshStrategy::Reused &&
                      stored_signature() == signature;
    if (!kept && attempt < 5 &&
        std::chrono::steady_clock::now() - start > std::chrono::milliseconds(600))
      continue;
    EXPECT_EQ(reused->sessions, 3u);
    EXPECT_EQ(strategy(), IndexRefreshStrategy::Reused);
    EXPECT_EQ(stored_signature(), signature);
    break;
  }

  // Without an index yet the same state is indexed in full.
  index = index_dir.path() / "other.sqlite";
  auto full = refresh();
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->sessions, 4u);
  EXPECT_EQ(strategy(), IndexRefreshStrategy::Full);
}

TEST_F(RefreshFixture, OneChangedSourceIsReReadAlone) {
  ASSERT_TRUE(refresh().ok());
  add_amp_thread();
  auto refreshed = refresh();
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  EXPECT_EQ(refreshed->sessions, 4u);
  EXPECT_EQ(strategy(), IndexRefreshStrategy::SourceLevel);
  EXPECT_EQ(stored_signature(), source_signature(AgentFilter::All, std::nullopt, {}));
  // The parse issues of the last full refresh stay.
  EXPECT_EQ(stored_issues().size(), 1u);
}

TEST_F(RefreshFixture, DroppedCustomSourceLeavesTheIndex) {
  const path extra = home.write("extra/threads/x.jsonl",
                                R"({"sessionId":"X-1","role":"user","text":"x","cwd":"/w/x",)"
                                R"("timestamp":"2025-01-10T10:00:00Z","id":"x1"})"
                                "\n");
  fixtures::age_tree(home.path() / "extra");
  ASSERT_TRUE(refresh(AgentFilter::All, {}, {{AgentFilter::Amp, home.path() / "extra"}}).ok());
  EXPECT_EQ(indexed_ids().size(), 4u);
  ASSERT_TRUE(refresh().ok());
  EXPECT_EQ(strategy(), IndexRefreshStrategy::SourceLevel);
  EXPECT_EQ(indexed_ids(), (std::vector<std::string>{"amp:T-1", "claudeCode:c-1", "openCode:o-1"}));
}

TEST_F(RefreshFixture, RemovedSourceOnTheSamePathAsAKeptOneKeepsItsSessions) {
  // The Amp folder was also indexed as a custom Factory source. Dropping that
  // source replaces Factory's sessions only, never the Amp sessions stored
  // under the same path.
  ASSERT_TRUE(refresh(AgentFilter::All, {}, {{AgentFilter::Factory, tree.amp_dir}}).ok());
  ASSERT_TRUE(refresh().ok());
  EXPECT_EQ(indexed_ids(), (std::vector<std::string>{"amp:T-1", "claudeCode:c-1", "openCode:o-1"}));
}

TEST_F(RefreshFixture, EqualSignatureOnAnEmptyIndexRewritesInFull) {
  const path empty = home.mkdir("empty-factory");
  fixtures::age_tree(empty);
  auto first = refresh(AgentFilter::Factory, empty);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->sessions, 0u);
  ASSERT_TRUE(persistent_index::write_refresh_strategy(index, IndexRefreshStrategy::Reused).ok());
  ASSERT_TRUE(refresh(AgentFilter::Factory, empty).ok());
  EXPECT_EQ(strategy(), IndexRefreshStrategy::Full);
}

TEST_F(RefreshFixture, IncludeDetailsAlwaysRewritesInFull) {
  ASSERT_TRUE(refresh(AgentFilter::Claude).ok());
  ASSERT_TRUE(refresh(AgentFilter::Claude, {}, {}, true).ok());
  EXPECT_EQ(strategy(), IndexRefreshStrategy::Full);
}

TEST_F(RefreshFixture, OverlappingSourcesKeepTheNewestCopyOfASession) {
  // The Claude Code session copied to a second projects folder and changed
  // later there: both copies are read; the index keeps the newer.
  const path copy = home.write("copy/-w-alpha/c-1.jsonl",
                               fixtures::claude_session_lines(10) +
                                   R"({"cwd":"/w/alpha","sessionId":"c-1","type":"user",)"
                                   R"("message":{"role":"user","content":"later"},"uuid":"m11",)"
                                   R"("timestamp":"2025-02-01T00:00:00Z"})"
                                   "\n");
  fixtures::age_tree(home.path() / "copy");
  auto refreshed = refresh(AgentFilter::Claude, {}, {{AgentFilter::Claude, home.path() / "copy"}});
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  EXPECT_EQ(refreshed->sessions, 1u);
  auto sessions = persistent_index::read_index(index);
  ASSERT_TRUE(sessions.ok());
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ(sessions->front().source_path, copy);
}

TEST_F(RefreshFixture, IndexWriteFailureIsTheRefreshError) {
  index = home.write("not-a-folder", "") / "index.sqlite";
  auto refreshed = refresh();
  ASSERT_FALSE(refreshed.ok());
  EXPECT_NE(refreshed.error().find("could not create index directory"), std::string::npos)
      << refreshed.error();
}

TEST_F(RefreshFixture, AnIndexDamagedAnyWayIsSetAsideAndRebuilt) {
  ASSERT_TRUE(refresh().ok());
  const auto ids = indexed_ids();
  ASSERT_FALSE(ids.empty());
  const auto full_size = static_cast<std::uintmax_t>(fs::file_size(index));
  const auto overwrite = [](const path& file, std::size_t offset, std::string_view bytes) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  struct Case {
    std::string name;
    std::function<void(const path&)> damage;
  };
  std::vector<Case> cases;
  for (std::uintmax_t size : {50u, 100u, 1024u, 4096u, 5000u, 20480u}) {
    if (size >= full_size) continue;
    cases.push_back({"truncated to " + std::to_string(size) + " B",
                     [size](const path& f) { fs::resize_file(f, size); }});
  }
  cases.push_back(
      {"truncated to half", [full_size](const path& f) { fs::resize_file(f, full_size / 2); }});
  cases.push_back(
      {"magic string overwritten", [&](const path& f) { overwrite(f, 0, "not a database!!"); }});
  cases.push_back({"page size field invalid",
                   [&](const path& f) { overwrite(f, 16, std::string("\x00\x03", 2)); }});

  for (const auto& c : cases) {
    // The write-ahead log would still hold the pages: a damaged file is one
    // the last writer has left checkpointed.
    ASSERT_TRUE(refresh().ok()) << c.name;
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(index.string() + suffix);
    c.damage(index);
    // Reading modes keep reporting the damage; only a refresh moves the file.
    EXPECT_FALSE(persistent_index::read_index(index).ok()) << c.name;
    auto refreshed = refresh();
    ASSERT_TRUE(refreshed.ok()) << c.name << ": " << refreshed.error();
    EXPECT_EQ(indexed_ids(), ids) << c.name;
    EXPECT_TRUE(fs::exists(index.string() + ".corrupt-1")) << c.name;
    for (const auto& entry : fs::directory_iterator(index_dir.path()))
      if (entry.path() != index) fs::remove(entry.path());
  }
}

TEST_F(RefreshFixture, SqliteErrorsOfTheIndexNameItsFile) {
  ASSERT_TRUE(refresh().ok());
  {
    // A stand-in for "database or disk is full": SQLite's words alone.
    auto connection = db::SqliteConnection::open(index, db::kOpenReadWrite);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(connection
                    ->execute("CREATE TRIGGER full BEFORE INSERT ON sessions "
                              "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                    .ok());
  }
  add_amp_thread();
  auto refreshed = refresh();
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error(), "index file " + index.string() + ": database or disk is full");
}

// Made read-only by its owner, the file or the folder it lies in (which
// SQLite's journal needs): the index is left as it was and the run says why
// in its own words, not SQLite's "unable to open database file".
TEST_F(RefreshFixture, AReadOnlyIndexIsLeftAsItIsAndTheRunSaysSo) {
  ASSERT_TRUE(refresh().ok());
  const struct {
    path made_read_only;
    mode_t mode;
    std::string said;
  } cases[] = {
      {index, 0444,
       "the index path " + index.string() + " is read-only (mode 0444); it was left as it is"},
      {index_dir.path(), 0555,
       "the index path " + index.string() + " cannot be written: its folder " +
           index_dir.path().string() + " is read-only (mode 0555); it was left as it is"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.made_read_only);
    add_amp_thread();
    struct stat st {};
    ASSERT_EQ(::stat(c.made_read_only.c_str(), &st), 0);
    ASSERT_EQ(::chmod(c.made_read_only.c_str(), c.mode), 0);
    const auto before = fs::last_write_time(index);
    // The index, what SQLite keeps beside it and the writers' lock file.
    std::set<path> entries;
    for (const auto& entry : fs::directory_iterator(index_dir.path())) entries.insert(entry.path());
    const auto read = persistent_index::read_index(index);
    ASSERT_TRUE(read.ok()) << read.error().message;
    auto refreshed = refresh();
    ASSERT_FALSE(refreshed.ok());
    EXPECT_EQ(refreshed.error(), c.said);
    struct stat now {};
    ASSERT_EQ(::stat(c.made_read_only.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, c.mode);
    EXPECT_EQ(fs::last_write_time(index), before);
    for (const auto& entry : fs::directory_iterator(index_dir.path()))
      EXPECT_TRUE(entries.contains(entry.path())) << "made beside it: " << entry.path();
    ASSERT_EQ(::chmod(c.made_read_only.c_str(), st.st_mode & 07777), 0);
  }
}

// On a disk mounted read-only, where SQLite cannot set up its log's shared
// memory: the index is read all the same, and a refresh says the folder
// cannot be written, never that its mode is read-only.
TEST_F(RefreshFixture, AnIndexOnAReadOnlyDiskIsReadAndARefreshSaysWhy) {
  ASSERT_TRUE(refresh().ok());
  const auto sessions = persistent_index::read_index(index);
  ASSERT_TRUE(sessions.ok());
  // A reader before leaves the log and its shared memory there, as the app does.
  ASSERT_TRUE(fs::exists(fs::path(index.string() + "-wal")));
  add_amp_thread();
  std::fflush(stdout);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const char* folder = index_dir.path().c_str();
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(folder, folder, nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      ::_exit(77);
    const auto read = persistent_index::read_index(index);
    EXPECT_TRUE(read.ok()) << read.error().message;
    if (read.ok()) {
      EXPECT_EQ(read->size(), sessions->size());
    }
    auto refreshed = refresh();
    EXPECT_FALSE(refreshed.ok());
    if (!refreshed.ok()) {
      EXPECT_EQ(refreshed.error(), "the index path " + index.string() +
                                       " cannot be written: its folder " +
                                       index_dir.path().string() +
                                       " is on a read-only file system; it was left as it is");
    }
    std::fflush(stdout);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mounts here";
  EXPECT_EQ(status, 0) << "the steps on the read-only disk failed";
}

}  // namespace
}  // namespace tamsel::tamsel_probe

namespace tamsel::tamsel_probe {
namespace {

// An agent appends to a session while something else changed: the other
// change is indexed, the file being written keeps its indexed copy and is
// counted as waiting, and the next refresh, once the writing stopped, takes
// it in.
TEST_F(RefreshFixture, ARefreshDuringWritesIndexesTheRestAndTheWrittenFileNext) {
  struct Case {
    const char* name;
    AgentFilter filter;
    std::function<void()> other_change;
    const char* other_id;  // the session the other change adds
    std::uint64_t sessions_after;
  };
  const Case cases[] = {
      // The Claude Code source waits as a whole; the Amp source is re-read.
      {"another source changed", AgentFilter::All, [&] { add_amp_thread(); }, "amp:T-2", 4},
      // Only the written file waits; the new file beside it is read.
      {"another file of the same source", AgentFilter::Claude,
       [&] {
         const path file =
             home.write(".claude/projects/-w-alpha/c-2.jsonl",
                        R"({"sessionId":"c-2","type":"user","message":{"role":"user",)"
                        R"("content":"new"},"timestamp":"2025-01-17T10:00:00Z"})"
                        "\n");
         testing::set_mtime(file, fixtures::kAgedSeconds + 100);
       },
       "claudeCode:c-2", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    index = index_dir.path() / (std::string(c.name) + ".sqlite");
    ASSERT_TRUE(refresh(c.filter).ok());
    const auto message_count = [&] {
      auto sessions = persistent_index::read_index(index);
      EXPECT_TRUE(sessions.ok());
      if (sessions)
        for (const auto& s : *sessions)
          if (s.id == fixtures::kClaudeSessionId) return s.message_count;
      return 0u;
    };
    ASSERT_EQ(message_count(), 10u);

    c.other_change();
    std::ofstream(tree.claude_session, std::ios::app)
        << fixtures::claude_session_lines(11).substr(fixtures::claude_session_lines(10).size());
    const double now_s = std::chrono::duration<double>(models::now().time_since_epoch()).count();
    testing::set_mtime(tree.claude_session, now_s - 0.3);

    auto during = refresh(c.filter);
    ASSERT_TRUE(during.ok()) << during.error();
    EXPECT_EQ(during->waiting_files, 1u);
    std::string printed;
    print_refresh_summary(printed, *during, index);
    EXPECT_TRUE(printed.ends_with(" waiting_files=1\n")) << printed;
    EXPECT_EQ(during->sessions, c.sessions_after);
    EXPECT_EQ(strategy(), IndexRefreshStrategy::SourceLevel);
    const auto ids = indexed_ids();
    EXPECT_NE(std::find(ids.begin(), ids.end(), c.other_id), ids.end());
    EXPECT_EQ(message_count(), 10u);
    // Not up to date: the signature stored is no signature of the sources.
    EXPECT_NE(stored_signature(), source_signature(c.filter, std::nullopt, {}));

    testing::set_mtime(tree.claude_session, now_s - 5);
    auto after = refresh(c.filter);
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(after->waiting_files, 0u);
    EXPECT_EQ(message_count(), 11u);
    EXPECT_EQ(stored_signature(), source_signature(c.filter, std::nullopt, {}));
    fixtures::age_tree(home.path());
    fs::remove(home.path() / ".config/amp/threads/T-2.jsonl");
    fs::remove(home.path() / ".claude/projects/-w-alpha/c-2.jsonl");
    std::ofstream(tree.claude_session, std::ios::trunc) << fixtures::claude_session_lines(10);
    fixtures::age_tree(home.path());
  }
}

}  // namespace
}  // namespace tamsel::tamsel_probe

namespace tamsel::tamsel_probe {
namespace {

TEST(WaitingFiles, TheNoticeSaysHowManyFilesWaitAndWhy) {
  EXPECT_EQ(waiting_files_notice(1),
            "1 file was being written (changed less than 1.2 seconds ago) and waits for the next "
            "refresh; the index keeps what it held from it");
  EXPECT_EQ(waiting_files_notice(3),
            "3 files were being written (changed less than 1.2 seconds ago) and wait for the next "
            "refresh; the index keeps what it held from them");
}

}  // namespace
}  // namespace tamsel::tamsel_probe
