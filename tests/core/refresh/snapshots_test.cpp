#include "refresh/snapshots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "persistent_index/metadata_snapshots.h"
#include "refresh/full_refresh.h"
#include "refresh/sources.h"
#include "support/paths.h"
#include "support/siphash.h"
#include "support/test_support.h"

namespace tamsel::refresh {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;
namespace fs = std::filesystem;

std::vector<RefreshSource> relative_to(const fs::path& home, std::vector<RefreshSource> list) {
  for (auto& s : list) s.path = fs::relative(s.path, home);
  return list;
}

// The fingerprint rebuilt from its documented byte layout, independently of
// how the module feeds the hasher: the source's label, path and `tail`, then
// for a database the label, path and "missing" of its absent log.
std::string expected_fingerprint(std::string_view slug, std::string_view path,
                                 const std::string& tail, bool database = false) {
  std::string bytes;
  auto field = [&](std::string_view text) {
    bytes += text;
    bytes.push_back('\xFF');
  };
  field(slug);
  field(path);
  bytes += tail;
  if (database) {
    field(slug);
    field(std::string(path) + "-wal");
    field("missing");
  }
  return std::to_string(siphash::hash(bytes));
}

std::string le_bytes(unsigned __int128 value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

TEST(RefreshSources, DefaultsAreListedInReadingOrderWhetherOrNotTheyExist) {
  TempHome home;
  EXPECT_EQ(
      relative_to(home.path(), default_sources()),
      (std::vector<RefreshSource>{
          {AgentKind::Codex, ".codex"},  // no database found: its folder stands for it
          {AgentKind::ClaudeCode, ".claude/projects"},
          {AgentKind::Cursor, std::filesystem::path(testing::kCursorUserDir) / "workspaceStorage"},
          {AgentKind::Amp, ".local/share/amp"},
          {AgentKind::Amp, ".config/amp"},
          {AgentKind::Factory, ".factory"},
          {AgentKind::PiAgent, ".pi/agent/sessions"},
          {AgentKind::OpenCode, ".local/share/opencode/opencode.db"},
      }));

  home.write(".codex/sqlite/state_2.sqlite", "");
  home.write(".codex-profiles/work/sqlite/state_1.sqlite", "");
  home.mkdir(".claude-profiles/work/projects");
  const auto listed = relative_to(home.path(), default_sources());
  ASSERT_EQ(listed.size(), 10u);
  EXPECT_EQ(listed[0], (RefreshSource{AgentKind::Codex, ".codex/sqlite/state_2.sqlite"}));
  EXPECT_EQ(listed[1],
            (RefreshSource{AgentKind::Codex, ".codex-profiles/work/sqlite/state_1.sqlite"}));
  EXPECT_EQ(listed[2], (RefreshSource{AgentKind::ClaudeCode, ".claude/projects"}));
  EXPECT_EQ(listed[3], (RefreshSource{AgentKind::ClaudeCode, ".claude-profiles/work/projects"}));
  EXPECT_EQ(listed[4].agent, AgentKind::Cursor);
}

TEST(RefreshSources, WithoutHomeOnlyCustomSourcesCount) {
  // HOME unset is the account's home: only a process without an account
  // has none.
  tamsel::testing::WithoutHome no_home;
  if (!no_home.ready()) GTEST_SKIP() << "this account has a home";
  TempDir dir;  // the process's own, whoever it is now
  EXPECT_TRUE(default_sources().empty());
  const auto snapshots = collect_source_snapshots({{AgentKind::Amp, dir.path()}});
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].agent, AgentKind::Amp);
  EXPECT_TRUE(snapshots[0].exists);
}

TEST(CollectSourceSnapshots, DropsASourceRepeatedForTheSameAgentOnly) {
  TempHome home;
  const fs::path claude = home.path() / ".claude/projects";
  const fs::path extra = home.mkdir("extra");
  const auto snapshots = collect_source_snapshots({
      {AgentKind::ClaudeCode, claude},  // repeats the default: dropped
      {AgentKind::Amp, claude},         // same path, other agent: kept
      {AgentKind::Factory, extra},
      {AgentKind::Factory, extra},  // repeats an earlier custom source: dropped
  });
  ASSERT_EQ(snapshots.size(), 10u);
  EXPECT_EQ(snapshots[1].agent, AgentKind::ClaudeCode);
  EXPECT_EQ(snapshots[1].path, claude);
  EXPECT_EQ(snapshots[8].agent, AgentKind::Amp);
  EXPECT_EQ(snapshots[8].path, claude);
  EXPECT_EQ(snapshots[9].agent, AgentKind::Factory);
  for (const auto& s : snapshots) {
    EXPECT_FALSE(s.indexed_fingerprint.has_value());
    EXPECT_FALSE(s.is_stale.has_value());
  }
}

