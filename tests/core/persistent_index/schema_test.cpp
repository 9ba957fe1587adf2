#include "persistent_index/schema.h"

#include <gtest/gtest.h>

#include "core/persistent_index/index_test_support.h"
#include "persistent_index/index_file.h"
#include "support/test_support.h"

namespace tamsel::persistent_index {
namespace {

using namespace testing;
using ::tamsel::testing::TempDir;

// In LIKE, "_" matches any one character, so '%fts_%' drops FTS5 shadow tables such as
// session_fts_data or message_fts_idx. It keeps the virtual tables themselves, since nothing
// follows "fts" in "session_fts". Ordering by name makes two snapshots comparable row by row.
std::vector<Row> schema_objects(db::SqliteConnection& connection) {
  return query_rows(connection,
                    "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE '%fts_%' "
                    "ORDER BY name");
}

// A brand-new file must come out with the full layout in WAL mode, and a repeated ensure_schema
// must leave both schema and metadata rows unchanged.
TEST(EnsureSchema, FreshFileGetsEveryTableAndIndexAndSecondRunChangesNothing) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  auto connection = open_index_for_write(path);
  ASSERT_TRUE(connection.ok()) << connection.error().message;

  // Names starting with sqlite_ and FTS5 shadow tables are filtered out by the query below, so
  // only the tables, indexes and the three full-text virtual tables are listed.
  const std::vector<Row> expected_names = {{"conversation_reads"},
                                           {"file_fingerprints"},
                                           {"idx_messages_session"},
                                           {"idx_outputs_message"},
                                           {"idx_session_texts_session"},
                                           {"idx_sessions_message_count"},
                                           {"idx_sessions_updated_at"},
                                           {"message_fts"},
                                           {"messages"},
                                           {"metadata"},
                                           {"mount_points"},
                                           {"output_fts"},
                                           {"outputs"},
                                           {"session_fts"},
                                           {"session_search"},
                                           {"session_sources"},
                                           {"session_texts"},
                                           {"sessions"},
                                           {"source_snapshots"}};
  EXPECT_EQ(query_rows(*connection,
                       "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND "
                       "name NOT LIKE '%fts_%' ORDER BY name"),
            expected_names);
  // The journal mode is stored in the file, so reading it back shows open_index_for_write switched
  // the file to write-ahead logging.
  EXPECT_EQ(query_rows(*connection, "PRAGMA journal_mode"), std::vector<Row>{{"wal"}});

  const std::vector<Row> session_fts_columns = {{"agent"},       {"session_id"}, {"title"},
                                                {"project_id"},  {"model"},      {"summary"},
                                                {"source_path"}, {"search_body"}};
  EXPECT_EQ(query_rows(*connection, "SELECT name FROM pragma_table_info('session_fts')"),
            session_fts_columns);
  const std::vector<Row> message_columns = {{"agent"},         {"session_id"},   {"id"},
                                            {"role"},          {"tool_name"},    {"text"},
                                            {"created_at_ms"}, {"message_order"}};
  EXPECT_EQ(query_rows(*connection, "SELECT name FROM pragma_table_info('messages')"),
            message_columns);

