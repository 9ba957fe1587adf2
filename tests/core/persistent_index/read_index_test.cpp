#include "persistent_index/read_index.h"

#include <gtest/gtest.h>

#include "core/persistent_index/index_test_support.h"
#include "persistent_index/index_file.h"
#include "persistent_index/rows.h"
#include "persistent_index/search_query.h"
#include "persistent_index/write.h"
#include "support/test_support.h"

namespace tamsel::persistent_index {
namespace {

using namespace testing;
using models::MessageRole;
using ::tamsel::testing::TempDir;

TEST(ParseAgentSlug, AcceptsExactSlugsAndPiOnly) {
  struct Case {
    const char* text;
    std::optional<AgentKind> expected;
  };
  const Case cases[] = {
      {"claudeCode", AgentKind::ClaudeCode},
      {"codex", AgentKind::Codex},
      {"cursor", AgentKind::Cursor},
      {"openCode", AgentKind::OpenCode},
      {"amp", AgentKind::Amp},
      {"factory", AgentKind::Factory},
      {"piAgent", AgentKind::PiAgent},
      {"pi", AgentKind::PiAgent},
      {"claude", std::nullopt},
      {"opencode", std::nullopt},
      {"Codex", std::nullopt},
      {"", std::nullopt},
      {"codex ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_agent_slug(c.text), c.expected) << c.text;
}

// An index file with the current schema, filled with raw rows so the reader
// meets values no writer of ours would produce.
struct IndexFile {
  TempDir dir;
  std::filesystem::path path = dir.path() / "index.sqlite";
  IndexFile() { EXPECT_TRUE(open_index_for_write(path).ok()); }
  void exec(const std::string& sql) {
    auto connection = open_raw(path);
    auto done = connection.execute(sql);
    ASSERT_TRUE(done.ok()) << done.error().message;
  }
};

TEST(ReadIndex, MapsStoredValuesAndOrdersNewestFirst) {
  IndexFile index;
  index.exec(R"sql(
INSERT INTO sessions (agent, id, project_id, title, created_at_ms, updated_at_ms, model, input_tokens,
  output_tokens, cache_read_tokens, cache_creation_tokens, message_count, source_path, summary) VALUES
 ('claude', 'odd', '', '', -5, 3000, '', -3, 7, 0, 0, 0, '', ''),
 ('pi', 'full', '/p', 'Full', 1500, 5000, 'm-1', 4294967297, 2, 3, 4, 9, '/src/full.jsonl', 'Task: x'),
 ('codex', 'a', '/p', 'Tie A', 0, 3000, NULL, 0, 0, 0, 0, 0, NULL, 'kept'),
 ('amp', 'b', '/p', 'Tie B', 0, 3000, NULL, 0, 0, 0, 0, 0, NULL, '');
)sql");
  auto sessions = read_index(index.path);
  ASSERT_TRUE(sessions.ok()) << sessions.error().message;
  ASSERT_EQ(sessions->size(), 4u);

  std::vector<std::string> ids;
  for (const auto& s : *sessions) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"full", "odd", "b", "a"}));

  const auto& full = (*sessions)[0];
  EXPECT_EQ(full.agent, AgentKind::PiAgent);
  EXPECT_EQ(full.project_path, "/p");
  EXPECT_EQ(full.title, "Full");
  EXPECT_EQ(full.created_at, at_ms(1500));
  EXPECT_EQ(full.updated_at, at_ms(5000));
  EXPECT_EQ(full.model, std::optional<std::string>("m-1"));
  EXPECT_EQ(full.input_tokens, 1u);  // low 32 bits of 2^32 + 1
  EXPECT_EQ(full.output_tokens, 2u);
  EXPECT_EQ(full.cache_read_tokens, 3u);
  EXPECT_EQ(full.cache_creation_tokens, 4u);
  EXPECT_EQ(full.message_count, 9u);
  EXPECT_EQ(full.source_path, std::optional<std::filesystem::path>("/src/full.jsonl"));
  EXPECT_FALSE(full.search_snippet.has_value());
  ASSERT_EQ(full.messages.size(), 1u);
  EXPECT_EQ(full.messages[0], message("full:summary", MessageRole::User, "Task: x", 1500));

