/*
 * Tests the row-building helpers of the persistent index: the text predicates, previews, tool-name
 * recovery and file-path scanning that feed a session's summary and search body, and the rows
 * write_index stores from them. Table-driven cases each pin a single function. Fixture sessions
 * run end to end through session_summary, session_search_body, file_mentions and write_index, and
 * are then read back with open_raw and query_rows or read_index. Several tests check that two
 * routes agree, such as the indexed summary against conversation_figures, or live facts against a
 * previewed copy and the stored row, so a change to one route must be matched in the others. Each
 * test that touches the disk works in its own TempDir.
 */
#include "persistent_index/rows.h"

#include <gtest/gtest.h>

#include "core/persistent_index/index_test_support.h"
#include "diff/diff.h"
#include "persistent_index/read_index.h"
#include "persistent_index/write.h"
#include "preview/whole_figures.h"
#include "support/test_support.h"

namespace tamsel::persistent_index {
namespace {

using namespace testing;
using models::MessageRole;
using ::tamsel::testing::TempDir;

// Each case gives one string and the three predicates' expected answers. Extensions match
// case-sensitively. A bare known tool word counts as a path or command, while a command line needs
// an inner space after trimming. The error check accepts "Error:" and "warning:" but not
// "Warning:" or "error" without a colon, and matches phrases such as failed, panicked, Not Found
// and Permission Denied whatever their case, as well as a leading "$ ".
TEST(RowPredicates, PathCommandAndErrorDetection) {
  struct Case {
    std::string text;
    bool path_or_command, command_line, error_or_command;
  };
  const Case cases[] = {
      {"ab", false, false, false},
      {"a/b", true, false, false},
      {"C:\\x", true, false, false},
      {"main.rs", true, false, false},
      {"App.SWIFT", false, false, false},  // extensions are case-sensitive
      {"git", true, false, false},
      {"xcodebuild", true, false, false},
      {"gitx", false, false, false},
      {"cargo build", false, true, false},
      {"  git status  ", false, true, false},
      {"cargo", true, false, false},  // a command line needs the space
      {"$ cargo build", false, false, true},
      {"warning: unused", false, false, true},
      {"Warning: unused", false, false, false},
      {"Build FAILED after 3s", false, false, true},
      {"Error: nope", false, false, true},
      {"thread panicked", false, false, true},
      {"file Not Found", false, false, true},
      {"Permission Denied", false, false, true},
      {"error without colon", false, false, false},
  };
  for (const auto& c : cases) {
    // Each expectation streams the case's text, because the loop gives no other label to a
    // failure.
    EXPECT_EQ(looks_like_path_or_command(c.text), c.path_or_command) << c.text;
    EXPECT_EQ(looks_like_command_line(c.text), c.command_line) << c.text;
    EXPECT_EQ(looks_like_error_or_command_line(c.text), c.error_or_command) << c.text;
  }
}

// single_line_preview turns every run of white space, including line breaks and Unicode spaces,
// into one space and trims the ends. Its limit counts characters, not bytes. When it cuts, it
// appends "..." after dropping a space that falls at the cut, so "abcd efgh" at limit 5 keeps
// "abcd " and then loses the trailing space, giving "abcd...".
TEST(SingleLinePreview, CollapsesWhiteSpaceAndCutsByCharacters) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // The two-byte-character case has limit 2 and keeps two whole characters, four bytes in all; a
  // byte count would have split the first character.
  const Case cases[] = {
      {"a\n\n  b", 10, "a b"},
      {"abcdefghijkl", 10, "abcdefghij..."},
      {"abcdefghij", 10, "abcdefghij"},
      {" \t\n", 10, ""},
      {"abcd efgh", 5, "abcd..."},  // the space at the cut is dropped
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9..."},
      {"a\xE2\x80\x83"
       "b",
       5, "a b"},  // em space is white space
  };
  for (const auto& c : cases) EXPECT_EQ(single_line_preview(c.text, c.limit), c.expected) << c.text;
}

// sorted_unique_prefix orders by lowercased text and keeps the first spelling of names that differ
// only in case. It returns at most six entries. In the fourth case "b" and "a" win over the later
// "B" and "A", and "g" is dropped as the seventh.
TEST(SortedUniquePrefix, OrdersCaseInsensitivelyKeepsFirstAndStopsAtSix) {
  struct Case {
    std::vector<std::string> input, expected;
  };
  const Case cases[] = {
      {{"src/app.swift", "Src/App.swift", "README.md"}, {"README.md", "src/app.swift"}},
      {{"Src/App.swift", "src/app.swift"}, {"Src/App.swift"}},
      {{"g", "f", "e", "d", "c", "b", "a"}, {"a", "b", "c", "d", "e", "f"}},
      {{"b", "B", "a", "c", "d", "e", "f", "g", "A"}, {"a", "b", "c", "d", "e", "f"}},
      {{"_x", "Zy"}, {"_x", "Zy"}},  // "_" sorts before "z" once lowercased
      {{}, {}},
  };
  // An empty input yields an empty list rather than a failure.
  for (const auto& c : cases) EXPECT_EQ(sorted_unique_prefix(c.input), c.expected);
}

// indexed_tool_name prefers the message's own tool name and only searches the text when that is
// absent or blank.
TEST(IndexedToolName, NormalisesOwnNameOrRecoversItFromToolText) {
  struct Case {
    MessageRole role;
    std::optional<std::string> tool;
    std::string text;
    std::optional<std::string> expected;
  };
  // An own name is trimmed and loses one "functions." prefix and any backtick or $('...') wrapper.
  // A name that empties out stays present as "" instead of becoming no name.
  const Case cases[] = {
      {MessageRole::Assistant, " functions.exec_command ", "", "exec_command"},
      {MessageRole::User, "`functions.`", "", ""},  // present but empty
      {MessageRole::Tool, "$('Bash')", "", "Bash"},
      {MessageRole::Tool, "functions.functions.x", "", "functions.x"},
      {MessageRole::Assistant, std::nullopt, R"({"name": "Bash"})", std::nullopt},
      {MessageRole::Tool, "  ", R"({"recipient_name" : "functions.shell"})", "shell"},
      {MessageRole::Tool, std::nullopt, R"({"name":"Read","tool_name":"Grep"})", "Grep"},
      {MessageRole::Tool, std::nullopt, R"({"name": ""})", std::nullopt},
      // An empty value stops the search even though a later key would match.
      {MessageRole::Tool, std::nullopt, R"({"recipient_name":"", "name":"Bash"})", std::nullopt},
      // A key not followed by a string is skipped for its next occurrence.
      {MessageRole::Tool, std::nullopt, R"({"name": 3, "x": {"name": "Edit"}})", "Edit"},
      {MessageRole::Tool, std::nullopt, "{\"name\":\n\t\"Tab\\tbed\"}", "Tab\tbed"},
      {MessageRole::Tool, std::nullopt, R"({"name": "a\"b\u0041"})", "a\"bu0041"},
      {MessageRole::Tool, std::nullopt, R"({"tool_name": "unterminated)", std::nullopt},
      {MessageRole::Tool, std::nullopt, R"({"name": "Write", "recipient_name": "open)", "Write"},
      {MessageRole::Tool, std::nullopt, "plain output", std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = message("m", c.role, c.text, 1, c.tool);
    EXPECT_EQ(indexed_tool_name(m), c.expected) << c.text << " / " << c.tool.value_or("-");
  }
}

