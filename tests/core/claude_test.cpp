#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "claude/reader.h"
#include "persistent_index/rows.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::claude {
namespace {

using models::MessageRole;
namespace fs = std::filesystem;

const fs::path kProjects = fs::path(TAMSEL_FIXTURES_DIR) / "claude" / "projects";

models::Instant at_ms(std::uint64_t ms) { return *models::instant_from_millis(ms); }

// A copy of the fixture tree that a test may add broken files to.
fs::path copy_projects(const testing::TempDir& dir) {
  const fs::path root = dir.path() / "projects";
  fs::copy(kProjects, root, fs::copy_options::recursive);
  return root;
}

// The one session of a single-file project holding `lines`.
models::AgentSession session_of(const testing::TempDir& dir, std::string_view lines) {
  auto sessions = read_claude_jsonl_session(dir.write("p/s.jsonl", lines));
  EXPECT_TRUE(sessions.ok());
  EXPECT_EQ(sessions->size(), 1u);
  return sessions->empty() ? models::AgentSession{} : sessions->front();
}

TEST(ClaudeProjectSessions, ReadsOneSessionPerProjectFileNewestFirst) {
  auto sessions = read_claude_project_sessions(kProjects);
  ASSERT_TRUE(sessions.ok()) << sessions.error().message();

  struct Expected {
    std::string id, project, title;
    fs::path source;
    std::uint64_t created_ms, updated_ms;
    std::uint32_t messages, tool_calls;
  };
  // Not read: notes.JSONL, a file in a project's sub-folder, a file directly
  // in the projects folder, and a file in which no line names a session.
  const Expected expected[] = {
      // A call of no input is still a call; with no text, the stand-in title.
      {"sess-3", "Unknown Project", "Claude Code Session", kProjects / "-w-beta/s3.jsonl",
       1737363600250, 1737364020000, 1, 1},
      // A blank line and a line that is not JSON have no time and leave the span.
      {"sess-1", "/w/alpha", "Fix the parser", kProjects / "-w-alpha/s1.jsonl", 1736936430000,
       1736936440000, 5, 2},
      // The same id in a second file is a second session; an older
      // version's summary of its conversation names it.
      {"sess-1", "/w/beta", "Older copy", kProjects / "-w-beta/older-copy.jsonl", 1736467200000,
       1736467200000, 1, 0},
  };
  ASSERT_EQ(sessions->size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& e = expected[i];
    const auto& s = (*sessions)[i];
    SCOPED_TRACE(e.source);
    EXPECT_EQ(s.id, e.id);
    EXPECT_EQ(s.agent, AgentKind::ClaudeCode);
    EXPECT_EQ(s.project_path, e.project);
    EXPECT_EQ(s.title, e.title);
    EXPECT_EQ(s.source_path, e.source);
    EXPECT_EQ(s.model, std::optional<std::string>("claude"));
    EXPECT_EQ(models::to_millis(s.created_at), e.created_ms);
    EXPECT_EQ(models::to_millis(s.updated_at), e.updated_ms);
    EXPECT_EQ(s.message_count, e.messages);
    EXPECT_EQ(s.messages.size(), e.messages);
    EXPECT_EQ(s.tool_call_count, e.tool_calls);
  }
}

TEST(ClaudeSessionFile, MessagesComeFromRoleAndTextOrStringContent) {
  const fs::path file = kProjects / "-w-alpha/s1.jsonl";
  auto sessions = read_claude_jsonl_session(file);
  ASSERT_TRUE(sessions.ok());
  ASSERT_EQ(sessions->size(), 1u);
  const std::string p = file.string();
  const std::vector<models::ConversationMessage> expected = {
      // String content; a fraction shorter than three digits counts as 0 ms.
      {"u1", MessageRole::User, std::nullopt, "Fix the parser\nso it handles \u00e9",
       at_ms(1736936430000)},
      // The thinking block gives nothing; the tool use is a call of its own,
      // its input as written.
      {"u3", MessageRole::Assistant, std::nullopt, "Looking.", at_ms(1736936432000)},
      // Its result joins it.
      {"toolu_1", MessageRole::Tool, "Bash", "{\"command\":\"ls\"}\n\nok", at_ms(1736936432500)},
      // No uuid: path and line index, the blank line counted.
      {p + ":6", MessageRole::Assistant, std::nullopt, "a\n\nb", at_ms(1736936434000)},
      {p + ":7", MessageRole::Tool, std::nullopt, "tool says hi", at_ms(1736936435000)},
  };
  EXPECT_EQ(sessions->front().messages, expected);
}

// Lines of one API response share a requestId and repeat its usage; the
// response counts once, with its last line's values.
TEST(ClaudeSessionFile, TokenSumsCountEachResponseOnce) {
  auto sessions = read_claude_jsonl_session(kProjects / "-w-alpha/s1.jsonl");
  ASSERT_TRUE(sessions.ok());
  const auto& s = sessions->front();
  // req_1 (3 lines): 3 / 251 / 50973 / 613; then two lines without a
  // requestId: 10 / 20 / 0 (the first cache-read key wins even at 0) / 7,
  // and 1 / 2 / 4 ("cached_tokens") / 0.
  EXPECT_EQ(s.input_tokens, 3u + 10 + 1);
  EXPECT_EQ(s.output_tokens, 251u + 20 + 2);
  EXPECT_EQ(s.cache_read_tokens, 50973u + 0 + 4);
  EXPECT_EQ(s.cache_creation_tokens, 613u + 7);

  struct Case {
    const char* name;
    std::string lines;
    std::uint32_t input, output;
  };
  const Case cases[] = {
      {"last line of a response wins, not the largest",
       R"({"sessionId":"s","requestId":"a","usage":{"input_tokens":5,"output_tokens":9}})"
       "\n"
       R"({"requestId":"b","usage":{"input_tokens":7,"output_tokens":1}})"
       "\n"
       R"({"requestId":"a","usage":{"input_tokens":2,"output_tokens":3}})",
       2 + 7, 3 + 1},
      {"lines without a requestId each count",
       R"({"sessionId":"s","usage":{"input_tokens":5}})"
       "\n"
       R"({"usage":{"input_tokens":5}})",
       10, 0},
      {"lines of one response without a requestId share their message's id",
       R"({"sessionId":"s","message":{"id":"msg_1","role":"assistant","content":[{"type":"text","text":"a"}],"usage":{"input_tokens":240,"output_tokens":1}}})"
       "\n"
       R"({"message":{"id":"msg_1","role":"assistant","content":[{"type":"tool_use","id":"t","name":"Bash","input":{}}],"usage":{"input_tokens":240,"output_tokens":60}}})"
       "\n"
       R"({"message":{"id":"msg_2","role":"assistant","content":[{"type":"text","text":"b"}],"usage":{"input_tokens":120,"output_tokens":5}}})",
       240 + 120, 60 + 5},
      {"a non-string requestId counts the line alone",
       R"({"sessionId":"s","requestId":7,"usage":{"input_tokens":5}})"
       "\n"
       R"({"requestId":7,"usage":{"input_tokens":5}})",
       10, 0},
      {"sums saturate; a value past 32 bits reads as none",
       R"({"sessionId":"s","usage":{"input_tokens":4294967295,"output_tokens":4294967296}})"
       "\n"
       R"({"usage":{"input_tokens":7,"output_tokens":1}})",
       4294967295u, 1},
      {"counts across white space; a quoted count is none",
       R"({"sessionId":"s","usage":{"input_tokens": 5,"output_tokens":"6"}})", 5, 0},
      {"the message's own usage, never one nested in a tool's result",
       R"({"sessionId":"s","message":{"role":"user","content":"x","usage":{"input_tokens":4}},)"
       R"("toolUseResult":{"usage":{"input_tokens":90,"output_tokens":9}}})",
       4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto session = session_of(dir, c.lines);
    EXPECT_EQ(session.input_tokens, c.input);
    EXPECT_EQ(session.output_tokens, c.output);
  }
}

TEST(ClaudeSessionFile, TitlesTimesAndFirstValues) {
  struct Case {
    const char* name;
    std::string lines;
    std::string title, project;
    std::uint64_t created_ms, updated_ms;
  };
  const std::string x100(100, 'x');
  std::string e100;
  for (int i = 0; i < 100; ++i) e100 += "\u00e9";
  const Case cases[] = {
      {"title cut to 80 characters",
       R"({"sessionId":"s","role":"user","text":")" + x100 +
           R"(","timestamp":"2025-01-15T10:20:30Z"})",
       std::string(80, 'x'), "Unknown Project", 1736936430000, 1736936430000},
      {"title counts characters, not bytes",
       R"({"sessionId":"s","role":"user","content":")" + e100 +
           R"(","timestamp":"2025-01-15T10:20:30Z"})",
       e100.substr(0, 160), "Unknown Project", 1736936430000, 1736936430000},
      {"text starting with a line break is titled by its first words",
       R"({"sessionId":"s","cwd":"/a","role":"user","text":"\nsecond","timestamp":"2025-01-15T10:20:30Z"})",
       "second", "/a", 1736936430000, 1736936430000},
      {"first session id and cwd win; fraction digits beyond three are dropped",
       R"({"sessionId":"s","cwd":"/first","timestamp":"2025-01-15T10:20:30.123456Z"})"
       "\n"
       R"({"sessionId":"t","cwd":"/second","timestamp":"2025-01-15T10:20:40Z"})",
       "Claude Code Session", "/first", 1736936430123, 1736936440000},
      {"a numeric offset gives no time, which leaves the span",
       R"({"sessionId":"s","timestamp":"2025-01-15T10:20:30Z"})"
       "\n"
       R"({"timestamp":"2025-01-15T10:20:40+00:00"})",
       "Claude Code Session", "Unknown Project", 1736936430000, 1736936430000},
      {"untimed lines before and after the dated ones leave the span",
       R"({"type":"summary","summary":"x"})"
       "\n"
       R"({"sessionId":"s","role":"user","text":"hi","timestamp":"2025-01-15T10:20:30Z"})"
       "\n"
       R"({"role":"assistant","text":"untimed reply"})",
       "hi", "Unknown Project", 1736936430000, 1736936430000},
      {"no dated line at all keeps 1970", R"({"sessionId":"s","role":"user","text":"hi"})", "hi",
       "Unknown Project", 0, 0},
      {"the title skips Claude Code's own notes and a command it ran without the model",
       R"({"sessionId":"s","type":"user","message":{"role":"user","content":"<local-command-caveat>Caveat</local-command-caveat>"},"isMeta":true})"
       "\n"
       R"({"type":"user","message":{"role":"user","content":"<command-name>/clear</command-name>\n<command-message>clear</command-message>\n<command-args></command-args>"},"isMeta":false})"
       "\n"
       R"({"type":"user","message":{"role":"user","content":"<local-command-stdout></local-command-stdout>"}})"
       "\n"
       R"({"type":"user","message":{"role":"user","content":"Real prompt"}})",
       "Real prompt", "Unknown Project", 0, 0},
      {"a command the model ran, typed alone, titles as typed",
       R"({"sessionId":"s","type":"user","message":{"role":"user","content":"<command-message>init is analyzing your codebase…</command-message>\n<command-name>/init</command-name>"}})"
       "\n"
       R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"Please analyze this codebase"}]},"isMeta":true})",
       "/init", "Unknown Project", 0, 0},
      {"only notes marked as Claude Code's own: none titles the session",
       R"({"sessionId":"s","isMeta":true,"message":{"role":"user","content":"note one"}})"
       "\n"
       R"({"isMeta":true,"message":{"role":"user","content":"note two"}})",
       "Claude Code Session", "Unknown Project", 0, 0},
      {"an empty cwd is a project path",
       R"({"sessionId":"s","cwd":"","timestamp":"2025-01-15T10:20:30Z"})", "Claude Code Session",
       "", 1736936430000, 1736936430000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto s = session_of(dir, c.lines);
    EXPECT_EQ(s.id, "s");
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.project_path, c.project);
    EXPECT_EQ(models::to_millis(s.created_at), c.created_ms);
    EXPECT_EQ(models::to_millis(s.updated_at), c.updated_ms);
  }

  testing::TempDir dir;
  auto no_id =
      read_claude_jsonl_session(dir.write("p/n.jsonl", R"({"role":"user","content":"orphan"})"));
  ASSERT_TRUE(no_id.ok());
  EXPECT_TRUE(no_id->empty());
}