  const auto& odd = (*sessions)[1];
  EXPECT_EQ(odd.agent, AgentKind::Codex);  // unknown slug
  EXPECT_EQ(odd.title, "Untitled");
  EXPECT_EQ(odd.created_at, models::kEpoch);
  EXPECT_EQ(odd.input_tokens, 0u);
  EXPECT_EQ(odd.output_tokens, 7u);
  EXPECT_FALSE(odd.model.has_value());
  EXPECT_FALSE(odd.source_path.has_value());
  EXPECT_EQ(odd.messages[0].text, "No preview available");
  EXPECT_EQ((*sessions)[2].messages[0].text, "No preview available");
  EXPECT_EQ((*sessions)[3].messages[0].text, "kept");
  EXPECT_FALSE((*sessions)[3].source_path.has_value());  // NULL source
}

TEST(ReadIndex, ToolSummaryMessagesAddUpCountsPerTool) {
  IndexFile index;
  index.exec(R"sql(
INSERT INTO sessions (agent, id, project_id, title, created_at_ms, updated_at_ms, model, input_tokens,
  output_tokens, cache_read_tokens, cache_creation_tokens, message_count, source_path, summary)
VALUES ('amp', 's', '/p', 'T', 1000, 9000, '', 0, 0, 0, 0, 6, '', 'sum'),
       ('pi', 'p', '/p', 'T', 1000, 8000, '', 0, 0, 0, 0, 1, '', 'sum');
INSERT INTO messages VALUES
 ('amp', 's', 'm1', 'tool', 'Bash', 'toolSummaryCount=3', 1, 0),
 ('amp', 's', 'm2', 'tool', 'Bash', 'ls', 1, 1),
 ('amp', 's', 'm3', 'tool', 'Read', 'toolSummaryCount=x', 1, 2),
 ('amp', 's', 'm4', 'tool', 'Edit', 'toolSummaryCount=0', 1, 3),
 ('amp', 's', 'm5', 'tool', '', 'no name', 1, 4),
 ('amp', 's', 'm6', 'assistant', 'Write', 'not a tool row', 1, 5),
 ('amp', 's', 'm7', 'tool', 'Grep', 'toolSummaryCount=-4', 1, 6),
 ('piAgent', 'p', 'm1', 'tool', 'Read', 'toolSummaryCount=+2', 1, 0),
 ('pi', 'p', 'm1', 'tool', 'Glob', 'stored under the row''s own slug', 1, 0);
)sql");
  auto sessions = read_index(index.path);
  ASSERT_TRUE(sessions.ok()) << sessions.error().message;
  ASSERT_EQ(sessions->size(), 2u);

  const auto& amp = (*sessions)[0];
  // A summary row counts the calls it stands for (3, 0, 0; one it cannot
  // read counts 1), any other tool row 1, a nameless one too: 3+1+1+0+1+0.
  EXPECT_EQ(amp.tool_call_count, 6u);
  const std::vector<models::ConversationMessage> expected = {
      message("s:summary", MessageRole::User, "sum", 1000),
      message("s:tool-summary:Bash", MessageRole::Tool, "toolSummaryCount=4", 9000, "Bash"),
      message("s:tool-summary:Read", MessageRole::Tool, "toolSummaryCount=1", 9000, "Read"),
  };
  EXPECT_EQ(amp.messages, expected);

  // A row stored as "pi" counts its own tool rows but takes its tool
  // summaries from the rows written under the slug "piAgent".
  const auto& pi = (*sessions)[1];
  EXPECT_EQ(pi.tool_call_count, 1u);
  ASSERT_EQ(pi.messages.size(), 2u);
  EXPECT_EQ(pi.messages[1].id, "p:tool-summary:Read");
  EXPECT_EQ(pi.messages[1].text, "toolSummaryCount=2");
}

TEST(ReadIndex, SessionsWrittenByARewriteComeBackWithTheirDigest) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  auto s = session(AgentKind::Codex, "w", "/src/w.jsonl", 7000);
  s.model = "gpt";
  s.message_count = 40;  // the reader's own count, beyond the stored rows
  s.messages = {message("1", MessageRole::User, "run the tests"),
                message("2", MessageRole::Tool, "toolSummaryCount=12", 1, "exec_command"),
                message("3", MessageRole::Tool, R"({"name": "functions.apply_patch"})")};
  ASSERT_TRUE(write_index(path, {s}).ok());

  auto sessions = read_index(path);
  ASSERT_TRUE(sessions.ok()) << sessions.error().message;
  ASSERT_EQ(sessions->size(), 1u);
  const auto& back = (*sessions)[0];
  EXPECT_EQ(back.message_count, 40u);
  // Twelve calls summarised and one made: the list, the search and the
  // digest the row shows count them alike.
  EXPECT_EQ(back.tool_call_count, 13u);
  EXPECT_NE(session_summary(s).find("Tool calls: 13"), std::string::npos) << session_summary(s);
  auto found = search_index(path, "tests");
  ASSERT_TRUE(found.ok()) << found.error().message;
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().tool_call_count, 13u);
  EXPECT_EQ(back.source_path, s.source_path);
  const std::vector<models::ConversationMessage> expected = {
      message("w:summary", MessageRole::User, session_summary(s), 1000),
      message("w:tool-summary:apply_patch", MessageRole::Tool, "toolSummaryCount=1", 7000,
              "apply_patch"),
      message("w:tool-summary:exec_command", MessageRole::Tool, "toolSummaryCount=12", 7000,
              "exec_command"),
  };
  EXPECT_EQ(back.messages, expected);
}

