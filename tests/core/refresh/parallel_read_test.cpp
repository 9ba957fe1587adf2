// Reading every source with one worker and with eight gives the same
// sessions, messages, issues and unread history, byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/cursor/cursor_test_support.h"
#include "core/persistent_index/index_test_support.h"
#include "db/sqlite.h"
#include "export/records_json.h"
#include "models/session_lists.h"
#include "persistent_index/index_file.h"
#include "persistent_index/rows.h"
#include "persistent_index/search.h"
#include "persistent_index/schema.h"
#include "persistent_index/search_query.h"
#include "persistent_index/status.h"
#include "persistent_index/write.h"
#include "refresh/full_refresh.h"
#include "refresh/sources.h"
#include "support/paths.h"
#include "support/test_support.h"
#include "support/work_pool.h"
#include "tamsel_test_paths.h"

namespace tamsel::refresh {
namespace {
namespace parallel_read_test {

namespace fs = std::filesystem;

// Paths under the fixture tree that TAMSEL_FIXTURES_DIR names.
fs::path fixture(const std::string& relative) { return fs::path(TAMSEL_FIXTURES_DIR) / relative; }

// A user line whose requestId cycles r0, r1, r2 with n % 3 and whose input_tokens equals n. For
// example, n = 4 gives "r1" and 4 tokens.
std::string claude_line(const std::string& id, int n, const std::string& day) {
  return R"({"cwd":"/w/gen","sessionId":")" + id +
         R"(","type":"user","message":{"role":"user","content":"step )" + std::to_string(n) +
         R"( of )" + id + R"("},"uuid":")" + id + "-" + std::to_string(n) + R"(","timestamp":")" +
         day + R"(T10:00:00Z","requestId":"r)" + std::to_string(n % 3) +
         R"(","usage":{"input_tokens":)" + std::to_string(n) + "}}\n";
}

// A HOME holding the test fixtures of several agents, many generated Claude
// Code sessions (some with equal times, so the sort's ties show), a Codex
// database whose threads point at rollout files (one of them gone), and in
// the middle of each folder source an entry that cannot be read as a file.
void build_tree(const testing::TempHome& home) {
  // Fixture trees copied into the places each agent keeps its history. home.mkdir creates the
  // target folder and returns its path.
  const std::pair<std::string, std::string> copies[] = {
      {"claude/projects", ".claude/projects"},
      {"pi/agent", ".pi/agent"},
      {"factory/home/.factory", ".factory"},
      {"amp/history", ".config/amp"},
      {"cursor/home/.cursor", ".cursor"},
      {"cursor/Cursor", std::string(cursor::testing::kApplicationData)}};
  for (const auto& [from, to] : copies)
    fs::copy(fixture(from), home.mkdir(to), fs::copy_options::recursive);
  // Four projects of 30 sessions each, so 120 generated sessions. File f holds f + 1 lines dated
  // day 10 + f % 3, so files 0, 3, 6 and so on share a day and tie in the sort.
  for (int project = 0; project < 4; ++project)
    for (int file = 0; file < 30; ++file) {
      const std::string id = "gen-" + std::to_string(project) + "-" + std::to_string(file);
      const std::string day = "2025-02-" + std::to_string(10 + file % 3);
      std::string text;
      for (int n = 0; n <= file; ++n) text += claude_line(id, n, day);
      home.write(".claude/projects/-w-gen" + std::to_string(project) + "/" + id + ".jsonl", text);
    }
  // A folder named like a session file: the Claude walk meets an entry it cannot read as a file,
  // and it is expected among the skipped paths.
  home.mkdir(".claude/projects/-w-gen2/gen-2-5b.jsonl");
  // The walks of these sources descend into folders, so a link to nothing
  // stands in for the unreadable file.
  for (const char* gone :
       {".pi/agent/sessions/--w-alpha--/broken.jsonl",
        ".factory/sessions/-Users-me-app/broken.jsonl", ".config/amp/b/broken.jsonl",
        ".cursor/projects/Users-me-src-app/agent-transcripts/broken.jsonl"})
    fs::create_symlink(home.path() / "nowhere", home.path() / gone);
  // Cursor chat stores, one of them without the tables a store has.
  for (int i = 0; i < 10; ++i) {
    // Stores alternate between g0 and g1 by i % 2. i = 5 lands in g1/c5 and gets a database
    // without the store's tables, which is the path the first test expects skipped.
    const fs::path store = home.path() / (".cursor/chats/g" + std::to_string(i % 2) + "/c" +
                                          std::to_string(i) + "/store.db");
    fs::create_directories(store.parent_path());
    if (i == 5) {
      cursor::testing::make_database(store, "CREATE TABLE other (x)");
      continue;
    }
    cursor::testing::make_chat_store(
        store, std::nullopt,
        {{"m" + std::to_string(i),
          R"({"role":"user","content":"chat )" + std::to_string(i) + "\"}"}});
  }

  // Twelve Codex threads use the four rollout fixtures in turn. Their times are 1740000000000 + i
  // % 5, so threads 0, 5 and 10 tie. Thread 7's row still names a rollout path even though no file
  // is there.
  std::string rows;
  const char* rollouts[] = {"rollout-calls.jsonl", "rollout-chat.jsonl", "rollout-latin1.jsonl",
                            "rollout-silent.jsonl"};
  for (int i = 0; i < 12; ++i) {
    const fs::path rollout = home.path() / "rollouts" / (std::to_string(i) + ".jsonl");
    if (i != 7) {  // thread 7's rollout is gone
      fs::create_directories(rollout.parent_path());
      fs::copy_file(fixture(std::string("codex/") + rollouts[i % 4]), rollout);
    }
    if (!rows.empty()) rows += ",";
    rows += "('t" + std::to_string(i) + "','/w/c','T','gpt-5'," + std::to_string(i) + "," +
            std::to_string(1740000000000 + i % 5) + "," + std::to_string(1740000000000 + i % 5) +
            ",'p','" + rollout.string() + "',0)";
  }
  fs::create_directories(home.path() / ".codex");
  auto conn = db::SqliteConnection::open(home.path() / ".codex/state_5.sqlite", db::kOpenReadWrite);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->execute("CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT,"
                            " model TEXT, tokens_used INTEGER, created_at_ms INTEGER,"
                            " updated_at_ms INTEGER, preview TEXT, rollout_path TEXT,"
                            " archived INTEGER); INSERT INTO threads VALUES " +
                            rows + ";")
                  .ok());
}

