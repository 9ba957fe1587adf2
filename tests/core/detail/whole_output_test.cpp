// A tool's output the index keeps cut to its ends is read whole again from
// its session's own file, for every agent whose outputs are cut; a file that
// changed or went away since is told, and never answers another output.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "blocks/content_blocks.h"
#include "core/cursor/cursor_test_support.h"
#include "db/sqlite.h"
#include "detail/live_messages.h"
#include "detail/whole_output.h"
#include "support/test_support.h"
#include "support/text.h"

namespace tamsel::detail {
namespace {
namespace whole_output_test {

namespace fs = std::filesystem;
using testing::TempHome;

// Escaped for a JSON string.
std::string json(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A quote or backslash gets a backslash before it, so `say "hi"` becomes `say \"hi\"`; any
    // other byte, a tab or a byte that is not UTF-8 included, passes through unchanged.
    if (c == '"' || c == '\\') out += '\\';
    // A newline becomes the two characters backslash and n, and the continue keeps the raw newline
    // out, so a many-line log stays on the one JSONL line that holds its record.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

// Quotes text as a SQL string literal by doubling each single quote: it's becomes 'it''s'. The
// JSON built by json() may hold single quotes, and this keeps them from ending the literal early.
std::string sql(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

void execute_on(const fs::path& database, const std::string& statements) {
  // The database's folder is made first, since a fresh TempHome has none, and SQLite cannot create
  // a file in a folder that does not exist.
  fs::create_directories(database.parent_path());
  auto db = db::SqliteConnection::open(database, db::kOpenReadWrite);
  ASSERT_TRUE(db.ok()) << db.error().message;
  auto done = db->execute(statements);
  // ASSERT returns only from this helper, so a caller goes on after a failure; printing the
  // statements shows which batch broke.
  ASSERT_TRUE(done.ok()) << done.error().message << "\n" << statements;
}

// One session of the agent whose one tool call printed `output`, written
// under `home`; returns where the session is read from.
struct AgentCase {
  const char* name;
  AgentKind agent;
  const char* session;
  // Returns the location the readers are given: the Codex and OpenCode databases, and a folder for
  // each of the others.
  fs::path (*write)(const TempHome& home, const std::string& output);
  // The file whose removal takes the session away.
  const char* file;
};

// A bare key and value, spliced in after a comma or an opening brace, so each record of a case
// carries the same start time.
const std::string kStart = R"("timestamp":"2025-03-01T10:00:01.000Z")";

fs::path write_claude(const TempHome& home, const std::string& output) {
  // The tool_use id toolu_1 of the assistant line is what the user line's tool_result names, which
  // pairs the call with its output.
  home.write(".claude/projects/-w/s1.jsonl",
             R"({"type":"assistant","sessionId":"s1","uuid":"a1","cwd":"/w",)" + kStart +
                 R"(,"message":{"id":"m1","role":"assistant","content":[{"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"make test"}}]}})"
                 "\n"
                 R"({"type":"user","sessionId":"s1","uuid":"u2","cwd":"/w",)" +
                 kStart + R"(,"message":{"role":"user","content":[{"tool_use_id":"toolu_1","type":"tool_result","content":")" +
                 json(output) + R"("}]}})" + "\n");
  // The projects folder is returned, not the file; the read is given it together with the id s1.
  return home.path() / ".claude/projects";
}

