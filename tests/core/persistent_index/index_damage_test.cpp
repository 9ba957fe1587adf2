#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/operations.h"
#include "core/persistent_index/index_test_support.h"
#include "persistent_index/index_file.h"
#include "persistent_index/message_cache.h"
#include "persistent_index/metadata.h"
#include "persistent_index/read_index.h"
#include "persistent_index/search.h"
#include "persistent_index/search_query.h"
#include "persistent_index/status.h"
#include "persistent_index/write.h"
#include "refresh/full_refresh.h"
#include "support/test_support.h"

namespace tamsel::persistent_index {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::ScopedEnv;
using tamsel::testing::TempDir;
using tamsel::testing::TempHome;
using testing::open_raw;
using testing::query_int;
using testing::query_rows;

std::string claude_session(const std::string& id, const std::string& text) {
  return R"({"cwd":"/w/demo","sessionId":")" + id +
         R"(","type":"user","message":{"role":"user","content":")" + text +
         R"("},"uuid":"u1","timestamp":"2025-01-01T10:00:00Z"})" + "\n" + R"({"sessionId":")" + id +
         R"(","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Done."}]},"uuid":"u2","timestamp":"2025-01-01T10:05:00Z"})" +
         "\n";
}

void overwrite(const fs::path& path, std::int64_t at, std::int64_t length) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(at);
  const std::string junk(static_cast<std::size_t>(length), '\x5A');
  file.write(junk.data(), length);
  ASSERT_TRUE(file.good());
}

std::int64_t page_size_of(const fs::path& path) {
  auto connection = open_raw(path);
  EXPECT_TRUE(connection.execute("PRAGMA wal_checkpoint(TRUNCATE)").ok());
  return query_int(connection, "PRAGMA page_size");
}