// One session that exercises every part of the summary and the search body.
models::AgentSession fixture_session() {
  // The source path here becomes the row's source_path column, and 5000 appears as the second
  // timestamp column in the golden row below.
  auto s =
      session(AgentKind::ClaudeCode, "sess-1", "/home/u/.claude/projects/app/sess-1.jsonl", 5000);
  s.project_path = "/work/app";
  s.title = "Fix build";
  s.model = "claude-x";
  s.input_tokens = 10;
  s.output_tokens = 20;
  s.cache_read_tokens = 3;
  s.cache_creation_tokens = 4;
  s.message_count = 5;
  // Each message feeds a different part of the summary. m1 gives the task and three file names,
  // two differing only in case. m2 gives a "$ " command line and an error. m3 gives a tool name
  // set directly, plus a command and two error lines. m4 gives a tool name recovered from JSON and
  // an absolute path inside the project. m5 gives the latest conclusion.
  s.messages = {
      message("m1", MessageRole::User,
              "Please fix the build in Src/App.swift and src/app.swift, see README.md!", 1001),
      message("m2", MessageRole::Assistant,
              "Running:\r\n$ cargo build --release\nerror: could not compile `app`", 1002),
      message("m3", MessageRole::Tool, "npm test\nwarning: deprecated API\nTests failed: 2", 1003,
              "functions.shell"),
      message("m4", MessageRole::Tool,
              R"({"recipient_name": "functions.Read", "path": "/work/app/main.rs"})", 1004),
      message("m5", MessageRole::Assistant, "Fixed it. Build passes now.", 1005),
  };
  return s;
}

// "Files (4)" lists only three names: Src/App.swift and src/app.swift count as two files but show
// once in case-insensitive order, and main.rs is the project-relative form of /work/app/main.rs.
// The error entries come out in case-insensitive order, so "Tests failed: 2" precedes "warning:
// deprecated API" even though m3 has them the other way round. "Tool calls: 2" counts the two Tool
// messages.
const std::string kFixtureSummary =
    "Task: Please fix the build in Src/App.swift and src/app.swift, see README.md!\n"
    "Latest conclusion: Fixed it. Build passes now.\n"
    "Files (4): main.rs, README.md, Src/App.swift\n"
    "Commands: cargo build --release; npm test\n"
    "Errors: $ cargo build --release; error: could not compile `app`; Tests failed: 2; "
    "warning: deprecated API\n"
    "Tool calls: 2";

TEST(SessionRows, FixtureSessionIsStoredAsGoldenRows) {
  const auto s = fixture_session();
  EXPECT_EQ(session_summary(s), kFixtureSummary);
  // The search body starts with the project path, the source path and the summary. Next come the
  // mentioned paths in every case spelling, then lines drawn from the messages: command and error
  // lines, each command's first word, tool names and the absolute path as written. The exact order
  // is fixed by this string.
  const std::string body = "/work/app\n/home/u/.claude/projects/app/sess-1.jsonl\n" +
                           kFixtureSummary +
                           "\nREADME.md\nSrc/App.swift\nsrc/app.swift"
                           "\n$ cargo build --release\ncargo\nerror: could not compile `app`"
                           "\nshell\nTests failed: 2\nnpm\nwarning: deprecated API"
                           "\nRead\n/work/app/main.rs";
  EXPECT_EQ(session_search_body(s, kFixtureSummary), body);

  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  // write_index reports how many sessions and messages it stored; a failed result carries an error
  // whose message the assertion prints.
  auto written = write_index(path, {s});
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(written->sessions, 1u);
  EXPECT_EQ(written->messages, 5u);

  auto db = open_raw(path);
  // typeof(created_at_ms) checks that the timestamp is stored as an integer, since every Row value
  // is compared as text. The files column holds one line per distinct spelling, each a number, a
  // tab and the path, while the summary collapses spellings that differ only in case.
  EXPECT_EQ(query_rows(db, "SELECT *, typeof(created_at_ms) FROM sessions"),
            (std::vector<Row>{{"claudeCode", "sess-1", "/work/app", "Fix build", "1000", "5000",
                               "claude-x", "10", "20", "3", "4", "5",
                               "/home/u/.claude/projects/app/sess-1.jsonl", kFixtureSummary,
                               "4", "1\tmain.rs\n1\tREADME.md\n1\tSrc/App.swift\n1\tsrc/app.swift",
                               "cargo build --release\nnpm test",
                               "$ cargo build --release\nerror: could not compile `app`\n"
                               "Tests failed: 2\nwarning: deprecated API",
                               "integer"}}));
  // session_fts holds the same summary plus the full search body, so a search matches the extra
  // lines as well as the summary.
  EXPECT_EQ(
      query_rows(db, "SELECT * FROM session_fts"),
      (std::vector<Row>{{"claudeCode", "sess-1", "Fix build", "/work/app", "claude-x",
                         kFixtureSummary, "/home/u/.claude/projects/app/sess-1.jsonl", body}}));
  // message_order is the position in s.messages. The tool column holds the name indexed_tool_name
  // derives, and is null for messages with no tool.
  const std::vector<Row> messages = {
      {"claudeCode", "sess-1", "m1", "user", std::nullopt, s.messages[0].text, "1001", "0"},
      {"claudeCode", "sess-1", "m2", "assistant", std::nullopt, s.messages[1].text, "1002", "1"},
      {"claudeCode", "sess-1", "m3", "tool", "shell", s.messages[2].text, "1003", "2"},
      {"claudeCode", "sess-1", "m4", "tool", "Read", s.messages[3].text, "1004", "3"},
      {"claudeCode", "sess-1", "m5", "assistant", std::nullopt, s.messages[4].text, "1005", "4"},
  };
  EXPECT_EQ(query_rows(db, "SELECT * FROM messages ORDER BY message_order"), messages);
  const std::vector<Row> message_fts = {
      {"claudeCode", "sess-1", std::nullopt, s.messages[0].text},
      {"claudeCode", "sess-1", std::nullopt, s.messages[1].text},
      {"claudeCode", "sess-1", "shell", s.messages[2].text},
      {"claudeCode", "sess-1", "Read", s.messages[3].text},
      {"claudeCode", "sess-1", std::nullopt, s.messages[4].text},
  };
  // The expected list assumes that message_fts rowids follow message order.
  EXPECT_EQ(query_rows(db, "SELECT * FROM message_fts ORDER BY rowid"), message_fts);
}