TEST(SnapshotSource, FingerprintCoversSlugPathSizeAndModificationMilliseconds) {
  TempDir dir;
  const fs::path file = dir.write("state.db", "12345");
  struct Case {
    double mtime_seconds;
    std::uint64_t fingerprint_millis;
  };
  for (const Case& c : {Case{1700000000.5, 1700000000500ULL}, Case{-5.0, 0}}) {
    SCOPED_TRACE(c.mtime_seconds);
    testing::set_mtime(file, c.mtime_seconds);
    const auto snapshot = snapshot_source({AgentKind::OpenCode, file});
    EXPECT_TRUE(snapshot.exists);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Then who may read it (owner, group and mode) and when its status last
    // changed, to the nanosecond.
    const std::string access = le_bytes(st.st_uid, 8) + le_bytes(st.st_gid, 8) +
                               le_bytes(st.st_mode, 8) + le_bytes(st.st_ctim.tv_sec, 8) +
                               le_bytes(st.st_ctim.tv_nsec, 8);
    EXPECT_EQ(
        snapshot.fingerprint,
        expected_fingerprint("opencode", file.string(),
                             le_bytes(5, 8) + le_bytes(c.fingerprint_millis, 16) + access, true));
    ASSERT_TRUE(snapshot.last_modified.has_value());
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(
                  snapshot.last_modified->time_since_epoch())
                  .count(),
              static_cast<long long>(c.mtime_seconds * 1000));
  }
}

TEST(SnapshotSource, MissingSourceHasAFingerprintOverMissing) {
  TempDir dir;
  const fs::path missing = dir.path() / "gone";
  const auto snapshot = snapshot_source({AgentKind::PiAgent, missing});
  EXPECT_FALSE(snapshot.exists);
  EXPECT_FALSE(snapshot.last_modified.has_value());
  EXPECT_EQ(snapshot.fingerprint,
            expected_fingerprint("pi", missing.string(), std::string("missing") + '\xFF'));
  // The agent is part of the identity.
  EXPECT_NE(snapshot.fingerprint, snapshot_source({AgentKind::Amp, missing}).fingerprint);
}

