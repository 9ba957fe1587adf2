#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "codex/rollout.h"
#include "codex/threads.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "diff/diff.h"
#include "persistent_index/rows.h"
#include "preview/whole_figures.h"
#include "text/users_words.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::codex {
namespace {

using models::MessageRole;
namespace fs = std::filesystem;

fs::path fixture(std::string_view name) {
  return fs::path(TAMSEL_FIXTURES_DIR) / "codex" / std::string(name);
}

models::Instant at_ms(std::uint64_t ms) { return *models::instant_from_millis(ms); }

std::string quoted(const fs::path& p) { return db::sql_string_literal(p.string()); }

// A state database shaped like Codex's, with threads that exercise the
// column fallbacks, the archive flag and the ordering.
fs::path make_state_db(const testing::TempDir& dir) {
  const fs::path path = dir.path() / "state_5.sqlite";
  auto conn = db::SqliteConnection::open(path, db::kOpenReadWrite);
  EXPECT_TRUE(conn.ok());
  const std::string sql =
      "CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT, model TEXT,"
      " tokens_used INTEGER, created_at_ms INTEGER, updated_at_ms INTEGER, created_at INTEGER,"
      " updated_at INTEGER, preview TEXT, rollout_path TEXT, archived INTEGER);"
      "INSERT INTO threads VALUES"
      "('t1','/w/alpha','Fix bug','gpt-5',1234,1740823200000,1740823300000,NULL,NULL,"
      " 'fix the bug'," +
      quoted(fixture("rollout-calls.jsonl")) +
      ",0),"
      "('t2',NULL,NULL,NULL,-5,NULL,NULL,1740000000,1740900000,''," +
      quoted(fixture("rollout-chat.jsonl")) +
      ",0),"
      "('t3','/w/old','Old','gpt-4',1,1,1800000000000,NULL,NULL,'old',NULL,1),"
      "('t4','/w/beta','Beta','',5000000000,NULL,1700000000000,NULL,NULL,'beta',NULL,0),"
      "('t5','/w/gamma','Gamma',NULL,0,1600000000000,1700000000000,NULL,NULL,'gamma'," +
      quoted(dir.path() / "gone.jsonl") +
      ",0),"
      "('t6','/w/delta','','o3',7,NULL,NULL,NULL,NULL,'delta'," +
      quoted(fixture("rollout-silent.jsonl")) +
      ",0),"
      "('it''s','/w/q','Quote',NULL,0,1,1,NULL,NULL,'quoted id','',1);";
  EXPECT_TRUE(conn->execute(sql).ok());
  return path;
}

TEST(CodexThreadSummaries, ListsUnarchivedThreadsWithColumnFallbacks) {
  testing::TempDir dir;
  const fs::path db = make_state_db(dir);
  auto sessions = read_thread_summaries(db);
  ASSERT_TRUE(sessions.ok()) << sessions.error().message;

  struct Expected {
    std::string id, project, title;
    std::optional<std::string> model;
    std::uint32_t input_tokens;
    std::uint64_t created_ms, updated_ms;
    fs::path source;
    std::string preview;
    std::uint32_t tool_calls;
    std::size_t messages;
  };
  const Expected expected[] = {
      // updated_at_ms NULL: ordered and dated by updated_at seconds. No
      // title: the rollout's first request titles it.
      // An empty preview: the rollout's first request previews it.
      {"t2", "", "hello", std::nullopt, 0, 1740000000000, 1740900000000,
       fixture("rollout-chat.jsonl"), "hello", 0, 1},
      {"t1", "/w/alpha", "Fix bug", "gpt-5", 1234, 1740823200000, 1740823300000,
       fixture("rollout-calls.jsonl"), "fix the bug", 3, 3},
      // Equal update times: id descending. A missing rollout keeps its path.
      {"t5", "/w/gamma", "Gamma", std::nullopt, 0, 1600000000000, 1700000000000,
       dir.path() / "gone.jsonl", "gamma", 0, 1},
      // No rollout: the database is the source. Tokens past 32 bits saturate.
      {"t4", "/w/beta", "Beta", std::nullopt, 4294967295u, 0, 1700000000000, db, "beta", 0, 1},
      // No times at all sorts last and reads as 1970; an empty title and a
      // rollout of no request: the preview, Codex's record of the request.
      {"t6", "/w/delta", "delta", "o3", 7, 0, 0, fixture("rollout-silent.jsonl"), "delta", 0, 1},
  };
  ASSERT_EQ(sessions->size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& e = expected[i];
    const auto& s = (*sessions)[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(s.id, e.id);
    EXPECT_EQ(s.agent, AgentKind::Codex);
    EXPECT_EQ(s.project_path, e.project);
    EXPECT_EQ(s.title, e.title);
    EXPECT_EQ(s.model, e.model);
    EXPECT_EQ(s.input_tokens, e.input_tokens);
    EXPECT_EQ(s.output_tokens + s.cache_read_tokens + s.cache_creation_tokens, 0u);
    EXPECT_EQ(models::to_millis(s.created_at), e.created_ms);
    EXPECT_EQ(models::to_millis(s.updated_at), e.updated_ms);
    EXPECT_EQ(s.source_path, e.source);
    // Counted as the whole read reads the thread, whatever the list keeps.
    auto whole = read_thread_messages(db, e.id);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(s.message_count, whole->size());
    EXPECT_EQ(s.tool_call_count, e.tool_calls);
    ASSERT_EQ(s.messages.size(), e.messages);
    EXPECT_EQ(s.messages[0], (models::ConversationMessage{e.id + ":preview", MessageRole::User,
                                                          std::nullopt, e.preview, s.created_at}));
  }
}

TEST(CodexThreadSummaries, CountsToolCallsPerNameInNameOrder) {
  testing::TempDir dir;
  auto sessions = read_thread_summaries(make_state_db(dir));
  ASSERT_TRUE(sessions.ok());
  const auto& t1 = (*sessions)[1];
  ASSERT_EQ(t1.id, "t1");
  ASSERT_EQ(t1.messages.size(), 3u);
  EXPECT_EQ(t1.messages[1],
            (models::ConversationMessage{"t1:tool-summary:apply_patch", MessageRole::Tool,
                                         "apply_patch", "toolSummaryCount=1", t1.updated_at}));
  EXPECT_EQ(t1.messages[2],
            (models::ConversationMessage{"t1:tool-summary:shell", MessageRole::Tool, "shell",
                                         "toolSummaryCount=2", t1.updated_at}));
}

// A thread listed by its preview reads as its whole conversation: the
// count, the tool calls and the digest (task line, files) are those the
// index derives once the thread is opened, read from the rollout in the
// one pass.
TEST(CodexThreadSummaries, FiguresAreTheWholeConversationsReadInTheSamePass) {
  testing::TempDir dir;
  const fs::path db = make_state_db(dir);
  auto sessions = read_thread_summaries(db);
  ASSERT_TRUE(sessions.ok());
  const auto& t1 = (*sessions)[1];
  ASSERT_EQ(t1.id, "t1");
  auto whole = read_thread_messages(db, "t1");
  ASSERT_TRUE(whole.ok());
  ASSERT_GT(whole->size(), 1u);
  const auto figures = persistent_index::conversation_figures(*whole);
  EXPECT_EQ(t1.message_count, figures.message_count);
  EXPECT_EQ(t1.tool_call_count, figures.tool_call_count);
  EXPECT_EQ(t1.whole_summary, figures.summary);
  EXPECT_EQ(persistent_index::session_summary(t1), figures.summary);
}

TEST(CodexThreadSummaries, DatabaseFailuresAreSqliteErrors) {
  testing::TempDir dir;
  auto missing = read_thread_summaries(dir.path() / "state_9.sqlite");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "unable to open database file");
  EXPECT_FALSE(fs::exists(dir.path() / "state_9.sqlite"));  // opened read-only, never created

  const fs::path empty = dir.path() / "empty.sqlite";
  ASSERT_TRUE(
      db::SqliteConnection::open(empty, db::kOpenReadWrite)->execute("CREATE TABLE t(a)").ok());
  auto no_table = read_thread_summaries(empty);
  ASSERT_FALSE(no_table.ok());
  EXPECT_EQ(no_table.error().message, db::missing_table_issue("threads"));
  EXPECT_FALSE(read_thread_messages(empty, "t1").ok());

  const fs::path garbage = dir.write("garbage.sqlite", "this is not a database, only text");
  auto corrupt = read_thread_summaries(garbage);
  ASSERT_FALSE(corrupt.ok());
  EXPECT_EQ(corrupt.error().message, "file is not a database");
}

// Codex has grown its threads table over its releases; every layout in use
// lists its threads, a missing column reading as its NULL would.
TEST(CodexThreadSummaries, ReadsEveryThreadsTableLayout) {
  // Columns every layout below shares, with the values of one thread "a", an
  // archived thread "z" and a thread "b" whose rollout is gone.
  const std::string rollout = quoted(fixture("rollout-calls.jsonl"));
  struct Case {
    const char* layout;
    std::string create;
    std::string insert;
    std::optional<std::string> model;
    std::string preview;
    std::uint64_t created_ms;
    std::size_t listed;  // threads listed (without an archive flag "z" shows)
    // The preview of "b", whose rollout is gone: the table's alone.
    std::string gone_preview = "No preview available";
  };
  const std::string oldest_columns =
      "id TEXT PRIMARY KEY, rollout_path TEXT NOT NULL, created_at INTEGER NOT NULL,"
      " updated_at INTEGER NOT NULL, source TEXT NOT NULL, model_provider TEXT NOT NULL,"
      " cwd TEXT NOT NULL, title TEXT NOT NULL, sandbox_policy TEXT NOT NULL,"
      " approval_mode TEXT NOT NULL, tokens_used INTEGER NOT NULL DEFAULT 0,"
      " has_user_event INTEGER NOT NULL DEFAULT 0, archived INTEGER NOT NULL DEFAULT 0,"
      " archived_at INTEGER, git_sha TEXT, git_branch TEXT, git_origin_url TEXT";
  const std::string oldest_insert =
      "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider,"
      " cwd, title, sandbox_policy, approval_mode, tokens_used, archived) VALUES"
      " ('a', " +
      rollout +
      ", 1740000000, 1740000500, 'cli', 'openai', '/w', 'T', 'x', 'y', 42, 0),"
      " ('b', '/gone.jsonl', 1730000000, 1730000500, 'cli', 'openai', '/w', 'B', 'x', 'y', 0, 0),"
      " ('z', '', 1750000000, 1750000500, 'cli', 'openai', '/w', 'Z', 'x', 'y', 0, 1);";
  const Case cases[] = {
      {"today",
       "CREATE TABLE threads (" + oldest_columns +
           ", cli_version TEXT, first_user_message TEXT, model TEXT, reasoning_effort TEXT,"
           " preview TEXT, created_at_ms INTEGER, updated_at_ms INTEGER)",
       oldest_insert + "UPDATE threads SET model = 'gpt-5', preview = 'p', created_at_ms = "
                       "created_at * 1000 + 7,"
                       " updated_at_ms = updated_at * 1000 + 7;",
       "gpt-5", "p", 1740000000007, 2, "p"},
      // 0.120 keeps the first request in first_user_message, and no preview.
      {"without model, preview or millisecond times",
       "CREATE TABLE threads (" + oldest_columns +
           ", cli_version TEXT NOT NULL DEFAULT '', first_user_message TEXT NOT NULL DEFAULT '')",
       oldest_insert + "UPDATE threads SET first_user_message = 'typed first';", std::nullopt,
       "typed first", 1740000000000, 2, "typed first"},
      // A layout of no preview at all: the rollout's first request.
      {"the first layout", "CREATE TABLE threads (" + oldest_columns + ")", oldest_insert,
       std::nullopt, "fix the bug", 1740000000000, 2},
      {"no archive flag, no times, no tokens",
       "CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT, cwd TEXT, title TEXT)",
       "INSERT INTO threads VALUES ('a', " + rollout +
           ", '/w', 'T'), ('b', '/gone.jsonl', '/w', 'B'),"
           " ('z', '', '/w', 'Z');",
       std::nullopt, "fix the bug", 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    testing::TempDir dir;
    const fs::path path = dir.path() / "state_5.sqlite";
    ASSERT_TRUE(db::SqliteConnection::open(path, db::kOpenReadWrite)
                    ->execute(c.create + ";" + c.insert)
                    .ok());
    auto sessions = read_thread_summaries(path);
    ASSERT_TRUE(sessions.ok()) << sessions.error().message;
    ASSERT_EQ(sessions->size(), c.listed);
    // Newest first: "a" leads unless no update time orders the threads.
    const auto& a = c.listed == 3 ? sessions->back() : sessions->front();
    ASSERT_EQ(a.id, "a");
    EXPECT_EQ(a.title, "T");
    EXPECT_EQ(a.project_path, "/w");
    EXPECT_EQ(a.model, c.model);
    EXPECT_EQ(a.input_tokens, c.listed == 3 ? 0u : 42u);
    EXPECT_EQ(models::to_millis(a.created_at), c.created_ms);
    EXPECT_EQ(a.messages[0].text, c.preview);
    EXPECT_EQ(a.tool_call_count, 3u);

    auto gone = read_thread_messages(path, "b");
    ASSERT_TRUE(gone.ok()) << gone.error().message;
    ASSERT_EQ(gone->size(), 1u);
    EXPECT_EQ((*gone)[0].text, c.gone_preview);
    auto full = read_thread_messages(path, "a");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(*full, *read_rollout_messages(fixture("rollout-calls.jsonl")));
  }
}

TEST(CodexThreadMessages, ReadsRolloutOrFallsBackToPreview) {
  testing::TempDir dir;
  const fs::path db = make_state_db(dir);
  auto preview_only = [](std::string id, std::string text, std::uint64_t ms) {
    return std::vector<models::ConversationMessage>{
        {id + ":preview", MessageRole::User, std::nullopt, std::move(text), at_ms(ms)}};
  };
  struct Case {
    const char* thread;
    std::vector<models::ConversationMessage> expected;
    // The preview stands in for a rollout named but not read: the caller
    // that wants the conversation is told which file.
    bool rollout_unread = false;
  };
  const Case cases[] = {
      {"unknown", {}},
      {"t4", preview_only("t4", "beta", 0)},                     // no rollout path
      {"t5", preview_only("t5", "gamma", 1600000000000), true},  // rollout file gone
      {"t6", preview_only("t6", "delta", 0)},                    // rollout without messages
      {"t3", preview_only("t3", "old", 1)},                      // archived threads still answer
      {"it's", preview_only("it's", "quoted id", 1)},            // quote is data, not SQL
      {"x' OR '1'='1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thread);
    files::SkippedFiles unread;
    auto messages = read_thread_messages(db, c.thread, &unread);
    ASSERT_TRUE(messages.ok()) << messages.error().message;
    EXPECT_EQ(*messages, c.expected);
    EXPECT_EQ(unread.size(), c.rollout_unread ? 1u : 0u);
    for (const auto& file : unread) EXPECT_FALSE(file.error.empty());
  }

  auto t2 = read_thread_messages(db, "t2");
  ASSERT_TRUE(t2.ok());
  EXPECT_EQ(*t2, *read_rollout_messages(fixture("rollout-chat.jsonl")));

  auto nul = read_thread_messages(db, std::string("t1\0x", 4));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().message, "sql contains an interior null byte");
}

TEST(CodexRolloutMessages, ReadsFunctionCallsAndMessagesInFileOrder) {
  const fs::path path = fixture("rollout-calls.jsonl");
  const std::string p = path.string();
  auto messages = read_rollout_messages(path);
  ASSERT_TRUE(messages.ok());
  const std::vector<models::ConversationMessage> expected = {
      {p + ":1", MessageRole::System, std::nullopt, "rules\n\nmore rules", at_ms(1740823201250)},
      {p + ":2", MessageRole::User, std::nullopt, "fix the bug", at_ms(1740823202000)},
      // The call's output joins it.
      {"call_1", MessageRole::Tool, "shell", "{\"command\":[\"ls\"]}\n\na.txt",
       at_ms(1740823203000)},
      // No call_id: the id names the line (blank lines count).
      {p + ":tool:6", MessageRole::Tool, "shell", "{}", at_ms(1740823205000)},
      // No arguments gives empty text; a numeric offset gives no time.
      {"call_3", MessageRole::Tool, "apply_patch", "", models::kEpoch},
      {p + ":9", MessageRole::Assistant, std::nullopt, "Done \u00e9", at_ms(1740823208000)},
      // Line 12 is not JSON, whatever texts it holds: skipped.
  };
  EXPECT_EQ(*messages, expected);
}

TEST(CodexRolloutMessages, UnreadableFilesAreIoErrorsAndBadBytesAreRepaired) {
  testing::TempDir dir;
  auto missing = read_rollout_messages(dir.path() / "none.jsonl");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

  auto latin1 = read_rollout_messages(fixture("rollout-latin1.jsonl"));
  ASSERT_TRUE(latin1.ok());
  ASSERT_EQ(latin1->size(), 1u);
  EXPECT_EQ((*latin1)[0].text, "caf\uFFFD");
}

// Every record kind current Codex writes to a rollout, one line each, and
// what it becomes: a message, a tool call (with its files and edits), or
// nothing (an output belongs to its call; the agent's own records are
// skipped). A thread's row and its opened conversation both read this.
TEST(CodexRolloutMessages, EveryRecordKindReadsAsWhatItIs) {
  struct Case {
    std::string_view kind;
    std::string line;
    std::uint32_t messages;
    std::uint32_t tool_calls;
    std::vector<std::string> edited;  // file edits, in order
    std::optional<std::string> tool;  // the tool name of the call
  };
  auto item = [](std::string_view type, std::string_view payload) {
    return std::string(R"({"timestamp":"2025-03-01T10:00:00.000Z","type":")") + std::string(type) +
           R"(","payload":)" + std::string(payload) + "}";
  };
  const std::string patch =
      R"(*** Begin Patch\n*** Update File: app/stock/levels.go\n@@ func Level()\n-\treturn 0\n+\treturn n\n)"
      R"(*** Add File: app/stock/new.go\n+package stock\n*** Delete File: app/stock/old.go\n)"
      R"(*** Update File: a.go\n*** Move to: b.go\n@@\n-x\n+y\n*** End of File\n*** End Patch)";
  const std::vector<Case> cases = {
      {"session_meta",
       item("session_meta", R"({"id":"t1","cwd":"/w","originator":"codex_cli_rs"})"),
       0,
       0,
       {},
       {}},
      {"turn_context",
       item("turn_context", R"({"cwd":"/w","model":"gpt-5-codex","approval_policy":"on-request"})"),
       0,
       0,
       {},
       {}},
      {"message",
       item(
           "response_item",
           R"({"type":"message","role":"user","content":[{"type":"input_text","text":"fix levels"}]})"),
       1,
       0,
       {},
       {}},
      {"message (developer)",
       item(
           "response_item",
           R"({"type":"message","role":"developer","content":[{"type":"input_text","text":"rules"}]})"),
       1,
       0,
       {},
       {}},
      {"reasoning",
       item(
           "response_item",
           R"({"type":"reasoning","summary":[{"type":"summary_text","text":"**Looking**"}],"content":null,"encrypted_content":"gAAA"})"),
       0,
       0,
       {},
       {}},
      {"function_call",
       item(
           "response_item",
           R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"ls\"],\"workdir\":\"/w\"}","call_id":"c1"})"),
       1,
       1,
       {},
       "shell"},
      {"function_call_output",
       item("response_item",
            R"({"type":"function_call_output","call_id":"c1","output":"{\"output\":\"a.go\"}"})"),
       0,
       0,
       {},
       {}},
      {"function_call_output (content items)",
       item(
           "response_item",
           R"({"type":"function_call_output","call_id":"c1","output":[{"type":"input_text","text":"a.go"}]})"),
       0,
       0,
       {},
       {}},
      {"function_call apply_patch",
       item(
           "response_item",
           R"({"type":"function_call","name":"apply_patch","arguments":"{\"input\":\"*** Begin Patch\\n*** Update File: app/stock/levels.go\\n@@\\n-a\\n+b\\n*** End Patch\"}","call_id":"c2"})"),
       1,
       1,
       {"app/stock/levels.go"},
       "apply_patch"},
      {"custom_tool_call",
       item(
           "response_item",
           R"({"type":"custom_tool_call","status":"completed","call_id":"c3","name":"apply_patch","input":")" +
               patch + R"("})"),
       1,
       1,
       {"app/stock/levels.go", "app/stock/new.go", "app/stock/old.go", "b.go"},
       "apply_patch"},
      {"custom_tool_call_output",
       item(
           "response_item",
           R"({"type":"custom_tool_call_output","call_id":"c3","output":"{\"output\":\"Success. Updated the following files:\\nM app/stock/levels.go\"}"})"),
       0,
       0,
       {},
       {}},
      {"custom_tool_call without input",
       item(
           "response_item",
           R"({"type":"custom_tool_call","status":"completed","call_id":"c5","name":"apply_patch"})"),
       1,
       1,
       {},
       "apply_patch"},
      {"custom_tool_call, a path with spaces, a move and CRLF",
       item(
           "response_item",
           R"({"type":"custom_tool_call","call_id":"c6","name":"apply_patch","input":"*** Begin Patch\r\n*** Update File: docs/user guide.md\r\n*** Move to: docs/Guide (old).md\r\n@@\r\n-a\r\n+b\r\n*** End Patch\r\n"})"),
       1,
       1,
       {"docs/Guide (old).md"},
       "apply_patch"},
      {"custom_tool_call_output before its call",
       item("response_item",
            R"({"type":"custom_tool_call_output","call_id":"c9","output":"Success"})") +
           "\n" +
           item(
               "response_item",
               R"({"type":"custom_tool_call","call_id":"c9","name":"apply_patch","input":"*** Begin Patch\n*** Add File: z.go\n+x\n*** End Patch"})"),
       1,
       1,
       {"z.go"},
       "apply_patch"},
      {"local_shell_call",
       item(
           "response_item",
           R"({"type":"local_shell_call","call_id":"c4","status":"completed","action":{"type":"exec","command":["bash","-lc","go test ./..."],"working_directory":"/w"}})"),
       1,
       1,
       {},
       "local_shell"},
      {"web_search_call",
       item(
           "response_item",
           R"({"type":"web_search_call","status":"completed","action":{"type":"search","query":"go sync.Map"}})"),
       1,
       1,
       {},
       "web_search"},
      {"tool_search_call",
       item(
           "response_item",
           R"({"type":"tool_search_call","call_id":"ts1","status":"completed","execution":"client","arguments":{"query":"calendar"}})"),
       1,
       1,
       {},
       "tool_search"},
      {"tool_search_output",
       item(
           "response_item",
           R"({"type":"tool_search_output","call_id":"ts1","status":"completed","execution":"client","tools":[]})"),
       0,
       0,
       {},
       {}},
      {"image_generation_call",
       item(
           "response_item",
           R"({"type":"image_generation_call","id":"ig_1","status":"completed","revised_prompt":"a chart of levels","result":"AAAA"})"),
       1,
       1,
       {},
       "image_generation"},
      {"function_call of a namespace",
       item(
           "response_item",
           R"({"type":"function_call","name":"list_events","namespace":"calendar","arguments":"{}","call_id":"c7"})"),
       1,
       1,
       {},
       "calendar.list_events"},
      // Kinds no release here lists yet: a call counts once, its output
      // joins it, anything else adds nothing.
      {"a call of a kind not listed",
       item(
           "response_item",
           R"({"type":"computer_call","call_id":"cc1","status":"completed","action":{"type":"click"}})"),
       1,
       1,
       {},
       "computer"},
      {"a call's output of a kind not listed",
       item("response_item", R"({"type":"computer_call_output","call_id":"cc1","output":"ok"})"),
       0,
       0,
       {},
       {}},
      {"an item of a kind not listed",
       item(
           "response_item",
           R"({"type":"frobnicate","role":"assistant","content":[{"type":"output_text","text":"x"}]})"),
       0,
       0,
       {},
       {}},
      {"agent_message between agents",
       item(
           "response_item",
           R"({"type":"agent_message","author":"/root","recipient":"/root/a","content":[{"type":"input_text","text":"go"}]})"),
       0,
       0,
       {},
       {}},
      {"event_msg of a call, repeating a response item",
       item("event_msg", R"({"type":"view_image_tool_call","call_id":"v1","path":"/w/a.png"})"),
       0,
       0,
       {},
       {}},
      {"ghost_snapshot",
       item("response_item",
            R"({"type":"ghost_snapshot","ghost_commit":{"id":"abc","parent":null}})"),
       0,
       0,
       {},
       {}},
      {"compaction",
       item("response_item", R"({"type":"compaction","encrypted_content":"gAAA"})"),
       0,
       0,
       {},
       {}},
      // Its history repeats items the file already holds above it.
      {"compacted",
       item(
           "compacted",
           R"({"message":"summary","replacement_history":[{"type":"message","role":"user","content":[{"type":"input_text","text":"fix levels"}]},{"type":"function_call","name":"shell","arguments":"{}","call_id":"c1"}]})"),
       0,
       0,
       {},
       {}},
      // The user's words Codex recorded and no turn of the thread carries
      // (a review's request, which its reviewer's thread sends) are shown
      // from the record; beside the turn that carries them they add nothing.
      {"event_msg user_message",
       item("event_msg", R"({"type":"user_message","message":"fix levels","kind":"plain"})"),
       1,
       0,
       {},
       {}},
      {"event_msg user_message beside its turn, twice",
       item("response_item",
            R"({"type":"message","role":"user","content":[{"type":"input_text","text":"fix levels"}]})") +
           item("event_msg", R"({"type":"user_message","message":"fix levels","kind":"plain"})") +
           item("event_msg", R"({"type":"user_message","message":"fix levels","kind":"plain"})"),
       1,
       0,
       {},
       {}},
      {"event_msg agent_message",
       item("event_msg", R"({"type":"agent_message","message":"done"})"),
       0,
       0,
       {},
       {}},
      {"event_msg agent_reasoning",
       item("event_msg", R"({"type":"agent_reasoning","text":"Looking"})"),
       0,
       0,
       {},
       {}},
      {"event_msg token_count",
       item("event_msg",
            R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":10}}})"),
       0,
       0,
       {},
       {}},
      {"event_msg turn_aborted",
       item("event_msg", R"({"type":"turn_aborted","reason":"interrupted"})"),
       0,
       0,
       {},
       {}},
      {"event_msg entered_review_mode",
       item("event_msg", R"({"type":"entered_review_mode","prompt":"review"})"),
       0,
       0,
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto messages = rollout_messages(c.line, "/r.jsonl");
    const auto figures = persistent_index::conversation_figures(messages);
    EXPECT_EQ(figures.message_count, c.messages);
    EXPECT_EQ(figures.tool_call_count, c.tool_calls);
    std::vector<std::string> edited;
    for (const auto& edit : diff::extract_file_edits(messages)) edited.push_back(edit.file_path);
    EXPECT_EQ(edited, c.edited);
    if (c.tool) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].tool_name, c.tool);
    }
  }
}