// Every source of the tree read once, plus a source that fails.
struct ReadAll {
  std::vector<models::AgentSession> sessions;
  std::vector<std::string> issues;
  models::UnreadHistory unread;
};
// The default sources plus one extra Codex source at broken_source, parsed in order into a single
// shared set of results.
ReadAll read_all(const fs::path& broken_source) {
  ReadAll read;
  std::vector<RefreshSource> sources = default_sources();
  sources.push_back({AgentKind::Codex, broken_source});
  for (const auto& source : sources)
    parse_source(read.sessions, read.issues, read.unread, source.agent, source.path);
  return read;
}

// Every row of every table the index rewrite fills, as text.
std::string dump_index(const fs::path& index) {
  // Rows are ordered by rowid so the text depends only on what was stored. Values are quoted and
  // NULL is spelled out, so a NULL and the text NULL differ.
  auto connection = persistent_index::testing::open_raw(index);
  std::string out;
  for (const char* sql :
       {"SELECT * FROM sessions ORDER BY rowid", "SELECT * FROM messages ORDER BY rowid",
        "SELECT rowid, * FROM session_fts ORDER BY rowid",
        "SELECT rowid, * FROM message_fts ORDER BY rowid"}) {
    out += sql;
    for (const auto& row : persistent_index::testing::query_rows(connection, sql)) {
      out += "\n";
      for (const auto& value : row) out += (value ? "'" + *value + "'" : "NULL") + ",";
    }
    out += "\n";
  }
  return out;
}

// Everything one read of every source gives, as text.
std::string read_everything(const fs::path& broken_source) {
  std::vector<models::AgentSession> sessions;
  std::vector<std::string> issues;
  models::UnreadHistory unread;
  std::vector<RefreshSource> sources = default_sources();
  sources.push_back({AgentKind::Codex, broken_source});
  for (const auto& source : sources)
    parse_source(sessions, issues, unread, source.agent, source.path);

  // Sessions, then each session's messages, then issues, failed, read and skipped sources in the
  // order produced. Any difference in content or order changes the string.
  std::string out = export_::sessions_to_json(sessions);
  for (const auto& s : sessions) out += "\n" + export_::messages_to_json(s.messages);
  for (const auto& issue : issues) out += "\nissue " + issue;
  for (const auto& [agent, path] : unread.failed_sources) out += "\nfailed " + paths::display(path);
  for (const auto& [agent, path] : unread.read_sources) out += "\nread " + paths::display(path);
  for (const auto& path : unread.skipped) out += "\nskipped " + paths::display(path);
  return out;
}