// Laid out as Claude Code 2.x writes a session begun with a local command:
// untimed summary, snapshot and mode lines, and notes marked meta (a command
// caveat, a skill's preamble) before what the user asked.
TEST(ClaudeProjectSessions, UntimedLinesAndNotesLeaveTimesAndTitleToTheConversation) {
  const fs::path root = fs::path(TAMSEL_FIXTURES_DIR) / "claude" / "untimed-meta";
  auto sessions = read_claude_project_sessions(root);
  ASSERT_TRUE(sessions.ok()) << sessions.error().message();
  ASSERT_EQ(sessions->size(), 1u);
  const auto& s = sessions->front();
  EXPECT_EQ(s.title, "Make the parser accept tabs");
  EXPECT_EQ(s.created_at, at_ms(1772442000000));
  EXPECT_EQ(s.updated_at, at_ms(1772442060000));
  // The note is still a message of the session.
  ASSERT_EQ(s.messages.size(), 4u);
  EXPECT_EQ(s.messages[0].id, "u1");
  EXPECT_EQ(s.messages[0].created_at, at_ms(1772442000000));
}

TEST(ClaudeProjectSessions, BadBytesAreRepairedAndUnreadableFilesLeftOut) {
  testing::TempDir dir;
  const fs::path root = copy_projects(dir);
  auto clean = read_claude_project_sessions(root);
  ASSERT_TRUE(clean.ok());
  dir.write("projects/-w-gamma/latin1.jsonl",
            "{\"sessionId\":\"caf\xe9\",\"type\":\"user\",\"message\":{\"role\":\"user\","
            "\"content\":\"hi\"}}\n");
  // A folder named like a session file is no file to read.
  const fs::path folder = dir.mkdir("projects/-w-gamma/folder.jsonl");

  files::SkippedFiles skipped;
  auto sessions = read_claude_project_sessions(root, &skipped);
  ASSERT_TRUE(sessions.ok());
  EXPECT_EQ(sessions->size(), clean->size() + 1);
  EXPECT_TRUE(std::any_of(sessions->begin(), sessions->end(),
                          [](const auto& s) { return s.id == "caf\uFFFD"; }));
  EXPECT_EQ(skipped, (files::SkippedFiles{{folder, "Is a directory (os error 21)"}}));
  auto messages = read_claude_thread_messages(root, "sess-1");
  ASSERT_TRUE(messages.ok());
  EXPECT_FALSE(messages->empty());
}