TEST(SessionRows, SummaryFallbacksAndCuts) {
  // A session with no messages has an empty summary despite a message_count of 7. Its search body
  // is just the helper's default project path and the source path, with no empty summary line
  // between them.
  auto empty = session(AgentKind::Amp, "e", "/src/e.jsonl");
  empty.message_count = 7;
  EXPECT_EQ(session_summary(empty), "");
  EXPECT_EQ(session_search_body(empty, ""), "/work/project\n/src/e.jsonl");

  auto system_only = session(AgentKind::Amp, "s", "");
  const std::string long_text(300, 'x');
  system_only.messages = {message("1", MessageRole::System, "  " + long_text),
                          message("2", MessageRole::System, "second")};
  // Only System messages leave no task, so the summary falls back to the first message's preview.
  // The two leading spaces are trimmed, and the 300 x's are cut to 260 characters plus "...".
  EXPECT_EQ(session_summary(system_only), std::string(260, 'x') + "...");

  auto failing = session(AgentKind::Amp, "f", "");
  // The line is 300 characters. The Errors entry keeps its first 180 plus "...", while the search
  // body keeps the first 240 with no marker. No Task line appears, because the only message is a
  // tool's.
  const std::string line = "failed " + std::string(293, 'y');
  failing.messages = {message("1", MessageRole::Tool, line)};
  const std::string summary = session_summary(failing);
  EXPECT_EQ(summary, "Errors: " + line.substr(0, 180) + "...\nTool calls: 1");
  EXPECT_EQ(session_search_body(failing, summary),
            "/work/project\n" + summary + "\n" + line.substr(0, 240));

  // An empty task and no other part leaves the first message's preview.
  auto blank_task = session(AgentKind::Amp, "b", "");
  // A whitespace-only user text and an empty assistant text give an empty task and an empty
  // preview, so the summary is empty.
  blank_task.messages = {message("1", MessageRole::User, " \n "),
                         message("2", MessageRole::Assistant, "")};
  EXPECT_EQ(session_summary(blank_task), "");
}