// What a new Codex release writes that this reader was not told of is
// counted by kind, listed kinds never.
TEST(CodexRolloutMessages, KindsNotListedAreCountedByKind) {
  const std::string text =
      R"({"type":"session_meta","payload":{"id":"t1"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"go"}]}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"reasoning","summary":[]}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"computer_call","call_id":"cc1"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"computer_call_output","call_id":"cc1"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"frobnicate"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"frobnicate"}})"
      "\n"
      R"({"type":"world_tree","payload":{"type":"function_call","name":"shell","call_id":"x"}})"
      "\n"
      R"({"type":"event_msg","payload":{"type":"brand_new_event"}})"
      "\n";
  UnknownKinds unknown;
  const auto messages = rollout_messages(text, "/r.jsonl", &unknown);
  EXPECT_EQ(persistent_index::conversation_figures(messages).tool_call_count, 1u);
  EXPECT_EQ(unknown, (UnknownKinds{{"computer_call", 1},
                                   {"computer_call_output", 1},
                                   {"frobnicate", 2},
                                   {"world_tree", 1}}));
}

// A freeform patch is a call like any other: counted, its files the
// session's, its edits those of its headers, in the row before the thread
// is opened as after.
TEST(CodexThreadSummaries, AFreeformPatchCountsBeforeAndAfterTheThreadIsOpened) {
  testing::TempDir dir;
  const fs::path rollout = dir.path() / "rollout.jsonl";
  std::ofstream(rollout)
      << R"({"timestamp":"2025-03-01T10:00:00.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"levels are off by one"}]}})"
         "\n"
         R"({"timestamp":"2025-03-01T10:00:01.000Z","type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"bash\",\"-lc\",\"go test\"]}","call_id":"c1"}})"
         "\n"
         R"({"timestamp":"2025-03-01T10:00:02.000Z","type":"response_item","payload":{"type":"custom_tool_call","status":"completed","call_id":"c2","name":"apply_patch","input":"*** Begin Patch\n*** Update File: app/stock/levels.go\n@@\n-\treturn n - 1\n+\treturn n\n*** End Patch"}})"
         "\n"
         R"({"timestamp":"2025-03-01T10:00:03.000Z","type":"response_item","payload":{"type":"custom_tool_call_output","call_id":"c2","output":"{\"output\":\"Success.\"}"}})"
         "\n"
         // An answer written before its call, a call without input, a patch
         // of CRLF lines moving a file whose name holds spaces.
         R"({"timestamp":"2025-03-01T10:00:04.000Z","type":"response_item","payload":{"type":"custom_tool_call_output","call_id":"c3","output":"Success."}})"
         "\n"
         R"({"timestamp":"2025-03-01T10:00:05.000Z","type":"response_item","payload":{"type":"custom_tool_call","call_id":"c3","name":"apply_patch"}})"
         "\n"
         R"({"timestamp":"2025-03-01T10:00:06.000Z","type":"response_item","payload":{"type":"custom_tool_call","call_id":"c4","name":"apply_patch","input":"*** Begin Patch\r\n*** Update File: docs/user guide.md\r\n*** Move to: docs/Guide (old).md\r\n@@\r\n-a\r\n+b\r\n*** End Patch\r\n"}})"
         "\n";
  const fs::path db = dir.path() / "state_5.sqlite";
  auto conn = db::SqliteConnection::open(db, db::kOpenReadWrite);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->execute("CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT,"
                            " preview TEXT, rollout_path TEXT, updated_at INTEGER);"
                            "INSERT INTO threads VALUES ('t1', '/w', 'Levels', 'levels are off', " +
                            quoted(rollout) + ", 1740823300);")
                  .ok());
  auto listed = read_thread_summaries(db);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  auto whole = read_thread_messages(db, "t1");
  ASSERT_TRUE(whole.ok());
  const auto opened = persistent_index::conversation_figures(*whole);
  EXPECT_EQ(opened.message_count, 5u);
  EXPECT_EQ(opened.tool_call_count, 4u);
  EXPECT_NE(opened.summary.find("app/stock/levels.go"), std::string::npos) << opened.summary;
  EXPECT_EQ((*listed)[0].message_count, opened.message_count);
  EXPECT_EQ((*listed)[0].tool_call_count, opened.tool_call_count);
  EXPECT_EQ((*listed)[0].whole_summary, opened.summary);
  const auto edits = diff::extract_file_edits(*whole);
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].file_path, "app/stock/levels.go");
  EXPECT_EQ(edits[1].file_path, "docs/Guide (old).md");
  EXPECT_EQ(edits[0].added_lines, 1u);
  EXPECT_EQ(edits[0].removed_lines, 1u);
}