TEST(ParallelRead, OneWorkerAndEightWorkersReadTheSameBytes) {
  testing::TempHome home;
  build_tree(home);
  // Text that is not SQLite, added as an extra Codex source, so every read reports a failed
  // source.
  const fs::path broken = home.write("broken/state_1.sqlite", "not a database");
  // The worker count is global; it is restored after the runs so later tests start from the same
  // setting.
  const std::size_t before = work_pool::worker_count();

  work_pool::set_worker_count(1);
  const std::string one = read_everything(broken);
  work_pool::set_worker_count(8);
  // Eight workers run twice, so a difference between two parallel runs shows as well as one
  // against the single worker.
  const std::string eight = read_everything(broken);
  const std::string again = read_everything(broken);
  work_pool::set_worker_count(before);

  EXPECT_EQ(one, eight);
  EXPECT_EQ(one, again);
  // The tree holds what the comparison is about.
  EXPECT_NE(one.find("gen-3-29"), std::string::npos);
  EXPECT_NE(one.find("toolSummaryCount="), std::string::npos);
  for (const char* left_out :
       {".claude/projects/-w-gen2/gen-2-5b.jsonl", ".pi/agent/sessions/--w-alpha--/broken.jsonl",
        ".factory/sessions/-Users-me-app/broken.jsonl", ".config/amp/b/broken.jsonl",
        ".cursor/projects/Users-me-src-app/agent-transcripts/broken.jsonl",
        ".cursor/chats/g1/c5/store.db"})
    EXPECT_NE(one.find("\nskipped " + (home.path() / left_out).string()), std::string::npos)
        << left_out;
  // The failing source is reported as an issue naming its path, not as a failed read.
  EXPECT_NE(one.find("issue Codex source failed at " + broken.string()), std::string::npos);
}

TEST(ParallelRead, OneWorkerAndEightWorkersWriteTheSameIndexRows) {
  testing::TempHome home;
  build_tree(home);
  // The extra source points at a path that does not exist, so both writes get the very same
  // sessions.
  const ReadAll read = read_all(home.path() / "none");
  // More sessions than one chunk of derived rows, so chunks overlap.
  ASSERT_GT(read.sessions.size(), 130u);
  const std::size_t before = work_pool::worker_count();
  std::string dumps[2];
  const std::size_t workers[2] = {1, 8};
  for (int i = 0; i < 2; ++i) {
    work_pool::set_worker_count(workers[i]);
    // Each worker count writes its own file, so the two dumps never share state.
    const fs::path index = home.path() / ("index-" + std::to_string(workers[i]) + ".sqlite");
    auto written = persistent_index::write_index(index, read.sessions);
    ASSERT_TRUE(written.ok()) << written.error().message;
    dumps[i] = dump_index(index);
  }
  work_pool::set_worker_count(before);
  EXPECT_EQ(dumps[0], dumps[1]);
  EXPECT_NE(dumps[0].find("gen-1-17"), std::string::npos);
}

// What a rewrite stored before new files took large pages and before the
// full-text tables were filled without merging: the same rows inserted into a
// file of 4 KiB pages with FTS5's own merging, then "optimize".
void write_reference_index(const fs::path& index,
                           const std::vector<models::AgentSession>& sessions) {
  {
    // The page size and application id are set on the new, empty file before any table exists,
    // since SQLite applies a page size only when a database's pages are first created. The scope
    // closes this connection before the index is opened for writing.
    auto raw = persistent_index::testing::open_raw(index);
    ASSERT_TRUE(raw.execute("PRAGMA page_size = 4096; PRAGMA application_id = " +
                            std::to_string(persistent_index::kIndexApplicationId))
                    .ok());
  }
  auto connection = persistent_index::open_index_for_write(index);
  ASSERT_TRUE(connection.ok()) << connection.error().message;
  // Emptied as every rewrite empties them.
  ASSERT_TRUE(connection
                  ->execute("BEGIN IMMEDIATE; DROP TABLE message_fts; DROP TABLE session_fts; "
                            "CREATE VIRTUAL TABLE session_fts USING fts5(" +
                            std::string(persistent_index::kSessionFtsColumns) +
                            "); CREATE VIRTUAL TABLE message_fts USING fts5(" +
                            std::string(persistent_index::kMessageFtsColumns) + ");")
                  .ok());
  // Plain inserts, letting FTS5 merge as it goes; the two optimize commands then merge each table
  // fully before the commit.
  auto rows = persistent_index::insert_sessions(*connection, sessions);
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  ASSERT_TRUE(connection
                  ->execute("INSERT INTO session_fts(session_fts) VALUES('optimize');"
                            "INSERT INTO message_fts(message_fts) VALUES('optimize'); COMMIT;")
                  .ok());
}

