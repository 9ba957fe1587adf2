#include <gtest/gtest.h>

#include <limits>

#include "Models/AgentSession.h"
#include "Models/ConversationStats.h"
#include "Models/SessionFileReference.h"
#include "Models/TextPreview.h"
#include "Support/AppLanguage.h"
#include "Support/L10n.h"
#include "Support/PreferenceKeys.h"
#include "Views/ProjectContext/ProjectMemorySnapshot.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

using testing::message;
using testing::session;

// Only the text up to the first colon is dropped: "codex:/a::b" keeps "/a::b". An ID with no colon
// ("unknown"), or with nothing after it ("claudeCode:"), comes back whole.
TEST(AgentSession, ProjectPathDropsOnlyTheAgentComponent) {
  const struct {
    const char* projectID;
    const char* expected;
  } cases[] = {
      {"codex:/Users/me/app", "/Users/me/app"},
      {"cursor:/a:b", "/a:b"},
      {"codex:/a::b", "/a::b"},
      {"unknown", "unknown"},
      {"claudeCode:", "claudeCode:"},
  };
  for (const auto& c : cases) {
    AgentSession s = session();
    s.projectID = c.projectID;
    EXPECT_EQ(s.projectPath(), c.expected) << c.projectID;
  }
}

TEST(AgentSession, DisplayTextsAreOneLineOrTheLocalisedFallback) {
  testing::ScratchPreferences preferences;
  AgentSession s = session();
  // The title is trimmed and its inner run of newline and tab becomes one space, giving "Fix
  // login". The 300-character summary is cut to 260 characters with "..." added.
  s.title = "  Fix\n\tlogin  ";
  s.summary = QString(300, u'x');
  EXPECT_EQ(s.displayTitle(), "Fix login");
  EXPECT_EQ(s.displaySummary(), QString(260, u'x') + "...");

  // A title of only white space, or an empty summary, falls back to the localised "Untitled" and
  // "No preview available".
  s.title = " \n ";
  s.summary = "";
  EXPECT_EQ(s.displayTitle(), "Untitled");
  EXPECT_EQ(s.displaySummary(), "No preview available");

  // The stored language is read at each call.
  preferences->setString(PreferenceKeys::appLanguage, "simplifiedChinese");
  // The same session, with no other change, now gives the Chinese fallback, so the title is not
  // cached.
  EXPECT_EQ(s.displayTitle(), "未命名");
}

// The core writes English stand-ins where a history lacks a value; wherever
// the interface shows one, it reads in the interface's language.
TEST(AgentSession, TheCoresStandInsShowInTheInterfacesLanguage) {
  testing::ScratchPreferences preferences;
  preferences->setString(PreferenceKeys::appLanguage, "simplifiedChinese");
  const AppLanguage zh = AppLanguage::simplifiedChinese;
  AgentSession s = session();
  s.title = "Untitled";
  s.summary = "No preview available";
  EXPECT_EQ(s.displayTitle(), "未命名");
  EXPECT_EQ(s.displaySummary(), "没有可用的预览");
  // The project memory card's title goes through contextDisplayTitle and gets the same
  // translation.
  EXPECT_EQ(contextDisplayTitle(s.title, zh), "未命名");  // the project memory card
  for (const char* standIn : {"Untitled", "No preview available", "Unknown Project"}) {
    SCOPED_TRACE(standIn);
    const QString text = QString::fromUtf8(standIn);
    EXPECT_NE(shownHistoryText(text, zh), text);
    EXPECT_EQ(shownHistoryText(text, zh), L10n::text(text, zh));
    EXPECT_EQ(shownHistoryText(text, AppLanguage::english), text);
  }
  // A history's own text is never taken for one.
  EXPECT_EQ(shownHistoryText("Untitled draft", zh), "Untitled draft");
}

