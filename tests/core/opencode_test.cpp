/*
 * Builds a temporary SQLite database in OpenCode's session, message and part layout and checks
 * both OpenCode readers against it. read_opencode_sessions lists unarchived sessions newest first,
 * each with a preview message, and its counts and summary must equal what conversation_figures
 * gives for the full conversation from read_opencode_thread_messages. A second layout without
 * session token and model columns checks that assistant message figures are summed instead. The
 * rest pins error texts for missing, non-database and tableless files, and the default path under
 * home.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/schema.h"
#include "db/sqlite.h"
#include "opencode/opencode_reader.h"
#include "persistent_index/rows.h"
#include "support/test_support.h"

namespace tamsel {
namespace {
namespace opencode_test {

using models::AgentSession;
using models::ConversationMessage;
using models::MessageRole;
using std::filesystem::path;

// Dereferences instant_from_millis's optional result, giving the Instant the reader should report
// for a stored millisecond time.
models::Instant at_ms(std::uint64_t ms) { return *models::instant_from_millis(ms); }

// Session rows carry token totals and a model field here, while message roles and part contents
// sit as JSON in the data columns.
constexpr const char* kSchema = R"(
  CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT, title TEXT, model TEXT,
    tokens_input INTEGER, tokens_output INTEGER, time_created INTEGER, time_updated INTEGER,
    time_archived INTEGER);
  CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, data TEXT, time_created INTEGER);
  CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, data TEXT);
)";

// Sessions: s1 has a first message with text parts; s2's first message has
// only a tool part; s3 has no messages; it's carries a quote; s4 is archived.
constexpr const char* kRows = R"(
  INSERT INTO session VALUES
    ('s1', '/p1', 'First', '{"providerID":"x","id":"m1"}', 10, -5, 1000, 5000, NULL),
    ('s2', '/p2', NULL, '{"modelID":"m2"}', 4294967297, 7, 2000, 0, NULL),
    ('s3', NULL, '', 'bare-name', 0, 0, 0, 5000, NULL),
    ('it''s', '/p4', '  ', NULL, 0, 0, 3000, 3000, NULL),
    ('s4', '/p5', 'Archived', NULL, 0, 0, 1, 9000, 9000);
  INSERT INTO message VALUES
    ('a0', 's1', '{"role":"user"}', 50),
    ('a1', 's1', '{"role":"user"}', 100),
    ('a2', 's1', '{"role":"assistant"}', 200),
    ('a3', 's1', '{}', 300),
    ('a4', 's1', '{"role":"robot"}', 400),
    ('b1', 's2', '{"role":"user"}', 10),
    ('b2', 's2', '{"role":"system"}', 20),
    ('q1', 'it''s', '{"role":"tool"}', 30);
  INSERT INTO part VALUES
    ('p1', 'a1', '{"type":"reasoning","text":"thinking"}'),
    ('p2', 'a1', '{"type":"text","text":"   "}'),
    ('p3', 'a1', '{"type":"text","text":"Hello"}'),
    ('p4', 'a1', '{"type":"text","text":"World"}'),
    ('p5', 'a2', '{"type":"tool","tool":"bash"}'),
    ('p6', 'a3', '{"type":"text","text":"Answer"}'),
    ('p7', 'a4', '{"type":"text","text":"Odd role"}'),
    ('p8', 'b1', '{"type":"tool","tool":"read"}'),
    ('p9', 'b2', '{"type":"text","text":"Later text"}'),
    ('p10', 'q1', '{"type":"text","text":"Quoted"}');
)";

// Each test gets a fresh database in its own temporary directory, filled with kSchema and kRows
// before the body runs.
class OpenCodeReader : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = dir_.path() / "opencode.db";
    // Opened read-write so the file gets created; the readers are expected to open it read-only,
    // as the error test checks.
    auto connection = db::SqliteConnection::open(database_, db::kOpenReadWrite);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(connection->execute(kSchema).ok());
    ASSERT_TRUE(connection->execute(kRows).ok());
  }

  testing::TempDir dir_;
  path database_;
};

TEST_F(OpenCodeReader, ListsUnarchivedSessionsByAPreviewCountedWhole) {
  // Ordered by time_updated: s3 and s1 tie at 5000 and fall back to id descending, then it's at
  // 3000 and s2 at 0; s4 is left out since time_archived is set.
  auto sessions = opencode::read_opencode_sessions(database_);
  ASSERT_TRUE(sessions.ok()) << sessions.error().message;
  std::vector<std::string> ids;
  for (const auto& s : *sessions) ids.push_back(s.id);
  // Newest first; equal times by id descending.
  EXPECT_EQ(ids, (std::vector<std::string>{"s3", "s1", "it's", "s2"}));

  const AgentSession& s1 = (*sessions)[1];
  EXPECT_EQ(s1.agent, AgentKind::OpenCode);
  EXPECT_EQ(s1.project_path, "/p1");
  EXPECT_EQ(s1.title, "First");
  // The model column holds JSON, and its id field, not providerID, supplies m1.
  EXPECT_EQ(s1.model, "m1");
  EXPECT_EQ(s1.input_tokens, 10u);
  EXPECT_EQ(s1.output_tokens, 0u);  // negative
  EXPECT_EQ(s1.created_at, at_ms(1000));
  EXPECT_EQ(s1.updated_at, at_ms(5000));
  EXPECT_EQ(s1.source_path, database_);
  // The earliest message a0 has no parts, so it offers no preview.
  EXPECT_EQ(s1.messages[0].text, "No preview available");

  const AgentSession& s2 = (*sessions)[3];
  EXPECT_EQ(s2.title, "OpenCode Session");
  EXPECT_EQ(s2.model, "m2");
  // 4294967297 is 2^32 + 1, so keeping only the low 32 bits would give 1; the value is clamped to
  // the 32-bit maximum instead.
  EXPECT_EQ(s2.input_tokens, 4294967295u);  // saturated, not cut to the low bits
  EXPECT_EQ(s2.created_at, at_ms(2000));
  // A stored time of 0 reads as kEpoch, here time_updated and for s3 time_created.
  EXPECT_EQ(s2.updated_at, models::kEpoch);
  EXPECT_EQ(s2.messages[0].text, "No preview available");  // first message is a tool part

  const AgentSession& s3 = (*sessions)[0];
  EXPECT_EQ(s3.title, "OpenCode Session");
  EXPECT_EQ(s3.project_path, "");
  // A model value that is not JSON, such as bare-name, is not taken, so the model falls back to
  // opencode.
  EXPECT_EQ(s3.model, "opencode");
  EXPECT_EQ(s3.created_at, models::kEpoch);
  EXPECT_EQ(s3.messages[0].text, "No preview available");

  // The id it's holds a quote and must still reach its message q1; its whitespace title gives way
  // to the preview text Quoted.
  const AgentSession& quoted = (*sessions)[2];
  EXPECT_EQ(quoted.title, "Quoted");  // a blank title is no name
  EXPECT_EQ(quoted.model, "opencode");
  EXPECT_EQ(quoted.messages[0].text, "Quoted");

  for (const auto& s : *sessions) {
    SCOPED_TRACE(s.id);
    // The preview takes its id, role and time from the session, not from its source message: q1 is
    // a tool message, yet the preview is User.
    EXPECT_EQ(s.messages[0].id, s.id + ":preview");
    EXPECT_EQ(s.messages[0].role, MessageRole::User);
    EXPECT_EQ(s.messages[0].created_at, s.created_at);
    // The figures are the whole conversation's, as the whole read reads it:
    // a session it finds no message with text of counts none, as it opens.
    auto whole = opencode::read_opencode_thread_messages(database_, s.id);
    ASSERT_TRUE(whole.ok());
    // The full thread read is the reference, so listing a session and opening it report the same
    // counts and summary.
    const auto figures = persistent_index::conversation_figures(*whole);
    EXPECT_EQ(s.message_count, figures.message_count);
    EXPECT_EQ(s.tool_call_count, figures.tool_call_count);
    EXPECT_EQ(s.whole_summary, figures.summary);
  }
  // s1 holds several messages with text, so its count must go beyond one.
  EXPECT_GT((*sessions)[1].message_count, 1u);
  EXPECT_EQ((*sessions)[0].message_count, 0u);  // no message with text
}

// A session table without token and model columns (OpenCode 1.2 writes
// none): each assistant message's own "tokens" and "modelID" give the
// session's totals and its latest model; user messages and a message with
// no or broken figures add nothing.
TEST(OpenCodeReaderLayouts, WithoutSessionTotalsTheAssistantMessagesRecordsAreSummed) {
  testing::TempDir dir;
  const path database = dir.path() / "opencode.db";
  auto connection = db::SqliteConnection::open(database, db::kOpenReadWrite);
  ASSERT_TRUE(connection.ok());
  ASSERT_TRUE(connection
                  ->execute(R"(
    CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT, title TEXT, parent_id TEXT,
      time_created INTEGER, time_updated INTEGER, time_archived INTEGER);
    CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER,
      time_updated INTEGER, data TEXT);
    CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, data TEXT);
    INSERT INTO session VALUES ('s', '/p', 'Failing ledger test', NULL, 1000, 2000, NULL),
                               ('t', '/p', 'Nothing said', NULL, 1000, 1500, NULL);
    INSERT INTO message VALUES
      ('m1', 's', 10, 10, '{"role":"user","tokens":{"input":999,"output":999}}'),
      ('m2', 's', 20, 20, '{"role":"assistant","modelID":"old-model","tokens":{"total":300,"input":240,"output":60,"reasoning":0,"cache":{"read":5,"write":7}}}'),
      ('m3', 's', 30, 30, '{"role":"assistant","modelID":"scripted-model","tokens":{"input":410,"output":35,"cache":{"read":1,"write":0}}}'),
      ('m4', 's', 40, 40, '{"role":"assistant","tokens":"none"}'),
      ('m5', 's', 50, 50, 'not json');
    INSERT INTO part VALUES ('p1', 'm1', 's', '{"type":"text","text":"Run the tests"}');
  )")
                  .ok());
  auto sessions = opencode::read_opencode_sessions(database);
  ASSERT_TRUE(sessions.ok()) << sessions.error().message;
  ASSERT_EQ(sessions->size(), 2u);
  // s comes first because its time_updated of 2000 is newer than t's 1500.
  const AgentSession& s = (*sessions)[0];
  EXPECT_EQ(s.id, "s");
  // Only assistant messages count: input 240 + 410 = 650 and output 60 + 35 = 95, leaving out the
  // user's 999s; cache read 5 + 1 = 6 and write 7 + 0 = 7.
  EXPECT_EQ(s.input_tokens, 650u);
  EXPECT_EQ(s.output_tokens, 95u);
  EXPECT_EQ(s.cache_read_tokens, 6u);
  EXPECT_EQ(s.cache_creation_tokens, 7u);
  // m3 is the latest message naming a model; m4 names none and does not clear it.
  EXPECT_EQ(s.model, "scripted-model");
  const AgentSession& t = (*sessions)[1];
  // t has no messages, so its totals stay 0 and its model falls back to opencode.
  EXPECT_EQ(t.input_tokens, 0u);
  EXPECT_EQ(t.model, "opencode");
}

TEST_F(OpenCodeReader, PreviewIsTheFirstTextPartOfTheEarliestMessage) {
  auto connection = db::SqliteConnection::open(database_, db::kOpenReadWrite);
  ASSERT_TRUE(connection.ok());
  // With a0 gone, a1 at time 100 is s1's earliest message; its parts run reasoning, blank text,
  // Hello, World, and the preview keeps only Hello.
  ASSERT_TRUE(connection->execute("DELETE FROM message WHERE id = 'a0'").ok());
  auto sessions = opencode::read_opencode_sessions(database_);
  ASSERT_TRUE(sessions.ok());
  EXPECT_EQ((*sessions)[1].messages[0].text, "Hello");  // reasoning and blank parts skipped
}

TEST_F(OpenCodeReader, ThreadMessagesKeepMessagesWithTextAndEveryToolCall) {
  auto messages = opencode::read_opencode_thread_messages(database_, "s1");
  ASSERT_TRUE(messages.ok()) << messages.error().message;
  // a0 has no parts and is left out; a1's text parts join with a blank line while reasoning and
  // whitespace parts drop; a3 with no role and a4 with role robot both read as Assistant.
  const std::vector<ConversationMessage> expected = {
      {"a1", MessageRole::User, std::nullopt, "Hello\n\nWorld", at_ms(100)},
      // A tool part of no state yet still names its tool.
      {"a2:tool:0", MessageRole::Tool, "bash", "bash", at_ms(200)},
      {"a3", MessageRole::Assistant, std::nullopt, "Answer", at_ms(300)},
      {"a4", MessageRole::Assistant, std::nullopt, "Odd role", at_ms(400)},
  };
  EXPECT_EQ(*messages, expected);

  auto s2 = opencode::read_opencode_thread_messages(database_, "s2");
  ASSERT_TRUE(s2.ok());
  // b1 is a user message holding only a tool part, so it becomes a Tool entry; b2 keeps its system
  // role.
  ASSERT_EQ(s2->size(), 2u);
  EXPECT_EQ((*s2)[0].role, MessageRole::Tool);
  EXPECT_EQ((*s2)[1].role, MessageRole::System);

  auto quoted = opencode::read_opencode_thread_messages(database_, "it's");
  ASSERT_TRUE(quoted.ok());
  ASSERT_EQ(quoted->size(), 1u);
  EXPECT_EQ((*quoted)[0].role, MessageRole::Tool);

  // An id written as a quoted SQL condition finds nothing, showing the id is matched as a literal
  // value rather than read as SQL.
  auto unknown = opencode::read_opencode_thread_messages(database_, "' OR '1'='1");
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(unknown->empty());
}

TEST(OpenCodeReaderErrors, FailuresCarrySqliteText) {
  testing::TempDir dir;
  const path missing = dir.path() / "missing.db";
  auto sessions = opencode::read_opencode_sessions(missing);
  ASSERT_FALSE(sessions.ok());
  EXPECT_EQ(sessions.error().display(), "unable to open database file");
  auto messages = opencode::read_opencode_thread_messages(missing, "s1");
  ASSERT_FALSE(messages.ok());
  EXPECT_EQ(messages.error().display(), "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(missing));  // opened read-only, never created

  // A plain text file fails with SQLite's format error instead of reading as empty.
  const path not_database = dir.write("text.db", "this is not a database, just some text....");
  auto garbage = opencode::read_opencode_sessions(not_database);
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().display(), "file is not a database");

  const path empty = dir.path() / "empty.db";
  ASSERT_TRUE(db::SqliteConnection::open(empty, db::kOpenReadWrite).ok());
  // A database without OpenCode's session table is none of OpenCode's.
  auto no_tables = opencode::read_opencode_sessions(empty);
  ASSERT_FALSE(no_tables.ok());
  EXPECT_EQ(no_tables.error().display(), db::missing_table_issue("session"));
}

TEST(OpenCodeReaderErrors, DefaultDatabaseFollowsHome) {
  {
    testing::TempHome home;
    EXPECT_EQ(opencode::default_opencode_database(),
              home.path() / ".local" / "share" / "opencode" / "opencode.db");
  }
  // HOME unset is the account's home: only a process without an account
  // has none.
  testing::WithoutHome no_home;
  // When WithoutHome cannot leave the process without a home, the check is skipped rather than
  // failed.
  if (!no_home.ready()) GTEST_SKIP() << "this account has a home";
  EXPECT_EQ(opencode::default_opencode_database(), std::nullopt);
}

}  // namespace opencode_test
}  // namespace
}  // namespace tamsel
