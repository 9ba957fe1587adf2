/*
 * Tests for refresh_default_index, run against a temporary home and an index file kept in a
 * temporary directory, which TAMSEL_INDEX_PATH points the refresh at. Each test writes source
 * files into the home, and some also pass custom RefreshSource entries. Each then checks the
 * sessions the refresh returns against what read_index, read_index_status, read_source_signature
 * and read_source_snapshots find stored. has_source_changes is called after a refresh to show
 * which later file changes are seen and which are not. The cases cover failing, stopped,
 * duplicated, corrupt and foreign inputs, and what is written or kept for each.
 */
#include "refresh/full_refresh.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "core/persistent_index/index_test_support.h"
#include "persistent_index/index_file.h"
#include "persistent_index/metadata.h"
#include "persistent_index/metadata_snapshots.h"
#include "persistent_index/read_index.h"
#include "persistent_index/status.h"
#include "persistent_index/write.h"
#include "refresh/signature.h"
#include "refresh/snapshots.h"
#include "support/test_support.h"

namespace tamsel::refresh {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;
namespace fs = std::filesystem;

// One Claude Code session file: a user line and an assistant line.
std::string claude_session(const std::string& id, const std::string& cwd, const std::string& day) {
  // Builds two JSON lines, a user line at 10:00 and an assistant line at 10:05 on the given day;
  // id, cwd and day are spliced in unescaped, so they must hold no quotes, and the day is what
  // sets newest-first order across sessions.
  return R"({"cwd":")" + cwd + R"(","sessionId":")" + id +
         R"(","type":"user","message":{"role":"user","content":"Fix the build"},"uuid":"u1","timestamp":")" +
         day + R"(T10:00:00Z"})" + "\n" + R"({"sessionId":")" + id +
         R"(","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Done."}]},"uuid":"u2","timestamp":")" +
         day + R"(T10:05:00Z"})" + "\n";
}

// Members are initialised in declaration order, so index_dir must stay above index_path, which is
// built from it, and index_path above index_env, which reads it.
class FullRefresh : public ::testing::Test {
 protected:
  TempHome home;
  TempDir index_dir;
  fs::path index_path = index_dir.path() / "index.sqlite";
  ScopedEnv index_env{"TAMSEL_INDEX_PATH", index_path.string()};

  // Keeps the input order, so tests can check the order the refresh sorted sessions into.
  std::vector<std::string> ids(const std::vector<models::AgentSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s.id);
    return out;
  }
};

TEST_F(FullRefresh, WritesSessionsNewestFirstWithIssuesSignatureSnapshotsAndStrategy) {
  home.write(".claude/projects/-w-demo/old.jsonl", claude_session("old", "/w/demo", "2025-01-01"));
  home.write(".claude/projects/-w-demo/new.jsonl", claude_session("new", "/w/demo", "2025-03-01"));
  // The file exists but is not SQLite, so opening it as a state database fails at read time rather
  // than being skipped as missing.
  const fs::path broken = home.write("broken/state.sqlite", "not a database");
  const std::vector<RefreshSource> custom{{AgentKind::Codex, broken}};

  auto result = refresh_default_index(custom);
  ASSERT_TRUE(result.ok()) << result.error();
  // The session dated later comes first even though both sit in the same folder.
  EXPECT_EQ(ids(result.value()), (std::vector<std::string>{"new", "old"}));

  auto stored = persistent_index::read_index(index_path);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(ids(stored.value()), (std::vector<std::string>{"new", "old"}));

  auto status = persistent_index::read_index_status(index_path);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->refresh_strategy, persistent_index::IndexRefreshStrategy::Full);
  // A missing default OpenCode database is no issue: the user has no OpenCode.
  ASSERT_EQ(status->issues.size(), 1u);
  // rfind(prefix, 0) == 0 is a starts-with test; the tail is the database library's error text and
  // is left unpinned.
  EXPECT_EQ(status->issues[0].message.rfind("Codex source failed at " + broken.string() + ": ", 0),
            0u)
      << status->issues[0].message;

  // The database that failed where it stands is stored as left unread, so a
  // permission change alone brings it back.
  const auto snapshots = collect_source_snapshots(custom);
  // The stored signature is the plain snapshot signature with "+unread" appended, which marks the
  // failed source.
  EXPECT_EQ(persistent_index::read_source_signature(index_path).value(),
            source_signature(snapshots) + "+unread");
  auto stored_snapshots = persistent_index::read_source_snapshots(index_path);
  ASSERT_TRUE(stored_snapshots.ok());
  EXPECT_EQ(stored_snapshots->size(), snapshots.size());
  // Right after the refresh the stored snapshots match the sources, so the failed database alone
  // does not ask for another refresh.
  EXPECT_FALSE(has_source_changes(custom));
}