TEST(ClaudeProjectSessions, UnlistableRootsGiveNoSessions) {
  testing::TempDir dir;
  const fs::path root = dir.mkdir("projects");
  // A link to a project folder is not followed.
  fs::create_directory_symlink(kProjects / "-w-alpha", root / "linked");
  const fs::path file = dir.write("plain-file", "x");
  for (const fs::path& p : {dir.path() / "missing", file, root}) {
    SCOPED_TRACE(p);
    auto sessions = read_claude_project_sessions(p);
    ASSERT_TRUE(sessions.ok());
    EXPECT_TRUE(sessions->empty());
  }
}

TEST(ClaudeThreadMessages, ReturnsTheNewestSessionWithThatId) {
  struct Case {
    const char* id;
    std::size_t count;
    const char* first_id;
  };
  const Case cases[] = {
      {"sess-1", 5, "u1"},                       // the newer of the two files with this id
      {"sess-3", 1, "-w-beta/s3.jsonl:2:tool"},  // one call of no id: named by its line
      {"sess-other", 0, ""},                     // a later line's id is not the session's
      {"nope", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto messages = read_claude_thread_messages(kProjects, c.id);
    ASSERT_TRUE(messages.ok());
    ASSERT_EQ(messages->size(), c.count);
    if (c.count > 0) {
      const std::string id = messages->front().id;
      EXPECT_TRUE(id == c.first_id || id == (kProjects / c.first_id).string()) << id;
    }
  }
  // Whatever order the folder lists them in, the newer copy wins.
  for (bool swap : {false, true}) {
    testing::TempDir dir;
    const std::string newer =
        R"({"sessionId":"dup","role":"user","text":"newer","timestamp":"2025-01-02T00:00:00Z"})";
    const std::string older =
        R"({"sessionId":"dup","role":"user","text":"older","timestamp":"2025-01-01T00:00:00Z"})";
    dir.write("root/a/s.jsonl", swap ? older : newer);
    dir.write("root/b/s.jsonl", swap ? newer : older);
    auto messages = read_claude_thread_messages(dir.path() / "root", "dup");
    ASSERT_TRUE(messages.ok());
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ(messages->front().text, "newer");
  }
  auto missing = read_claude_thread_messages(kProjects / "missing", "sess-1");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());
}