fs::path write_codex(const TempHome& home, const std::string& output) {
  // The rollout is written again on each call, so a second call replaces the output.
  const fs::path rollout = home.write(
      ".codex/sessions/rollout-t-1.jsonl",
      "{" + kStart +
          R"(,"type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"make\"]}","call_id":"c1"}})"
          "\n{" +
          kStart +
          R"(,"type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":")" +
          json(output) + R"("}})" + "\n");
  const fs::path database = home.path() / ".codex/sqlite/state_5.sqlite";
  // The thread row is made only once: a later call, like the rewrite in the first test, changes
  // the rollout alone while the row still points at it.
  if (!fs::exists(database))
    execute_on(database,
               "CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT, model TEXT,"
               " tokens_used INTEGER, created_at INTEGER, updated_at INTEGER, preview TEXT,"
               " rollout_path TEXT, archived INTEGER);"
               "INSERT INTO threads VALUES ('t-1', '/w', 'Test it', 'gpt-5', 10, 1746093600,"
               " 1746093700, 'make', " +
                   sql(rollout.string()) + ", 0);");
  return database;
}

fs::path write_opencode(const TempHome& home, const std::string& output) {
  const fs::path database = home.path() / ".local/share/opencode/opencode.db";
  // Removing the database lets a second call build from the helper's base rows again, instead of
  // inserting om2 and op2 a second time.
  fs::remove(database);
  testing::write_opencode_database(database);
  // The part's data is JSON whose output field holds the escaped output, and sql() wraps the whole
  // of it for the INSERT.
  execute_on(database,
             "INSERT INTO message VALUES ('om2', 'o-1', '{\"role\":\"assistant\"}', 1736900001000);"
             "INSERT INTO part VALUES ('op2', 'om2', " +
                 sql(R"({"type":"tool","tool":"bash","callID":"c1","state":{"status":"completed","input":{"command":"make"},"output":")" +
                     json(output) + R"("}})") +
                 ");");
  return database;
}

fs::path write_pi(const TempHome& home, const std::string& output) {
  // The header line gives the session its id pi1; the result's toolCallId t1 names the assistant's
  // toolCall.
  home.write(
      "pi/sessions/w/pi1.jsonl",
      R"({"type":"session","id":"pi1","cwd":"/w","timestamp":"2025-03-01T09:59:00.000Z"})"
      "\n"
      R"({"type":"message","id":"m2",)" +
          kStart +
          R"(,"message":{"role":"assistant","content":[{"type":"toolCall","id":"t1","name":"bash","arguments":{"command":"make"}}]}})"
          "\n"
          R"({"type":"message","id":"m3",)" +
          kStart + R"(,"message":{"role":"toolResult","toolCallId":"t1","content":[{"type":"text","text":")" +
          json(output) + R"("}]}})" + "\n");
  return home.path() / "pi/sessions";
}

fs::path write_factory(const TempHome& home, const std::string& output) {
  // session_start gives the id f1; the result's tool_use_id t1 ties it to the Execute call.
  home.write(".factory/sessions/p/f1.jsonl",
             R"({"type":"session_start","id":"f1","cwd":"/w"})"
             "\n"
             R"({"type":"message","id":"m2",)" +
                 kStart +
                 R"(,"message":{"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"Execute","input":{"command":"make"}}]}})"
                 "\n"
                 R"({"type":"message","id":"m3",)" +
                 kStart + R"(,"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":")" +
                 json(output) + R"("}]}})" + "\n");
  return home.path() / ".factory";
}

fs::path write_amp(const TempHome& home, const std::string& output) {
  // Times here are createdAtMs in milliseconds; the output sits in the result of the tool_result's
  // run, which toolUseID t1 ties to the call.
  home.write(
      "amp/t.jsonl",
      R"({"sessionId":"a1","role":"assistant","id":"m2","createdAtMs":1740823205000,)"
      R"("message":{"content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"cmd":"make"}}]}})"
      "\n"
      R"({"sessionId":"a1","role":"user","id":"m3","createdAtMs":1740823206000,)"
      R"("message":{"content":[{"type":"tool_result","toolUseID":"t1","run":{"status":"done","result":")" +
          json(output) + R"("}}]}})" + "\n");
  return home.path() / "amp";
}