  // A row of its own is added before the second ensure_schema so the check at the end can show
  // existing metadata survives that call.
  ASSERT_TRUE(connection->execute("INSERT INTO metadata VALUES ('source_signature', 'sig')").ok());
  auto before = schema_objects(*connection);
  ASSERT_TRUE(ensure_schema(*connection).ok());
  EXPECT_EQ(schema_objects(*connection), before);
  // A fresh schema holds only row_rules set to kRowRules, and the second call adds nothing and
  // keeps the inserted signature.
  EXPECT_EQ(query_rows(*connection, "SELECT key, value FROM metadata ORDER BY key"),
            (std::vector<Row>{{"row_rules", std::string(kRowRules)}, {"source_signature", "sig"}}));
}

// Exact means case-sensitive and whole-name: a differently cased or shorter name is no match, and
// a missing table yields a successful false, not an error.
TEST(TableHasColumn, AnswersExactNamesOnly) {
  TempDir dir;
  auto connection = open_index_for_write(dir.path() / "index.sqlite");
  ASSERT_TRUE(connection.ok());
  struct Case {
    const char* table;
    const char* column;
    bool expected;
  };
  const Case cases[] = {
      {"messages", "tool_name", true},      {"messages", "TOOL_NAME", false},
      {"messages", "tool", false},          {"no_such_table", "tool_name", false},
      {"session_fts", "search_body", true}, {"sessions", "message_count", true},
  };
  // ASSERT on ok() stops at the first failing lookup, so a failed query is never read as a false
  // answer.
  for (const auto& c : cases) {
    auto answer = table_has_column(*connection, c.table, c.column);
    ASSERT_TRUE(answer.ok()) << c.table;
    EXPECT_EQ(*answer, c.expected) << c.table << "." << c.column;
  }
}

// The layout an early build wrote: no source path, counts or cache tokens in
// sessions, no tool name on messages, narrower full-text tables.
constexpr const char* kOldLayout = R"sql(
CREATE TABLE sessions (agent TEXT NOT NULL, id TEXT NOT NULL, project_id TEXT NOT NULL,
  title TEXT NOT NULL, created_at_ms INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL,
  model TEXT, input_tokens INTEGER NOT NULL, output_tokens INTEGER NOT NULL,
  summary TEXT NOT NULL, PRIMARY KEY (agent, id));
CREATE TABLE messages (agent TEXT NOT NULL, session_id TEXT NOT NULL, id TEXT NOT NULL,
  role TEXT NOT NULL, text TEXT NOT NULL, created_at_ms INTEGER NOT NULL,
  message_order INTEGER NOT NULL, PRIMARY KEY (agent, session_id, id));
CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE VIRTUAL TABLE session_fts USING fts5(agent UNINDEXED, session_id UNINDEXED, title,
  project_id, model, summary);
CREATE VIRTUAL TABLE message_fts USING fts5(agent UNINDEXED, session_id UNINDEXED, text);
INSERT INTO sessions VALUES ('codex', 's1', '/work/zebra', 'Fix the flux capacitor', 1000, 2000,
  'gpt-5', 10, 20, '  Task: repair the quokka module  ');
INSERT INTO messages VALUES ('codex', 's1', 'm1', 'user', 'please repair the wombat', 1000, 0);
INSERT INTO messages VALUES ('codex', 's1', 'm2', 'tool', 'ran tests', 1100, 1);
INSERT INTO session_fts VALUES ('codex', 's1', 'Fix the flux capacitor', '/work/zebra', 'gpt-5', 'x');
INSERT INTO message_fts VALUES ('codex', 's1', 'please repair the wombat');
INSERT INTO metadata VALUES ('source_signature', 'old-signature');
INSERT INTO metadata VALUES ('last_refresh_strategy', 'full');
)sql";