// Every record kind Claude Code writes to a session file, after the user's
// first request, and what it adds: a message, a tool call (its input naming
// the session's files), or nothing (a tool's result belongs to its call; the
// agent's own records and a subagent's lines are not the session's).
TEST(ClaudeSessionFile, EveryRecordKindReadsAsWhatItIs) {
  const std::string request =
      R"({"parentUuid":null,"isSidechain":false,"cwd":"/w/tiles","sessionId":"s1","type":"user","message":{"role":"user","content":"the tile cache never expires"},"uuid":"u0","timestamp":"2025-03-01T10:00:00.000Z"})";
  auto line = [](std::string_view type, std::string_view body) {
    return std::string(
               R"({"parentUuid":"u0","isSidechain":false,"cwd":"/w/tiles","sessionId":"s1",)") +
           std::string(body) + R"(,"type":")" + std::string(type) +
           R"(","uuid":"u1","timestamp":"2025-03-01T10:00:01.000Z"})";
  };
  struct Case {
    std::string_view kind;
    std::string line;
    std::uint32_t messages;  // beside the request
    std::uint32_t tool_calls;
    std::uint32_t output_tokens;
    std::string_view file;                           // a file the Files line names, "" for none
    std::optional<MessageRole> role = std::nullopt;  // of the one message added
  };
  const std::vector<Case> cases = {
      {"user, text blocks",
       line("user",
            R"("message":{"role":"user","content":[{"type":"text","text":"and the tests"}]})"),
       1, 0, 0, "", MessageRole::User},
      {"assistant text",
       line(
           "assistant",
           R"("message":{"id":"m1","role":"assistant","content":[{"type":"text","text":"Looking."}],"usage":{"input_tokens":3,"output_tokens":5}},"requestId":"r1")"),
       1, 0, 5, "", MessageRole::Assistant},
      {"assistant thinking",
       line(
           "assistant",
           R"("message":{"id":"m1","role":"assistant","content":[{"type":"thinking","thinking":"keyed by zoom","signature":"EqQB"}],"usage":{"input_tokens":3,"output_tokens":7}},"requestId":"r1")"),
       0, 0, 7, ""},
      {"assistant tool_use",
       line(
           "assistant",
           R"("message":{"id":"m1","role":"assistant","content":[{"type":"tool_use","id":"toolu_1","name":"Edit","input":{"file_path":"/w/tiles/src/cache.go","old_string":"ttl := 0","new_string":"ttl := time.Hour"}}],"usage":{"input_tokens":3,"output_tokens":9}},"requestId":"r1")"),
       1, 1, 9, "/w/tiles/src/cache.go", MessageRole::Tool},
      {"assistant text and tool_use, an input with a text of its own",
       line(
           "assistant",
           R"("message":{"id":"m1","role":"assistant","content":[{"type":"text","text":"Noting it."},{"type":"tool_use","id":"toolu_3","name":"mcp__notes__add","input":{"text":"ttl is 0"}}]},"requestId":"r3")"),
       2, 1, 0, ""},
      {"assistant Task (a subagent's call)",
       line(
           "assistant",
           R"("message":{"id":"m1","role":"assistant","content":[{"type":"tool_use","id":"toolu_2","name":"Task","input":{"description":"Find the cache","prompt":"Find where tiles are cached","subagent_type":"Explore"}}]},"requestId":"r2")"),
       1, 1, 0, "", MessageRole::Tool},
      {"user tool_result, string",
       line(
           "user",
           R"("message":{"role":"user","content":[{"tool_use_id":"toolu_1","type":"tool_result","content":"The file src/cache.go has been updated."}]},"toolUseResult":{"filePath":"/w/tiles/src/cache.go"})"),
       0, 0, 0, ""},
      {"user tool_result, text blocks",
       line(
           "user",
           R"("message":{"role":"user","content":[{"tool_use_id":"toolu_2","type":"tool_result","content":[{"type":"text","text":"Tiles are cached in src/cache.go"}]}]})"),
       0, 0, 0, ""},
      {"user isMeta note",
       line(
           "user",
           R"("isMeta":true,"message":{"role":"user","content":"<local-command-caveat>Caveat: local commands</local-command-caveat>"})"),
       1, 0, 0, "", MessageRole::System},
      {"user isCompactSummary",
       line(
           "user",
           R"("isCompactSummary":true,"message":{"role":"user","content":"This session is being continued from a previous conversation."})"),
       1, 0, 0, "", MessageRole::System},
      {"system compact_boundary",
       line("system",
            R"("content":"Conversation compacted","subtype":"compact_boundary","level":"info")"),
       0, 0, 0, ""},
      {"system hook output",
       line(
           "system",
           R"("content":"PostToolUse hook ran","subtype":"informational","level":"info","toolUseID":"toolu_1")"),
       0, 0, 0, ""},
      {"summary", R"({"type":"summary","summary":"Tile cache expiry","leafUuid":"u1"})", 0, 0, 0,
       ""},
      {"file-history-snapshot",
       R"({"type":"file-history-snapshot","messageId":"u1","snapshot":{"messageId":"u1","trackedFileBackups":{},"timestamp":"2025-03-01T10:00:01.000Z"},"isSnapshotUpdate":false})",
       0, 0, 0, ""},
      {"queue-operation, words typed while it worked",
       R"({"type":"queue-operation","operation":"enqueue","timestamp":"2025-03-01T10:00:01.000Z","sessionId":"s1","content":"also the docs"})",
       1, 0, 0, "", MessageRole::User},
      {"queue-operation, a dequeue",
       R"({"type":"queue-operation","operation":"dequeue","timestamp":"2025-03-01T10:00:01.000Z","sessionId":"s1"})",
       0, 0, 0, ""},
      // 2.1.348 writes each request's system prompt, reminders and
      // settings as lines of their own: Claude Code's, never the session's.
      {"api-request-blob, the reminders sent as the user's",
       R"({"type":"api-request-blob","sessionId":"s1","hash":"be66","message":{"role":"user","content":[{"type":"text","text":"<system-reminder>
Attribution for git commits: see src/cache.go</system-reminder>"}]}})",
       0, 0, 0, ""},
      {"api-request-blob, the environment sent as the system's",
       R"({"type":"api-request-blob","sessionId":"s1","hash":"5942","message":{"role":"system","content":[{"type":"text","text":"# Environment
You have been invoked in the following environment"}]}})",
       0, 0, 0, ""},
      {"attachment",
       line("attachment",
            R"("attachment":{"type":"prompt_snapshot","systemPrompt":["You are an agent"]},"message":{"role":"user","content":"x"})"),
       0, 0, 0, ""},
      {"api-request",
       R"({"type":"api-request","sessionId":"s1","id":"4399","timestamp":"2025-03-01T10:00:01.000Z","version":"2.1.348","querySource":"sdk"})",
       0, 0, 0, ""},
      {"api-request-shape, api-request-route, atis-latch, tools-used",
       R"({"type":"api-request-shape","sessionId":"s1","shapeHash":"33df"})"
       "\n"
       R"({"type":"api-request-route","provider":"customEndpoint","credential":"key","sessionId":"s1"})"
       "\n"
       R"({"type":"atis-latch","atis":"","sessionId":"s1"})"
       "\n"
       R"({"type":"tools-used","tools":["Bash"],"sessionId":"s1"})",
       0, 0, 0, ""},
      {"last-prompt",
       R"({"type":"last-prompt","lastPrompt":"the tile cache never expires","leafUuid":"u0","sessionId":"s1"})",
       0, 0, 0, ""},
      {"cost-state, its running totals no second count",
       R"({"type":"cost-state","sessionId":"s1","totalCostUSD":0.0045,"modelUsage":{"claude-opus":{"inputTokens":650,"outputTokens":95}},"usage":{"input_tokens":650,"output_tokens":95}})",
       0, 0, 0, ""},
      {"mode", R"({"type":"mode","mode":"default","sessionId":"s1"})", 0, 0, 0, ""},
      {"progress of a running subagent",
       line(
           "progress",
           R"("data":{"type":"agent_progress","message":{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Searching"},{"type":"tool_use","id":"toolu_9","name":"Grep","input":{"pattern":"ttl"}}],"usage":{"input_tokens":40,"output_tokens":11}}}},"parentToolUseID":"toolu_2")"),
       0, 0, 0, ""},
      {"user text quoting JSON",
       line(
           "user",
           R"("message":{"role":"user","content":"why does {\"type\":\"tool_use\",\"isSidechain\":true} fail"})"),
       1, 0, 0, "", MessageRole::User},
      {"assistant tool_use whose input holds what other lines are marked with",
       line(
           "assistant",
           R"("message":{"id":"m1","role":"assistant","content":[{"type":"tool_use","id":"toolu_4","name":"mcp__tracker__update","input":{"event":{"type":"tool_use","name":"x"},"state":{"type":"progress","isSidechain":true,"isCompactSummary":true},"reply":{"type":"tool_result"},"uuid":"nested","timestamp":"2019-01-01T00:00:00.000Z"}}],"usage":{"input_tokens":3,"output_tokens":4}},"requestId":"r4")"),
       1, 1, 4, "", MessageRole::Tool},
      {"a subagent's line (isSidechain)",
       R"({"parentUuid":null,"isSidechain":true,"cwd":"/w/tiles","sessionId":"s1","agentId":"a1","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Found it"}],"usage":{"input_tokens":40,"output_tokens":13}},"uuid":"a1-2","timestamp":"2025-03-09T10:00:00.000Z"})",
       0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    testing::TempDir dir;
    const models::AgentSession s = session_of(dir, request + "\n" + c.line + "\n");
    EXPECT_EQ(s.message_count, 1 + c.messages);
    EXPECT_EQ(s.tool_call_count, c.tool_calls);
    EXPECT_EQ(s.output_tokens, c.output_tokens);
    EXPECT_EQ(s.title, "the tile cache never expires");
    EXPECT_LE(models::to_millis(s.updated_at), 1740823201000u);
    EXPECT_EQ(models::to_millis(s.created_at), 1740823200000u);
    if (c.role) {
      ASSERT_EQ(s.messages.size(), 2u);
      EXPECT_EQ(s.messages[1].role, *c.role);
    }
    const std::string summary = persistent_index::conversation_figures(s.messages).summary;
    if (!c.file.empty()) {
      EXPECT_NE(summary.find(c.file), std::string::npos) << summary;
    }
    // A call's input is the call's, never the answer's words.
    for (const auto& m : s.messages) {
      if (m.role == MessageRole::Assistant) {
        EXPECT_EQ(m.text.find("ttl is 0"), std::string::npos);
      }
    }
  }
}

