/*
 * Tests the SQLite layer the history readers sit on: quoting SQL literals, opening connections,
 * running batches and statements, bound parameters, and the packed-text format with its
 * unpacked_text SQL function. The agent-database tests run whole readers through
 * parsers::parse_history_source to show that an exclusive lock is waited out, that a FIFO or
 * folder is refused before SQLite opens it, and that reading leaves a database's folder as it was.
 * The last tests cover file: URIs for database paths and reading a database's tables and columns
 * through Schema.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/support/sqlite_busy_waiters.h"
#include "db/packed_text.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "parsers/parsers.h"
#include "support/test_support.h"

namespace tamsel::db {
namespace {

// Each single quote is doubled, and a NUL is dropped rather than kept or allowed to end the
// literal, so "a\0b" gives 'ab' and a lone NUL gives the empty literal.
TEST(SqlStringLiteral, QuotesDoublesAndDropsNul) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"it's", "'it''s'"},
      {"", "''"},
      {"a''b", "'a''''b'"},
      {std::string("\0", 1), "''"},
      {std::string("a\0b", 3), "'ab'"},
      {"plain", "'plain'"},
  };
  for (const auto& c : cases) EXPECT_EQ(sql_string_literal(c.input), c.expected) << c.input;
}

// Opening read-only fails on a missing file and does not create it, as the exists check confirms;
// opening read-write does create it.
TEST(SqliteConnection, OpenExecutePrepareAndRead) {
  testing::TempDir dir;
  auto path = dir.path() / "t.sqlite";

  auto missing = SqliteConnection::open(path, kOpenReadOnly);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(path));

  auto conn = SqliteConnection::open(path, kOpenReadWrite);
  ASSERT_TRUE(conn.ok()) << conn.error().message;
  ASSERT_TRUE(conn->execute("CREATE TABLE t(a, b); INSERT INTO t VALUES (42, NULL);").ok());
  // A batch runs statement by statement and stops at the first error without undoing what already
  // ran, which is why the row (1, 2) is read back below.
  auto bad = conn->execute("INSERT INTO t VALUES (1, 2); SELEC oops;");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "near \"SELEC\": syntax error");

  auto stmt = conn->prepare("SELECT a, b FROM t ORDER BY a DESC");
  ASSERT_TRUE(stmt.ok());
  ASSERT_EQ(*stmt->step(), StepResult::Row);
  EXPECT_EQ(stmt->column_text(0), std::optional<std::string>("42"));
  // A NULL column reads as nullopt through column_text but as 0 through column_int64.
  EXPECT_EQ(stmt->column_text(1), std::nullopt);
  EXPECT_EQ(stmt->column_int64(1), 0);
  ASSERT_EQ(*stmt->step(), StepResult::Row);  // the first statement of the bad batch ran
  EXPECT_EQ(stmt->column_int64(0), 1);
  EXPECT_EQ(*stmt->step(), StepResult::Done);
}

// SQL with an interior NUL is refused whole before anything runs, so the CREATE before the NUL
// never executes and the later SELECT finds no table x.
TEST(SqliteConnection, InteriorNulIsRefusedBeforeRunning) {
  testing::TempDir dir;
  auto conn = SqliteConnection::open(dir.path() / "t.sqlite", kOpenReadWrite);
  ASSERT_TRUE(conn.ok());
  // The explicit length keeps the interior NUL, which constructing from the literal alone would
  // stop at.
  const std::string sql("CREATE TABLE x(a);\0DROP TABLE x;", 33);
  auto r = conn->execute(sql);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "sql contains an interior null byte");
  EXPECT_FALSE(conn->prepare(sql).ok());
  EXPECT_FALSE(conn->prepare("SELECT * FROM x").ok());  // nothing ran

  auto badpath = SqliteConnection::open(std::string("a\0b", 3), kOpenReadWrite);
  ASSERT_FALSE(badpath.ok());
  EXPECT_EQ(badpath.error().message, "database path contains an interior null byte");
}

// Bound text keeps its quotes without any escaping, and a bound blob keeps its interior NUL byte;
// a null handle gives a fixed generic message instead of a failure.
TEST(SqliteConnection, BoundParametersRoundTripAndNullHandleMessage) {
  testing::TempDir dir;
  auto conn = SqliteConnection::open(dir.path() / "t.sqlite", kOpenReadWrite);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->execute("CREATE TABLE t(a TEXT, b INTEGER, c BLOB)").ok());
  auto insert = conn->prepare("INSERT INTO t VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(insert.ok());
  ASSERT_TRUE(insert->bind_text(1, "it's 'quoted'").ok());
  ASSERT_TRUE(insert->bind_int64(2, -7).ok());
  ASSERT_TRUE(insert->bind_blob(3, std::string("\x01\x00\x02", 3)).ok());
  ASSERT_EQ(*insert->step(), StepResult::Done);
  auto select = conn->prepare("SELECT a, b, c FROM t");
  ASSERT_EQ(*select->step(), StepResult::Row);
  EXPECT_EQ(*select->column_text(0), "it's 'quoted'");
  EXPECT_EQ(select->column_int64(1), -7);
  EXPECT_EQ(select->column_blob(2), std::string_view("\x01\x00\x02", 3));
  EXPECT_EQ(sqlite_error_message(nullptr), "sqlite operation failed");
}

// A packed text reads back as it was, through the function too, on every
// connection; a blob that is not one fails the statement rather than read
// as some other text.
TEST(PackedText, ReadsBackAsItWasAndRefusesWhatItDidNotMake) {
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += "word " + std::to_string(i % 97) + "\n";
  for (const std::string& text :
       {std::string(), std::string("a"), std::string("caf\xC3\xA9 \xE2\x80\xA6"), long_text}) {
    auto packed = pack_text(text);
    ASSERT_TRUE(packed);
    EXPECT_EQ(unpack_text(*packed), text);
  }
  // 5000 lines drawn from only 97 distinct words repeat heavily, so the packed form comes out
  // below a quarter of the text's size.
  EXPECT_LT(pack_text(long_text)->size(), long_text.size() / 4);

  const std::string good = *pack_text(long_text);
  // One copy has its first byte raised by one and another has every bit of a middle byte flipped;
  // both, like an empty or truncated blob, must give nullopt rather than some other text.
  std::string other_length = good;
  other_length[0] = static_cast<char>(other_length[0] + 1);
  std::string damaged = good;
  damaged[damaged.size() / 2] = static_cast<char>(~damaged[damaged.size() / 2]);
  for (const std::string& bad : {std::string(), good.substr(0, 3), good.substr(0, good.size() - 5),
                                 other_length, damaged})
    EXPECT_EQ(unpack_text(bad), std::nullopt);

  testing::TempDir dir;
  auto conn = SqliteConnection::open(dir.path() / "t.sqlite", kOpenReadWrite);
  ASSERT_TRUE(conn.ok());
  // Runs unpacked_text inside SQL on the connection: on the bound blob, and on a plain text value
  // that must come back unchanged. A blob that does not unpack fails the step, and that error is
  // returned so its message can be checked.
  auto read = [&](const std::string& blob) -> SqliteResult<std::optional<std::string>> {
    auto stmt = conn->prepare("SELECT unpacked_text(?1), unpacked_text('as it is')");
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->bind_blob(1, blob).ok());
    auto step = stmt->step();
    if (!step.ok()) return make_err(std::move(step).error());
    EXPECT_EQ(stmt->column_text(1), std::optional<std::string>("as it is"));
    return stmt->column_text(0);
  };
  auto unpacked = read(good);
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().message;
  EXPECT_EQ(*unpacked, long_text);
  auto refused = read(damaged);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "a packed text does not unpack");
}

// A plain read fails at once against the exclusive lock, but the readers wait: the helper thread
// commits only after one busy waiter is seen, so a read that succeeds with one session and nothing
// skipped must have waited out the lock.
TEST(AgentDatabase, LockedByTheAgentMidWriteIsReadOnceTheWriteEnds) {
  struct Case {
    AgentKind agent;
    const char* database;  // below the source
    const char* schema;
    const char* table;
  };
  const Case cases[] = {
      {AgentKind::OpenCode, "opencode.db",
       "CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT, title TEXT, model TEXT,"
       " tokens_input INTEGER, tokens_output INTEGER, time_created INTEGER,"
       " time_updated INTEGER, time_archived INTEGER);"
       "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, data TEXT,"
       " time_created INTEGER);"
       "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, data TEXT);"
       "INSERT INTO session VALUES ('o-1', '/w', 'T', NULL, 1, 1, 1, 2, NULL);",
       "session"},
      {AgentKind::Cursor, "ws/state.vscdb",
       "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
       "INSERT INTO ItemTable VALUES ('aiService.generations',"
       " '[{\"generationUUID\":\"g\",\"text\":\"p\"}]');",
       "ItemTable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    testing::TempDir dir;
    const auto database = dir.path() / c.database;
    std::filesystem::create_directories(database.parent_path());
    auto agent = SqliteConnection::open(database, kOpenReadWrite);
    ASSERT_TRUE(agent.ok());
    ASSERT_TRUE(agent->execute(c.schema).ok());
    // The agent is in the middle of a write: no reader gets in meanwhile.
    ASSERT_TRUE(
        agent->execute("BEGIN EXCLUSIVE; DELETE FROM " + std::string(c.table) + " WHERE 0;").ok());
    auto impatient = SqliteConnection::open(database, kOpenReadOnly);
    ASSERT_TRUE(impatient.ok());
    EXPECT_FALSE(impatient->execute("SELECT count(*) FROM sqlite_master").ok());

    // The agent commits once the reader has met its lock.
    ::tamsel::testing::SqliteBusyWaiters waiters;
    std::thread finish([&agent, &waiters] {
      EXPECT_TRUE(waiters.wait_for(1)) << "the reader never waited for the agent's write";
      EXPECT_TRUE(agent->execute("COMMIT").ok());
    });
    // OpenCode's reader takes the database file itself as its source, Cursor's the storage folder
    // above ws/state.vscdb.
    const auto source = c.agent == AgentKind::OpenCode ? database : dir.path();
    files::SkippedFiles skipped;
    auto read = parsers::parse_history_source(c.agent, source, &skipped);
    // Joined before the assertions so the thread never outlives agent and waiters, even when an
    // assertion ends the test early.
    finish.join();
    ASSERT_TRUE(read.ok()) << read.error().display();
    EXPECT_EQ(read->size(), 1u);
    EXPECT_TRUE(skipped.empty());
  }
}

// SQLite's own open() blocks on a FIFO until a writer comes, so an agent's
// database is opened only when it is a regular file or a link to one.
TEST(AgentDatabase, OnlyARegularFileIsOpened) {
  testing::TempDir dir;
  const auto real = dir.path() / "real.db";
  ASSERT_TRUE(SqliteConnection::open(real, kOpenReadWrite)->execute("CREATE TABLE t(x)").ok());
  std::filesystem::create_symlink(real, dir.path() / "link.db");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.db").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.path() / "fifo.db", dir.path() / "link-to-fifo.db");
  dir.mkdir("folder.db");
  std::filesystem::create_symlink("gone.db", dir.path() / "dangling.db");
  struct Case {
    const char* name;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"real.db", std::nullopt},
      {"link.db", std::nullopt},
      {"fifo.db", kNotRegularDatabase},
      {"link-to-fifo.db", kNotRegularDatabase},
      {"folder.db", kNotRegularDatabase},
      {"dangling.db", "unable to open database file"},
  };
  for (const auto& c : cases) {
    auto opened = open_agent_database(dir.path() / c.name);
    EXPECT_EQ(opened.ok(), !c.error) << c.name;
    // The message is checked only for failures that were expected; an unexpected one is already
    // reported by the ok() comparison above.
    if (!opened.ok() && c.error) {
      EXPECT_EQ(opened.error().message, *c.error) << c.name;
    }
  }
  // Through the readers, a FIFO is the failure of its source.
  auto codex = parsers::parse_history_source(AgentKind::Codex, dir.path() / "fifo.db");
  ASSERT_FALSE(codex.ok());
  EXPECT_EQ(codex.error().display(), kNotRegularDatabase);
  auto opencode = parsers::parse_history_source(AgentKind::OpenCode, dir.path() / "fifo.db");
  ASSERT_FALSE(opencode.ok());
  EXPECT_EQ(opencode.error().display(), kNotRegularDatabase);
}

// The names in a folder with each one's size and modification time.
std::vector<std::string> folder_state(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    out.push_back(entry.path().filename().string() + " " + std::to_string(st.st_size) + " " +
                  std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An agent's database is only ever read: a cleanly closed database in
// write-ahead-log mode gets no "-wal" or "-shm" from our read, whatever its
// path holds; with a "-wal" there its commits are read.
TEST(AgentDatabase, ReadingLeavesTheFolderAsItWas) {
  struct Case {
    const char* name;
    bool wal_mode;
    bool writer_open;  // the agent holds it open, its last commit in the log
  };
  const Case cases[] = {
      {"opencode.db", true, false},
      {"with space/a?b#c%41d.db", true, false},
      {"rollback.db", false, false},
      {"busy.db", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto database = dir.path() / c.name;
    std::filesystem::create_directories(database.parent_path());
    auto agent = SqliteConnection::open(database, kOpenReadWrite);
    ASSERT_TRUE(agent.ok());
    ASSERT_TRUE(agent
                    ->execute(std::string(c.wal_mode ? "PRAGMA journal_mode = WAL;" : "") +
                              "PRAGMA wal_autocheckpoint = 0;"
                              "CREATE TABLE t (x); INSERT INTO t VALUES (1);")
                    .ok());
    if (c.writer_open) {
      ASSERT_TRUE(agent->execute("INSERT INTO t VALUES (2)").ok());
    } else {
      // Reassigning closes the agent's connection, and closing the last connection to a WAL
      // database normally checkpoints the log and removes -wal and -shm, leaving a cleanly closed
      // database.
      agent = SqliteConnection::open(dir.path() / "other.db", kOpenReadWrite);  // closes it
    }
    const auto before = folder_state(database.parent_path());
    for (int read = 0; read < 2; ++read) {
      auto reader = open_agent_database(database);
      ASSERT_TRUE(reader.ok()) << reader.error().message;
      auto count = reader->prepare("SELECT count(*) FROM t");
      ASSERT_TRUE(count.ok()) << count.error().message;
      ASSERT_EQ(*count->step(), StepResult::Row);
      EXPECT_EQ(count->column_int64(0), c.writer_open ? 2 : 1);
    }
    if (!c.writer_open) {
      EXPECT_EQ(folder_state(database.parent_path()), before);
    }
  }
}

// The URI keeps every byte of the path; SQLite decodes it back.
TEST(AgentDatabase, FileUriEscapesWhatCouldReadAsUriSyntax) {
  EXPECT_EQ(database_file_uri("/a b/c?d#e%f.db", "immutable=1"),
            "file:///a%20b/c%3Fd%23e%25f.db?immutable=1");
  EXPECT_EQ(database_file_uri("rel/x.db", ""), "file:rel/x.db");
  EXPECT_EQ(database_file_uri(std::string("/caf\xE9.db"), ""), "file:///caf%E9.db");
}

// What a reader learns of a database: its tables and their columns, named
// as SQLite names them (without case), a view over a dropped table or a
// virtual table of a module this build lacks without columns rather than a
// failed read.
TEST(Schema, ListsTablesAndColumnsAsTheDatabaseHasThem) {
  testing::TempDir dir;
  const auto path = dir.path() / "s.db";
  {
    auto connection = SqliteConnection::open(path, kOpenReadWrite);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(connection
                    ->execute("CREATE TABLE Session (Id TEXT, title TEXT, \"odd \"\"name\" TEXT);"
                              "CREATE TABLE gone (x); CREATE VIEW stale AS SELECT x FROM gone;"
                              "DROP TABLE gone;")
                    .ok());
    // A virtual table of an extension this build has not: its module is
    // named only when its columns are asked for.
    ASSERT_TRUE(connection
                    ->execute("PRAGMA writable_schema = ON; INSERT INTO sqlite_master (type, name,"
                              " tbl_name, rootpage, sql) VALUES ('table', 'embeddings',"
                              " 'embeddings', 0, 'CREATE VIRTUAL TABLE embeddings USING"
                              " absent_module(v)')")
                    .ok());
  }
  // The virtual table was planted by writing sqlite_master directly because CREATE VIRTUAL TABLE
  // refuses an unregistered module; this read-only connection then reads the schema as planted.
  auto connection = SqliteConnection::open(path, kOpenReadOnly);
  ASSERT_TRUE(connection.ok());
  auto schema = Schema::of(*connection);
  ASSERT_TRUE(schema.ok()) << schema.error().message;
  struct Case {
    std::string table, column;
    bool has;
  };
  const Case cases[] = {
      {"session", "id", true},     {"SESSION", "Title", true}, {"session", "odd \"name", true},
      {"session", "model", false}, {"message", "id", false},   {"stale", "x", false},
      {"embeddings", "v", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(schema->has(c.table, c.column), c.has) << c.table << "." << c.column;
  EXPECT_TRUE(schema->has_table("stale"));
  EXPECT_FALSE(schema->has_table("gone"));
  EXPECT_EQ(schema->column_or("session", "title", "NULL"), "\"title\"");
  EXPECT_EQ(schema->column_or("session", "model", "NULL"), "NULL");
  EXPECT_EQ(schema->first_of("session", {"directory", "title"}, "''"), "\"title\"");
  EXPECT_EQ(quoted_identifier("odd \"name"), "\"odd \"\"name\"");
}

}  // namespace
}  // namespace tamsel::db