fs::path write_cursor(const TempHome& home, const std::string& output) {
  const fs::path storage = home.path() / "User/workspaceStorage";
  home.write("User/workspaceStorage/ws/workspace.json", R"({"folder":"file:///w"})");
  const fs::path state = storage / "ws/state.vscdb";
  const fs::path global = home.path() / "User/globalStorage/state.vscdb";
  // Both databases are removed so a second call builds them from scratch rather than over the
  // earlier rows.
  fs::remove(state);
  fs::remove(global);
  const std::string created = R"("createdAt":1762077600000,"lastUpdatedAt":1762077700000)";
  // The workspace database lists composer c, while its bubble a2 lives in the global database,
  // which is why removing that file takes the session away.
  cursor::testing::make_state_db(
      state, {{"composer.composerData",
               R"({"allComposers":[{"composerId":"c","unifiedMode":"agent",)" + created + "}]}"}});
  // The tool's result is a JSON string that holds a JSON object, so the output is escaped twice:
  // once as that object's output field, then once more with the whole object as the result's
  // string.
  cursor::testing::make_global_state_db(
      global, {},
      {{"bubbleId:c:a2",
        R"({"type":2,"bubbleId":"a2","text":"","toolFormerData":{"name":"run_terminal_cmd","status":"completed","rawArgs":"make","result":")" +
            json(R"({"output":")" + json(output) + R"("})") + R"("}})"},
       {"composerData:c", R"({"composerId":"c",)" + created +
                              R"(,"fullConversationHeadersOnly":[{"bubbleId":"a2","type":2}]})"}});
  return storage;
}

const AgentCase kAgents[] = {
    {"Claude Code", AgentKind::ClaudeCode, "s1", write_claude, ".claude/projects/-w/s1.jsonl"},
    {"Codex", AgentKind::Codex, "t-1", write_codex, ".codex/sessions/rollout-t-1.jsonl"},
    {"OpenCode", AgentKind::OpenCode, "o-1", write_opencode, ".local/share/opencode/opencode.db"},
    {"Pi", AgentKind::PiAgent, "pi1", write_pi, "pi/sessions/w/pi1.jsonl"},
    {"Factory", AgentKind::Factory, "f1", write_factory, ".factory/sessions/p/f1.jsonl"},
    {"Amp", AgentKind::Amp, "a1", write_amp, "amp/t.jsonl"},
    {"Cursor", AgentKind::Cursor, "ws:composer:c", write_cursor,
     "User/globalStorage/state.vscdb"},
};

// A test run's log: its failing test's name far from both ends, in the
// part an output cut to its ends leaves out.
std::string test_log(std::string_view failing, std::string_view last_line) {
  // Each of the 400 lines reads like test case_7 ... ok, about 8,300 bytes in all, and the failing
  // line follows case_200, near the middle. The last line gets no newline after it, so it ends the
  // output.
  std::string log;
  for (int i = 0; i < 400; ++i) {
    log += "test case_" + std::to_string(i) + " ... ok\n";
    if (i == 200) log += "test " + std::string(failing) + " ... FAILED\n";
  }
  return log + std::string(last_line);
}

struct Shown {
  std::string id;
  std::string text;
};

// The tool message as a session read shows it: its output cut.
std::optional<Shown> cut_message(const AgentCase& c, const fs::path& location) {
  // Reads the session live and returns the first message whose text carries a cut; nullopt when
  // the read fails or nothing was cut.
  auto read = read_session_messages(c.agent, location, {}, c.session);
  // The ternary keeps error() from being called on a read that succeeded.
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
  if (!read.ok()) return std::nullopt;
  for (const auto& message : *read)
    if (output_was_cut(message.text)) return Shown{message.id, message.text};
  return std::nullopt;
}

