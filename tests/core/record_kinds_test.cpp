// What each record kind Cursor, OpenCode, Pi Agent, Amp and Factory write
// today adds to a session: every case is one session of a user's request and
// one record of that kind, read as the index reads it, whole. A kind that is
// the agent's wrapping or skipped on purpose adds nothing; a tool call counts
// once however its result is written; an edit counts where its diff is
// written.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "diff/diff.h"
#include "opencode/opencode_reader.h"
#include "parsers/parsers.h"
#include "persistent_index/rows.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRequest = "fix the ledger totals";

struct Figures {
  std::uint32_t messages = 0;
  std::uint32_t tool_calls = 0;
  std::size_t file_edits = 0;
  std::string task;
  bool operator==(const Figures&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Figures& f) {
  return out << f.messages << " messages, " << f.tool_calls << " tool calls, " << f.file_edits
             << " edits, [" << f.task << "]";
}

std::string task_of(const std::string& summary) {
  std::size_t at = summary.find("Task: ");
  if (at == std::string::npos) return "";
  return summary.substr(at, summary.find('\n', at) - at);
}

Figures figures_of(const std::vector<models::ConversationMessage>& messages) {
  const auto whole = persistent_index::conversation_figures(messages);
  return {whole.message_count, whole.tool_call_count, diff::extract_file_edits(messages).size(),
          task_of(whole.summary)};
}

// The request alone: one message that is the task.
Figures request_and(std::uint32_t messages, std::uint32_t tool_calls = 0,
                    std::size_t file_edits = 0) {
  return {1 + messages, tool_calls, file_edits, "Task: " + std::string(kRequest)};
}

const std::string kDiff =
    R"(--- a/src/ledger/totals.py\n+++ b/src/ledger/totals.py\n@@ -1,2 +1,2 @@\n-total = 0\n+total = sum(rows)\n keep\n)";

struct Case {
  const char* kind;
  std::vector<std::string> records;
  Figures want;
  std::string title;  // checked when not empty
};

// Reads the one session `agent` has at `source` whole.
std::vector<models::ConversationMessage> whole_session(AgentKind agent, const fs::path& source,
                                                       std::string* title) {
  auto sessions = parsers::parse_history_source(agent, source);
  EXPECT_TRUE(sessions.ok()) << sessions.error().display();
  if (!sessions.ok() || sessions->size() != 1) {
    ADD_FAILURE() << "sessions: " << (sessions.ok() ? sessions->size() : 0);
    return {};
  }
  const auto& session = sessions->front();
  *title = session.title;
  if (agent != AgentKind::OpenCode) return session.messages;
  auto whole = opencode::read_opencode_thread_messages(source, session.id);
  EXPECT_TRUE(whole.ok());
  return whole.ok() ? *whole : std::vector<models::ConversationMessage>{};
}

void check(AgentKind agent, const Case& c, const fs::path& source) {
  SCOPED_TRACE(std::string(display_name(agent)) + ": " + c.kind);
  std::string title;
  const auto messages = whole_session(agent, source, &title);
  EXPECT_EQ(figures_of(messages), c.want);
  if (!c.title.empty()) {
    EXPECT_EQ(title, c.title);
  }
}

TEST(RecordKinds, PiAgentEntriesAndMessageRoles) {
  const std::string head =
      R"({"type":"session","version":3,"id":"pi-1","timestamp":"2026-01-02T09:00:00.000Z","cwd":"/home/dev/ledger"})";
  const std::string ask =
      R"({"type":"message","id":"e1","parentId":null,"timestamp":"2026-01-02T09:00:01.000Z","message":{"role":"user","content":")" +
      std::string(kRequest) + R"(","timestamp":1767344401000}})";
  auto entry = [](std::string id, std::string body) {
    return R"({"type":")" + std::string(body.substr(0, body.find('"'))) + R"(","id":")" + id +
           R"(","parentId":"e1","timestamp":"2026-01-02T09:00:02.000Z",)" +
           body.substr(body.find('"') + 2) + "}";
  };
  auto message = [&](std::string id, std::string json) {
    return entry(std::move(id), "message\",\"message\":" + json);
  };
  const Case cases[] = {
      {"session header and user message of string content", {}, request_and(0), ""},
      {"user message of text and image blocks",
       {message(
           "e2",
           R"({"role":"user","content":[{"type":"text","text":"and the refunds"},{"type":"image","data":"AA==","mimeType":"image/png"}]})")},
       request_and(1),
       ""},
      {"assistant text, thinking skipped",
       {message(
           "e2",
           R"({"role":"assistant","content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"Done."}],"provider":"anthropic","model":"claude-sonnet-4-5","usage":{"input":5,"output":2},"stopReason":"stop"})")},
       request_and(1),
       ""},
      {"tool call and its result: one call",
       {message(
            "e2",
            R"({"role":"assistant","content":[{"type":"toolCall","id":"c1","name":"bash","arguments":{"command":"pytest"}}],"stopReason":"toolUse"})"),
        message(
            "e3",
            R"({"role":"toolResult","toolCallId":"c1","toolName":"bash","content":[{"type":"text","text":"2 passed"}],"isError":false})")},
       request_and(1, 1),
       ""},
      {"tool call never answered (aborted)",
       {message(
           "e2",
           R"({"role":"assistant","content":[{"type":"toolCall","id":"c1","name":"read","arguments":{"path":"a.py"}}],"stopReason":"aborted"})")},
       request_and(1, 1),
       ""},
      {"tool result of no output",
       {message(
            "e2",
            R"({"role":"assistant","content":[{"type":"toolCall","id":"c1","name":"write","arguments":{"path":"a.py"}}]})"),
        message(
            "e3",
            R"({"role":"toolResult","toolCallId":"c1","toolName":"write","content":[],"isError":false})")},
       request_and(1, 1),
       ""},
      {"edit whose result holds its diff",
       {message(
            "e2",
            R"({"role":"assistant","content":[{"type":"toolCall","id":"c1","name":"edit","arguments":{"path":"src/ledger/totals.py"}}]})"),
        message(
            "e3",
            R"({"role":"toolResult","toolCallId":"c1","toolName":"edit","content":[{"type":"text","text":")" +
                kDiff + R"("}],"isError":false})")},
       request_and(1, 1, 1),
       ""},
      {"user's own shell command (bashExecution)",
       {message(
           "e2",
           R"({"role":"bashExecution","command":"git status","output":"clean","exitCode":0,"cancelled":false,"truncated":false})")},
       request_and(1, 1),
       ""},
      {"extension message (custom_message), skipped",
       {entry(
           "e2",
           R"(custom_message","customType":"notes","content":"Injected context","display":true)")},
       request_and(0),
       ""},
      {"custom role message, skipped",
       {message("e2", R"({"role":"custom","customType":"notes","content":"x","display":true})")},
       request_and(0),
       ""},
      {"compaction summary, skipped",
       {entry(
           "e2",
           R"(compaction","summary":"User asked to fix totals","firstKeptEntryId":"e1","tokensBefore":50000)")},
       request_and(0),
       ""},
      {"branch summary, skipped",
       {entry("e2", R"(branch_summary","fromId":"e1","summary":"Tried approach A")")},
       request_and(0),
       ""},
      {"extension state, label, thinking level and model change, skipped",
       {entry("e2", R"(custom","customType":"x","data":{"n":1})"),
        entry("e3", R"(label","targetId":"e1","label":"checkpoint")"),
        entry("e4", R"(thinking_level_change","thinkingLevel":"high")"),
        entry("e5", R"(model_change","provider":"openai","modelId":"gpt-5")")},
       request_and(0),
       ""},
      {"session name titles the session",
       {entry("e2", R"(session_info","name":"Ledger totals")")},
       request_and(0),
       "Ledger totals"},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    std::string text = head + "\n" + ask + "\n";
    for (const auto& record : c.records) text += record + "\n";
    home.write(".pi/agent/sessions/--home-dev-ledger--/2026-01-02_pi-1.jsonl", text);
    check(AgentKind::PiAgent, c, home.path() / ".pi/agent/sessions");
  }
}

TEST(RecordKinds, FactoryLinesAndContentBlocks) {
  const std::string head =
      R"({"type":"session_start","id":"f-1","title":"ledger","cwd":"/home/dev/ledger"})";
  auto message = [](std::string id, std::string role, std::string content) {
    return R"({"type":"message","id":")" + id +
           R"(","timestamp":"2026-01-02T09:00:02.000Z","message":{"role":")" + role +
           R"(","content":)" + content + "}}";
  };
  const std::string ask =
      message("m1", "user", R"([{"type":"text","text":")" + std::string(kRequest) + R"("}])");
  const std::string call =
      message("m2", "assistant",
              R"([{"type":"tool_use","id":"t1","name":"Execute","input":{"command":"pytest"}}])");
  const Case cases[] = {
      {"session start and user text", {}, request_and(0), ""},
      {"assistant text, thinking skipped",
       {message("m2", "assistant",
                R"([{"type":"thinking","thinking":"hm"},{"type":"text","text":"Done."}])")},
       request_and(1),
       ""},
      {"tool use answered by text blocks: one call, no user message",
       {call,
        message(
            "m3", "user",
            R"([{"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"2 passed"}]}])")},
       request_and(1, 1),
       ""},
      {"tool use answered by a string",
       {call, message("m3", "user",
                      R"([{"type":"tool_result","tool_use_id":"t1","content":"2 passed"}])")},
       request_and(1, 1),
       ""},
      {"edit answered by its diff",
       {message(
            "m2", "assistant",
            R"([{"type":"tool_use","id":"t1","name":"Edit","input":{"file_path":"src/ledger/totals.py"}}])"),
        message("m3", "user",
                R"([{"type":"tool_result","tool_use_id":"t1","content":")" + kDiff + R"("}])")},
       request_and(1, 1, 1),
       ""},
      {"user text of a string",
       {message("m2", "user", R"("and the refunds")")},
       request_and(1),
       ""},
      {"other line types, skipped",
       {R"({"type":"todo_state","todos":[{"content":"x","status":"pending"}]})"},
       request_and(0),
       ""},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    std::string text = head + "\n" + ask + "\n";
    for (const auto& record : c.records) text += record + "\n";
    home.write(".factory/sessions/-home-dev-ledger/f-1.jsonl", text);
    check(AgentKind::Factory, c, home.path() / ".factory");
  }
}