TEST_F(FullRefresh, FailsWithoutWritingWhenNoSessionWasReadAndASourceFailed) {
  const fs::path broken = home.write("broken/state.sqlite", "not a database");
  // The same broken source is passed twice.
  auto result = refresh_default_index({{AgentKind::Codex, broken}, {AgentKind::Codex, broken}});
  ASSERT_FALSE(result.ok());
  // Every failure, one per line, in reading order: the custom source twice.
  std::vector<std::string> lines;
  // Splits the error on newlines; on the last piece end is npos, and substr with an over-long
  // count takes the rest of the string.
  for (std::size_t start = 0;;) {
    const auto end = result.error().find('\n', start);
    lines.push_back(result.error().substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Both failures are reported, so duplicate failing sources are not merged in the error text.
  ASSERT_EQ(lines.size(), 2u) << result.error();
  const std::string codex_line = "Codex source failed at " + broken.string() + ": ";
  EXPECT_EQ(lines[0].rfind(codex_line, 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], lines[0]);
  // With no session read and a failure, not even an empty index file is created.
  EXPECT_FALSE(fs::exists(index_path));
}

// A refresh told to stop (the app ends) writes nothing: the index keeps the
// sessions of the last refresh.
TEST_F(FullRefresh, AStoppedRefreshLeavesTheIndexAsItWas) {
  home.write(".claude/projects/-w-demo/s1.jsonl", claude_session("s1", "/w/demo", "2025-02-01"));
  // The first refresh stores s1 alone.
  ASSERT_TRUE(refresh_default_index({}).ok());
  home.write(".claude/projects/-w-demo/s2.jsonl", claude_session("s2", "/w/demo", "2025-02-02"));
  // The flag is already set before the call, so the refresh ends before writing and s2 never
  // reaches the index.
  const std::atomic<bool> stop = true;
  auto stopped = refresh_default_index({}, &stop);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), kRefreshStopped);
  auto stored = persistent_index::read_index(index_path);
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].id, "s1");
}

TEST_F(FullRefresh, DefaultOpenCodeDatabaseFailsOnlyWhenItExists) {
  home.write(".claude/projects/-w-demo/s1.jsonl", claude_session("s1", "/w/demo", "2025-02-01"));
  ASSERT_TRUE(refresh_default_index({}).ok());
  EXPECT_TRUE(persistent_index::read_index_status(index_path)->issues.empty());

  // Once a non-database file stands at the default path under .local/share, the same refresh
  // records it as an issue but still succeeds.
  home.write(".local/share/opencode/opencode.db", "not a database");
  ASSERT_TRUE(refresh_default_index({}).ok());
  auto status = persistent_index::read_index_status(index_path);
  ASSERT_EQ(status->issues.size(), 1u);
  EXPECT_EQ(status->issues[0].message.rfind("OpenCode source failed at ", 0), 0u);
}