TEST(WholeOutput, EveryAgentsCutOutputIsReadWholeFromItsFile) {
  // This last line differs from the one the rewrite below uses, so the tail that the cut kept can
  // tell the two logs apart.
  const std::string log = test_log("ledger_rounds_twice", "test result: FAILED. 400 passed");
  for (const AgentCase& c : kAgents) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const fs::path location = c.write(home, log);
    const auto shown = cut_message(c, location);
    ASSERT_TRUE(shown) << "no output was cut";
    // The failing name sits in the middle, so the shown text must not hold it.
    EXPECT_EQ(shown->text.find("ledger_rounds_twice"), std::string::npos);

    auto whole = read_whole_message_text(c.agent, location, {}, c.session, shown->id, shown->text);
    ASSERT_TRUE(whole.ok()) << whole.error().message;
    EXPECT_NE(whole->find(log), std::string::npos);
    EXPECT_FALSE(output_was_cut(*whole));
    // The whole text must be one the shown text could have been cut from.
    EXPECT_TRUE(cut_from(*whole, shown->text));

    // Rewritten since it was shown: its output ends otherwise now.
    c.write(home, test_log("ledger_rounds_twice", "test result: ok. 401 passed"));
    auto changed = read_whole_message_text(c.agent, location, {}, c.session, shown->id,
                                           shown->text);
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().kind, WholeOutputError::Kind::Changed);
    EXPECT_NE(changed.error().message.find("changed"), std::string::npos);

    // Once its file is gone the read must fail; only a non-empty message is required, not a
    // particular kind.
    fs::remove(home.path() / c.file);
    auto gone =
        read_whole_message_text(c.agent, location, {}, c.session, shown->id, shown->text);
    ASSERT_FALSE(gone.ok());
    EXPECT_FALSE(gone.error().message.empty());
  }
}

// A session its agent is still writing: a half line after the message, and
// bytes that are not UTF-8 in the output's cut middle. The output is still
// read whole, its middle as any read of the file shows it.
TEST(WholeOutput, ReadsWholeFromAFileStillBeingWrittenWithBadBytesInTheMiddle) {
  // The bytes 0xff and 0xfe are never valid in UTF-8; json() passes them through, so they land in
  // the middle that the cut leaves out.
  const std::string log = test_log("ledger_\xff\xfe_rounds", "test result: FAILED");
  // Only the JSONL agents get a half line; OpenCode and Cursor, at indices 2 and 6, keep their
  // sessions in databases.
  const std::vector<std::pair<const AgentCase*, std::string>> appended = {
      {&kAgents[0], R"({"type":"assistant","sessionId":"s1","uuid":"a3","message":{"con)"},
      {&kAgents[1], R"({"timestamp":"2025-03-01T10:00:02.000Z","type":"respon)"},
      {&kAgents[3], R"({"type":"message","id":"m4","message":{"ro)"},
      {&kAgents[4], R"({"type":"message","id":"m4","mess)"},
      {&kAgents[5], R"({"sessionId":"a1","role":"assistant","id":"m4)"},
  };
  for (const auto& [c, half_line] : appended) {
    SCOPED_TRACE(c->name);
    TempHome home;
    const fs::path location = c->write(home, log);
    const auto shown = cut_message(*c, location);
    ASSERT_TRUE(shown) << "no output was cut";
    {
      // Binary append adds the bytes as they are, and the block closes the stream so they reach
      // the file before the read.
      std::ofstream file(home.path() / c->file, std::ios::app | std::ios::binary);
      file << half_line;
    }
    auto whole = read_whole_message_text(c->agent, location, {}, c->session, shown->id,
                                         shown->text);
    ASSERT_TRUE(whole.ok()) << whole.error().message;
    // The bad bytes must not come back raw, so the name is checked as the two readable pieces on
    // either side of them.
    EXPECT_TRUE(text::is_valid_utf8(*whole));
    EXPECT_NE(whole->find("ledger_"), std::string::npos);
    EXPECT_NE(whole->find("_rounds ... FAILED"), std::string::npos);
    EXPECT_TRUE(cut_from(*whole, shown->text));
  }
}