TEST(RecordKinds, AmpLinesAndContentBlocks) {
  auto line = [](std::string id, std::string role, std::string rest) {
    return R"({"id":")" + id + R"(","threadId":"T-1","role":")" + role +
           R"(","timestamp":"2026-01-02T09:00:02.000Z",)" + rest + "}";
  };
  const std::string ask = line(
      "m1", "user", R"("cwd":"/home/dev/ledger","content":")" + std::string(kRequest) + R"(")");
  const std::string call =
      line("m2", "assistant",
           R"("content":[{"type":"tool_use","id":"u1","name":"Bash","input":{"cmd":"pytest"}}])");
  const Case cases[] = {
      {"user text", {}, request_and(0), ""},
      {"assistant text, thinking skipped",
       {line("m2", "assistant",
             R"("content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"Done."}])")},
       request_and(1),
       ""},
      {"tool use answered by a tool line",
       {call, line("m3", "tool", R"("toolUseID":"u1","content":"2 passed")")},
       request_and(1, 1),
       ""},
      {"tool use answered by a tool_result block",
       {call,
        line(
            "m3", "user",
            R"("content":[{"type":"tool_result","toolUseID":"u1","content":[{"type":"text","text":"2 passed"}]}])")},
       request_and(1, 1),
       ""},
      {"tool line of no call read",
       {line("m2", "tool", R"("content":"2 passed")")},
       request_and(1, 1),
       ""},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    std::string text = ask + "\n";
    for (const auto& record : c.records) text += record + "\n";
    home.write(".config/amp/threads/T-1.jsonl", text);
    check(AgentKind::Amp, c, home.path() / ".config/amp");
  }
}