// A history's own words are never translated, whatever they read like; the
// core's issue texts are, because of what they are.
TEST(AgentSession, HistoryTextIsNeverTranslatedIssueTextIs) {
  testing::ScratchPreferences preferences;
  preferences->setString(PreferenceKeys::appLanguage, "simplifiedChinese");
  const AppLanguage zh = AppLanguage::simplifiedChinese;
  const struct {
    const char* text;
    // A null entry means the test only requires the Chinese issue text to differ from the input,
    // without pinning its wording.
    const char* asIssue;  // in Chinese
  } cases[] = {
      {"could not read config.json: permission denied",
       "无法读取 config.json：permission denied"},
      {"Parser issue", "解析问题"},
      {"history file format is not supported yet", nullptr},
      {"Claude Code source failed at /h/p: could not read x: y", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    for (const AppLanguage language : {AppLanguage::english, zh}) {
      // History text comes back unchanged from both shownHistoryText and shownSummary in both
      // languages, even when it reads like a core message.
      EXPECT_EQ(shownHistoryText(text, language), text);
      EXPECT_EQ(shownSummary(text, language), text);
      // With a "Task: " label in front, the label may be translated, but the history's text after
      // it must be kept at the end.
      EXPECT_TRUE(shownSummary("Task: " + text, language).endsWith(text));
    }
    AgentSession s = session();
    s.title = text;
    s.summary = text;
    EXPECT_EQ(s.displayTitle(), text);
    EXPECT_EQ(s.displaySummary(), text);
    EXPECT_EQ(shownIssueText(text, AppLanguage::english), text);
    // Issue text goes the other way: every case must change in Chinese, including the two without
    // a fixed expectation.
    EXPECT_NE(shownIssueText(text, zh), text);
    if (c.asIssue) {
      EXPECT_EQ(shownIssueText(text, zh), QString::fromUtf8(c.asIssue));
    }
  }
}

// The core begins each line of a summary with an English label; the
// history's words after it, and a line without one, stay as they are.
TEST(AgentSession, TheCoresSummaryLabelsShowInTheInterfacesLanguage) {
  testing::ScratchPreferences preferences;
  preferences->setString(PreferenceKeys::appLanguage, "simplifiedChinese");
  const AppLanguage zh = AppLanguage::simplifiedChinese;
  const struct {
    const char* core;
    const char* chinese;
  } cases[] = {
      {"Task: 修复布局", "任务：修复布局"},
      {"Latest conclusion: Done.", "最新结论：Done."},
      {"Files: a.cpp, b.h", "文件：a.cpp, b.h"},
      {"Files (9): a.cpp, b.h", "文件 (9)：a.cpp, b.h"},
      {"Files (x): a.cpp", "Files (x): a.cpp"},
      {"Commands: ls; make", "命令：ls; make"},
      {"Errors: error: boom", "错误：error: boom"},
      {"Tool calls: 3", "工具调用：3"},
      {"Task: Fix it\nLatest conclusion: Task: none", "任务：Fix it\n最新结论：Task: none"},
      {"Fix it. Task: later", "Fix it. Task: later"},
      {"task: lower case is the history's", "task: lower case is the history's"},
      {"No preview available", "没有可用的预览"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.core);
    EXPECT_EQ(shownSummary(QString::fromUtf8(c.core), zh), QString::fromUtf8(c.chinese));
    EXPECT_EQ(shownSummary(QString::fromUtf8(c.core), AppLanguage::english),
              QString::fromUtf8(c.core));
  }
  AgentSession s = session();
  s.summary = "Task: Fix it\nLatest conclusion: Done.";
  // displaySummary translates each line's label and then joins the lines with one space to fit on
  // a single row.
  EXPECT_EQ(s.displaySummary(), "任务：Fix it 最新结论：Done.");  // the session row
}

TEST(AgentSession, TokenDescriptionGroupsDigitsAndMarksCursorEstimates) {
  // EnglishLocale makes digit grouping use commas, which the expected descriptions depend on.
  testing::EnglishLocale english;
  const struct {
    CodeAgent agent;
    qint64 input, output, cacheRead;
    const char* description;
    bool hasNote;
  } cases[] = {
      {CodeAgent::cursor, 1234, 0, 0, "1,234 context/est.", true},
      {CodeAgent::codex, 1234, 0, 0, "1,234", false},
      {CodeAgent::codex, 1000000, 234567, 0, "1,234,567", false},
      {CodeAgent::cursor, 0, 0, 500, "Unavailable", false},  // cache tokens do not count
      {CodeAgent::claudeCode, 0, 0, 0, "Unavailable", false},
      {CodeAgent::cursor, 0, 1, 0, "1 context/est.", true},
  };
  for (const auto& c : cases) {
    AgentSession s = session();
    s.agent = c.agent;
    s.inputTokens = c.input;
    s.outputTokens = c.output;
    s.cacheReadTokens = c.cacheRead;
    EXPECT_EQ(s.tokenDisplayDescription(AppLanguage::english), c.description);
    EXPECT_EQ(s.tokenSourceNote(AppLanguage::english).has_value(), c.hasNote) << c.description;
  }
}

TEST(AgentSession, TokenSumsSaturateInsteadOfOverflowing) {
  testing::EnglishLocale english;
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  AgentSession s = session();
  // kMax + kMax would overflow, so the sum is held at kMax and printed in the current locale.
  s.inputTokens = kMax;
  s.outputTokens = kMax;
  EXPECT_EQ(s.tokenDisplayDescription(AppLanguage::english), QLocale().toString(kMax));
  // Saturation works at the low end as well: the minimum plus −1 stays the minimum.
  EXPECT_EQ(saturatingAdd(std::numeric_limits<qint64>::min(), -1),
            std::numeric_limits<qint64>::min());
  EXPECT_EQ(saturatingAdd(2, 3), 5);
}

TEST(ConversationStats, TokenNoteNeedsACursorBreakdownWithTokens) {
  ConversationStats stats;
  // The Cursor breakdown here has no tokens, so there is no note, even though another agent's
  // breakdown has tokens.
  stats.agentBreakdowns = {{CodeAgent::codex, 3, 100, 100}, {CodeAgent::cursor, 1, 0, 0}};
  EXPECT_EQ(stats.tokenSourceNote(AppLanguage::english), std::nullopt);
  // One output token on the Cursor breakdown is enough to bring the note in.
  stats.agentBreakdowns[1].outputTokens = 1;
  ASSERT_TRUE(stats.tokenSourceNote(AppLanguage::english).has_value());
  EXPECT_TRUE(stats.tokenSourceNote(AppLanguage::english)->startsWith("Includes Cursor Agent"));
}

TEST(AgentSession, ReplacingLoadedMessagesKeepsTheCountUnlessGiven) {
  AgentSession s = session({message("a", MessageRole::user, "hi")});
  s.messageCount = 40;
  const QList<ConversationMessage> page{message("b", MessageRole::assistant, "yo")};
  // With no count given, the session's 40 is kept even though the page holds one message. A given
  // count of 2 is taken as it stands, and the loaded messages become exactly the page.
  EXPECT_EQ(s.replacingLoadedMessages(page, std::nullopt).messageCount, 40);
  EXPECT_EQ(s.replacingLoadedMessages(page, 2).messageCount, 2);
  EXPECT_EQ(s.replacingLoadedMessages(page, std::nullopt).messages, page);
}

TEST(AgentSession, AppendingMessagesSkipsLoadedIdsOnly) {
  AgentSession s =
      session({message("a", MessageRole::user, "1"), message("b", MessageRole::assistant, "2")});
  s.messageCount = 10;

  // "b" is already loaded, so nothing is added and the count stays at 10.
  const AgentSession same = s.appendingMessages({message("b", MessageRole::assistant, "2")});
  EXPECT_EQ(same.messages, s.messages);
  EXPECT_EQ(same.messageCount, 10);

  // Two new messages that share an id inside one page are both kept: the set
  // of loaded ids is taken before the page is walked.
  const AgentSession grown = s.appendingMessages({message("a", MessageRole::user, "again"),
                                                  message("c", MessageRole::tool, "3"),
                                                  message("c", MessageRole::tool, "3 bis")});
  QStringList ids;
  for (const auto& m : grown.messages) ids.append(m.id);
  // "a" is skipped as already loaded, while both "c" messages go in. Four are now loaded, which is
  // not more than 10, so the count stays.
  EXPECT_EQ(ids, (QStringList{"a", "b", "c", "c"}));
  EXPECT_EQ(grown.messageCount, 10);

  // Three would be loaded after "d", so a count of 1 is raised to 3.
  s.messageCount = 1;  // fewer than loaded: raised to the number loaded
  EXPECT_EQ(s.appendingMessages({message("d", MessageRole::user, "4")}).messageCount, 3);
}

// Only the index's own stand-ins give way to the conversation; messages whose
// ids merely look alike are conversation.
TEST(AgentSession, IndexStandInsAreTheLeadingSummaryAndToolSummaries) {
  const struct {
    const char* id;
    bool standIn;
  } cases[] = {
      {"s1:summary", true},
      {"s1:tool-summary:Bash", true},
      {"s1:summary-0", false},                           // a Cursor summary bubble
      {"/r/rollout-1.jsonl:tool-summary:shell", false},  // stored for a Codex thread
      {"s10:summary", false},
      {"s1summary", false},
      {"s1:preview", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const AgentSession s =
        session({message(c.id, MessageRole::user, "x"), message("m0", MessageRole::user, "hi")});
    EXPECT_EQ(s.isIndexStandIn(s.messages.first()), c.standIn);
    EXPECT_EQ(s.loadedConversationCount(), c.standIn ? 1 : 2);
    EXPECT_EQ(s.withoutIndexStandIns().messages.size(), c.standIn ? 1 : 2);
  }
}

TEST(SessionFileReference, ResolvedPathStripsLineSuffixAndResolvesAgainstTheProject) {
  // TempHome supplies the home directory that "~/notes.md" resolves under.
  tamsel::testing::TempHome home;
  const QString homePath = QString::fromStdString(home.path().string());
  const struct {
    const char* path;
    QString expected;
  } cases[] = {
      {"docs/guide.md:42:7", "/Users/me/app/docs/guide.md"},
      {"docs/guide.md:42", "/Users/me/app/docs/guide.md"},
      {"../lib/util.md", "/Users/me/lib/util.md"},
      {"./src/a.rs", "/Users/me/app/src/a.rs"},
      {"~/notes.md", homePath + "/notes.md"},
      {"/etc/hosts:3", "/etc/hosts"},
      {"   ", ""},
      {":12", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ((SessionFileReference{c.path, 1}.resolvedPath("/Users/me/app")), c.expected)
        << c.path;
}

TEST(TextPreview, SingleLinePreviewCollapsesWhiteSpaceAndCutsByCharacters) {
  const struct {
    QString text;
    qsizetype maxLength;
    QString expected;
  } cases[] = {
      {"  alpha\n\n beta  ", 10, "alpha beta"},
      {"alpha beta gamma", 10, "alpha beta..."},
      {"alpha beta", 6, "alpha..."},  // the cut "alpha " loses its space before the dots
      {"a\u2028b\u00A0c\u3000d", 20, "a b c d"},
      {"", 5, ""},
      // Characters are user-perceived: an accent and a flag each count once.
      {"e\u0301e\u0301e\u0301", 3, "e\u0301e\u0301e\u0301"},
      {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7x", 2,
       "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7..."},
      // A long text is read only a little past the cut; accents there still
      // belong to the characters they follow, and a text just one past the
      // limit is cut as before.
      {QString("e\u0301").repeated(5000), 4, QString("e\u0301").repeated(4) + "..."},
      {QString("ab ").repeated(4000), 5, "ab ab..."},
      {"abcdef", 5, "abcde..."},
      {"abcde", 5, "abcde"},
      // Texts that are one line already, or nearly.
      {"fix the parser", 20, "fix the parser"},
      {"fix  the parser", 20, "fix the parser"},
      {"fix the parser ", 20, "fix the parser"},
      {" fix", 20, "fix"},
      {"fix\tthe", 20, "fix the"},
      {"\u4e2d\u6587 \u6807\u9898", 5, "\u4e2d\u6587 \u6807\u9898"},
      {" ", 5, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(singleLinePreview(c.text, c.maxLength), c.expected) << c.text.toStdString();
}

TEST(TextPreview, UniquePreservingCaseInsensitiveOrderTrimsAndKeepsFirstSpelling) {
  // Entries are trimmed and empty ones dropped. " Foo" and "foo " are one entry, kept with the
  // first spelling "Foo", and likewise for "BAR" and "bar".
  EXPECT_EQ(uniquePreservingCaseInsensitiveOrder({" Foo", "foo ", "", "BAR", "bar"}),
            (QStringList{"Foo", "BAR"}));
  // Canonically equal spellings (composed and decomposed) are one entry.
  EXPECT_EQ(uniquePreservingCaseInsensitiveOrder({"Caf\u00E9", "cafe\u0301", "cafe"}),
            (QStringList{"Caf\u00E9", "cafe"}));
}

TEST(AgentSession, EqualityCoversLoadedMessagesAndHashAgrees) {
  const AgentSession a = session({message("a", MessageRole::user, "hi")});
  AgentSession b = a;
  // Equal sessions must give equal hashes, so both can serve as keys in a hash.
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  // One more loaded message makes the sessions unequal, so equality covers the messages as well as
  // the other fields.
  b.messages.append(message("b", MessageRole::assistant, "yo"));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tamsel::app
