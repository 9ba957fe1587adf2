/*
 * Tests LocalSessionSummary, the digest made from an AgentSession: task, conclusion, key lines,
 * open items, reusable notes, status, files, commands and errors. Each test builds a session from
 * a few messages with the helpers below, constructs the summary and checks one or two fields.
 * Files, commands and errors come from the session's mentions, and the tool count from the
 * session's own count rather than from the loaded messages. The remaining fields are worked out
 * from the message texts.
 */
#include <gtest/gtest.h>

#include "Models/LocalSessionSummary.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

using testing::message;

// Sets the tool count on the session before the summary is constructed from it; the default of 0
// lets most tests ignore it.
LocalSessionSummary summarize(QList<ConversationMessage> messages, qint64 toolCallCount = 0) {
  AgentSession s = testing::session(std::move(messages));
  s.toolCallCount = toolCallCount;
  return LocalSessionSummary(s);
}

// Each helper fixes the role; all messages of one role share the id u, a or t, and no test here
// needs distinct ids.
ConversationMessage user(QString text) { return message("u", MessageRole::user, std::move(text)); }
ConversationMessage assistant(QString text) {
  return message("a", MessageRole::assistant, std::move(text));
}
ConversationMessage tool(QString text) { return message("t", MessageRole::tool, std::move(text)); }

TEST(LocalSessionSummary, EmptySessionHasNothingButItsOwnToolCount) {
  const LocalSessionSummary empty = summarize({});
  // An empty session must compare equal to a default-constructed summary, so a field the
  // constructor filled with anything but its default would fail here.
  EXPECT_EQ(empty, LocalSessionSummary{});
  EXPECT_EQ(empty.status, SessionResolutionStatus::unknown);
  EXPECT_EQ(summarize({}, 5).toolCallCount, 5);
  // The session's count is the core's; the loaded messages, a tool summary
  // among them, are never counted again here.
  EXPECT_EQ(summarize({tool("a"), user("b"), tool("c")}).toolCallCount, 0);
  // A tool message whose text looks like a count still leaves the session's 10 as the result.
  EXPECT_EQ(summarize({tool("a"), tool("toolSummaryCount=9")}, 10).toolCallCount, 10);
}

TEST(LocalSessionSummary, TaskIsTheFirstUserMessageAndConclusionTheLastAnswer) {
  // The leading assistant message is skipped for the task and the later user message ignored;
  // whitespace runs and the newline collapse to one space and the ends are trimmed. The conclusion
  // is the last answer, not "first answer".
  const auto s = summarize({assistant("hello"), user("  Fix\nthe   login  "), user("later"),
                            assistant("first answer"), assistant(" final\nanswer ")});
  EXPECT_EQ(s.task, "Fix the login");
  EXPECT_EQ(s.conclusion, "final answer");

  // A blank first user message or last answer gives none; no other is tried.
  const auto blank =
      summarize({user(" \n "), user("real task"), assistant("answer"), assistant("\t")});
  EXPECT_EQ(blank.task, std::nullopt);
  EXPECT_EQ(blank.conclusion, std::nullopt);

  // Cut where the index's task line is cut.
  EXPECT_EQ(summarize({user(QString(300, u'q'))}).task, QString(180, u'q') + "...");
}

// The task is the user's words: the tags an agent wrapped them in are not
// shown (the core's summary reads the same tags alike).
TEST(LocalSessionSummary, TaskLeavesOutTranscriptMarkup) {
  // Each case pairs a user message with its expected task, null meaning no task. Wrapper tags such
  // as user_query keep their content, user_info and system-reminder lose theirs, and file tags are
  // unwrapped. Angle brackets the user typed, as in vector<int> or <i>, stay as written.
  const struct {
    const char* text;
    const char* task;
  } cases[] = {
      {"<user_info>macOS</user_info>\n<user_query>\n  Fix the login bug\n</user_query>",
       "Fix the login bug"},
      // A message wholly the agent's context is no task.
      {"<command-name>/review</command-name>", nullptr},
      {"<system-reminder>be brief</system-reminder>fix it", "fix it"},
      {"<environment_context><cwd>/w</cwd></environment_context>", nullptr},
      {"please update <file>lib/q.rs</file> today", "please update lib/q.rs today"},
      {"use std::vector<int> here", "use std::vector<int> here"},
      {"fails once in ten runs. <i>why?</i>", "fails once in ten runs. <i>why?</i>"},
      {"<user_query></user_query>", nullptr},
  };
  for (const auto& c : cases) {
    const auto task = summarize({user(QString::fromUtf8(c.text))}).task;
    // A null expected text becomes nullopt, so present and absent tasks compare with one
    // EXPECT_EQ.
    const std::optional<QString> expected =
        c.task ? std::optional<QString>(QString::fromUtf8(c.task)) : std::nullopt;
    EXPECT_EQ(task, expected) << c.text;
  }
}