// One OpenCode message that ran two tools, each output cut: both are read
// whole, and an output that itself prints the cut's mark is not taken for
// a cut.
TEST(WholeOutput, TwoCutOutputsOfOneMessageAreBothReadWhole) {
  const std::string mark(blocks::kCutMark);
  const std::string first = test_log("first_fails", "first done");
  // The second output prints the cut mark itself ahead of its log, so a reader that split on the
  // first mark would take its text for a cut.
  const std::string second = "printed" + mark + test_log("second_fails", "second done");
  TempHome home;
  const fs::path database = write_opencode(home, first);
  // A second tool part, op3, goes under the same message om2 with its own call id c2.
  execute_on(database,
             "INSERT INTO part VALUES ('op3', 'om2', " +
                 sql(R"({"type":"tool","tool":"bash","callID":"c2","state":{"status":"completed","input":{"command":"make again"},"output":")" +
                     json(second) + R"("}})") +
                 ");");
  auto read = read_session_messages(AgentKind::OpenCode, database, {}, "o-1");
  ASSERT_TRUE(read.ok()) << read.error();
  int cut_outputs = 0;
  for (const auto& message : *read) {
    if (!output_was_cut(message.text)) continue;
    SCOPED_TRACE(message.id);
    ++cut_outputs;
    auto whole = read_whole_message_text(AgentKind::OpenCode, database, {}, "o-1", message.id,
                                         message.text);
    ASSERT_TRUE(whole.ok()) << whole.error().message;
    EXPECT_TRUE(cut_from(*whole, message.text));
    // A cut message's kept tail tells which output it shows; one message may hold both, so each is
    // checked on its own.
    const bool holds_first = message.text.find("first done") != std::string::npos;
    const bool holds_second = message.text.find("second done") != std::string::npos;
    if (holds_first) {
      EXPECT_NE(whole->find(first), std::string::npos);
    }
    if (holds_second) {
      EXPECT_NE(whole->find(second), std::string::npos);
    }
  }
  // At least one cut message is required, since the two outputs may be shown together in one
  // message or as two.
  EXPECT_GE(cut_outputs, 1);
}

// Whether a text is what another was cut from, for any bound the cut kept
// and wherever the output stands in its message.
TEST(WholeOutput, TellsTheTextACutWasMadeFrom) {
  const std::string mark(blocks::kCutMark);
  struct Case {
    const char* name;
    std::string whole;
    std::string shown;
    bool cut_from;
  };
  // In the overlap case the kept ends headt and tail come to 9 bytes, more than the 8 bytes of
  // headtail, so no middle could have been cut. A differing call or tail lies outside the cut and
  // fails the check, and with no mark only equal texts match.
  const Case cases[] = {
      {"ends kept around the middle", "make\n\nhead middle tail", "make\n\nhead" + mark + "tail",
       true},
      {"a smaller bound's ends", "make\n\nhead middle tail", "make\n\nh" + mark + "l", true},
      {"a failure's wrapping after the output",
       "make\n\n<tool_use_error>head middle tail</tool_use_error>",
       "make\n\n<tool_use_error>head" + mark + "tail</tool_use_error>", true},
      {"two outputs cut in one message", "x\n\nA1 gone A2\n\nB1 gone B2",
       "x\n\nA1" + mark + "A2\n\nB1" + mark + "B2", true},
      {"another tail", "make\n\nhead middle tale", "make\n\nhead" + mark + "tail", false},
      {"another call", "make all\n\nhead middle tail", "make\n\nhead" + mark + "tail", false},
      {"ends that overlap in a shorter text", "headtail", "headt" + mark + "tail", false},
      {"nothing cut: the same text", "make\n\nall", "make\n\nall", true},
      {"nothing cut: another text", "make\n\nall", "make\n\nany", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_from(c.whole, c.shown), c.cut_from);
  }
}

}  // namespace whole_output_test
}  // namespace
}  // namespace tamsel::detail