// The user's words, not the agent's wrapping: each agent's context blocks as
// its histories hold them, tags in a sentence, diff headers and JSON
// escapes, read by the one rule the summary, session_task_line and
// file_mentions share. A message wholly the agent's context is neither the
// task nor a source of files.
TEST(SessionRows, TranscriptMarkupIsNoFileAndNoPartOfTheTask) {
  using R = MessageRole;
  struct Case {
    const char* what;
    std::vector<std::pair<R, std::string>> messages;
    std::string task;                // "" for no task line
    std::vector<std::string> files;  // as the summary's Files line lists them
  };
  // This block holds no request. In the first case it is repeated after the request, and it must
  // neither replace the task nor add its cwd as a file.
  const std::string codex_context =
      "<environment_context>\n  <cwd>/Users/dev/src/harbor-api</cwd>\n"
      "  <approval_policy>on-request</approval_policy>\n"
      "  <sandbox_mode>workspace-write</sandbox_mode>\n"
      "  <network_access>restricted</network_access>\n  <shell>zsh</shell>\n"
      "</environment_context>";
  // Expected files must be written in case-insensitive sorted order and number at most six,
  // because the loop compares them with sorted_unique_prefix of the mentions.
  const Case cases[] = {
      // Codex: its context, instructions and turns put in the user's turn.
      {"Codex's context before the request",
       {{R::User, "<user_instructions>\n\nKeep tests in tests/unit.\n\n</user_instructions>"},
        {R::User, codex_context},
        {R::User, "Can you fix the failing test in src/parser/scanner.rs?"},
        {R::User, codex_context}},
       "Can you fix the failing test in src/parser/scanner.rs?",
       {"src/parser/scanner.rs"}},
      {"Codex's instructions under a heading",
       {{R::User,
         "# AGENTS.md instructions for /w/app\n\n<INSTRUCTIONS>\nSee docs/STYLE.md\n"
         "</INSTRUCTIONS>"},
        {R::User, "fix a.rs"}},
       "fix a.rs",
       {"a.rs"}},
      {"Codex's developer message",
       {{R::System,
         "<permissions instructions>\nWritable roots: /w/app\n</permissions instructions>"},
        {R::User, "go"}},
       "go",
       {}},
      {"Codex's shell command and aborted turn",
       {{R::User, "<user_shell_command>\n<command>ls src/</command>\n</user_shell_command>"},
        {R::User, "<turn_aborted>\nThe user interrupted.\n</turn_aborted>"},
        {R::User, "now edit lib/x.py"}},
       "now edit lib/x.py",
       {"lib/x.py"}},
      {"Codex's context alone", {{R::User, codex_context}}, "", {}},
      // Claude Code: commands, their output, reminders, bash mode, the IDE.
      {"Claude Code's command",
       {{R::User,
         "<command-message>review</command-message>\n<command-name>/review</command-name>"
         "\n<command-args></command-args>"},
        {R::User, "review src/a.rs"}},
       "review src/a.rs",
       {"src/a.rs"}},
      {"Claude Code's caveat and command output",
       {{R::User,
         "<local-command-caveat>Caveat: The messages below were generated by the user "
         "while running local commands.</local-command-caveat>"},
        {R::User, "<command-name>/model</command-name>\n<command-message>model</command-message>"},
        {R::User, "<local-command-stdout>Set model to opus</local-command-stdout>"},
        {R::User, "hi"}},
       "hi",
       {}},
      {"Claude Code's reminder before the words",
       {{R::User, "<system-reminder>be brief, see CLAUDE.md</system-reminder>fix it"}},
       "fix it",
       {}},
      {"Claude Code's reminder alone",
       {{R::User, "<system-reminder>\nThe file /w/a.rs was modified\n</system-reminder>"}},
       "",
       {}},
      {"Claude Code's reminder after a tool's output",
       {{R::User, "go"},
        {R::Tool, "read docs/a.md\n<system-reminder>\nsee /w/CLAUDE.md\n</system-reminder>"}},
       "go",
       {"docs/a.md"}},
      {"Claude Code's bash mode",
       {{R::User, "<bash-input>git status</bash-input>"},
        {R::User, "<bash-stdout>M src/a.rs</bash-stdout><bash-stderr></bash-stderr>"},
        {R::User, "commit it"}},
       "commit it",
       {}},
      {"Claude Code's open file in the IDE",
       {{R::User,
         "<ide_opened_file>The user opened the file /w/b.ts in the IDE.</ide_opened_file>"
         "\nwhy does this fail"}},
       "why does this fail",
       {}},
      // Cursor: the user's query among its context.
      {"Cursor's query and context",
       {{R::User,
         "<user_info>macOS</user_info>\n<user_query>\n   Fix the login bug\n</user_query>"}},
       "Fix the login bug",
       {}},
      {"Cursor's attached files",
       {{R::User,
         "<attached_files>\n<code_selection path=\"/w/a.ts\">\n1| see /w/b.ts\n"
         "</code_selection>\n</attached_files>\n<user_query>see src/a.rs</user_query>"}},
       "see src/a.rs",
       {"src/a.rs"}},
      {"Cursor's empty query",
       {{R::User, "<user_info>x</user_info>\n<user_query></user_query>"}},
       "",
       {}},
      {"Cursor's prompt", {{R::User, "<prompt>\n p\n</prompt> ctx"}}, "p ctx", {}},
      // OpenCode and Factory remind in the user's turn; Amp and Pi write
      // the words alone.
      {"a reminder of OpenCode or Factory",
       {{R::User, "<system-reminder>\nPlan mode is on; see /w/PLAN.md\n</system-reminder>"},
        {R::User, "add tests for pkg/x.go"}},
       "add tests for pkg/x.go",
       {"pkg/x.go"}},
      {"Amp's or Pi's plain words",
       {{R::User, "run npm test in web/app.ts"}},
       "run npm test in web/app.ts",
       {"web/app.ts"}},
      // Tags in a sentence: a user's emphasis stays, a path's wrapper goes.
      {"a user's markup", {{R::User, "why <i>this</i> fails"}}, "why <i>this</i> fails", {}},
      {"a path's tags after the first word",
       {{R::User, "please update <file>lib/q.rs</file> today"}},
       "please update lib/q.rs today",
       {"lib/q.rs"}},
      {"a path's tags first",
       {{R::User, "<file>lib/q.rs</file> needs a test"}},
       "lib/q.rs needs a test",
       {"lib/q.rs"}},
      {"a version in tags", {{R::User, "bump to <b>v1.2</b> now"}}, "bump to <b>v1.2</b> now", {}},
      {"a user's custom element",
       {{R::User, "why does <my-button> render twice"}},
       "why does render twice",
       {}},
      {"a self-closing tag", {{R::User, "<br/>go <user_query/>"}}, "go", {}},
      {"a tag with attributes",
       {{R::User, "<user_query id=\"1\" kind='chat'>\nfix src/a.c\n</user_query>"}},
       "fix src/a.c",
       {"src/a.c"}},
      {"an attribute holding a path",
       {{R::User, "<a href=\"/x/y\">docs</a> UPPER <B>bold</B>"}},
       "docs UPPER <B>bold</B>",
       {}},
      {"a closing tag the user wrote about",
       {{R::User, "the svg </path> element"}},
       "the svg </path> element",
       {}},
      {"a folder's placeholder in a path",
       {{R::User, "edit src/<name>/x.c"}},
       "edit src/<name>/x.c",
       {"src/<name>/x.c"}},
      {"a type's parameter",
       {{R::User, "use std::vector<int> in a/b.rs"}},
       "use std::vector<int> in a/b.rs",
       {"a/b.rs"}},
      {"an address in brackets", {{R::User, "see <https://x.org/a>"}}, "see <https://x.org/a>", {}},
      {"a query after a word",
       {{R::User, "fix<user_query>src/main.rs</user_query>"}},
       "fix src/main.rs",
       {"src/main.rs"}},
      {"an attribute holding a bracket",
       {{R::User, "<user_query id=\"a>b\">go</user_query>"}},
       "go",
       {}},
      {"a break after a path",
       {{R::User, "docs/a.md<br/>and"}},
       "docs/a.md<br/>and",
       {"docs/a.md"}},
      {"a break without its slash",
       {{R::User, "docs/a.md<br>and<HR>x/y.md"}},
       "docs/a.md<br>and<HR>x/y.md",
       {"docs/a.md", "x/y.md"}},
      {"a path in the home folder",
       {{R::User, "<user_query>open ~/notes/a.md</user_query>"}},
       "open ~/notes/a.md",
       {"~/notes/a.md"}},
      {"paths in folders the shell names",
       {{R::User, "see ($HOME/a.md) ${XDG_DATA_HOME}/b.rs $ x/c.md"}},
       "see ($HOME/a.md) ${XDG_DATA_HOME}/b.rs $ x/c.md",
       {"$HOME/a.md", "${XDG_DATA_HOME}/b.rs", "x/c.md"}},
      // Chinese and Japanese write no space before their punctuation, and
      // quote in curly quotes: neither is part of a path.
      {"a path among Chinese punctuation",
       {{R::User, "请修改 src/main.rs，然后看“docs/a.md”。再看（lib/b.rs）「x/c.md」"}},
       "请修改 src/main.rs，然后看“docs/a.md”。再看（lib/b.rs）「x/c.md」",
       {"docs/a.md", "lib/b.rs", "src/main.rs", "x/c.md"}},
      {"a Chinese folder",
       {{R::User, "看 项目/源码/主.rs。"}},
       "看 项目/源码/主.rs。",
       {"项目/源码/主.rs"}},
      // A diff's header: git's sides are no folders, /dev/null no file.
      {"a diff's header",
       {{R::User, "apply this"},
        {R::Tool,
         "diff --git a/src/lib.rs b/src/lib.rs\nindex 1..2\n--- a/src/lib.rs\n"
         "+++ b/src/lib.rs\n@@ -1 +1 @@\n-old\n+new"}},
       "apply this",
       {"src/lib.rs"}},
      {"a new file's diff",
       {{R::User, "ok"}, {R::Tool, "--- /dev/null\n+++ b/docs/new.md\n+x"}},
       "ok",
       {"docs/new.md"}},
      {"a diff in JSON",
       {{R::User, "ok"}, {R::Tool, R"({"output":"--- a\/x.rs\n+++ b\/x.rs\n-a\n+b"})"}},
       "ok",
       {"x.rs"}},
      // What a tool printed, joined after its call's JSON input: the paths
      // a listing finds or a read file imports are none the session touched;
      // the call's own are.
      {"a shell's printed paths",
       {{R::User, "how many python files?"},
        {R::Tool, R"({"command":"find . -name '*.py'"})" "\n\n./src/a.py\n./src/b/c.py"}},
       "how many python files?",
       {}},
      {"a read file's imports",
       {{R::User, "explain it"},
        {R::Tool, R"({"file_path":"src\/app.ts"})" "\n\n1\timport { x } from './lib/util.ts'"}},
       "explain it",
       {"src/app.ts"}},
      {"folders a and b outside a diff",
       {{R::User, "compare a/b.rs and b/c.rs"}},
       "compare a/b.rs and b/c.rs",
       {"a/b.rs", "b/c.rs"}},
      // JSON inside other words: the path its escapes spell, once.
      {"JSON a message holds",
       {{R::User, "go"},
        {R::Assistant, R"(Calling {"name":"Read","file":"src\/lib\u002fmod.rs"} now)"},
        {R::Tool, R"({"file_path":"docs\/guide.md"})"}},
       "go",
       {"docs/guide.md", "src/lib/mod.rs"}},
      {"a JSON array inside words",
       {{R::User, R"(paths: [{"path":"a\/b.md"}] then c.md)"}},
       R"(paths: [{"path":"a\/b.md"}] then c.md)",
       {"a/b.md", "c.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case uses AgentKind::Cursor, so markup from all the agents the cases describe must be
    // recognised whatever the session's agent kind.
    auto s = session(AgentKind::Cursor, "m", "");
    std::vector<MessageWords> words;
    for (const auto& [role, text] : c.messages)
      s.messages.push_back(message(std::to_string(s.messages.size()), role, text));
    // These words carry role and text only, with no tool name.
    for (const auto& m : s.messages) words.push_back({m.role, m.text});
    const std::string summary = session_summary(s);
    // The index's row at a refresh and a conversation read whole alike.
    EXPECT_EQ(conversation_figures(s.messages).summary, summary);
    const std::string first = summary.substr(0, summary.find('\n'));
    // A summary with no Task line must match an empty expected task.
    EXPECT_EQ(first.starts_with("Task: ") ? first.substr(6) : "", c.task) << summary;
    EXPECT_EQ(session_task_line(words), c.task);
    // The Files line is either the first line or follows a newline. npos means there is no Files
    // line, which leaves files_line empty.
    const auto at = summary.starts_with("Files (") ? 0 : summary.find("\nFiles (");
    std::string files_line;
    if (at != std::string::npos) {
      // Adding 3 skips "): " after the count. If no newline follows, npos minus from is huge, so
      // substr runs to the end.
      const auto from = summary.find("): ", at) + 3;
      files_line = summary.substr(from, summary.find('\n', from) - from);
    }
    std::string expected_line;
    for (const auto& file : c.files) expected_line += (expected_line.empty() ? "" : ", ") + file;
    EXPECT_EQ(files_line, expected_line) << summary;
    std::vector<std::string> mentioned;
    for (const auto& mention : file_mentions(words)) mentioned.push_back(mention.path);
    EXPECT_EQ(sorted_unique_prefix(mentioned), c.files);
    // The summary counts what the Files tab lists.
    EXPECT_EQ(summary_file_count(summary).value_or(0), mentioned.size()) << summary;
    // No wrapper tag name may leak into the summary, and none into the search body.
    EXPECT_EQ(summary.find("command-"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("user_query"), std::string::npos) << summary;
    EXPECT_EQ(session_search_body(s, summary).find("/user_"), std::string::npos);
  }
}

// Base64 blobs, minified code and long tool outputs full of type
// parameters are read once: a scan that looked again from every start, or
// for every tag's closing tag, would not finish on a megabyte.
TEST(FilePaths, LongRunsOfPathCharactersAndTagsAreReadOnce) {
  std::string blob;
  for (std::size_t i = 0; blob.size() < (1u << 20); ++i)
    blob.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="[i * 7 % 65]);
  // The whole blob yields exactly one entry, however long the run is.
  EXPECT_EQ(file_paths_in(blob).size(), 1u);
  std::string types;
  while (types.size() < (1u << 20)) types += "vector<int> a<b_c>";
  const std::string closed = types + " src/x.rs</b_c>";
  // Only the path comes back: no type parameter counts as a path, and the unmatched closing tag
  // does not swallow src/x.rs.
  EXPECT_EQ(file_paths_in(closed), std::vector<std::string>{"src/x.rs"});
  // No tags are removed from the type parameters, so the line exceeds the limit and is cut to
  // kTaskLineLimit characters plus "...".
  EXPECT_EQ(task_line(types).size(), kTaskLineLimit + 3);
  // Lines of an agent's blocks, nested and unclosed ones too.
  std::string nested, blocks;
  while (nested.size() < (1u << 20)) nested += "<a_b>\n<c-d> e/f.rs\n";
  while (blocks.size() < (1u << 20)) blocks += "<system-reminder>x/y.rs</system-reminder>\n";
  // Each repetition is 19 characters ("<a_b>", newline, "<c-d>", space, "e/f.rs", newline) and
  // holds one path. So a whole string of n repetitions gives n paths even inside the nested,
  // finally closed block.
  EXPECT_EQ(file_paths_in(nested + "</a_b>").size(), nested.size() / 19);
  // Every path sits inside a reminder block, so none is a file, and the task is only what follows
  // the last block.
  EXPECT_TRUE(file_paths_in(blocks).empty());
  EXPECT_EQ(task_line(blocks + "go"), "go");
  // Minified HTML is one line of tags; generated code and XML dumps hold
  // thousands of names, closed and unclosed: none is read once per tag or
  // once per name.
  std::string html = "why <b>this</b>: ";
  while (html.size() < (1u << 20)) html += "<div class=\"c\"><p>x</p><i>y<file>q.rs</file></div>";
  EXPECT_TRUE(task_line(html).starts_with("why <b>this</b>: "));
  // The prefix "why <b>this</b>: " is 17 characters, and each 50-character repetition ends in one
  // q.rs inside a file tag. The path count is therefore the string's length minus 17, divided by
  // 50.
  EXPECT_EQ(file_paths_in(html).size(), (html.size() - 17) / 50);
  // Thousands of names no agent writes are the user's: their paths are
  // files and their words the task.
  std::string names, unclosed_names, parameters;
  std::size_t name_count = 0;
  // name_count ends as the number of iterations, with one distinct tag name and one path per
  // iteration.
  for (std::size_t i = 0; names.size() < (1u << 20); ++i, ++name_count) {
    const std::string n = std::to_string(i);
    names += "<x_" + n + ">\nsrc/" + n + ".rs\n</x_" + n + ">\n";
    unclosed_names += "<x_" + n + ">\n";
    parameters += "v<T" + n + "> ";
  }
  // Each path inside a user-named tag is a file, giving one per name.
  EXPECT_EQ(file_paths_in(names).size(), name_count);
  // Tags named by no agent are dropped, and their lines are joined by spaces into the task.
  EXPECT_TRUE(task_line(names + "go").starts_with("src/0.rs src/1.rs"));
  // The opening tags carry no words of their own. The closing "</x_1>" ends the block opened by
  // "<x_1>", so only "go" remains.
  EXPECT_EQ(task_line(unclosed_names + "</x_1>go"), "go");
  // A closing "</T9>" does not turn the type parameters before it into a block, so they stay in
  // the task.
  EXPECT_TRUE(task_line(parameters + "</T9>").starts_with("v<T0> v<T1>"));
}

// A tool's JSON names a file as its string means it, whatever escapes
// spell it: every escape JSON writers use for "/" and "\\", and an escaped
// quote or an escaped backslash before "n" that are no cut of a word.
TEST(FilePaths, JsonStringsGiveThePathsTheirEscapesSpell) {
  const struct {
    std::string text;
    std::vector<std::string> files;
  } cases[] = {
      {R"({"file":"src\/lib\/mod.rs"})", {"src/lib/mod.rs"}},
      {R"({"file":"src\u002Flib\u002fmod.rs"})", {"src/lib/mod.rs"}},
      {R"({"path":"C:\\new\\x.rs"})", {"C:\\new\\x.rs"}},
      {R"({"cmd":"cat \"src/a.rs\"\nthen b.md"})", {"src/a.rs", "b.md"}},
      {R"([{"path":"docs\/\u00e9t\u00e9.md"},{"path":"\ud83d\ude00/x.md"}])",
       {"docs/\u00e9t\u00e9.md", "\U0001F600/x.md"}},
      {R"({"path":"a\ud800/b.md"})", {"a\uFFFD/b.md"}},
      // Outside JSON a backslash is the path's own.
      {R"(see C:\x\y.rs and src\/a.rs)", {"C:\\x\\y.rs", "src\\/a.rs"}},
      // JSON among other words is read as JSON where it stands, once.
      {R"(Read {"name":"Read","file":"src\/lib\u002fmod.rs"} done)", {"src/lib/mod.rs"}},
      {R"(see {"file_path":"docs\/guide.md"}, C:\new\x.rs)", {"docs/guide.md", "C:\\new\\x.rs"}},
      {R"(if (x) { y.rs } and ["a\/b.md"])", {"y.rs", "a/b.md"}},
  };
  // file_paths_in returns paths in the order they appear, not sorted, as the cases with two paths
  // show.
  for (const auto& c : cases) EXPECT_EQ(file_paths_in(c.text), c.files) << c.text;
}

// A session's files are one list wherever they show: a folder one message
// names (a tool's search folder, a closing slash) or the project holds on
// disk is no file in another, and a patch's file is the file its edit
// names, blanks and all.
TEST(SessionRows, FilesLeaveOutTheFoldersTheSessionNamesOrTheDiskHolds) {
  // These directories exist on disk only so that the project-aware call below can find them.
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "src" / "generated");
  std::filesystem::create_directories(dir.path() / "lib" / "vendor.d");
  const std::string project = dir.path().string();
  using R = MessageRole;
  auto s = session(AgentKind::Codex, "f", "");
  s.project_path = project;
  // Message 0 names three folders. build/out/assets is the Glob call's path field, and
  // src/generated is named with a closing slash in message 3. lib/vendor.d looks like a file name,
  // and only the disk shows it is a folder.
  s.messages = {
      message("0", R::User, "why is build/out/assets empty? see src/generated and lib/vendor.d"),
      message("1", R::Tool, R"({"pattern":"*.svg","path":"build/out/assets"})", 1000, "Glob"),
      message("2", R::Tool,
              "*** Begin Patch\n*** Add File: docs/new file.md\n+# New\n*** End Patch", 1000,
              "apply_patch"),
      message("3", R::Assistant, "Added docs/new file.md; src/generated/ is made"),
  };
  std::vector<MessageWords> words;
  for (const auto& m : s.messages)
    words.push_back({m.role, m.text, m.tool_name ? *m.tool_name : std::string_view()});
  const auto paths = [](const std::vector<FileMention>& mentions) {
    std::vector<std::string> out;
    for (const auto& mention : mentions) out.push_back(mention.path);
    return out;
  };
  // Without the project path, lib/vendor.d survives because nothing in the messages marks it as a
  // folder.
  EXPECT_EQ(paths(file_mentions(words)),
            (std::vector<std::string>{"docs/new file.md", "lib/vendor.d"}));
  // With the project path, the directory on disk removes lib/vendor.d as well.
  EXPECT_EQ(paths(file_mentions(words, project)), std::vector<std::string>{"docs/new file.md"});
  const std::string summary = session_summary(s);
  // The summary agrees with the project-aware list, count included, since s.project_path is set.
  EXPECT_NE(summary.find("Files (1): docs/new file.md\n"), std::string::npos) << summary;
  // extract_file_edits reads the patch's Add File line and keeps the space in the file name.
  const auto edits = diff::extract_file_edits(s.messages);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].file_path, "docs/new file.md");
}