// An early layout lacks several columns and has narrower full-text tables; opening must add the
// columns, rebuild both full-text tables and keep the rows findable.
TEST(EnsureSchema, OldLayoutIsMigratedAndStaysSearchable) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  {
    // The raw connection lives only inside this block, so it is closed before open_index_for_write
    // opens the same file.
    auto raw = open_raw(path);
    ASSERT_TRUE(raw.execute(kOldLayout).ok());
  }
  auto connection = open_index_for_write(path);
  ASSERT_TRUE(connection.ok()) << connection.error().message;

  // Columns added to sessions come back as NULL for source_path and 0 for the three counts on the
  // row that existed before.
  EXPECT_EQ(query_rows(*connection,
                       "SELECT source_path, message_count, cache_read_tokens, "
                       "cache_creation_tokens FROM sessions"),
            (std::vector<Row>{{std::nullopt, "0", "0", "0"}}));
  // Messages written before tool_name existed read it back as NULL.
  EXPECT_EQ(query_rows(*connection, "SELECT id, tool_name FROM messages ORDER BY id"),
            (std::vector<Row>{{"m1", std::nullopt}, {"m2", std::nullopt}}));

  // Both full-text tables have their new columns and their rows back.
  EXPECT_EQ(query_rows(*connection,
                       "SELECT session_id, title, project_id, model, summary, source_path, "
                       "search_body FROM session_fts WHERE session_fts MATCH 'quokka'"),
            (std::vector<Row>{{"s1", "Fix the flux capacitor", "/work/zebra", "gpt-5",
                               "  Task: repair the quokka module  ", "",
                               "/work/zebra\nTask: repair the quokka module"}}));
  // In the matched row above, search_body is rebuilt from project_id and the summary with its
  // outer spaces trimmed, joined by a newline, while source_path in the full-text table is an
  // empty string. A match on "capacitor" goes through the title alone.
  EXPECT_EQ(query_int(*connection,
                      "SELECT COUNT(*) FROM session_fts WHERE session_fts MATCH 'capacitor'"),
            1);
  // The rebuilt message_fts has a tool_name column, NULL here, and finds only m1's text.
  EXPECT_EQ(query_rows(*connection,
                       "SELECT agent, session_id, tool_name, text FROM message_fts "
                       "WHERE message_fts MATCH 'wombat'"),
            (std::vector<Row>{{"codex", "s1", std::nullopt, "please repair the wombat"}}));
  // The old message_fts held one row, but two come back, so the rebuilt table reads every stored
  // message, m2 included, not the old table's rows.
  EXPECT_EQ(query_int(*connection, "SELECT COUNT(*) FROM message_fts"), 2);

  // The next refresh must rebuild the search text of every session: no
  // signature, and no mark of this build's rules on rows it did not derive.
  EXPECT_EQ(query_rows(*connection, "SELECT key, value FROM metadata ORDER BY key"),
            (std::vector<Row>{{"last_refresh_strategy", "full"}}));
}

// Only session_fts is old here, as it has source_path but no search_body; message_fts already has
// the current columns and holds a row at rowid 7 with no matching message.
TEST(EnsureSchema, CurrentMessageFtsIsLeftAloneWhenOnlySessionFtsIsOld) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  {
    auto raw = open_raw(path);
    // kMessageFtsColumns builds the message table exactly as the current schema declares it, so
    // the migration has nothing to change in it.
    ASSERT_TRUE(
        raw.execute("CREATE VIRTUAL TABLE session_fts USING fts5(agent UNINDEXED, session_id "
                    "UNINDEXED, title, project_id, model, summary, source_path);"
                    "CREATE VIRTUAL TABLE message_fts USING fts5(" +
                    std::string(kMessageFtsColumns) +
                    ");"
                    "INSERT INTO message_fts (rowid, agent, session_id, tool_name, text) VALUES "
                    "(7, 'amp', 'orphan', 'Bash', 'kept as is');")
            .ok());
  }
  // Opening must rebuild session_fts but must not touch message_fts.
  auto connection = open_index_for_write(path);
  ASSERT_TRUE(connection.ok()) << connection.error().message;
  // Its words are still indexed (a rebuilt table would index the empty
  // messages table's none).
  EXPECT_EQ(
      query_int(*connection, "SELECT count(*) FROM message_fts WHERE message_fts MATCH 'kept'"), 1);
  // session_fts was rebuilt, since it now has search_body.
  EXPECT_EQ(query_int(*connection,
                      "SELECT COUNT(*) FROM pragma_table_info('session_fts') WHERE name = "
                      "'search_body'"),
            1);
}