// The files, commands and errors are what the core found the whole
// conversation names, whatever part of it is loaded; the summary shows the
// first eight files.
TEST(LocalSessionSummary, FilesCommandsAndErrorsAreTheCoresFactsNotTheLoadedMessages) {
  // The tool message names a command, an error and a file; none may reach the summary, because
  // mentions is replaced just below.
  AgentSession s = testing::session({tool("$ git status\nerror: disk full\nsrc/loaded.rs")});
  s.mentions = {};
  for (int i = 1; i <= 9; ++i)
    s.mentions.files.append({QStringLiteral("src/f%1.rs").arg(i), 10 - i});
  s.mentions.fileCount = 12;
  s.mentions.commands = {"cargo test", "npm run build"};
  s.mentions.errors = {"Permission denied (publickey)"};
  const LocalSessionSummary summary(s);
  EXPECT_EQ(summary.files, s.mentions.files.mid(0, 8));
  EXPECT_EQ(summary.commands, s.mentions.commands);
  EXPECT_EQ(summary.errors, s.mentions.errors);

  // Loaded through the core, a conversation's own.
  const LocalSessionSummary read = summarize({tool("$ git status\nerror: disk full")});
  EXPECT_EQ(read.commands, QStringList{"git status"});
  EXPECT_TRUE(read.errors.contains("error: disk full"));
}

TEST(LocalSessionSummary, KeyLinesLoseListMarkersAndShortLines) {
  const auto s =
      summarize({assistant("1. Fixed the crash in the parser\n- done\nFixed in step 3.\n"
                           "* 修复了登录页面的崩溃问题\nTODO: wire the settings page")});
  EXPECT_EQ(s.keyConclusions, (QStringList{"Fixed the crash in the parser", "Fixed in step",
                                           "修复了登录页面的崩溃问题"}));
  EXPECT_EQ(s.openItems, QStringList{"TODO: wire the settings page"});
}

TEST(LocalSessionSummary, KeyConclusionsReadOnlyTheLastFiveAnswers) {
  // With five fillers after it, the conclusion is sixth from the end and outside the last five
  // answers. Removing one filler brings it back inside.
  QList<ConversationMessage> messages{assistant("We fixed the old parser bug")};
  for (int i = 0; i < 5; ++i) messages.append(assistant("nothing to see here"));
  EXPECT_TRUE(summarize(messages).keyConclusions.isEmpty());
  messages.removeLast();
  EXPECT_EQ(summarize(messages).keyConclusions, QStringList{"We fixed the old parser bug"});
}

TEST(LocalSessionSummary, ReusableNotesFallBackToTheFirstCommands) {
  // Every session gets the same four commands, so only the assistant text varies between the two
  // checks.
  const auto withCommands = [](QList<ConversationMessage> messages) {
    AgentSession s = testing::session(std::move(messages));
    s.mentions.commands = {"git status", "git diff", "npm test", "npm run build"};
    return LocalSessionSummary(s);
  };
  // Two note lines leave room for three commands, each prefixed "Command: ". The fourth, npm run
  // build, is left out because five notes is the limit.
  const auto few = withCommands({assistant("Remember the cache key\nReuse the fixture")});
  EXPECT_EQ(few.reusableNotes,
            (QStringList{"Remember the cache key", "Reuse the fixture", "Command: git status",
                         "Command: git diff", "Command: npm test"}));

  // Five pattern lines fill all five notes, so no command is added.
  const auto full =
      withCommands({assistant("pattern one here\npattern two here\n"
                              "pattern three here\npattern four here\n"
                              "pattern five here")});
  EXPECT_EQ(full.reusableNotes.size(), 5);
  for (const QString& note : full.reusableNotes) EXPECT_FALSE(note.startsWith("Command: "));
}

TEST(LocalSessionSummary, StatusFollowsTheKeywordOrder) {
  const struct {
    const char* name;
    QList<ConversationMessage> messages;
    SessionResolutionStatus expected;
  } cases[] = {
      {"blocked beats a final done",
       {user("go"), assistant("I need your input on the schema"), assistant("done")},
       SessionResolutionStatus::blocked},
      {"a user message in the recent window can block",
       {user("I am blocked by the VPN"), assistant("done")},
       SessionResolutionStatus::blocked},
      {"not fixed beats fixed",
       {assistant("The crash is not fixed yet")},
       SessionResolutionStatus::unresolved},
      {"todo in the assistant tail beats done",
       {assistant("Done. TODO: add tests")},
       SessionResolutionStatus::partial},
      {"resolved",
       {user("fix it"), assistant("Tests pass now.")},
       SessionResolutionStatus::resolved},
      {"Chinese keywords", {assistant("问题已修复")}, SessionResolutionStatus::resolved},
      {"a partial word only in a user message does not count",
       {user("what remaining work?"), assistant("ok")},
       SessionResolutionStatus::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize(c.messages).status, c.expected) << c.name;

  // An error line early in a long session still counts when no window
  // holds a status keyword.
  QList<ConversationMessage> longSession{tool("error: linker failed")};
  for (int i = 0; i < 12; ++i) longSession.append(assistant("working on it"));
  EXPECT_EQ(summarize(longSession).status, SessionResolutionStatus::partial);
}

TEST(LocalSessionSummary, FilesAreTheFirstEightReferences) {
  QStringList lines;
  for (int i = 0; i < 10; ++i) lines.append(QStringLiteral("src/f%1.md").arg(i));
  // The assistant message names f0 to f9 and the user message names f9 again. Only eight are kept,
  // and f9, named twice, comes first with 2 as its second value.
  const auto s = summarize({assistant(lines.join(u' ')), user("see src/f9.md")});
  ASSERT_EQ(s.files.size(), 8);
  EXPECT_EQ(s.files[0], (SessionFileReference{"src/f9.md", 2}));
}

}  // namespace
}  // namespace tamsel::app