// Each file once whatever form names it, the files a command line writes,
// and no edit where the agent said the call failed: one table over every
// agent's tools, the Files list, the stored summary's count and the edits.
TEST(SessionRows, EachFileOnceAndOnlyEditsThatHappened) {
  using R = MessageRole;
  // Appended after a call's JSON input, this tool-error text marks the call as not carried out, so
  // no edit is extracted from it.
  const std::string failed = "\n\n<tool_use_error>String to replace not found in file.</tool_use_error>";
  struct Case {
    const char* name;
    AgentKind agent;
    std::vector<models::ConversationMessage> messages;
    std::vector<std::string> files;
    std::vector<std::string> edited;
  };
  // Expected files are project-relative, as file_mentions gives them with /w/app, while edited
  // paths stay as the tool's input wrote them.
  const std::vector<Case> cases = {
      {"Claude Code: absolute in the tool, relative in the words",
       AgentKind::ClaudeCode,
       {message("0", R::User, "fix ./src/a.rs please"),
        message("1", R::Tool, R"({"file_path":"/w/app/src/a.rs","old_string":"x","new_string":"y"})",
                1000, "Edit"),
        message("2", R::Assistant, "Changed src/a.rs")},
       {"src/a.rs"},
       {"/w/app/src/a.rs"}},
      {"Claude Code: a file field of any name", AgentKind::ClaudeCode,
       {message("0", R::Tool, R"({"file_path":"notes.txt"})", 1000, "Read")},
       {"notes.txt"},
       {}},
      {"Codex: a heredoc makes a file, its body names none", AgentKind::Codex,
       {message("0", R::Tool, R"({"cmd":"cat > created.txt <<'EOF'\nsee src/b.py\nEOF"})", 1000,
                "exec_command")},
       {"created.txt"},
       {}},
      {"OpenCode: a redirection's target, not its stream's", AgentKind::OpenCode,
       {message("0", R::Tool, R"({"command":"npm test > out/test.log 2>&1"})", 1000, "bash")},
       {"out/test.log"},
       {}},
      {"Pi: tee's file, not /dev/null", AgentKind::PiAgent,
       {message("0", R::Tool, R"({"command":"make 2>/dev/null | tee -a build.log"})", 1000,
                "bash")},
       {"build.log"},
       {}},
      {"Claude Code: a refused edit is no edit", AgentKind::ClaudeCode,
       {message("0", R::Tool,
                R"({"file_path":"/w/app/b.rs","old_string":"zz","new_string":"q"})" + failed, 1000,
                "Edit")},
       {"b.rs"},
       {}},
      {"Factory: a refused edit is no edit", AgentKind::Factory,
       {message("0", R::Tool,
                R"({"file_path":"/w/app/b.rs","old_str":"zz","new_str":"q"})" + failed, 1000,
                "Edit")},
       {"b.rs"},
       {}},
      {"OpenCode: an edit in the error state is no edit", AgentKind::OpenCode,
       {message("0", R::Tool,
                R"({"filePath":"/w/app/b.rs","oldString":"zz","newString":"q"})" + failed, 1000,
                "edit")},
       {"b.rs"},
       {}},
      {"Pi: a failed write is no edit", AgentKind::PiAgent,
       {message("0", R::Tool, R"({"path":"c.md","content":"# c"})" + failed, 1000, "write")},
       {"c.md"},
       {}},
  };
  std::vector<models::AgentSession> sessions;
  std::vector<models::SessionFacts> read_live;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The session id is the case's index, so rows read back from the index can be matched to their
    // case whatever order they come in.
    auto s = session(c.agent, std::to_string(sessions.size()), "");
    s.project_path = "/w/app";
    s.messages = c.messages;
    std::vector<MessageWords> words;
    for (const auto& m : s.messages)
      words.push_back({m.role, m.text, m.tool_name ? *m.tool_name : std::string_view()});
    std::vector<std::string> files;
    for (const auto& mention : file_mentions(words, s.project_path)) files.push_back(mention.path);
    EXPECT_EQ(files, c.files);
    // summary_file_count returns an optional, and an empty one compares unequal to any size, so
    // this also requires a Files line.
    EXPECT_EQ(summary_file_count(session_summary(s)), c.files.size());
    std::vector<std::string> edited;
    for (const auto& edit : diff::extract_file_edits(s.messages)) edited.push_back(edit.file_path);
    EXPECT_EQ(edited, c.edited);

    // What is stored with the row and every reader shows: the files as the
    // Files list gives them, the summary's errors and commands, read whole
    // or listed by a preview alike.
    const SessionDigest live = shown_digest(s);
    EXPECT_EQ(live.summary, session_summary(s));
    EXPECT_EQ(live.facts.file_count, c.files.size());
    std::vector<std::string> stored;
    for (const auto& file : live.facts.files) stored.push_back(file.path);
    EXPECT_EQ(stored, c.files);
    const auto joined = [](const std::vector<std::string>& items) {
      std::string out;
      for (const auto& item : items) out += (out.empty() ? "" : "; ") + item;
      return out;
    };
    // For each label, the summary lists it exactly when the fact list is non-empty, and then the
    // label is followed by the items joined with "; ".
    for (const auto& [label, items] :
         {std::pair{"Errors: ", live.facts.errors}, std::pair{"Commands: ", live.facts.commands}}) {
      const bool listed = live.summary.find(label) != std::string::npos;
      EXPECT_EQ(listed, !items.empty()) << label;
      if (listed) {
        EXPECT_NE(live.summary.find(label + joined(items)), std::string::npos);
      }
    }
    // Running keep_preview on a copy, with the first message, must leave the digest's facts
    // unchanged.
    auto previewed = s;
    preview::keep_preview(previewed, s.messages.front(), s.messages);
    EXPECT_EQ(shown_digest(previewed).facts, live.facts);
    sessions.push_back(s);
    read_live.push_back(live.facts);
  }

  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  // All sessions go into one index, which the distinct ids allow.
  ASSERT_TRUE(write_index(path, sessions).ok());
  auto indexed = read_index(path);
  ASSERT_TRUE(indexed.ok()) << indexed.error().message;
  ASSERT_EQ(indexed->size(), cases.size());
  // Both the stored whole_facts and the digest recomputed from the read row must equal the facts
  // computed live.
  for (const auto& row : *indexed) {
    const std::size_t c = std::stoul(row.id);
    SCOPED_TRACE(cases[c].name);
    EXPECT_EQ(row.whole_facts, read_live[c]);
    EXPECT_EQ(shown_digest(row).facts, read_live[c]);
  }
}

// NUL bytes are removed from ids, titles and texts, so "a\0b" is stored as "ab". Casting the
// summary to BLOB measures its bytes, and 11 confirms the NUL is gone from the stored summary too.
TEST(SessionRows, NulCharactersAreDroppedAsQuotedLiteralsWould) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  auto s = session(AgentKind::Codex, std::string("a\0b", 3), "/src/x.jsonl");
  s.title = std::string("ti\0tle", 6);
  s.messages = {message(std::string("m\0", 2), MessageRole::User, std::string("he\0llo", 6))};
  ASSERT_TRUE(write_index(path, {s}).ok());
  auto db = open_raw(path);
  EXPECT_EQ(query_rows(db, "SELECT id, title, length(CAST(summary AS BLOB)) FROM sessions"),
            (std::vector<Row>{{"ab", "title", "11"}}));  // "Task: hello"
  EXPECT_EQ(query_rows(db, "SELECT session_id, id, text FROM messages"),
            (std::vector<Row>{{"ab", "m", "hello"}}));
  EXPECT_EQ(query_rows(db, "SELECT session_id, text FROM message_fts"),
            (std::vector<Row>{{"ab", "hello"}}));
}