std::vector<std::string> indexed_ids(const fs::path& index_path) {
  std::vector<std::string> ids;
  auto sessions = read_index(index_path);
  EXPECT_TRUE(sessions.ok()) << sessions.error().message;
  if (sessions.ok())
    for (const auto& session : *sessions) ids.push_back(session.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

class IndexDamage : public ::testing::Test {
 protected:
  TempHome home;
  TempDir index_dir;
  fs::path index_path = index_dir.path() / "index.sqlite";
  ScopedEnv index_env{"TAMSEL_INDEX_PATH", index_path.string()};

  void SetUp() override {
    home.write(".claude/projects/-w-demo/a.jsonl", claude_session("a", "alpha"));
  }
};

// Every reader tells the one answer: a file without a byte or without its
// tables is no index yet; one SQLite finds damaged is damage, in SQLite's
// words, until a refresh sets it aside and builds a new index.
TEST_F(IndexDamage, EveryReaderTellsDamageAsDamageAndNoIndexAsNone) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> spoil;
    bool damaged;
  };
  const std::vector<Case> cases = {
      {"a page of its rows overwritten",
       [](const fs::path& p) {
         testing::damage_page(p, "sessions", testing::DamagedPage::Root);
         testing::damage_page(p, "messages", testing::DamagedPage::Root);
       },
       true},
      // A search first reads the bounds of its search text's rows, where a
      // damaged page is no empty table.
      {"pages of its rows and of its search text overwritten",
       [](const fs::path& p) {
         for (const char* table :
              {"sessions", "messages", "session_texts", "message_fts_data"})
           testing::damage_page(p, table, testing::DamagedPage::Root);
       },
       true},
      {"its schema page overwritten",
       [](const fs::path& p) { overwrite(p, 100, page_size_of(p) - 100); }, true},
      {"truncated within a page",
       [](const fs::path& p) {
         const std::int64_t page = page_size_of(p);
         fs::resize_file(p, static_cast<std::uintmax_t>(page + page / 2));
       },
       true},
      {"its header no longer a database's",
       [](const fs::path& p) {
         (void)page_size_of(p);
         overwrite(p, 0, 16);
       },
       true},
      {"0 bytes", [](const fs::path& p) { fs::resize_file(p, 0); }, false},
      {"no tables",
       [](const fs::path& p) {
         fs::remove(p);
         ASSERT_TRUE(
             open_raw(p)
                 .execute("PRAGMA application_id = " + std::to_string(kIndexApplicationId) + ";")
                 .ok());
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(index_dir.path())) fs::remove(entry.path());
    auto built = refresh::refresh_default_index({});
    ASSERT_TRUE(built.ok()) << built.error();
    c.spoil(index_path);
    for (const char* companion : {"-wal", "-shm"}) fs::remove(index_path.string() + companion);

    const std::string prefix = c.damaged ? "the index file " + index_path.string() + " is damaged ("
                                         : "index file " + index_path.string() +
                                               ": there is no index yet; a refresh builds it";
    const std::string suffix = "); a refresh sets it aside and builds a new one";
    EXPECT_EQ(index_absent(index_path), !c.damaged);
    EXPECT_EQ(index_health(index_path, "database disk image is malformed").condition,
              c.damaged ? IndexCondition::Damaged : IndexCondition::NoIndex);
    const auto error_of = [](const auto& result) {
      return result.ok() ? std::string("(read)") : result.error().message;
    };
    const std::vector<std::pair<std::string, std::string>> reads = {
        {"list", error_of(read_index(index_path))},
        {"status", error_of(read_index_status(index_path))},
        {"search", error_of(search_index_with_spec(index_path, parse_search_query("alpha")))},
        {"session", error_of(read_indexed_messages_page(index_path, AgentKind::ClaudeCode, "a", 0,
                                                        std::nullopt))},
    };
    for (const auto& [reader, error] : reads) {
      SCOPED_TRACE(reader);
      ASSERT_NE(error, "(read)");
      // As the probe and the app's bridge tell a failed read.
      const std::string told = index_read_error(index_path, error);
      EXPECT_EQ(told.rfind(prefix, 0), 0u) << told;
      if (c.damaged) {
        // SQLite's words, told once however many layers tell the failure on.
        EXPECT_NE(told.find("database"), std::string::npos) << told;
        EXPECT_EQ(told.find(suffix), told.size() - suffix.size()) << told;
      } else {
        EXPECT_EQ(told, prefix);
      }
    }
    const std::string app = bridge::tamsel_load_index_status_json();
    EXPECT_NE(app.find(prefix), std::string::npos) << app;

    auto rebuilt = refresh::refresh_default_index({});
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error();
    EXPECT_EQ(indexed_ids(index_path), std::vector<std::string>{"a"});
    EXPECT_EQ(fs::exists(index_path.string() + ".corrupt-1"), c.damaged);
  }
}

// An index the user keeps elsewhere through a link is rebuilt where the link
// leads: the damaged file set aside beside itself, the new one put in its
// place, the link as its maker made it, nothing in the default folder.
TEST_F(IndexDamage, ALinkedIndexIsSetAsideAndRebuiltWhereTheLinkLeads) {
  TempDir other_disk;
  struct Case {
    std::string name;
    fs::path index;  // the path the user gave
    fs::path file;   // where the index lies
    std::function<void()> link;
  };
  const fs::path folder = other_disk.path() / "kept";
  const std::vector<Case> cases = {
      {"a link to the file", index_dir.path() / "linked.sqlite", folder / "real.sqlite",
       [&] { fs::create_symlink(folder / "real.sqlite", index_dir.path() / "linked.sqlite"); }},
      {"a link to a folder on the way", index_dir.path() / "via" / "index.sqlite",
       folder / "index.sqlite",
       [&] { fs::create_directory_symlink(folder, index_dir.path() / "via"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    for (const auto& entry : fs::directory_iterator(index_dir.path())) fs::remove_all(entry.path());
    fs::create_directories(folder);
    {
      // Built where the user keeps it, then linked to.
      ScopedEnv env("TAMSEL_INDEX_PATH", c.file.string());
      auto built = refresh::refresh_default_index({});
      ASSERT_TRUE(built.ok()) << built.error();
    }
    c.link();
    ScopedEnv env("TAMSEL_INDEX_PATH", c.index.string());
    ASSERT_EQ(indexed_ids(c.index), std::vector<std::string>{"a"});
    testing::damage_page(c.file, "sessions", testing::DamagedPage::Root);
    const std::vector<fs::path> links_before = [&] {
      std::vector<fs::path> links;
      for (const auto& entry : fs::directory_iterator(index_dir.path()))
        links.push_back(fs::read_symlink(entry.path()));
      return links;
    }();

    auto rebuilt = refresh::refresh_default_index({});
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error();
    std::vector<fs::path> links_after;
    for (const auto& entry : fs::directory_iterator(index_dir.path()))
      links_after.push_back(fs::read_symlink(entry.path()));
    EXPECT_EQ(links_after, links_before);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.file)));
    EXPECT_TRUE(fs::exists(c.file.string() + ".corrupt-1"));
    EXPECT_FALSE(fs::exists(c.file.string() + "-build"));
    EXPECT_EQ(indexed_ids(c.index), std::vector<std::string>{"a"});
    EXPECT_FALSE(fs::exists(home.path() / ".local" / "share" / "Tamsel" / "index.sqlite"));
  }
}

// What the index holds that a refresh may change: its rows, its metadata and
// what it records of the sources.
std::vector<testing::Row> index_contents(const fs::path& index_path) {
  auto connection = open_raw(index_path);
  std::vector<testing::Row> rows;
  for (const char* sql :
       {"SELECT agent, id, title, message_count FROM sessions ORDER BY agent, id",
        "SELECT agent, session_id, id, text FROM messages ORDER BY agent, session_id, id",
        "SELECT key, value FROM metadata WHERE key <> 'index_generation' ORDER BY key",
        "SELECT * FROM source_snapshots ORDER BY 1, 2",
        "SELECT * FROM file_fingerprints ORDER BY 1, 2, 3"})
    for (auto& row : query_rows(connection, sql)) rows.push_back(std::move(row));
  return rows;
}

std::vector<models::AgentSession> sessions_of(const std::string& prefix, int count,
                                              std::size_t text_size) {
  std::vector<models::AgentSession> out;
  for (int i = 0; i < count; ++i) {
    auto s = testing::session(AgentKind::ClaudeCode, prefix + std::to_string(i), "/h/" + prefix);
    s.messages.push_back(
        testing::message("m", models::MessageRole::User, std::string(text_size, 'w') + " " + s.id));
    out.push_back(std::move(s));
  }
  return out;
}

// A write that runs out of room (a file size limit stands in for the full
// disk) fails, and leaves the index as it was with no log grown beside it,
// for every kind of write a refresh makes.
TEST(IndexOutOfRoom, AFailedWriteLeavesTheIndexAsItWasAndNoLogBehind) {
  struct Case {
    std::string name;
    std::function<bool(const fs::path&, const std::vector<models::AgentSession>&)> write;
  };
  const std::vector<Case> cases = {
      {"the whole index rewritten",
       [](const fs::path& p, const std::vector<models::AgentSession>& s) {
         return write_index(p, s).ok();
       }},
      {"one source's sessions replaced",
       [](const fs::path& p, const std::vector<models::AgentSession>& s) {
         return replace_sessions_for_sources(p, {fs::path("/h/big")}, s).ok();
       }},
      {"one agent's sessions replaced",
       [](const fs::path& p, const std::vector<models::AgentSession>& s) {
         return replace_sessions_of_agents(p, {AgentKind::ClaudeCode}, s).ok();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path index = dir.path() / "index.sqlite";
    ASSERT_TRUE(write_index(index, sessions_of("kept", 3, 10)).ok());
    {
      auto connection = open_raw(index);
      ASSERT_TRUE(connection.execute("PRAGMA wal_checkpoint(TRUNCATE)").ok());
      // As a reader holds it open, so the log is not removed on close.
      const auto before = index_contents(index);
      const std::uintmax_t log_before = fs::file_size(index.string() + "-wal");
      const std::uintmax_t index_size = fs::file_size(index);

      const auto signal_before = std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
      rlimit full = limit;
      full.rlim_cur = index_size + 256 * 1024;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
      const bool written = c.write(index, sessions_of("big", 120, 20000));
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
      std::signal(SIGXFSZ, signal_before);
      EXPECT_FALSE(written);

      EXPECT_LE(fs::file_size(index.string() + "-wal"), log_before);
      EXPECT_EQ(index_contents(index), before);
    }
  }
}

// The writes of one refresh share a transaction: a step that fails is undone
// alone and the others go on, and when the whole fails none of it stays.
TEST(IndexOneTransaction, AFailedStepIsUndoneAloneAndAFailedWholeLeavesNothing) {
  struct Case {
    std::string name;
    bool whole_fails;
    std::optional<std::string> signature;  // as stored afterwards
  };
  const std::vector<Case> cases = {
      {"the whole succeeds", false, "written"},
      {"the whole fails", true, "before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path index = dir.path() / "index.sqlite";
    ASSERT_TRUE(write_index(index, sessions_of("kept", 2, 10)).ok());
    ASSERT_TRUE(write_source_signature(index, "before").ok());
    auto done = in_one_write_transaction(index, [&]() -> db::SqliteResult<Unit> {
      if (auto r = write_source_signature(index, "written"); !r.ok()) return r;
      auto connection = open_index_for_write(index);
      if (!connection.ok()) return make_err(connection.error());
      auto declined = in_immediate_transaction(*connection, [&]() -> db::SqliteResult<Unit> {
        if (auto r = write_refresh_strategy(*connection, IndexRefreshStrategy::SourceLevel);
            !r.ok())
          return r;
        return make_err(db::SqliteError{"declined"});
      });
      EXPECT_FALSE(declined.ok());
      if (c.whole_fails) return make_err(db::SqliteError{"failed"});
      return Unit{};
    });
    EXPECT_EQ(done.ok(), !c.whole_fails);
    auto signature = read_source_signature(index);
    ASSERT_TRUE(signature.ok());
    EXPECT_EQ(*signature, c.signature);
    auto connection = open_raw(index);
    EXPECT_EQ(query_rows(connection, "SELECT value FROM metadata WHERE key = '" +
                                         std::string(kRefreshStrategyKey) + "'"),
              std::vector<testing::Row>{});
    EXPECT_EQ(query_int(connection, "SELECT count(*) FROM sessions"), 2);
  }
}

// A rewrite of every row inside a refresh's transaction keeps no copy of
// the pages it replaces, so failing it undoes the whole transaction: the
// writes before it are gone with it, and the writes after it fail.
TEST(IndexOneTransaction, AFailedRewriteOfEveryRowUndoesTheWholeTransaction) {
  TempDir dir;
  const fs::path index = dir.path() / "index.sqlite";
  ASSERT_TRUE(write_index(index, sessions_of("kept", 2, 10)).ok());
  ASSERT_TRUE(write_source_signature(index, "before").ok());
  const std::atomic<bool> stop{true};
  bool later_failed = false;
  auto done = in_one_write_transaction(index, [&]() -> db::SqliteResult<Unit> {
    if (auto r = write_source_signature(index, "written"); !r.ok()) return r;
    // Enough rows that building an index of them runs past the stop's check.
    auto rewritten = write_index(index, sessions_of("new", 1500, 10), KeepStoredSession(), &stop);
    EXPECT_FALSE(rewritten.ok());
    later_failed = !write_source_signature(index, "after").ok();
    return Unit{};
  });
  EXPECT_TRUE(later_failed);
  EXPECT_FALSE(done.ok());
  auto signature = read_source_signature(index);
  ASSERT_TRUE(signature.ok());
  EXPECT_EQ(*signature, std::optional<std::string>("before"));
  auto connection = open_raw(index);
  EXPECT_EQ(query_int(connection, "SELECT count(*) FROM sessions"), 2);
  EXPECT_EQ(query_int(connection, "SELECT count(*) FROM sessions WHERE id LIKE 'kept%'"), 2);
}

}  // namespace
}  // namespace tamsel::persistent_index
