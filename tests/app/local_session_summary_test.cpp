#include <gtest/gtest.h>

#include "Models/LocalSessionSummary.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

using testing::message;

LocalSessionSummary summarize(QList<ConversationMessage> messages, qint64 toolCallCount = 0) {
  AgentSession s = testing::session(std::move(messages));
  s.toolCallCount = toolCallCount;
  return LocalSessionSummary(s);
}

ConversationMessage user(QString text) { return message("u", MessageRole::user, std::move(text)); }
ConversationMessage assistant(QString text) {
  return message("a", MessageRole::assistant, std::move(text));
}
ConversationMessage tool(QString text) { return message("t", MessageRole::tool, std::move(text)); }

TEST(LocalSessionSummary, EmptySessionHasNothingButItsOwnToolCount) {
  const LocalSessionSummary empty = summarize({});
  EXPECT_EQ(empty, LocalSessionSummary{});
  EXPECT_EQ(empty.status, SessionResolutionStatus::unknown);
  EXPECT_EQ(summarize({}, 5).toolCallCount, 5);
  // The session's count is the core's; the loaded messages, a tool summary
  // among them, are never counted again here.
  EXPECT_EQ(summarize({tool("a"), user("b"), tool("c")}).toolCallCount, 0);
  EXPECT_EQ(summarize({tool("a"), tool("toolSummaryCount=9")}, 10).toolCallCount, 10);
}

TEST(LocalSessionSummary, TaskIsTheFirstUserMessageAndConclusionTheLastAnswer) {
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
    const std::optional<QString> expected =
        c.task ? std::optional<QString>(QString::fromUtf8(c.task)) : std::nullopt;
    EXPECT_EQ(task, expected) << c.text;
  }
}

TEST(LocalSessionSummary, CommandsStartWithAKnownToolAsWritten) {
  const auto s = summarize({
      tool("$ git status\ngit status\n  git   log  \ngit\nGit status\ngit Status\n"),
      assistant("run:\n$cargo test\nnpx vitest\ncurl -s https://x\r\nrg TODO"),
  });
  EXPECT_EQ(s.commands,
            (QStringList{"git status", "git log", "cargo test", "curl -s https://x", "rg TODO"}));

  QStringList nine;
  for (int i = 1; i <= 9; ++i) nine.append(QStringLiteral("npm run task%1").arg(i));
  const auto many = summarize({tool(nine.join(u'\n'))});
  EXPECT_EQ(many.commands, nine.mid(0, 8));
}

TEST(LocalSessionSummary, ErrorsKeepTheLineAsWrittenAndShortenLongOnes) {
  const QString longLine = "Error: " + QString(250, u'e');
  const auto s = summarize({tool("ok\nERROR: Disk full\nPermission denied (publickey)\n" +
                                 longLine + "\nerror: disk FULL")});
  ASSERT_EQ(s.errors.size(), 3);
  EXPECT_EQ(s.errors[0], "ERROR: Disk full");
  EXPECT_EQ(s.errors[1], "Permission denied (publickey)");
  EXPECT_EQ(s.errors[2], longLine.left(220) + "...");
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
  QList<ConversationMessage> messages{assistant("We fixed the old parser bug")};
  for (int i = 0; i < 5; ++i) messages.append(assistant("nothing to see here"));
  EXPECT_TRUE(summarize(messages).keyConclusions.isEmpty());
  messages.removeLast();
  EXPECT_EQ(summarize(messages).keyConclusions, QStringList{"We fixed the old parser bug"});
}

TEST(LocalSessionSummary, ReusableNotesFallBackToTheFirstCommands) {
  const QString commands = "git status\ngit diff\nnpm test\nnpm run build";
  const auto few =
      summarize({tool(commands), assistant("Remember the cache key\nReuse the fixture")});
  EXPECT_EQ(few.reusableNotes,
            (QStringList{"Remember the cache key", "Reuse the fixture", "Command: git status",
                         "Command: git diff", "Command: npm test"}));

  const auto full = summarize({tool(commands), assistant("pattern one here\npattern two here\n"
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
  const auto s = summarize({assistant(lines.join(u' ')), user("see src/f9.md")});
  ASSERT_EQ(s.files.size(), 8);
  EXPECT_EQ(s.files[0], (SessionFileReference{"src/f9.md", 2}));
}

}  // namespace
}  // namespace tamsel::app