// Codex keeps its state database directly in ~/.codex; a stray empty file of
// a newer number beside it must not hide the threads.
TEST_F(FullRefresh, CodexDatabaseInDotCodexIsReadAndItsChangesAreSeen) {
  const fs::path database = home.path() / ".codex/state_5.sqlite";
  fs::create_directories(database.parent_path());
  auto add_thread = [&](const std::string& values) {
    auto connection = db::SqliteConnection::open(database, db::kOpenReadWrite);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(connection
                    ->execute("CREATE TABLE IF NOT EXISTS threads (id TEXT PRIMARY KEY,"
                              " rollout_path TEXT, created_at INTEGER, updated_at INTEGER,"
                              " cwd TEXT, title TEXT, tokens_used INTEGER, archived INTEGER);"
                              "INSERT INTO threads VALUES " +
                              values)
                    .ok());
  };
  add_thread("('t-1', '', 1736900000, 1736900100, '/w/a', 'First', 5, 0)");
  // The empty state_6 file beside state_5 must not be picked over the database that holds the
  // thread.
  home.write(".codex/state_6.sqlite", "");
  // Sets a known mtime so that the later bump by 5 is the only thing separating the two snapshots.
  testing::set_mtime(database, 1600000000);

  auto first = refresh_default_index({});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(ids(first.value()), (std::vector<std::string>{"t-1"}));
  // Nothing has changed since the refresh, so no change is reported.
  EXPECT_FALSE(has_source_changes({}));

  add_thread("('t-2', '', 1736950000, 1736950100, '/w/a', 'Second', 1, 0)");
  testing::set_mtime(database, 1600000005);
  // The new mtime alone makes the source count as changed.
  EXPECT_TRUE(has_source_changes({}));
  auto second = refresh_default_index({});
  ASSERT_TRUE(second.ok()) << second.error();
  // t-2 has the larger updated_at, so it sorts ahead of t-1.
  EXPECT_EQ(ids(second.value()), (std::vector<std::string>{"t-2", "t-1"}));
}

TEST_F(FullRefresh, UnreadableCodexDatabaseIsAnIndexIssue) {
  home.write(".claude/projects/-w-demo/s1.jsonl", claude_session("s1", "/w/demo", "2025-02-01"));
  // Unlike an empty neighbour, a non-empty file that is not SQLite in the state database slot is
  // read and fails.
  const fs::path database = home.write(".codex/state_5.sqlite", "not a database at all");
  ASSERT_TRUE(refresh_default_index({}).ok());
  auto status = persistent_index::read_index_status(index_path);
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(status->issues.size(), 1u);
  EXPECT_EQ(status->issues[0].message,
            "Codex source failed at " + database.string() + ": file is not a database");
}

TEST_F(FullRefresh, NothingReadAndNothingFailedWritesAnEmptyIndex) {
  // With HOME unset there are no default source locations, so the refresh reads nothing, fails
  // nothing and still writes an index.
  ScopedEnv no_home("HOME", std::nullopt);  // no default location at all
  auto result = refresh_default_index({});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->empty());
  auto stored = persistent_index::read_index(index_path);
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored->empty());
}

TEST_F(FullRefresh, ASourceReadTwiceIsWrittenOnce) {
  const fs::path projects = home.path() / ".claude/projects";
  home.write(".claude/projects/-w-demo/s1.jsonl", claude_session("s1", "/w/demo", "2025-02-01"));
  auto result =
      refresh_default_index({{AgentKind::ClaudeCode, projects}, {AgentKind::ClaudeCode, projects}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(ids(result.value()), (std::vector<std::string>{"s1"}));
}

TEST_F(FullRefresh, OneSessionFromTwoPlacesKeepsTheNewestCopy) {
  // A profile folder that holds an older copy of a session the default
  // folder also has: the index keeps one row per agent and id, so the
  // refresh must not fail and returns the copy it stored.
  home.write(".claude/projects/-w-demo/s1.jsonl", claude_session("s1", "/w/demo", "2025-02-01"));
  // The profile copy carries the later day, so it is the one expected in the result.
  home.write(".claude-profiles/work/projects/-w-demo/s1.jsonl",
             claude_session("s1", "/w/demo", "2025-04-01"));
  auto result = refresh_default_index({});
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 1u);
  ASSERT_TRUE((*result)[0].source_path.has_value());
  EXPECT_NE((*result)[0].source_path->string().find(".claude-profiles"), std::string::npos);

  auto stored = persistent_index::read_index(index_path);
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored->size(), 1u);
  // The stored row matches the returned one, so result and index agree on which copy won.
  EXPECT_EQ((*stored)[0].updated_at, (*result)[0].updated_at);
}

