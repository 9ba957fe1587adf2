#include "persistent_index/writer_turn.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/persistent_index/index_test_support.h"
#include "persistent_index/index_file.h"
#include "persistent_index/message_cache.h"
#include "persistent_index/metadata.h"
#include "persistent_index/read_index.h"
#include "persistent_index/search.h"
#include "persistent_index/search_query.h"
#include "persistent_index/status.h"
#include "refresh/full_refresh.h"
#include "support/test_support.h"

namespace tamsel::persistent_index {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::ScopedEnv;
using tamsel::testing::TempDir;
using tamsel::testing::TempHome;
using testing::open_raw;

std::string claude_session(const std::string& id, const std::string& text) {
  return R"({"cwd":"/w/demo","sessionId":")" + id +
         R"(","type":"user","message":{"role":"user","content":")" + text +
         R"("},"uuid":"u1","timestamp":"2025-01-01T10:00:00Z"})" + "\n" + R"({"sessionId":")" + id +
         R"(","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Done."}]},"uuid":"u2","timestamp":"2025-01-01T10:05:00Z"})" +
         "\n";
}

// Whether the writer on another thread said it waits, and whether it ended.
struct Waiter {
  std::mutex mutex;
  std::condition_variable changed;
  bool waiting = false;
  bool ended = false;

  void set(bool Waiter::*field, bool value) {
    {
      std::lock_guard lock(mutex);
      this->*field = value;
    }
    changed.notify_all();
  }
  bool await_waiting() {
    std::unique_lock lock(mutex);
    // A bound only so a broken wait fails instead of hanging the run.
    return changed.wait_for(lock, std::chrono::minutes(2), [&] { return waiting || ended; }) &&
           waiting;
  }
};

class WriterTurns : public ::testing::Test {
 protected:
  TempHome home;
  TempDir index_dir;
  fs::path index_path = index_dir.path() / "index.sqlite";
  ScopedEnv index_env{"TAMSEL_INDEX_PATH", index_path.string()};