// Each Codex release's layout of one thread, read by Codex's own records:
// the roles its user turns take (what the user typed, or Codex's context),
// the first request that titles it, and the tokens its counts report.
TEST(CodexRolloutVersions, EachLayoutReadsByCodexsOwnRecords) {
  const std::string env =
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>\n  <cwd>/w</cwd>\n</environment_context>"}]}})";
  const std::string typed_turn =
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"fix the ledger"}]}})";
  const std::string answer =
      R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"done"}]}})";
  const std::string typed_event =
      R"({"type":"event_msg","payload":{"type":"user_message","message":"fix the ledger","images":[]}})";
  auto total = [](int input, int cached, int output) {
    return R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
           std::to_string(input) + R"(,"cached_input_tokens":)" + std::to_string(cached) +
           R"(,"output_tokens":)" + std::to_string(output) + "}}}}";
  };
  // A count as 0.47 writes it: the running total and the last response's own.
  auto counted = [](int input, int output, int last_input, int last_output) {
    return R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
           std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output) +
           R"(},"last_token_usage":{"input_tokens":)" + std::to_string(last_input) +
           R"(,"output_tokens":)" + std::to_string(last_output) + "}}}}";
  };
  auto lines = [](std::initializer_list<std::string> each) {
    std::string text;
    for (const auto& line : each) text += line + "\n";
    return text;
  };
  struct Case {
    const char* layout;
    std::string text;
    std::string roles;  // u user, s system, a assistant, t tool
    std::string title;
    std::optional<RolloutTokens> tokens;
  };
  const Case cases[] = {
      // Before items were wrapped (mid-2025): the items stand bare.
      {"bare items",
       lines({R"({"id":"t1","timestamp":"2025-06-01T10:00:00.000Z","instructions":null})",
              R"({"type":"message","role":"user","content":[{"type":"input_text","text":"fix the ledger"}]})",
              R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"ls\"]}","call_id":"c1"})",
              R"({"type":"function_call_output","call_id":"c1","output":"{\"output\":\"ledger.py\",\"metadata\":{\"exit_code\":0}}"})",
              R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"done"}]})"}),
       "uta", "fix the ledger", std::nullopt},
      // 0.47: user_message events decide; the context turn is Codex's. A
      // resumed thread counts from zero again, the earlier run carried over.
      {"0.47 wrapped, with events",
       lines({env, typed_turn, typed_event, total(300, 0, 20), total(650, 100, 60), answer,
              total(450, 0, 30)}),
       "sua", "fix the ledger", RolloutTokens{550 + 450, 60 + 30, 100}},
      // A resumed 0.47 thread whose first run made one response: the new
      // run's first response re-sends the history, so its total is larger
      // than the run's before, yet counts from zero (its total is its own
      // usage). A count repeated within a run is no new run.
      {"0.47 resumed after one response",
       lines({env, typed_turn, typed_event, counted(300, 20, 300, 20), counted(300, 20, 300, 20),
              answer, counted(350, 25, 350, 25), counted(780, 40, 430, 15)}),
       "sua", "fix the ledger", RolloutTokens{300 + 780, 20 + 40, 0}},
      // 0.120: a warning Codex writes as a user turn, untagged, is no
      // request where the events say what the user typed.
      {"0.120, Codex's own warning",
       lines({env, typed_turn, typed_event,
              R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Warning: apply_patch was requested via exec_command."}]}})",
              answer, total(240, 0, 60)}),
       "susa", "fix the ledger", RolloutTokens{240, 60, 0}},
      // Each record of the words stands for one turn: the user's "y" does
      // not make Codex's later warning, which holds a "y", a request.
      {"0.120, a short answer and Codex's warning",
       lines({env, typed_turn, typed_event,
              R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"y"}]}})",
              R"({"type":"event_msg","payload":{"type":"user_message","message":"y","images":[]}})",
              R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Warning: apply_patch was requested via exec_command."}]}})",
              answer}),
       "suusa", "fix the ledger", std::nullopt},
      // 0.177: no user_message events; its item_completed UserMessage
      // records the words, and its responses' usage counts where no total
      // is written.
      {"0.177, items and usage records",
       lines({R"({"type":"response_item","payload":{"type":"message","role":"developer","content":[{"type":"input_text","text":"<skills_instructions>\n## Skills\n</skills_instructions>"}]}})",
              env, R"({"type":"world_state","payload":{"full":true,"state":{}}})",
              R"({"type":"event_msg","payload":{"type":"thread_settings_applied","thread_id":"t1"}})",
              typed_turn,
              R"({"type":"event_msg","payload":{"type":"item_completed","item":{"type":"UserMessage","content":[{"type":"text","text":"fix the ledger"}]}}})",
              answer,
              R"({"type":"token_usage_record","payload":{"usage":{"input_tokens":240,"cached_input_tokens":0,"output_tokens":60}}})",
              R"({"type":"token_usage_record","payload":{"usage":{"input_tokens":410,"output_tokens":35}}})"}),
       "ssua", "fix the ledger", RolloutTokens{650, 95, 0}},
      // The running total decides over the responses' own records.
      {"0.177, a total beside the records",
       lines({typed_turn,
              R"({"type":"token_usage_record","payload":{"usage":{"input_tokens":1,"output_tokens":1}}})",
              total(240, 0, 60)}),
       "u", "fix the ledger", RolloutTokens{240, 60, 0}},
      // No record of the words at all: the tags decide. After /review,
      // Codex's <user_action> is no request; the user's next words are.
      {"no record, a review's result",
       lines({env,
              R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"<user_action>\n  <context>User initiated a review task. Here's the full review output from reviewer model.</context>\n  <action>review</action>\n  <results>[P1] Off by one</results>\n</user_action>"}]}})",
              R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"fix the P1"}]}})"}),
       "ssu", "fix the P1", std::nullopt},
      // The oldest count carries its figures flat.
      {"a flat count",
       lines({typed_turn,
              R"({"type":"event_msg","payload":{"type":"token_count","input_tokens":120,"cached_input_tokens":20,"output_tokens":7}})"}),
       "u", "fix the ledger", RolloutTokens{100, 7, 20}},
      // A count of no figures yet (info null) and a broken line: no tokens,
      // nothing lost.
      {"a count of nothing and a broken line",
       lines({typed_turn, R"({"type":"event_msg","payload":{"type":"token_count","info":null}})",
              R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_tok)"}),
       "u", "fix the ledger", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const Rollout rollout = read_rollout(c.text, "/r.jsonl");
    std::string roles;
    for (const auto& m : rollout.messages) roles.push_back("uats"[static_cast<int>(m.role)]);
    EXPECT_EQ(roles, c.roles);
    EXPECT_EQ(text::session_title(rollout.messages), c.title);
    EXPECT_EQ(rollout.tokens, c.tokens);
  }
}