// A subagent's transcript (2.0 beside its session, 2.1 in the session's
// subagents folder) is never a session: the session lists once, as its own
// lines read, whether the subagent's file is newer or older, and while the
// subagent still appends to it.
TEST(ClaudeProjectSessions, ASubagentsTranscriptNeverStandsForItsSession) {
  const std::string parent =
      R"({"isSidechain":false,"cwd":"/w/tiles","sessionId":"p1","type":"user","message":{"role":"user","content":"the tile cache never expires"},"uuid":"u1","timestamp":"2025-03-01T10:00:00Z"})"
      "\n"
      R"({"isSidechain":false,"cwd":"/w/tiles","sessionId":"p1","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Fixed."}]},"uuid":"u2","timestamp":"2025-03-01T10:05:00Z"})"
      "\n";
  auto subagent_line = [](std::string_view day, int n) {
    return std::string(
               R"({"parentUuid":null,"isSidechain":true,"cwd":"/w/tiles","sessionId":"p1","agentId":"a1f2","type":"user","message":{"role":"user","content":"Find where tiles are cached"},"uuid":"a-)") +
           std::to_string(n) + R"(","timestamp":")" + std::string(day) + "T10:00:0" +
           std::to_string(n) + "Z\"}\n";
  };
  struct Case {
    std::string_view layout;
    std::string file;  // below the project folder
    std::string_view day;
  };
  const Case cases[] = {
      {"2.0, newer", "agent-a1f2.jsonl", "2025-03-09"},
      {"2.0, older", "agent-a1f2.jsonl", "2025-02-01"},
      {"2.1, newer", "p1/subagents/agent-a1f2.jsonl", "2025-03-09"},
      {"2.1, older", "p1/subagents/agent-a1f2.jsonl", "2025-02-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    testing::TempDir dir;
    const fs::path root = dir.path() / "projects";
    dir.write("projects/-w-tiles/p1.jsonl", parent);
    dir.write("projects/-w-tiles/" + c.file, subagent_line(c.day, 1) + subagent_line(c.day, 2));
    if (c.file.starts_with("p1/"))
      dir.write("projects/-w-tiles/p1/subagents/agent-a1f2.meta.json",
                R"({"agentType":"Explore"})");
    for (int appended = 0; appended < 2; ++appended) {
      if (appended) {
        // A running subagent appends to its transcript.
        std::ofstream(root / "-w-tiles" / c.file, std::ios::app) << subagent_line(c.day, 3);
      }
      auto files = claude_session_files(root, nullptr);
      ASSERT_TRUE(files.ok());
      EXPECT_EQ(*files, std::vector<fs::path>{root / "-w-tiles/p1.jsonl"});
      auto sessions = read_claude_project_sessions(root);
      ASSERT_TRUE(sessions.ok());
      ASSERT_EQ(sessions->size(), 1u);
      EXPECT_EQ(sessions->front().title, "the tile cache never expires");
      EXPECT_EQ(sessions->front().message_count, 2u);
      EXPECT_EQ(models::to_millis(sessions->front().updated_at), 1740823500000u);
      auto messages = read_claude_thread_messages(root, "p1");
      ASSERT_TRUE(messages.ok());
      EXPECT_EQ(messages->size(), 2u);
      // Read alone, the transcript is no session either.
      auto alone = read_claude_jsonl_session(root / "-w-tiles" / c.file);
      ASSERT_TRUE(alone.ok());
      EXPECT_TRUE(alone->empty());
    }
  }
}

// The names a session is given, each the latest of its kind: the user's
// /rename over Claude Code's own title over an older version's summary of
// the conversation (when its last message is in this file) over the first
// request, which is never what Claude Code marks as its own.
TEST(ClaudeSessionFile, ANameGivenWinsInItsOrder) {
  const std::string request =
      R"({"sessionId":"s","type":"user","message":{"role":"user","content":"fix the ledger"},"uuid":"u1"})";
  auto custom = [](std::string_view name) {
    return R"({"type":"custom-title","customTitle":")" + std::string(name) + R"(","sessionId":"s"})";
  };
  auto ai = [](std::string_view name) {
    return R"({"type":"ai-title","aiTitle":")" + std::string(name) + R"(","sessionId":"s"})";
  };
  auto summary = [](std::string_view name, std::string_view leaf) {
    return R"({"type":"summary","summary":")" + std::string(name) + R"(","leafUuid":")" +
           std::string(leaf) + R"("})";
  };
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string title;
  };
  const Case cases[] = {
      {"the first request", {request}, "fix the ledger"},
      {"Claude Code's own title, the latest",
       {request, ai("Ledger fix"), ai("Fix ledger rounding")},
       "Fix ledger rounding"},
      {"a rename over Claude Code's title, written before or after it",
       {request, custom("My ledger"), ai("Fix ledger rounding")},
       "My ledger"},
      {"a blank rename is no name", {request, ai("Fix ledger rounding"), custom(" ")},
       "Fix ledger rounding"},
      {"an older version's summary of this conversation", {summary("Ledger work", "u1"), request},
       "Ledger work"},
      {"a summary of another file's conversation is not this one's",
       {summary("Spelling fix", "elsewhere"), request},
       "fix the ledger"},
      {"Claude Code's title over a summary", {summary("Ledger work", "u1"), request, ai("Rounding")},
       "Rounding"},
      {"a prompt command's expansion, marked as Claude Code's, never titles: the command does",
       {R"({"sessionId":"s","type":"user","message":{"role":"user","content":"<command-message>init is analyzing your codebase…</command-message>\n<command-name>/init</command-name>"},"uuid":"c1"})",
        R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"Please analyze this codebase and create a CLAUDE.md file"}]},"isMeta":true,"uuid":"c2"})",
        R"({"type":"user","message":{"role":"user","content":"now fix the ledger"},"uuid":"c3"})"},
       "/init"},
      {"a compaction's summary shown in the transcript only",
       {R"({"sessionId":"s","type":"user","message":{"role":"user","content":"This session is being continued"},"isVisibleInTranscriptOnly":true,"uuid":"c1"})",
        request},
       "fix the ledger"},
      {"a command typed with its arguments", {R"({"sessionId":"s","type":"user","message":{"role":"user","content":"<command-name>/review</command-name>\n<command-args>src/ledger.go</command-args>"}})"},
       "/review src/ledger.go"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::string lines;
    for (const auto& line : c.lines) lines += line + "\n";
    const auto s = session_of(dir, lines);
    EXPECT_EQ(s.title, c.title);
    const auto figures = persistent_index::conversation_figures(s.messages);
    EXPECT_EQ(figures.summary.find("CLAUDE.md"), std::string::npos) << figures.summary;
    EXPECT_EQ(figures.summary.find("continued"), std::string::npos) << figures.summary;
  }
}