  std::vector<std::string> indexed_ids() {
    std::vector<std::string> ids;
    if (auto sessions = read_index(index_path); sessions.ok())
      for (const auto& s : *sessions) ids.push_back(s.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::optional<IndexRefreshStrategy> strategy() {
    auto status = read_index_status(index_path);
    EXPECT_TRUE(status.ok());
    return status.ok() ? status->refresh_strategy : std::nullopt;
  }
};

// The second writer of each kind waits for the turn the test holds (as long
// as a long write holds it), says so, never fails, and works from what the
// holder left: a holder that wrote the same change leaves it nothing to do.
TEST_F(WriterTurns, EachWriterWaitsItsTurnAndTakesWhatTheHolderLeft) {
  using Write = std::function<std::string()>;  // "" on success, else the error
  const Write refresh = [] {
    auto r = refresh::refresh_default_index({});
    return r.ok() ? std::string() : r.error();
  };
  struct Case {
    std::string name;
    std::function<void()> before;  // with no turn held
    Write second;
    bool holder_writes;  // the holder runs the same refresh while the second waits
    std::vector<std::string> ids;
    std::optional<IndexRefreshStrategy> strategy;
  };
  const auto add_session = [&] {
    home.write(".claude/projects/-w-demo/b.jsonl", claude_session("b", "two"));
  };
  const std::vector<Case> cases = {
      {"a first build", [] {}, refresh, false, {"a"}, IndexRefreshStrategy::Full},
      {"a first build the holder made", [] {}, refresh, true, {"a"}, IndexRefreshStrategy::Reused},
      {"a re-derive",
       [&] {
         ASSERT_EQ(refresh(), "");
         auto raw = open_raw(index_path);
         ASSERT_TRUE(raw.execute("UPDATE metadata SET value = '0' WHERE key = 'row_rules'").ok());
       },
       refresh,
       false,
       {"a"},
       IndexRefreshStrategy::Full},
      {"a one-file refresh",
       [&] {
         ASSERT_EQ(refresh(), "");
         add_session();
       },
       refresh,
       false,
       {"a", "b"},
       IndexRefreshStrategy::SourceLevel},
      {"a one-file refresh the holder made",
       [&] {
         ASSERT_EQ(refresh(), "");
         add_session();
       },
       refresh,
       true,
       {"a", "b"},
       IndexRefreshStrategy::Reused},
      {"a conversation stored",
       [&] { ASSERT_EQ(refresh(), ""); },
       [&] {
         std::vector<models::ConversationMessage> messages(3);
         for (std::size_t i = 0; i < messages.size(); ++i) {
           messages[i].id = "m" + std::to_string(i);
           messages[i].text = "said " + std::to_string(i);
         }
         auto stored = replace_indexed_messages(index_path, AgentKind::ClaudeCode, "a", messages);
         return stored.ok() ? std::string() : stored.error().message;
       },
       false,
       {"a"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path() / ".claude");
    for (const auto& entry : fs::directory_iterator(index_dir.path())) fs::remove(entry.path());
    home.write(".claude/projects/-w-demo/a.jsonl", claude_session("a", "one"));
    c.before();

    Waiter waiter;
    std::string error = "not run";
    auto held = take_writer_turn(index_path);
    ASSERT_TRUE(held.ok()) << held.error().message;
    std::thread second([&] {
      ScopedTurnWatch watch({[&](bool waiting) { waiter.set(&Waiter::waiting, waiting); }});
      error = c.second();
      waiter.set(&Waiter::ended, true);
    });
    const bool waited = waiter.await_waiting();
    EXPECT_TRUE(waited);
    {
      std::lock_guard lock(waiter.mutex);
      EXPECT_FALSE(waiter.ended);
    }
    // The holder's own refresh runs within the turn it holds.
    if (c.holder_writes) {
      EXPECT_EQ(refresh(), "");
    }
    *held = WriterTurn();
    second.join();
    EXPECT_EQ(error, "");
    EXPECT_FALSE(waiter.waiting);
    EXPECT_EQ(indexed_ids(), c.ids);
    if (c.strategy) {
      EXPECT_EQ(strategy(), c.strategy);
    }
  }
}

TEST_F(WriterTurns, AStoppedWaitEndsWithoutTheTurn) {
  auto held = take_writer_turn(index_path);
  ASSERT_TRUE(held.ok());
  std::atomic<bool> stop{false};
  Waiter waiter;
  std::string error;
  std::thread second([&] {
    ScopedTurnWatch watch({[&](bool waiting) {
      if (waiting) waiter.set(&Waiter::waiting, true);
    }});
    auto r = refresh::refresh_default_index({}, &stop);
    error = r.ok() ? "" : r.error();
    waiter.set(&Waiter::ended, true);
  });
  ASSERT_TRUE(waiter.await_waiting());
  stop = true;
  second.join();
  EXPECT_EQ(error, refresh::kRefreshStopped);
  EXPECT_TRUE(index_absent(index_path));
}

// A holder killed in its turn lets the next writer go at once: the kernel
// lets its lock go, so nothing waits for it to be judged gone. A raised stop
// proves the turn comes without a wait, as a held one would end with it.
TEST_F(WriterTurns, AHolderKilledInItsTurnLetsTheNextGoAtOnce) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto turn = take_writer_turn(index_path);
    const char told = turn.ok() ? 'y' : 'n';
    (void)!::write(ready[1], &told, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char told = 0;
  ASSERT_EQ(::read(ready[0], &told, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(told, 'y');
  const std::atomic<bool> stop{true};
  EXPECT_FALSE(take_writer_turn(index_path, &stop).ok());
  ::kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  auto next = take_writer_turn(index_path, &stop);
  EXPECT_TRUE(next.ok()) << next.error().message;
}

// The lock file is a companion: held to their rules at every reader and
// writer, left in place by the writer that holds it. Whatever else stands at
// its name is refused, never opened, waited on or written through.
TEST_F(WriterTurns, TheLockFileIsHeldToTheCompanionsRules) {
  home.write(".claude/projects/-w-demo/a.jsonl", claude_session("a", "one"));
  ASSERT_TRUE(refresh::refresh_default_index({}).ok());
  const fs::path lock = index_path.string() + "-lock";
  struct stat st;
  ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string refused;  // in every reader's and writer's error; "" when it is used
  };
  const std::vector<Case> cases = {
      {"a link elsewhere", [&] { fs::create_symlink(home.path() / "elsewhere", lock); },
       "is a link"},
      {"a link to /dev/null", [&] { fs::create_symlink("/dev/null", lock); }, "is a link"},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, "is not a regular file"},
      {"a folder", [&] { fs::create_directory(lock); }, "is not a regular file"},
      {"a file anybody may write",
       [&] {
         { std::ofstream(lock.string()); }
         ::chmod(lock.c_str(), 0666);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lock);
    c.plant();
    auto read = read_index(index_path);
    auto refreshed = refresh::refresh_default_index({});
    if (c.refused.empty()) {
      EXPECT_TRUE(read.ok()) << read.error().message;
      EXPECT_TRUE(refreshed.ok()) << refreshed.error();
      ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      continue;
    }
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().message.find("companion " + lock.string() + " " + c.refused),
              std::string::npos)
        << read.error().message;
    ASSERT_FALSE(refreshed.ok());
    EXPECT_NE(refreshed.error().find("companion " + lock.string() + " " + c.refused),
              std::string::npos)
        << refreshed.error();
    EXPECT_FALSE(fs::exists(home.path() / "elsewhere"));
  }
}

// What a build cut short left beside the index is cleared by the next build,
// which leaves one index and nothing else; a name there the build cannot
// clear ends it with that name and why, never written through.
TEST_F(WriterTurns, WhatAnEarlierBuildLeftIsClearedOrTold) {
  home.write(".claude/projects/-w-demo/a.jsonl", claude_session("a", "alpha"));
  const fs::path build = index_path.string() + "-build";
  const fs::path elsewhere = home.path() / "elsewhere.sqlite";
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string refused;  // in the refresh's error; "" when it builds
  };
  const std::vector<Case> cases = {
      {"a build's file", [&] { ASSERT_TRUE(open_raw(build).execute("CREATE TABLE t (x);").ok()); },
       ""},
      {"a build's log of junk",
       [&] {
         { std::ofstream(build.string()); }
         std::ofstream(build.string() + "-wal") << std::string(5000, 'j');
       },
       ""},
      {"a link to elsewhere", [&] { fs::create_symlink(elsewhere, build); }, ""},
      {"a link to elsewhere beside the log",
       [&] { fs::create_symlink(elsewhere, build.string() + "-wal"); }, ""},
      {"a folder", [&] { fs::create_directories(build / "inside"); }, build.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(index_dir.path())) fs::remove_all(entry.path());
    fs::remove(elsewhere);
    c.plant();
    auto refreshed = refresh::refresh_default_index({});
    EXPECT_FALSE(fs::exists(elsewhere));
    if (!c.refused.empty()) {
      ASSERT_FALSE(refreshed.ok());
      EXPECT_NE(refreshed.error().find(c.refused), std::string::npos) << refreshed.error();
      EXPECT_TRUE(index_absent(index_path));
      continue;
    }
    ASSERT_TRUE(refreshed.ok()) << refreshed.error();
    EXPECT_EQ(indexed_ids(), std::vector<std::string>{"a"});
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(index_dir.path()))
      files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"index.sqlite", "index.sqlite-lock",
                                               "index.sqlite-shm", "index.sqlite-wal"}));
  }
}