// A call's output joins it: shown under the call, its words the call's, so
// a word only a command printed is found; an output of no call read adds no
// message.
TEST(CodexRolloutMessages, ACallsOutputJoinsItsCall) {
  const std::string text =
      R"({"type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"sh run_tests.sh\"}","call_id":"c1"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"Process exited with code 1\nOutput:\nAssertionError: quokkafault"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"local_shell_call","call_id":"c2","action":{"type":"exec","command":["grep","-rn","TODO"]}}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c2","output":[{"type":"input_text","text":"src/a.py:3: TODO wombat"}]}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"custom_tool_call","name":"apply_patch","input":"*** Begin Patch\n*** End Patch","call_id":"c3"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"custom_tool_call_output","call_id":"c3","output":{"content":"Success.","success":true}}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"nobody","output":"stray"}})"
      "\n";
  const auto messages = rollout_messages(text, "/r.jsonl");
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].text,
            "{\"cmd\":\"sh run_tests.sh\"}\n\nProcess exited with code 1\nOutput:\nAssertionError: "
            "quokkafault");
  EXPECT_EQ(messages[1].text, "grep -rn TODO\n\nsrc/a.py:3: TODO wombat");
  EXPECT_EQ(messages[2].text, "*** Begin Patch\n*** End Patch\n\nSuccess.");
  // A long output keeps its head and its verdict.
  const std::string log = "make: start\n" + std::string(20000, 'x') + "\nFAILED: wombat";
  const auto long_output = rollout_messages(
      R"({"type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{}","call_id":"c9"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c9","output":")" +
          log.substr(0, 11) + "\\n" + log.substr(12, 20000) + "\\nFAILED: wombat\"}}\n",
      "/r.jsonl");
  ASSERT_EQ(long_output.size(), 1u);
  EXPECT_TRUE(long_output[0].text.starts_with("{}\n\nmake: start\n")) << long_output[0].text.substr(0, 40);
  EXPECT_TRUE(long_output[0].text.ends_with("\nFAILED: wombat"));
  EXPECT_LT(long_output[0].text.size(), 4200u);
  models::AgentSession s;
  s.id = "t1";
  preview::keep_preview(s, messages[0], messages);
  ASSERT_TRUE(s.whole_text);
  EXPECT_NE(s.whole_text->find("quokkafault"), std::string::npos);
  EXPECT_NE(s.whole_text->find("wombat"), std::string::npos);
}