// What an agent does while it works, seen below the source's root; the
// root's own status is held still, so only what is inside can tell.
TEST(SnapshotSource, FingerprintFollowsEveryFileTheReaderReads) {
  struct Case {
    const char* name;
    AgentKind agent;
    const char* root;                                         // below HOME
    std::vector<std::pair<const char*, const char*>> before;  // files below the root
    std::function<void(const fs::path& root)> change;
    bool seen;
  };
  const auto append = [](const char* file) {
    return [file](const fs::path& root) {
      std::ofstream(root / file, std::ios::app) << "{\"more\":1}\n";
    };
  };
  const auto write = [](const char* file) {
    return [file](const fs::path& root) {
      fs::create_directories((root / file).parent_path());
      std::ofstream(root / file) << "{}\n";
    };
  };
  const Case cases[] = {
      {"a new session in a Claude Code project folder",
       AgentKind::ClaudeCode,
       ".claude/projects",
       {{"-w/a.jsonl", "{}\n"}},
       write("-w/b.jsonl"),
       true},
      {"a line appended to a Claude Code session",
       AgentKind::ClaudeCode,
       ".claude/projects",
       {{"-w/a.jsonl", "{}\n"}},
       append("-w/a.jsonl"),
       true},
      {"a Claude Code file no reader reads",
       AgentKind::ClaudeCode,
       ".claude/projects",
       {{"-w/a.jsonl", "{}\n"}},
       write("-w/notes.txt"),
       false},
      {"a Factory session appended",
       AgentKind::Factory,
       ".factory",
       {{"sessions/-w/s.jsonl", "{}\n"}},
       append("sessions/-w/s.jsonl"),
       true},
      {"a Factory settings file changed",
       AgentKind::Factory,
       ".factory",
       {{"sessions/-w/s.jsonl", "{}\n"}, {"sessions/-w/s.settings.json", "{}"}},
       append("sessions/-w/s.settings.json"),
       true},
      {"a Pi Agent session deep below the root",
       AgentKind::PiAgent,
       ".pi/agent/sessions",
       {{"--w--/deep/s.jsonl", "{}\n"}},
       append("--w--/deep/s.jsonl"),
       true},
      {"an Amp thread appended",
       AgentKind::Amp,
       ".config/amp",
       {{"t/a.jsonl", "{}\n"}},
       append("t/a.jsonl"),
       true},
      {"a Cursor workspace database rewritten",
       AgentKind::Cursor,
       "cursor-workspaces",
       {{"ws1/state.vscdb", "x"}},
       append("ws1/state.vscdb"),
       true},
      {"a Codex database's write-ahead log",
       AgentKind::Codex,
       "state_5.sqlite",
       {},
       [](const fs::path& root) { std::ofstream(root.string() + "-wal") << "log"; },
       true},
      {"a file behind a folder link below the root",
       AgentKind::PiAgent,
       ".pi/agent/sessions",
       {{"--w--/s.jsonl", "{}\n"}},
       [](const fs::path& root) {
         const fs::path outside = root.parent_path().parent_path() / "elsewhere";
         fs::create_directories(outside);
         std::ofstream(outside / "x.jsonl") << "{}\n";
         fs::create_directory_symlink(outside, root / "linked");
         testing::set_mtime(root, 1600000000);
         const auto before = snapshot_source({AgentKind::PiAgent, root}).fingerprint;
         std::ofstream(outside / "x.jsonl", std::ios::app) << "{}\n";
         std::ofstream(outside / "y.jsonl") << "{}\n";
         testing::set_mtime(root, 1600000000);
         EXPECT_EQ(snapshot_source({AgentKind::PiAgent, root}).fingerprint, before);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const fs::path root = home.path() / c.root;
    if (c.agent == AgentKind::Codex)
      home.write(c.root, "db");
    else
      home.mkdir(c.root);
    for (const auto& [file, contents] : c.before)
      home.write(std::string(c.root) + "/" + file, contents);
    testing::set_mtime(root, 1600000000);
    const auto before = snapshot_source({c.agent, root}).fingerprint;
    c.change(root);
    testing::set_mtime(root, 1600000000);
    EXPECT_EQ(snapshot_source({c.agent, root}).fingerprint != before, c.seen);
  }
}

// "Changed … ago" is when the session data last changed: the newest of the
// files each agent's reader reads, never a folder's own time, whether the
// folders were touched before or after the sessions were written.
TEST(SnapshotSource, LastModifiedIsTheNewestSessionDataOfEveryAgent) {
  struct Case {
    AgentKind agent;
    const char* root;                // below HOME; a file for the database sources
    std::vector<const char*> files;  // below the root (or beside it: "-wal"), oldest first
  };
  const Case cases[] = {
      {AgentKind::ClaudeCode, ".claude/projects", {"-w/a.jsonl", "-x/b.jsonl"}},
      {AgentKind::Codex, "state_5.sqlite", {"-wal"}},
      {AgentKind::Cursor, "cursor-workspaces", {"ws1/workspace.json", "ws1/state.vscdb"}},
      {AgentKind::OpenCode, "opencode.db", {"-wal"}},
      {AgentKind::Amp, ".config/amp", {"t/a.jsonl", "t/b.jsonl"}},
      {AgentKind::Factory, ".factory", {"sessions/-w/s.settings.json", "sessions/-w/s.jsonl"}},
      {AgentKind::PiAgent, ".pi/agent/sessions", {"--w--/a.jsonl", "--w--/deep/b.jsonl"}},
  };
  const auto seconds = [](const std::optional<models::Instant>& t) -> long long {
    if (!t) return -1;
    return std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count();
  };
  for (const auto& c : cases) {
    for (const double folder_time : {1600000000.0, 1800000000.0}) {
      SCOPED_TRACE(std::string(c.root) + " folders at " + std::to_string(folder_time));
      TempHome home;
      const fs::path root = home.path() / c.root;
      const bool database = c.agent == AgentKind::Codex || c.agent == AgentKind::OpenCode;
      if (database)
        home.write(c.root, "db");
      else
        home.mkdir(c.root);
      double file_time = 1700000000;
      if (database) testing::set_mtime(root, file_time);
      for (const char* file : c.files) {
        const fs::path path = database ? fs::path(root.string() + file) : root / file;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "{}\n";
        testing::set_mtime(path, file_time += 600);
      }
      for (const auto& entry : fs::recursive_directory_iterator(home.path()))
        if (entry.is_directory()) testing::set_mtime(entry.path(), folder_time);
      if (!database) testing::set_mtime(root, folder_time);
      EXPECT_EQ(seconds(snapshot_source({c.agent, root}).last_modified),
                static_cast<long long>(file_time));
    }
  }
  // A folder without session data has none.
  TempHome home;
  const fs::path empty = home.mkdir(".claude/projects");
  const auto snapshot = snapshot_source({AgentKind::ClaudeCode, empty});
  EXPECT_TRUE(snapshot.exists);
  EXPECT_FALSE(snapshot.last_modified.has_value());
}

// A writer may hold Codex's database longer than a reader waits; its
// rollout list is then unknown, not empty, and the source has not changed.
TEST(SnapshotSource, ACodexDatabaseHeldByAWriterKeepsItsRolloutFiles) {
  TempHome home;
  const fs::path rollout = home.write("rollouts/r1.jsonl", "{}\n");
  const fs::path database = home.path() / "state_5.sqlite";
  auto writer = db::SqliteConnection::open(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer
                  ->execute("CREATE TABLE threads (id TEXT, rollout_path TEXT, archived INTEGER); "
                            "INSERT INTO threads VALUES ('t1', '" +
                            rollout.string() + "', 0)")
                  .ok());
  const RefreshSource source{AgentKind::Codex, database};
  const auto before = snapshot_source(source).fingerprint;

  ASSERT_TRUE(writer->execute("BEGIN EXCLUSIVE").ok());
  EXPECT_EQ(snapshot_source(source).fingerprint, before);
  ASSERT_TRUE(writer->execute("ROLLBACK").ok());

  // The rollout file is still looked at once the database can be read.
  std::ofstream(rollout, std::ios::app) << "{\"more\":1}\n";
  EXPECT_NE(snapshot_source(source).fingerprint, before);
}

// A source a read could not reach is stored marked: it matches while its
// fingerprint before the mark does (each location away still, nothing else
// changed), so one refresh leaves it up to date; it stays named away only
// while the index holds it.
TEST(MergeStoredSnapshot, StoredFingerprintDecidesStaleAndTheLaterDuplicateWins) {
  auto stored_snapshot = [](AgentKind agent, const char* path, const char* fingerprint,
                            bool away = false) {
    models::SourceSnapshot s;
    s.agent = agent;
    s.path = path;
    s.fingerprint = fingerprint;
    s.is_away = away;
    return s;
  };
  models::UnreadHistory unreachable;
  unreachable.unreachable_sources = {{AgentKind::Amp, "/u"}};
  unreachable.failed_sources = unreachable.unreachable_sources;
  const std::string away_stored =
      marking_unread_sources({stored_snapshot(AgentKind::Amp, "/u", "5")}, unreachable)
          .front()
          .fingerprint;
  const StoredFingerprints stored = stored_fingerprints({
      stored_snapshot(AgentKind::Amp, "/a", "1"),
      stored_snapshot(AgentKind::Amp, "/a", "2"),
      stored_snapshot(AgentKind::Factory, "/f", "9"),
      stored_snapshot(AgentKind::Amp, "/u", away_stored.c_str()),
  });
  struct Case {
    AgentKind agent;
    const char* path;
    const char* fingerprint;
    std::optional<std::string> indexed;
    std::optional<bool> stale;
    bool away = false;  // out of reach now
  };
  for (const Case& c : {
           Case{AgentKind::Amp, "/a", "2", "2", false},
           Case{AgentKind::Amp, "/a", "1", "2", true},
           // A location the index never read while it read others: added since.
           Case{AgentKind::Factory, "/a", "2", std::nullopt, true, true},
           Case{AgentKind::Factory, "/f", "99", "9", true},
           // Away when read and as it was then; changed since (its disk back).
           Case{AgentKind::Amp, "/u", "5", away_stored, false, true},
           Case{AgentKind::Amp, "/u", "6", away_stored, true},
       }) {
    const auto merged =
        merge_stored_snapshot(stored_snapshot(c.agent, c.path, c.fingerprint, c.away), stored);
    EXPECT_EQ(merged.indexed_fingerprint, c.indexed) << c.path << " " << c.fingerprint;
    EXPECT_EQ(merged.is_stale, c.stale) << c.path << " " << c.fingerprint;
    EXPECT_EQ(merged.is_away, c.away && c.indexed) << c.path << " " << c.fingerprint;
  }
  // Nothing stored at all (no index yet): nothing can be called stale.
  const auto unstored = merge_stored_snapshot(stored_snapshot(AgentKind::Amp, "/a", "1"), {});
  EXPECT_EQ(unstored.is_stale, std::nullopt);
  EXPECT_EQ(unstored.indexed_fingerprint, std::nullopt);
}

class SourceChanges : public ::testing::Test {
 protected:
  TempHome home;
  TempDir index_dir;
  ScopedEnv index_env{"TAMSEL_INDEX_PATH", (index_dir.path() / "index.sqlite").string()};
  fs::path index_path = index_dir.path() / "index.sqlite";
};

TEST_F(SourceChanges, FreshIndexHasNothingStoredAndNoChange) {
  home.mkdir(".config/amp");
  for (const auto& s : current_source_snapshots({})) {
    EXPECT_FALSE(s.indexed_fingerprint.has_value());
    EXPECT_FALSE(s.is_stale.has_value());
  }
  EXPECT_FALSE(has_source_changes({}));
}

TEST_F(SourceChanges, ARemovedFolderAndAStoredSourceNoLongerListedAreChanges) {
  const fs::path amp = home.mkdir(".config/amp");
  const fs::path custom = home.mkdir("custom-factory");
  const std::vector<RefreshSource> custom_sources{{AgentKind::Factory, custom}};
  ASSERT_TRUE(
      persistent_index::write_source_snapshots(index_path, collect_source_snapshots(custom_sources))
          .ok());

  for (const auto& s : current_source_snapshots(custom_sources)) {
    EXPECT_EQ(s.is_stale, false) << s.path;
    EXPECT_EQ(s.indexed_fingerprint, s.fingerprint) << s.path;
  }
  EXPECT_FALSE(has_source_changes(custom_sources));

  // Dropping the custom source: the index still lists what it read, as the
  // stored signature tells the status report.
  EXPECT_TRUE(has_source_changes({}));
  ASSERT_TRUE(
      persistent_index::write_source_snapshots(index_path, collect_source_snapshots({})).ok());
  EXPECT_FALSE(has_source_changes({}));

  fs::remove(amp);
  EXPECT_TRUE(has_source_changes({}));
}

}  // namespace
}  // namespace tamsel::refresh