// Words typed while Claude Code worked, as 2.0.77's and 2.1.348's own code
// records them: each an enqueue, then a dequeue (run as a turn of its own,
// whose user line holds it), or a remove (handed to the model mid-turn; 2.1
// also writes a queued_command attachment), or, in 2.0, nothing more.
TEST(ClaudeSessionFile, WordsTypedWhileItWorkedAreTheUsersOnce) {
  const std::string head =
      R"({"sessionId":"s","cwd":"/w","type":"user","message":{"role":"user","content":"run the tests"},"uuid":"u0","timestamp":"2025-03-01T10:00:00.000Z"})"
      "\n"
      R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"make test"}}]},"uuid":"a1","timestamp":"2025-03-01T10:00:01.000Z"})";
  auto enqueue = [](std::string_view words) {
    return R"({"type":"queue-operation","operation":"enqueue","timestamp":"2025-03-01T10:00:02.000Z","sessionId":"s","content":")" +
           std::string(words) + R"("})";
  };
  auto operation = [](std::string_view op) {
    return R"({"type":"queue-operation","operation":")" + std::string(op) +
           R"(","timestamp":"2025-03-01T10:00:03.000Z","sessionId":"s"})";
  };
  const std::string result =
      R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]},"uuid":"r1","timestamp":"2025-03-01T10:00:04.000Z"})";
  auto attachment = [](std::string_view prompt) {
    return R"({"type":"attachment","attachment":{"type":"queued_command","prompt":)" +
           std::string(prompt) +
           R"(,"source_uuid":"q1"},"uuid":"at1","timestamp":"2025-03-01T10:00:05.000Z","sessionId":"s"})";
  };
  auto user = [](std::string_view words) {
    return R"({"type":"user","message":{"role":"user","content":")" + std::string(words) +
           R"("},"uuid":"u9","timestamp":"2025-03-01T10:00:06.000Z"})";
  };
  const std::string answer =
      R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Done."}]},"uuid":"a9","timestamp":"2025-03-01T10:00:07.000Z"})";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> users;  // the user's messages, in order
  };
  const Case cases[] = {
      {"run as its own turn (2.1's -p too): the user line holds it",
       {enqueue("and the docs"), operation("dequeue"), result, answer, user("and the docs")},
       {"run the tests", "and the docs"}},
      {"2.1 mid-turn: the attachment holds it, where the model got it",
       {enqueue("and the docs"), result, attachment(R"("and the docs")"), operation("remove"),
        answer},
       {"run the tests", "and the docs"}},
      {"2.1 mid-turn with an image: the prompt's text blocks",
       {enqueue("and this"), result,
        attachment(R"([{"type":"text","text":"and this"},{"type":"image","source":{}}])"),
        operation("remove"), answer},
       {"run the tests", "and this"}},
      {"2.0 mid-turn: the enqueue holds it",
       {enqueue("and the docs"), result, operation("remove"), answer},
       {"run the tests", "and the docs"}},
      {"2.0, the enqueue alone", {enqueue("and the docs"), result, answer},
       {"run the tests", "and the docs"}},
      {"two typed: the first run as its turn, the second handed mid-turn, in order",
       {enqueue("first"), enqueue("second"), operation("dequeue"), result, operation("remove"),
        answer, user("first")},
       {"run the tests", "second", "first"}},
      {"taken back and sent again as typed: once",
       {enqueue("and the docs"), result, answer, user("and the docs")},
       {"run the tests", "and the docs"}},
      {"an enqueue of nothing", {enqueue(" "), result, answer}, {"run the tests"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::string lines = head + "\n";
    for (const auto& line : c.lines) lines += line + "\n";
    const auto s = session_of(dir, lines);
    std::vector<std::string> users;
    for (const auto& m : s.messages)
      if (m.role == MessageRole::User) users.push_back(m.text);
    EXPECT_EQ(users, c.users);
    EXPECT_EQ(s.message_count, s.messages.size());
    EXPECT_EQ(s.tool_call_count, 1u);
    EXPECT_EQ(s.title, "run the tests");
  }
}

// A slash command reads as the user typed it, in the detail, the title and
// the task line alike.
TEST(ClaudeSessionFile, ACommandReadsAsTyped) {
  struct Case {
    const char* name;
    std::string content;
    std::string text;
  };
  const Case cases[] = {
      {"2.0's layout, with arguments",
       R"(<command-name>/rename</command-name>\n            <command-message>rename</command-message>\n            <command-args>ledger-walkthrough</command-args>)",
       "/rename ledger-walkthrough"},
      {"message before name, no arguments",
       R"(<command-message>init</command-message>\n<command-name>/init</command-name>)", "/init"},
      {"blank arguments", R"(<command-name>/compact</command-name><command-args> </command-args>)",
       "/compact"},
      {"words beside the blocks stay as written",
       R"(<command-name>/review</command-name> and more)",
       "<command-name>/review</command-name> and more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto s = session_of(
        dir, R"({"sessionId":"s","type":"user","message":{"role":"user","content":")" + c.content +
                 R"("},"uuid":"c1"})");
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(s.messages[0].text, c.text);
  }
}