TEST(ReadIndex, FileOfAnOlderLayoutIsReadWithDefaults) {
  TempDir dir;
  const auto path = dir.path() / "old.sqlite";
  {
    auto raw = open_raw(path);
    ASSERT_TRUE(raw.execute(R"sql(
CREATE TABLE sessions (agent TEXT, id TEXT, project_id TEXT, title TEXT, created_at_ms INTEGER,
  updated_at_ms INTEGER, model TEXT, input_tokens INTEGER, output_tokens INTEGER, summary TEXT);
CREATE TABLE messages (agent TEXT, session_id TEXT, id TEXT, role TEXT, text TEXT,
  created_at_ms INTEGER, message_order INTEGER);
INSERT INTO sessions VALUES ('codex', 'x', '/p', 'Old', 1, 2, 'm', 5, 6, 'S');
INSERT INTO messages VALUES ('codex', 'x', '1', 'user', 'a', 1, 0),
                            ('codex', 'x', '2', 'tool', 'toolSummaryCount=5', 1, 1),
                            ('codex', 'y', '3', 'user', 'other session', 1, 0);
)sql")
                    .ok());
  }
  auto sessions = read_index(path);
  ASSERT_TRUE(sessions.ok()) << sessions.error().message;
  ASSERT_EQ(sessions->size(), 1u);
  const auto& s = (*sessions)[0];
  EXPECT_EQ(s.cache_read_tokens, 0u);
  EXPECT_EQ(s.cache_creation_tokens, 0u);
  EXPECT_FALSE(s.source_path.has_value());
  EXPECT_EQ(s.message_count, 2u);  // counted from the stored rows
  EXPECT_EQ(s.tool_call_count, 5u);
  ASSERT_EQ(s.messages.size(), 1u);  // no tool names, so no tool summaries
}

TEST(ReadIndex, EmptyMissingAndBrokenFiles) {
  IndexFile index;
  auto empty = read_index(index.path);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  auto missing = read_index(index.dir.path() / "absent.sqlite");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(index.dir.path() / "absent.sqlite"));

  const auto bare = index.dir.path() / "bare.sqlite";
  open_raw(bare).execute("CREATE TABLE unrelated (x)");
  auto broken = read_index(bare);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message, "no such table: sessions");

  const auto no_messages = index.dir.path() / "no-messages.sqlite";
  open_raw(no_messages)
      .execute(
          "CREATE TABLE sessions (agent, id, project_id, title, created_at_ms, updated_at_ms, "
          "model, input_tokens, output_tokens, summary);"
          "INSERT INTO sessions VALUES ('codex', 'x', '', '', 0, 0, '', 0, 0, '')");
  auto partial = read_index(no_messages);
  ASSERT_FALSE(partial.ok());
  EXPECT_EQ(partial.error().message, "no such table: messages");
}

TEST(ReadSessionsFromStatement, FillsSearchFieldsAndLeavesEmptyOnesAbsent) {
  IndexFile index;
  auto connection = open_raw(index.path);
  auto statement = connection.prepare(
      "SELECT 'cursor', 'c1', '/p', 'T', 10, 20, 'm', 1, 2, 3, 4, 5, 6, '/s', 'sum', "
      "'a <mark>hit</mark>', 'title', '' UNION ALL "
      "SELECT NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "NULL, NULL, NULL, NULL, NULL");
  ASSERT_TRUE(statement.ok());
  auto sessions = read_sessions_from_statement(connection, std::move(statement).value());
  ASSERT_TRUE(sessions.ok());
  ASSERT_EQ(sessions->size(), 2u);
  const auto& hit = (*sessions)[0];
  EXPECT_EQ(hit.agent, AgentKind::Cursor);
  EXPECT_EQ(hit.tool_call_count, 6u);
  EXPECT_EQ(hit.search_snippet, std::optional<std::string>("a <mark>hit</mark>"));
  EXPECT_EQ(hit.search_match_kind, std::optional<std::string>("title"));
  EXPECT_FALSE(hit.search_match_detail.has_value());
  EXPECT_EQ(hit.messages.size(), 1u);

  const auto& nulls = (*sessions)[1];
  EXPECT_EQ(nulls.agent, AgentKind::Codex);
  EXPECT_EQ(nulls.id, "");
  EXPECT_EQ(nulls.title, "Untitled");
  EXPECT_EQ(nulls.messages[0].id, ":summary");
  EXPECT_EQ(nulls.messages[0].text, "No preview available");
  EXPECT_FALSE(nulls.search_snippet.has_value());
}

TEST(StoredText, StopsAtNulAndRepairsUtf8) {
  IndexFile index;
  auto connection = open_raw(index.path);
  auto statement =
      connection.prepare("SELECT CAST(x'61006263' AS TEXT), CAST(x'61ff62' AS TEXT), NULL");
  ASSERT_TRUE(statement.ok());
  ASSERT_EQ(*statement->step(), db::StepResult::Row);
  EXPECT_EQ(stored_text(*statement, 0), std::optional<std::string>("a"));
  EXPECT_EQ(stored_text(*statement, 1), std::optional<std::string>("a\xEF\xBF\xBD"
                                                                   "b"));
  EXPECT_EQ(stored_text(*statement, 2), std::nullopt);
}

}  // namespace
}  // namespace tamsel::persistent_index