// Full-text tables with the right columns but the default tokenizer are rebuilt with diacritics
// removal, and stored decomposed text is composed first.
TEST(EnsureSchema, TablesOfTheOlderTokenizerAreMadeAgainOverComposedText) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  {
    // The current schema is created first, so only the two full-text tables and the inserted rows
    // differ from what this build writes.
    auto current = open_index_for_write(path);
    ASSERT_TRUE(current.ok()) << current.error().message;
    // As an older build made them: the default tokenizer, text as it came
    // (here decomposed: и + breve, o + circumflex + tilde).
    ASSERT_TRUE(
        current
            ->execute("DROP TABLE session_fts; DROP TABLE message_fts;"
                      "CREATE VIRTUAL TABLE session_fts USING fts5(agent UNINDEXED, session_id "
                      "UNINDEXED, title, project_id, model, summary, source_path, search_body);"
                      "CREATE VIRTUAL TABLE message_fts USING fts5(agent UNINDEXED, session_id "
                      "UNINDEXED, tool_name, text);"
                      "INSERT INTO sessions (agent, id, project_id, title, created_at_ms, "
                      "updated_at_ms, input_tokens, output_tokens, summary) VALUES ('amp', "
                      "'s1', '/p', 'sửa lo\xCC\x82\xCC\x83i', 0, 0, 0, 0, '');"
                      "INSERT INTO messages VALUES ('amp', 's1', 'm1', 'user', NULL, "
                      "'\xD0\xBC\xD0\xBE\xD0\xB8\xCC\x86', 0, 0);"
                      "INSERT INTO metadata VALUES ('source_signature', 'sig');")
            .ok());
  }
  // Reopening finds the older tokenizer and rebuilds both tables.
  auto connection = open_index_for_write(path);
  ASSERT_TRUE(connection.ok()) << connection.error().message;
  // Both tables are now declared with remove_diacritics 2, which is how the test tells the current
  // tokenizer from the older one.
  EXPECT_EQ(query_int(*connection,
                      "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('session_fts', "
                      "'message_fts') AND sql LIKE '%remove_diacritics 2%'"),
            2);
  // A query typed in composed form finds the message stored decomposed, and the text comes back
  // composed.
  EXPECT_EQ(query_rows(*connection, "SELECT text FROM message_fts WHERE message_fts MATCH 'мой'"),
            (std::vector<Row>{{"мой"}}));
  // The title's word, composed and with its marks removed by the tokenizer, matches plain "loi".
  EXPECT_EQ(
      query_int(*connection, "SELECT COUNT(*) FROM session_fts WHERE session_fts MATCH 'loi'"), 1);
  // The stored messages are composed, as the table reads and indexes them;
  // the next refresh is a full one.
  EXPECT_EQ(query_rows(*connection, "SELECT text FROM messages"), (std::vector<Row>{{"мой"}}));
  // Removing the signature makes the next refresh a full one.
  EXPECT_EQ(query_int(*connection, "SELECT COUNT(*) FROM metadata WHERE key = 'source_signature'"),
            0);
}

// The last release's table kept its own copy of every message's text; it is
// made again reading the stored messages, with the same words found and its
// copy gone.
TEST(EnsureSchema, AMessagesTableKeepingItsOwnTextIsMadeAgainOverTheStoredMessages) {
  // The last release's message_fts had the current tokenizer but stored its own content, filled
  // from messages by rowid.
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  {
    auto current = open_index_for_write(path);
    ASSERT_TRUE(current.ok()) << current.error().message;
    // Without a content option, FTS5 keeps its own copy of every inserted value in a
    // message_fts_content shadow table.
    ASSERT_TRUE(
        current
            ->execute("DROP TABLE message_fts;"
                      "CREATE VIRTUAL TABLE message_fts USING fts5(agent UNINDEXED, session_id "
                      "UNINDEXED, tool_name, text, tokenize = 'unicode61 remove_diacritics 2');"
                      "INSERT INTO messages VALUES ('amp', 's1', 'm1', 'tool', 'Bash', "
                      "'cargo test: wombat failed', 0, 0);"
                      "INSERT INTO message_fts (rowid, agent, session_id, tool_name, text) "
                      "SELECT rowid, agent, session_id, tool_name, text FROM messages;")
            .ok());
  }
  auto connection = open_index_for_write(path);
  ASSERT_TRUE(connection.ok()) << connection.error().message;
  // FTS5 creates a _content shadow table only for a table that stores its own text, so its absence
  // shows the rebuilt table reads the messages table instead.
  EXPECT_EQ(query_int(*connection,
                      "SELECT COUNT(*) FROM sqlite_master WHERE name = 'message_fts_content'"),
            0);
  // "bash" matches the tool_name "Bash" because the tokenizer folds case, and both words must
  // occur in the same row.
  EXPECT_EQ(query_rows(*connection,
                       "SELECT session_id, tool_name, text FROM message_fts "
                       "WHERE message_fts MATCH 'wombat AND bash'"),
            (std::vector<Row>{{"s1", "Bash", "cargo test: wombat failed"}}));
  // The integrity-check command compares the index with the content the table reads, so success
  // shows the rebuilt index agrees with the stored messages.
  EXPECT_TRUE(
      connection->execute("INSERT INTO message_fts (message_fts) VALUES ('integrity-check')").ok());
}