// A type no release is known to write is skipped and counted, never a
// message, whatever its message holds; a line that is not JSON is counted.
TEST(ClaudeSessionFile, AnUnknownTypeIsCountedNeverAMessage) {
  testing::TempDir dir;
  const fs::path file = dir.write(
      "p/s.jsonl",
      R"({"sessionId":"s","type":"user","message":{"role":"user","content":"fix the ledger"}})"
      "\n"
      R"({"type":"api-request-blob","message":{"role":"user","content":[{"type":"text","text":"<system-reminder>Attribution</system-reminder>"}]}})"
      "\n"
      R"({"type":"telemetry-v9","message":{"role":"assistant","content":"noise"},"usage":{"input_tokens":50}})"
      "\n"
      R"({"type":7,"message":{"role":"assistant","content":"noise"}})"
      "\n"
      "not json\n\n");
  LineNotes notes;
  auto sessions = read_claude_jsonl_session(file, &notes);
  ASSERT_TRUE(sessions.ok());
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ(sessions->front().message_count, 1u);
  EXPECT_EQ(sessions->front().input_tokens, 0u);
  EXPECT_EQ(notes.broken_lines, 1u);
  EXPECT_EQ(notes.unknown_kinds, (std::map<std::string, std::size_t>{{"telemetry-v9", 1}, {"?", 1}}));
}