namespace tamsel::refresh {
namespace {

// The check the auto-refresh loop asks, against what the last refresh
// stored: work inside a project folder is a change, and a refresh that has
// taken it in leaves no change behind.
TEST(SourceChangesAfterRefresh, WorkInsideAHistoryFolderIsSeenUntilRefreshed) {
  TempHome home;
  TempDir index_dir;
  ScopedEnv index_env{"TAMSEL_INDEX_PATH", (index_dir.path() / "index.sqlite").string()};
  const std::string line =
      R"({"sessionId":"a","type":"user","message":{"role":"user","content":"hi"},"timestamp":"2025-01-15T10:20:30Z"})"
      "\n";
  const fs::path session = home.write(".claude/projects/-w/a.jsonl", line);
  ASSERT_TRUE(refresh_default_index({}).ok());
  EXPECT_FALSE(has_source_changes({}));

  std::ofstream(session, std::ios::app) << line;
  EXPECT_TRUE(has_source_changes({}));
  ASSERT_TRUE(refresh_default_index({}).ok());
  EXPECT_FALSE(has_source_changes({}));

  home.write(
      ".claude/projects/-w/b.jsonl",
      R"({"sessionId":"b","type":"user","message":{"role":"user","content":"hi"},"timestamp":"2025-01-15T10:20:30Z"})"
      "\n");
  EXPECT_TRUE(has_source_changes({}));
}

TEST(KeepUnseenSessions, KeepsOnlyWhatTheUnseenPlacesHold) {
  TempHome home;
  const fs::path cursor_storage = home.path() / testing::kCursorUserDir / "workspaceStorage";
  models::UnreadHistory unread;
  unread.failed_sources = {{AgentKind::Codex, "/h/.codex/sqlite/state_5.sqlite"},
                           {AgentKind::Codex, "/h/codex-disk"},
                           {AgentKind::Amp, "/h/amp"},
                           {AgentKind::Cursor, cursor_storage}};
  unread.read_sources = {{AgentKind::Codex, "/h/profiles/a/state_1.sqlite"},
                         {AgentKind::ClaudeCode, "/h/claude"},
                         {AgentKind::Amp, "/h/other-amp"}};
  unread.skipped = {"/h/claude/-w/bad.jsonl", "/h/claude/-locked"};
  struct Case {
    AgentKind agent;
    std::string source_path;
    bool kept;
    std::string history_source = "";  // as stored: none from an older build
  };
  const Case cases[] = {
      // A failed source's own sessions, found by their path.
      {AgentKind::Amp, "/h/amp/threads/T-1.jsonl", true},
      {AgentKind::Amp, "/h/amp", true},
      // Another agent's session at the same place is not the failed source's.
      {AgentKind::PiAgent, "/h/amp/T-1.jsonl", false},
      // A session of a source that was read is for that read to keep.
      {AgentKind::Amp, "/h/other-amp/T-2.jsonl", false},
      // A location no longer read gives its sessions up, whatever else of its
      // agent failed; a path that only starts with the same letters is
      // another place.
      {AgentKind::Amp, "/h/amp-old/T-3.jsonl", false},
      {AgentKind::ClaudeCode, "/h/claude-old/x.jsonl", false},
      // Every location the failed source declares: Cursor's default folder
      // brings its agent folder and global database along.
      {AgentKind::Cursor, paths::display(home.path() / ".cursor/projects/a/t/c.jsonl"), true},
      {AgentKind::Cursor,
       paths::display(home.path() / testing::kCursorUserDir / "globalStorage/state.vscdb"), true},
      {AgentKind::Cursor, "/h/old-cursor/ws/state.vscdb", false},
      // Codex lists sessions whose path is their rollout file, far from the
      // database: with a failed Codex source, those no read source holds stay.
      {AgentKind::Codex, "/h/.codex/sessions/2025/rollout-1.jsonl", true},
      {AgentKind::Codex, "/h/profiles/a/state_1.sqlite", false},
      // Where the source each was read from is stored, that tells: the failed
      // database's own stay, a dropped or read one's go.
      {AgentKind::Codex, "/h/rollouts/r1.jsonl", true, "/h/.codex/sqlite/state_5.sqlite"},
      {AgentKind::Codex, "/h/rollouts/r2.jsonl", false, "/h/dropped/state_1.sqlite"},
      {AgentKind::Codex, "/h/rollouts/r3.jsonl", false, "/h/profiles/a/state_1.sqlite"},
      // Codex's folder standing for its database, away: a thread of another
      // database whose rollout Codex wrote there is not the folder's.
      {AgentKind::Codex, "/h/codex-disk/sessions/r4.jsonl", false, "/h/dropped/state_1.sqlite"},
      {AgentKind::Codex, "/h/codex-disk/sessions/r5.jsonl", true, "/h/codex-disk/state_5.sqlite"},
      {AgentKind::Amp, "/h/amp/threads/T-4.jsonl", true, "/h/amp"},
      {AgentKind::ClaudeCode, "/h/claude-old/y.jsonl", false, "/h/claude-old"},
      // Files and folders left out of a source that was read.
      {AgentKind::ClaudeCode, "/h/claude/-w/bad.jsonl", true},
      {AgentKind::ClaudeCode, "/h/claude/-locked/s.jsonl", true},
      {AgentKind::ClaudeCode, "/h/claude/-w/good.jsonl", false},
      {AgentKind::ClaudeCode, "/h/claude/-w/bad.jsonl.old", false},
      // An agent without a failed source keeps nothing else.
      {AgentKind::Factory, "/h/factory/s.jsonl", false},
      {AgentKind::Factory, "", false},
  };
  const auto keep = keep_unseen_sessions(unread);
  ASSERT_TRUE(keep);
  for (const auto& c : cases)
    EXPECT_EQ(keep(c.agent, c.source_path, c.history_source), c.kept)
        << slug(c.agent) << " " << c.source_path << " " << c.history_source;
  EXPECT_FALSE(keep_unseen_sessions(models::UnreadHistory{}));
}

}  // namespace
}  // namespace tamsel::refresh