TEST(RecordKinds, CursorTranscriptLines) {
  auto line = [](std::string role, std::string content) {
    return R"({"role":")" + role + R"(","message":{"content":)" + content + "}}";
  };
  const std::string ask = line("user", R"([{"type":"text","text":"<user_query>\n)" +
                                           std::string(kRequest) + R"(\n</user_query>"}])");
  const std::string call =
      line("assistant",
           R"([{"type":"tool_use","id":"t1","name":"Shell","input":{"command":"pytest"}}])");
  const Case cases[] = {
      {"user query", {}, request_and(0), ""},
      {"assistant text, thinking skipped",
       {line("assistant",
             R"([{"type":"thinking","thinking":"hm"},{"type":"text","text":"Done."}])")},
       request_and(1),
       ""},
      {"tool use alone", {call}, request_and(1, 1), ""},
      {"tool use and its result",
       {call, line("tool", R"([{"type":"tool_result","tool_use_id":"t1","text":"2 passed"}])")},
       request_and(1, 1),
       ""},
      {"tool result of no call read: no call",
       {line("tool", R"([{"type":"tool_result","toolName":"Shell","text":"2 passed"}])")},
       request_and(0, 0),
       ""},
      {"text and a tool use in one line",
       {line(
           "assistant",
           R"([{"type":"text","text":"Running the tests."},{"type":"tool_use","id":"t1","name":"Shell","input":{"command":"pytest"}}])")},
       request_and(2, 1),
       ""},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    std::string text = ask + "\n";
    for (const auto& record : c.records) text += record + "\n";
    home.write(".cursor/projects/home-dev-ledger/agent-transcripts/c-1.jsonl", text);
    // A sub-agent's transcript is its parent's work, never a session.
    home.write(".cursor/projects/home-dev-ledger/agent-transcripts/c-1/subagents/s.jsonl",
               line("user", R"([{"type":"text","text":"explore"}])"));
    check(AgentKind::Cursor, c, home.path() / ".cursor");
  }
}