// A repeated session keeps its first, newest copy; a repeated message id
// (a provider's call_0 every turn) keeps every message, counted alike live
// and in the index, under its id and occurrence.
TEST(SessionRows, DuplicateSessionsKeepTheirFirstCopyAndRepeatedMessageIdsEveryMessage) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  // The first two sessions share agent and id but differ in source path, so write_index keeps the
  // first in input order and drops older along with its message. other_agent shares the id but not
  // the agent, so it is kept.
  auto newest = session(AgentKind::Codex, "dup", "/src/new.jsonl", 9000);
  newest.messages = {message("x", MessageRole::User, "first"),
                     message("x", MessageRole::User, "repeat"),
                     message("y", MessageRole::Assistant, "answer"),
                     message("x#2", MessageRole::User, "its own id taken"),
                     message("x", MessageRole::User, "again")};
  auto older = session(AgentKind::Codex, "dup", "/src/old.jsonl", 1000);
  older.messages = {message("z", MessageRole::User, "older copy")};
  auto other_agent = session(AgentKind::Amp, "dup", "/src/amp.jsonl");

  auto written = write_index(path, {newest, older, other_agent});
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(written->sessions, 2u);
  // All five messages come from newest; older's one message goes with its session, and other_agent
  // has none.
  EXPECT_EQ(written->messages, 5u);
  auto db = open_raw(path);
  EXPECT_EQ(query_rows(db, "SELECT agent, source_path FROM sessions ORDER BY agent"),
            (std::vector<Row>{{"amp", "/src/amp.jsonl"}, {"codex", "/src/new.jsonl"}}));
  // A repeated id gets "#n", where n is the occurrence of the original id. The second "x" becomes
  // "x#2", and since that id is then taken, the message whose own id is "x#2" becomes "x#2#2". The
  // third "x" becomes "x#3".
  EXPECT_EQ(query_rows(db, "SELECT id, text, message_order FROM messages ORDER BY message_order"),
            (std::vector<Row>{{"x", "first", "0"},
                              {"x#2", "repeat", "1"},
                              {"y", "answer", "2"},
                              {"x#2#2", "its own id taken", "3"},
                              {"x#3", "again", "4"}}));
  // Each FTS table has one row per stored message or session, so duplicates left no extra rows.
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM message_fts"), 5);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM session_fts"), 2);
}

}  // namespace
}  // namespace tamsel::persistent_index