// The last release's sessions' table kept its own copy of every search
// text; it is made again over the stored texts, its copy gone, its words
// found, and the next refresh writes every session's search text whole.
TEST(EnsureSchema, ASessionsTableKeepingItsOwnTextIsMadeAgainOverTheStoredTexts) {
  // Besides session_fts storing its own search text, the setup puts in an older
  // idx_messages_session without role and an extra partial index on tool messages.
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  {
    auto current = open_index_for_write(path);
    ASSERT_TRUE(current.ok()) << current.error().message;
    // The old full-text row's search_body holds text that appears nowhere in the stored tables, so
    // a match on it after migration would mean the copy survived.
    ASSERT_TRUE(
        current
            ->execute("DROP TABLE session_fts;"
                      "CREATE VIRTUAL TABLE session_fts USING fts5(agent UNINDEXED, session_id "
                      "UNINDEXED, title, project_id, model, summary, source_path, search_body, "
                      "tokenize = 'unicode61 remove_diacritics 2');"
                      "INSERT INTO sessions (agent, id, project_id, title, created_at_ms, "
                      "updated_at_ms, input_tokens, output_tokens, summary) VALUES ('codex', "
                      "'s1', '/p', 'Fix the flux capacitor', 0, 0, 0, 0, 'Task: a quokka');"
                      "INSERT INTO session_fts VALUES ('codex', 's1', 'Fix the flux capacitor', "
                      "'/p', '', 'Task: a quokka', '', 'every word of a long conversation');"
                      "INSERT INTO metadata VALUES ('source_signature', 'sig');"
                      // Its message indexes too.
                      "DROP INDEX idx_messages_session;"
                      "CREATE INDEX idx_messages_session ON messages(agent, session_id, "
                      "message_order);"
                      "CREATE INDEX idx_messages_tool_calls ON messages(agent, session_id) "
                      "WHERE role = 'tool';")
            .ok());
  }
  auto connection = open_index_for_write(path);
  ASSERT_TRUE(connection.ok()) << connection.error().message;
  // No session_fts_content shadow table means the rebuilt table keeps no copy of its own.
  EXPECT_EQ(query_int(*connection,
                      "SELECT COUNT(*) FROM sqlite_master WHERE name = 'session_fts_content'"),
            0);
  // idx_messages_session is rebuilt with role as its fourth key column.
  EXPECT_EQ(query_rows(*connection,
                       "SELECT name FROM pragma_index_info('idx_messages_session') ORDER BY seqno"),
            (std::vector<Row>{{"agent"}, {"session_id"}, {"message_order"}, {"role"}}));
  // The partial tool-calls index does not survive the migration.
  EXPECT_EQ(query_int(*connection,
                      "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_messages_tool_calls'"),
            0);
  // search_body is rebuilt as project_id, a newline, then the summary, "/p\nTask: a quokka", not
  // the old copied conversation text.
  EXPECT_EQ(query_rows(*connection,
                       "SELECT session_id, title, search_body FROM session_fts "
                       "WHERE session_fts MATCH 'quokka AND capacitor'"),
            (std::vector<Row>{{"s1", "Fix the flux capacitor", "/p\nTask: a quokka"}}));
  // The rebuilt index must agree with the stored texts it reads.
  EXPECT_TRUE(
      connection->execute("INSERT INTO session_fts (session_fts) VALUES ('integrity-check')").ok());
  // With the signature gone, the next refresh writes every session's search text whole.
  EXPECT_EQ(query_int(*connection, "SELECT COUNT(*) FROM metadata WHERE key = 'source_signature'"),
            0);
}

}  // namespace
}  // namespace tamsel::persistent_index