// In a folder anyone may write in, another user's name where the build goes
// is theirs: the refresh refuses it, saying whose it is and where the index
// can be kept instead, and neither removes it nor writes through it.
TEST_F(WriterTurns, AnotherUsersNameWhereTheBuildGoesIsRefusedNamingItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs root to make";
  constexpr uid_t kOther = 4243;
  home.write(".claude/projects/-w-demo/a.jsonl", claude_session("a", "alpha"));
  ASSERT_EQ(::chmod(index_dir.path().c_str(), 01777), 0);
  const fs::path build = index_path.string() + "-build";
  const fs::path elsewhere = home.path() / "elsewhere.sqlite";
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string is;
  };
  const std::vector<Case> cases = {
      {"a link",
       [&] {
         fs::create_symlink(elsewhere, build);
         ASSERT_EQ(::lchown(build.c_str(), kOther, kOther), 0);
       },
       "is a link made by uid 4243, not by root"},
      {"a file",
       [&] {
         { std::ofstream(build.string()) << "theirs"; }
         ASSERT_EQ(::chown(build.c_str(), kOther, kOther), 0);
       },
       "belongs to uid 4243, not to root"},
      {"a file beside the build's log",
       [&] {
         { std::ofstream(build.string() + "-wal") << "theirs"; }
         ASSERT_EQ(::chown((build.string() + "-wal").c_str(), kOther, kOther), 0);
       },
       "belongs to uid 4243, not to root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(index_dir.path())) fs::remove(entry.path());
    c.plant();
    auto refreshed = refresh::refresh_default_index({});
    ASSERT_FALSE(refreshed.ok());
    EXPECT_NE(refreshed.error().find(c.is + "; it was left as it is (keep the index in a folder "
                                            "only root can write in"),
              std::string::npos)
        << refreshed.error();
    EXPECT_TRUE(fs::exists(fs::symlink_status(build)) || fs::exists(build.string() + "-wal"));
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_FALSE(fs::exists(index_path));
  }
}