TEST(RecordKinds, OpenCodeMessagesAndParts) {
  constexpr std::string_view kSchema = R"(
    CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT, title TEXT, model TEXT,
      tokens_input INTEGER, tokens_output INTEGER, time_created INTEGER, time_updated INTEGER,
      time_archived INTEGER);
    CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, data TEXT, time_created INTEGER);
    CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, data TEXT);
    INSERT INTO session VALUES ('ses_1', '/home/dev/ledger', 'Ledger', NULL, 0, 0, 1, 9, NULL);
    INSERT INTO message VALUES ('msg_1', 'ses_1', '{"role":"user"}', 1);
    INSERT INTO part VALUES ('prt_1', 'msg_1', '{"type":"text","text":"fix the ledger totals"}');
    INSERT INTO message VALUES ('msg_2', 'ses_1', '{"role":"assistant"}', 2);
  )";
  // Each case's records are parts of the assistant message msg_2, or (a
  // whole row set) further messages.
  auto tool = [](std::string tool, std::string state) {
    return R"({"type":"tool","callID":"call_1","tool":")" + tool + R"(","state":)" + state + "}";
  };
  const Case cases[] = {
      {"text part", {R"({"type":"text","text":"Done."})"}, request_and(1), ""},
      {"synthetic and ignored text, skipped",
       {R"({"type":"text","text":"Called the Read tool","synthetic":true})",
        R"({"type":"text","text":"never sent","ignored":true})"},
       request_and(0),
       ""},
      {"reasoning, skipped", {R"({"type":"reasoning","text":"hm"})"}, request_and(0), ""},
      {"tool completed",
       {tool(
           "bash",
           R"({"status":"completed","input":{"command":"pytest"},"output":"2 passed","title":"pytest","metadata":{}})")},
       request_and(1, 1),
       ""},
      {"tool pending, running and failed: each a call",
       {tool("read", R"({"status":"pending","input":{}})"),
        R"({"type":"tool","callID":"call_2","tool":"grep","state":{"status":"running","input":{"pattern":"x"}}})",
        R"({"type":"tool","callID":"call_3","tool":"bash","state":{"status":"error","input":{"command":"x"},"error":"exit 1"}})"},
       request_and(3, 3),
       ""},
      {"edit with its diff",
       {tool(
           "edit",
           R"({"status":"completed","input":{"filePath":"src/ledger/totals.py"},"output":"","metadata":{"diff":")" +
               kDiff + R"("}})")},
       request_and(1, 1, 1),
       ""},
      {"step markers, snapshot, patch, file, agent, subtask, retry, compaction: skipped",
       {R"({"type":"step-start","snapshot":"abc"})",
        R"({"type":"step-finish","reason":"stop","tokens":{"input":1,"output":1}})",
        R"({"type":"snapshot","snapshot":"abc"})",
        R"({"type":"patch","hash":"abc","files":["src/ledger/totals.py"]})",
        R"({"type":"file","mime":"text/plain","filename":"totals.py","url":"file:///home/dev/ledger/src/ledger/totals.py"})",
        R"({"type":"agent","name":"general"})",
        R"({"type":"subtask","prompt":"look","description":"d","agent":"general"})",
        R"({"type":"retry","attempt":1,"error":{"name":"APIError"}})",
        R"({"type":"compaction","auto":true})"},
       request_and(0),
       ""},
      {"a part of a kind not listed, skipped",
       {R"({"type":"frobnicate","text":"x"})"},
       request_and(0),
       ""},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    const fs::path database = home.path() / ".local/share/opencode/opencode.db";
    fs::create_directories(database.parent_path());
    auto connection = db::SqliteConnection::open(database, db::kOpenReadWrite);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(connection->execute(std::string(kSchema)).ok());
    int n = 0;
    for (const auto& record : c.records) {
      std::string quoted;
      for (char ch : record) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
      ASSERT_TRUE(connection
                      ->execute("INSERT INTO part VALUES ('prt_x" + std::to_string(n++) +
                                "', 'msg_2', '" + quoted + "')")
                      .ok());
    }
    check(AgentKind::OpenCode, c, database);
  }
  {
    // The summary a compaction writes repeats the messages still there.
    testing::TempHome home;
    const fs::path database = home.path() / "opencode.db";
    auto connection = db::SqliteConnection::open(database, db::kOpenReadWrite);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(connection->execute(std::string(kSchema)).ok());
    ASSERT_TRUE(
        connection
            ->execute("UPDATE message SET data = '{\"role\":\"assistant\",\"summary\":true}' "
                      "WHERE id = 'msg_2'; INSERT INTO part VALUES ('prt_s', 'msg_2', "
                      "'{\"type\":\"text\",\"text\":\"Summary of the work\"}');")
            .ok());
    check(AgentKind::OpenCode, Case{"compaction summary message, skipped", {}, request_and(0), ""},
          database);
  }
}

}  // namespace
}  // namespace tamsel