// A Codex home that kept no state database (0.47 and before): its threads
// are listed from the rollouts in its sessions folder, named by its index of
// names, each read whole by its id.
TEST(CodexRolloutFolder, AHomeWithoutAStateDatabaseListsItsRollouts) {
  testing::TempDir dir;
  const fs::path home = dir.path() / ".codex";
  const fs::path day = home / "sessions" / "2025" / "10" / "01";
  fs::create_directories(day);
  const std::string a = "0199a000-0000-7000-8000-00000000000a";
  const std::string b = "0199a000-0000-7000-8000-00000000000b";
  std::ofstream(day / ("rollout-2025-10-01T10-00-00-" + a + ".jsonl"))
      << R"({"timestamp":"2025-10-01T10:00:00.000Z","type":"session_meta","payload":{"id":")" << a
      << R"(","cwd":"/w/ledger","timestamp":"2025-10-01T10:00:00.000Z"}})" "\n"
      << R"({"timestamp":"2025-10-01T10:00:01.000Z","type":"turn_context","payload":{"cwd":"/w/ledger","model":"gpt-5-codex"}})" "\n"
      << R"({"timestamp":"2025-10-01T10:00:02.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"fix the ledger"}]}})" "\n"
      << R"({"timestamp":"2025-10-01T10:00:03.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":240,"output_tokens":60}}}})" "\n"
      << R"({"timestamp":"2025-10-01T10:00:04.000Z","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"lanternfish"}]}})" "\n";
  std::ofstream(day / ("rollout-2025-10-01T11-00-00-" + b + ".jsonl"))
      << R"({"timestamp":"2025-10-01T11:00:00.000Z","type":"session_meta","payload":{"id":")" << b
      << R"(","cwd":"/w/other"}})" "\n"
      << R"({"timestamp":"2025-10-01T11:00:02.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"tidy up"}]}})" "\n";
  // A rollout of no messages, and a file that is no rollout: not listed.
  std::ofstream(day / "rollout-2025-10-01T12-00-00-0199a000-0000-7000-8000-00000000000c.jsonl")
      << R"({"type":"session_meta","payload":{"id":"c"}})" "\n";
  std::ofstream(day / "notes.txt") << "x";
  std::ofstream(home / "session_index.jsonl")
      << R"({"id":")" << b << R"(","thread_name":"Tidying","updated_at":"2025-10-01T11:00:05Z"})" "\n";

  files::SkippedFiles skipped;
  auto listed = read_thread_summaries(home, &skipped);
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  EXPECT_TRUE(skipped.empty());
  ASSERT_EQ(listed->size(), 2u);
  const auto& newest = (*listed)[0];
  EXPECT_EQ(newest.id, b);
  EXPECT_EQ(newest.title, "Tidying");
  const auto& first = (*listed)[1];
  EXPECT_EQ(first.id, a);
  EXPECT_EQ(first.title, "fix the ledger");
  EXPECT_EQ(first.project_path, "/w/ledger");
  EXPECT_EQ(first.model, "gpt-5-codex");
  EXPECT_EQ(first.input_tokens, 240u);
  EXPECT_EQ(first.output_tokens, 60u);
  EXPECT_EQ(models::to_millis(first.created_at), 1759312800000u);
  EXPECT_EQ(models::to_millis(first.updated_at), 1759312804000u);
  EXPECT_EQ(first.messages[0].text, "fix the ledger");

  auto whole = read_thread_messages(home, a);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->size(), 2u);
  EXPECT_EQ(first.message_count, whole->size());
  auto unknown = read_thread_messages(home, "nobody");
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(unknown->empty());
  EXPECT_EQ(thread_rollout_file(home, a), first.source_path);
  const auto files = thread_rollout_files(home);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 3u);
  EXPECT_EQ(thread_names_file(home), home / "session_index.jsonl");
}

// A thread nothing titles (no name, no title, no request in its rollout, no
// preview) reads as the index reads it back: one placeholder.
TEST(CodexThreadSummaries, AThreadNothingTitlesIsTitledAsTheIndexReadsIt) {
  testing::TempDir dir;
  const fs::path db = dir.path() / "state_5.sqlite";
  ASSERT_TRUE(db::SqliteConnection::open(db, db::kOpenReadWrite)
                  ->execute("CREATE TABLE threads (id TEXT PRIMARY KEY, title TEXT, preview TEXT,"
                            " rollout_path TEXT);"
                            "INSERT INTO threads VALUES ('blank', '', '', " +
                            quoted(fixture("rollout-silent.jsonl")) +
                            "), ('null', NULL, NULL, NULL), ('placeholder', 'Untitled', '', '');")
                  .ok());
  auto listed = read_thread_summaries(db);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 3u);
  for (const auto& s : *listed) {
    SCOPED_TRACE(s.id);
    EXPECT_EQ(s.title, models::kUntitled);
  }
}

}  // namespace
}  // namespace tamsel::codex