// A tool's result joins its call: shown under it and searched with it,
// never a message of its own; a result of no call read is left out.
TEST(ClaudeSessionFile, AToolsResultJoinsItsCall) {
  const std::string lines =
      R"({"sessionId":"s","type":"user","message":{"role":"user","content":"why do the tests fail"}})"
      "\n"
      R"({"type":"assistant","message":{"id":"m1","role":"assistant","content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"sh run_tests.sh"}},{"type":"tool_use","id":"t2","name":"Read","input":{"file_path":"/w/a.py"}}]}})"
      "\n"
      R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"AssertionError: quokkafault","is_error":true},{"type":"tool_result","tool_use_id":"t2","content":[{"type":"text","text":"1\tbramblewick = 2"},{"type":"image","source":{}}]}]}})"
      "\n"
      R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"gone","content":"orphan words"}]}})"
      "\n";
  testing::TempDir dir;
  const auto s = session_of(dir, lines);
  ASSERT_EQ(s.messages.size(), 3u);
  // Claude Code said the call failed: its words are marked so.
  EXPECT_EQ(s.messages[1].text,
            "{\"command\":\"sh run_tests.sh\"}\n\n<tool_use_error>AssertionError: "
            "quokkafault</tool_use_error>");
  EXPECT_EQ(s.messages[2].text, "{\"file_path\":\"/w/a.py\"}\n\n1\tbramblewick = 2");
  EXPECT_EQ(s.tool_call_count, 2u);
  for (const auto& m : s.messages) EXPECT_EQ(m.text.find("orphan"), std::string::npos);
}

// What Claude Code 2.1.348, 2.0.77 and 1.0.128 wrote themselves (run with
// -p against a scripted server; long system prompts shortened), read
// against the server's script: the tokens it reported, the words it sent,
// the prompts typed.
TEST(ClaudeProjectSessions, TranscriptsClaudeCodeWroteReadAsItsScriptSays) {
  const fs::path written = fs::path(TAMSEL_FIXTURES_DIR) / "claude" / "written";
  struct Case {
    const char* version;
    std::string id, title;
    std::uint32_t messages, tool_calls, input, output;
    std::vector<std::string> tool_words;  // found in a tool call's text
  };
  const Case cases[] = {
      {"2.1.348", "09a1ae21-e52d-428d-9709-94e967814af2",
       "Run the tests with sh run_tests.sh and tell me why they fail", 4, 1, 650, 95,
       {"quokkafault"}},
      {"2.1.348", "fabb1032-f321-42fe-9979-ab227e5c0693", "Fix the spelling mistake in notes.txt",
       8, 3, 1970, 130, {"bramblewick"}},
      {"2.0.77", "8bab8d95-8234-4be4-907d-9bef5b715833",
       "Run the tests with sh run_tests.sh and tell me why they fail", 4, 1, 650, 95,
       {"quokkafault"}},
      // 1.0's continued session is a new file whose lines keep the id of
      // the session it continues: each file is a session of its own.
      {"1.0.128", "314ecc2a-bf6d-4651-ad0e-7b297c398637", "Fix the spelling mistake in notes.txt",
       5, 2, 1040, 85, {"bramblewick"}},
      {"1.0.128", "7bfdd787-8751-4b80-81a7-4291d6430aaa",
       "Now write a one-line summary to summary.md", 3, 1, 930, 45, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.id);
    auto sessions = read_claude_project_sessions(written / c.version);
    ASSERT_TRUE(sessions.ok());
    auto found = std::find_if(sessions->begin(), sessions->end(),
                              [&](const auto& s) { return s.id == c.id; });
    ASSERT_NE(found, sessions->end());
    EXPECT_EQ(std::count_if(sessions->begin(), sessions->end(),
                            [&](const auto& s) { return s.id == c.id; }),
              1);
    EXPECT_EQ(found->title, c.title);
    EXPECT_EQ(found->message_count, c.messages);
    EXPECT_EQ(found->tool_call_count, c.tool_calls);
    EXPECT_EQ(found->input_tokens, c.input);
    EXPECT_EQ(found->output_tokens, c.output);
    for (const auto& m : found->messages) {
      // The request's system prompt and reminders are Claude Code's own (a
      // Read's output carries one, as the model was sent it).
      if (m.role == MessageRole::Tool) continue;
      EXPECT_EQ(m.text.find("<system-reminder>"), std::string::npos) << m.text;
      EXPECT_EQ(m.text.find("# Environment"), std::string::npos) << m.text;
    }
    for (const auto& word : c.tool_words)
      EXPECT_TRUE(std::any_of(found->messages.begin(), found->messages.end(), [&](const auto& m) {
        return m.role == MessageRole::Tool && m.text.find(word) != std::string::npos;
      })) << word;
    auto messages = read_claude_thread_messages(written / c.version, c.id);
    ASSERT_TRUE(messages.ok());
    EXPECT_EQ(*messages, found->messages);
  }
}

TEST(ClaudeDefaultProjectsDir, FollowsHome) {
  {
    testing::TempHome home;
    EXPECT_EQ(default_claude_projects_dir(), home.path() / ".claude" / "projects");
  }
  // HOME unset is the account's home: only a process without an account
  // has none.
  testing::WithoutHome no_home;
  if (!no_home.ready()) GTEST_SKIP() << "this account has a home";
  EXPECT_EQ(default_claude_projects_dir(), std::nullopt);
}

}  // namespace
}  // namespace tamsel::claude