// The layout, the full-text tables' stored settings and sizes, and what
// searches find, as text.
std::string dump_layout_and_searches(const fs::path& index) {
  // Dumps the schema, each full-text table's config and document sizes, ranked matches with
  // snippets, and what five parsed searches return, one of which should match nothing.
  auto connection = persistent_index::testing::open_raw(index);
  std::string out;
  for (const char* sql :
       {"SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name",
        "SELECT * FROM session_fts_config ORDER BY k", "SELECT * FROM message_fts_config ORDER BY k",
        "SELECT * FROM session_fts_docsize ORDER BY id",
        "SELECT * FROM message_fts_docsize ORDER BY id",
        "SELECT rowid, rank, snippet(message_fts, -1, '[', ']', '..', 6) FROM message_fts "
        "WHERE message_fts MATCH 'step OR chat OR of' ORDER BY rank, rowid",
        "SELECT rowid, rank FROM session_fts WHERE session_fts MATCH 'gen OR w' "
        "ORDER BY rank, rowid"}) {
    out += sql;
    for (const auto& row : persistent_index::testing::query_rows(connection, sql)) {
      out += "\n";
      for (const auto& value : row) out += (value ? "'" + *value + "'" : "NULL") + ",";
    }
    out += "\n";
  }
  for (const char* query : {"step", "gen-3", "chat 7", "tool:shell", "zzz-nothing"}) {
    auto found = persistent_index::search_index_with_spec(
        index, persistent_index::parse_search_query(query));
    EXPECT_TRUE(found.ok()) << query;
    if (found.ok()) out += std::string("search ") + query + "\n" + export_::sessions_to_json(*found);
  }
  return out;
}

TEST(ParallelRead, AFullRewriteStoresWhatThePlainInsertsStore) {
  testing::TempHome home;
  build_tree(home);
  // The broken Codex source is included so the sessions written are those a real refresh with a
  // failing source would give.
  const ReadAll read = read_all(home.write("broken/state_1.sqlite", "not a database"));
  ASSERT_GT(read.sessions.size(), 130u);
  const fs::path rewritten = home.path() / "rewritten.sqlite";
  const fs::path reference = home.path() / "reference.sqlite";
  auto written = persistent_index::write_index(rewritten, read.sessions);
  ASSERT_TRUE(written.ok()) << written.error().message;
  write_reference_index(reference, read.sessions);

  EXPECT_EQ(dump_index(rewritten), dump_index(reference));
  const std::string layout = dump_layout_and_searches(rewritten);
  EXPECT_EQ(layout, dump_layout_and_searches(reference));
  // The comparison is between different files, and about something.
  auto page_size = [](const fs::path& index) {
    auto connection = persistent_index::testing::open_raw(index);
    return persistent_index::testing::query_int(connection, "PRAGMA page_size");
  };
  // 65536 against 4096 shows the two files differ in layout even though their rows and searches
  // are equal.
  EXPECT_EQ(page_size(rewritten), 65536);
  EXPECT_EQ(page_size(reference), 4096);
  EXPECT_NE(layout.find("[step]"), std::string::npos);
  EXPECT_NE(layout.find("search gen-3\n[{"), std::string::npos);

  // Rewriting the older file keeps its page size and stores the same again.
  written = persistent_index::write_index(reference, read.sessions);
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(page_size(reference), 4096);
  EXPECT_EQ(dump_index(reference), dump_index(rewritten));
  EXPECT_EQ(dump_layout_and_searches(reference), layout);
}

TEST(ParallelRead, TheInProcessRefreshGivesTheSameSessionsIssuesAndRows) {
  testing::TempHome home;
  build_tree(home);
  const fs::path broken = home.write("broken/state_1.sqlite", "not a database");
  const std::size_t before = work_pool::worker_count();
  std::string outcome[2];
  const std::size_t workers[2] = {1, 8};
  for (int i = 0; i < 2; ++i) {
    work_pool::set_worker_count(workers[i]);
    const fs::path index = home.path() / ("refresh-" + std::to_string(workers[i]) + ".sqlite");
    testing::ScopedEnv index_env("TAMSEL_INDEX_PATH", index.string());
    // The broken database is passed as an extra Codex source. Each run writes its own index
    // through TAMSEL_INDEX_PATH.
    auto refreshed = refresh_default_index({{AgentKind::Codex, broken}});
    ASSERT_TRUE(refreshed.ok()) << refreshed.error();
    // Returned sessions, the stored rows and the issues the index's status records, all joined
    // into one text per worker count.
    outcome[i] = export_::sessions_to_json(*refreshed) + dump_index(index);
    auto status = persistent_index::read_index_status(index);
    ASSERT_TRUE(status.ok());
    for (const auto& issue : status->issues) outcome[i] += "\nissue " + issue.message;
  }
  work_pool::set_worker_count(before);
  EXPECT_EQ(outcome[0], outcome[1]);
  EXPECT_NE(outcome[0].find("issue Codex source failed at " + broken.string()), std::string::npos);
  // The folder named gen-2-5b.jsonl also shows in the outcome, so the skipped entry is part of
  // what is compared.
  EXPECT_NE(outcome[0].find("gen-2-5b.jsonl"), std::string::npos);
}

}  // namespace parallel_read_test
}  // namespace
}  // namespace tamsel::refresh