TEST_F(FullRefresh, CorruptIndexOfOursIsSetAsideAndRebuilt) {
  namespace pi = persistent_index;
  home.write(".claude/projects/-w-demo/s1.jsonl", claude_session("s1", "/w/demo", "2025-02-01"));
  struct Case {
    const char* name;
    const char* table;
    pi::testing::DamagedPage page;
  };
  const Case cases[] = {
      // Met by the look every refresh takes first.
      {"full-text configuration", "message_fts_config", pi::testing::DamagedPage::Root},
      // Met only when the rewrite clears the table: a thorough look then
      // confirms the damage and the rewrite runs again on a new file.
      {"a late page of the messages", "messages", pi::testing::DamagedPage::LastLeaf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty index directory, so the set-aside file is always the first,
    // with suffix .corrupt-1.
    fs::remove_all(index_dir.path());
    fs::create_directory(index_dir.path());
    std::vector<models::AgentSession> many;
    // Forty sessions of 3000 characters each give the messages table many pages, so its last leaf
    // page differs from its root.
    for (int i = 0; i < 40; ++i) {
      auto s = pi::testing::session(AgentKind::Amp, "old" + std::to_string(i), "/h/a");
      s.messages.push_back(
          pi::testing::message("m", models::MessageRole::User, std::string(3000, 'w')));
      many.push_back(std::move(s));
    }
    ASSERT_TRUE(pi::write_index(index_path, many).ok());
    // Damages the chosen page of the named table, after the index has been written whole.
    pi::testing::damage_page(index_path, c.table, c.page);

    auto result = refresh_default_index({});
    ASSERT_TRUE(result.ok()) << result.error();
    auto stored = pi::read_index(index_path);
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    // Only s1 is left: none of the forty earlier sessions carry over from the damaged file.
    EXPECT_EQ(ids(stored.value()), (std::vector<std::string>{"s1"}));
    // The damaged file is moved aside under the .corrupt-1 name, not deleted.
    EXPECT_TRUE(fs::exists(index_path.string() + ".corrupt-1"));
  }
}

TEST_F(FullRefresh, ForeignDatabaseAtTheIndexPathEndsTheRefreshUntouched) {
  home.write(".claude/projects/-w-demo/s1.jsonl", claude_session("s1", "/w/demo", "2025-02-01"));
  {
    auto raw = persistent_index::testing::open_raw(index_path);
    ASSERT_TRUE(raw.execute("CREATE TABLE sessions (id, owner); INSERT INTO sessions VALUES (1, "
                            "'someone else');")
                    .ok());
  }
  auto result = refresh_default_index({});
  ASSERT_FALSE(result.ok());
  // The refresh refuses a SQLite file without its own tables rather than setting it aside like a
  // corrupt index.
  EXPECT_EQ(result.error(),
            "the index path " + index_path.string() +
                " holds a database that is not a Tamsel index; it was left as it is");
  auto raw = persistent_index::testing::open_raw(index_path);
  EXPECT_EQ(persistent_index::testing::query_rows(raw, "SELECT * FROM sessions"),
            (std::vector<persistent_index::testing::Row>{{"1", "someone else"}}));
  // The journal mode is still delete, so the refresh did not reconfigure the foreign database
  // either.
  EXPECT_EQ(persistent_index::testing::query_rows(raw, "PRAGMA journal_mode"),
            (std::vector<persistent_index::testing::Row>{{"delete"}}));
}

TEST_F(FullRefresh, SessionsOfHistoryThatCannotBeReadStayUntilItIsReadAgain) {
  const fs::path projects = home.path() / ".claude/projects";
  home.write(".claude/projects/-w-demo/a.jsonl", claude_session("a", "/w/demo", "2025-02-01"));
  const fs::path b =
      home.write(".claude/projects/-w-demo/b.jsonl", claude_session("b", "/w/demo", "2025-02-02"));
  const fs::path custom = home.path() / "amp";
  // A custom folder that holds one session, T-1, read as AgentKind::Amp.
  home.write("amp/T-1.jsonl", R"({"sessionId":"T-1","role":"user","text":"hi"})"
                              "\n");
  const std::vector<RefreshSource> sources{{AgentKind::Amp, custom}};
  // Sorts the ids so the check ignores the order of the stored rows.
  const auto indexed = [this] {
    auto stored = persistent_index::read_index(index_path);
    EXPECT_TRUE(stored.ok());
    auto out = stored ? ids(*stored) : std::vector<std::string>{};
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto issues = [this] {
    std::vector<std::string> out;
    auto status = persistent_index::read_index_status(index_path);
    EXPECT_TRUE(status.ok());
    if (status)
      for (const auto& issue : status->issues) out.push_back(issue.message);
    return out;
  };
  ASSERT_TRUE(refresh_default_index(sources).ok());
  EXPECT_EQ(indexed(), (std::vector<std::string>{"T-1", "a", "b"}));

  // One session file turns into a FIFO, the Amp folder into a link to itself.
  fs::remove(b);
  // The FIFO stands in b's place; reading it fails with EINVAL, and only that file is skipped.
  ASSERT_EQ(::mkfifo(b.c_str(), 0600), 0);
  fs::remove_all(custom);
  // The relative target "amp" makes the link point at itself, so opening the folder fails with
  // ELOOP and the whole source fails.
  fs::create_symlink("amp", custom);
  auto partial = refresh_default_index(sources);
  ASSERT_TRUE(partial.ok()) << partial.error();
  // The app lists what the refresh answers: the kept sessions too.
  auto answered = ids(*partial);
  std::sort(answered.begin(), answered.end());
  // The answer holds b and T-1 from the earlier index even though neither was read this time.
  EXPECT_EQ(answered, (std::vector<std::string>{"T-1", "a", "b"}));
  EXPECT_EQ(indexed(), (std::vector<std::string>{"T-1", "a", "b"}));
  EXPECT_EQ(issues(),
            (std::vector<std::string>{"Claude Code source at " + projects.string() + ": skipped " +
                                          b.string() + ": Invalid argument (os error 22)",
                                      "Amp source failed at " + custom.string() +
                                          ": Too many levels of symbolic links (os error 40)"}));
  // The file left out is read again once it changes, and not before: the
  // next check finds nothing to do.
  EXPECT_FALSE(has_source_changes(sources));
  // A mode change alone, with no new content, counts as a change of the skipped file.
  ASSERT_TRUE(::chmod(b.c_str(), 0644) == 0);
  EXPECT_TRUE(has_source_changes(sources));

  // Both read again: what they no longer hold leaves the index.
  fs::remove(b);
  // Removing the link lets home.write below create a real amp folder again.
  fs::remove(custom);
  home.write("amp/T-2.jsonl", R"({"sessionId":"T-2","role":"user","text":"hi"})"
                              "\n");
  ASSERT_TRUE(refresh_default_index(sources).ok());
  // b and T-1 are gone from their sources, so both leave the index once their sources are read
  // again.
  EXPECT_EQ(indexed(), (std::vector<std::string>{"T-2", "a"}));
  // Both issues clear once their sources read cleanly.
  EXPECT_TRUE(issues().empty());
}

}  // namespace
}  // namespace tamsel::refresh