// What a build cut short left at the index path reads as no index at every
// reader, and the next refresh builds the index in its place.
TEST_F(WriterTurns, AFileWithoutItsTablesIsNoIndexUntilARefreshBuildsIt) {
  home.write(".claude/projects/-w-demo/a.jsonl", claude_session("a", "alpha"));
  struct Case {
    std::string name;
    std::string sql;  // run on a new file; none leaves it without a byte
  };
  const std::string mark =
      "PRAGMA page_size = 65536; PRAGMA application_id = " + std::to_string(kIndexApplicationId) +
      "; ";
  const std::vector<Case> cases = {
      {"0 bytes", ""},
      {"marked, no table", mark + "PRAGMA journal_mode = WAL;"},
      {"marked, cut short within the layout",
       mark + "CREATE TABLE sessions (agent TEXT, id TEXT); CREATE TABLE metadata (key, value);"},
      {"no mark, no table", "PRAGMA page_size = 4096; VACUUM;"},
  };
  const std::string no_index =
      "index file " + index_path.string() + ": there is no index yet; a refresh builds it";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(index_dir.path())) fs::remove(entry.path());
    { std::ofstream(index_path.string()); }
    if (!c.sql.empty()) {
      ASSERT_TRUE(open_raw(index_path).execute(c.sql).ok());
    }
    EXPECT_TRUE(index_absent(index_path));
    const std::vector<std::pair<std::string, std::string>> reads = {
        {"read_index",
         [&] {
           auto r = read_index(index_path);
           return r.ok() ? "" : r.error().message;
         }()},
        {"status",
         [&] {
           auto r = read_index_status(index_path);
           return r.ok() ? "" : r.error().message;
         }()},
        {"summary",
         [&] {
           auto r = read_index_summary(index_path);
           return r.ok() ? "" : r.error().message;
         }()},
        {"search",
         [&] {
           auto r = search_index_with_spec(index_path, parse_search_query("alpha"));
           return r.ok() ? "" : r.error().message;
         }()},
    };
    for (const auto& [reader, error] : reads) EXPECT_EQ(error, no_index) << reader;
    EXPECT_EQ(index_read_error(index_path, "no such table: message_fts"), no_index);

    auto refreshed = refresh::refresh_default_index({});
    ASSERT_TRUE(refreshed.ok()) << refreshed.error();
    EXPECT_EQ(refreshed->size(), 1u);
    EXPECT_FALSE(index_absent(index_path));
    auto found = search_index_with_spec(index_path, parse_search_query("alpha"));
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_EQ(found->size(), 1u);
    for (const char* left : {"-build", "-build-wal", "-build-shm", "-build-journal"}) {
      EXPECT_FALSE(fs::exists(index_path.string() + left)) << left;
    }
  }
}

// A first build that runs out of room leaves no index at all, says which
// file could not be written and why, and is built whole once there is room.
TEST_F(WriterTurns, AFirstBuildCutShortByAFullDiskLeavesNoIndexAndIsBuiltWithSpaceBack) {
  for (int i = 0; i < 40; ++i)
    home.write(".claude/projects/-w-demo/s" + std::to_string(i) + ".jsonl",
               claude_session("s" + std::to_string(i), std::string(4000, 'x')));
  const auto before = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  rlimit full = limit;
  full.rlim_cur = 96 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  auto refreshed = refresh::refresh_default_index({});
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::signal(SIGXFSZ, before);
  ASSERT_FALSE(refreshed.ok());
  // A file size limit stands in for the full disk: SQLite tells its write
  // failing as an I/O error rather than as "database or disk is full".
  EXPECT_EQ(refreshed.error().rfind("index file " + index_path.string() + ": ", 0), 0u)
      << refreshed.error();
  EXPECT_FALSE(fs::exists(index_path));
  for (const char* left : {"-build", "-build-wal", "-build-shm"}) {
    EXPECT_FALSE(fs::exists(index_path.string() + left)) << left;
  }

  auto again = refresh::refresh_default_index({});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->size(), 40u);
}

}  // namespace
}  // namespace tamsel::persistent_index
