/*
 * Tests the pure helpers behind the global search panel. resultGroups folds a flat result list
 * into per-project groups, searchSnippet picks the preview text for one session, and rowContent
 * assembles a whole result row. Each case starts from testing::session() and overwrites only the
 * fields it needs, so every expectation traces back to values set in that case. The snippet and
 * row tests pin the app language in scratch preferences, and each call also passes an explicit
 * AppLanguage.
 */
#include <gtest/gtest.h>

#include "Platform/Paths.h"
#include "Support/PreferenceKeys.h"
#include "Views/GlobalSearch/GlobalSearchResults.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {
namespace global_search_results_test {

using testing::message;

// Sets projectID to the "codex:" prefix plus the raw path, so grouping sees the path exactly as
// written, including trailing slashes, tildes or whitespace.
AgentSession result(const QString& id, const QString& projectPath) {
  AgentSession s = testing::session();
  s.id = id;
  s.projectID = QStringLiteral("codex:") + projectPath;
  return s;
}

// Flattens sessions to their ids, so group membership and its order can be compared as a single
// list.
QStringList ids(const QList<AgentSession>& sessions) {
  QStringList out;
  for (const auto& s : sessions) out.append(s.id);
  return out;
}

// Groups follow the order in which their first session appears: alpha, beta, then gamma. Within a
// group, sessions keep their input order, so a2 follows a1 even though b1 came between them.
TEST(GlobalSearchResults, GroupsKeepFirstSeenOrderAndResultOrderWithin) {
  const auto groups = GlobalSearchResults::resultGroups({
      result("a1", "/work/alpha"),
      result("b1", "/work/beta"),
      result("a2", "/work/alpha"),
      result("c1", "/srv/gamma/"),
  });
  ASSERT_EQ(groups.size(), 3);
  EXPECT_EQ(groups[0].id, "/work/alpha");
  EXPECT_EQ(groups[0].name, "alpha");
  EXPECT_EQ(ids(groups[0].sessions), QStringList({"a1", "a2"}));
  EXPECT_EQ(groups[1].id, "/work/beta");
  EXPECT_EQ(ids(groups[1].sessions), QStringList({"b1"}));
  // The id is canonical; name and path keep what the session wrote.
  EXPECT_EQ(groups[2].id, "/srv/gamma");
  EXPECT_EQ(groups[2].name, "gamma");
  EXPECT_EQ(groups[2].path, "/srv/gamma/");
  // An empty input yields no groups at all, not one empty group.
  EXPECT_TRUE(GlobalSearchResults::resultGroups({}).isEmpty());
}

// The three spellings "~/proj", home + "/proj" and home + "/x/../proj/." all reduce to the id home
// + "/proj", so they share one group.
TEST(GlobalSearchResults, PathsWrittenDifferentlyForOneFolderShareAGroup) {
  const QString home = platform::homeDirectory();
  AgentSession withoutProject = result("empty", "");
  // result() would still leave the bare "codex:" prefix, so projectID is cleared here to cover a
  // session with no prefix at all.
  withoutProject.projectID = "";
  const auto groups = GlobalSearchResults::resultGroups({
      result("tilde", "~/proj"),
      result("absolute", home + "/proj"),
      result("dotted", home + "/x/../proj/."),
      result("blank", "  \t"),
      withoutProject,
  });
  // A whitespace-only path and an empty projectID both fall into the "unknown" group. That group
  // comes second because "blank" appears after the three proj sessions.
  ASSERT_EQ(groups.size(), 2);
  EXPECT_EQ(groups[0].id, home + "/proj");
  EXPECT_EQ(groups[0].name, "proj");
  EXPECT_EQ(groups[0].path, "~/proj");  // from the first session of the group
  EXPECT_EQ(ids(groups[0].sessions), QStringList({"tilde", "absolute", "dotted"}));
  EXPECT_EQ(groups[1].id, "unknown");
  EXPECT_EQ(ids(groups[1].sessions), QStringList({"blank", "empty"}));
}

// Trailing separators are dropped before the last component is taken, so "tamsel//" gives
// "tamsel". The root "/" and any path without a forward slash, relative or backslash-separated,
// keep the whole string as the name.
TEST(GlobalSearchResults, GroupNameIsTheLastComponentOrTheWholePath) {
  const struct {
    QString path;
    QString name;
  } cases[] = {
      {"/Users/me/code/tamsel", "tamsel"},    {"/Users/me/code/tamsel//", "tamsel"}, {"/", "/"},
      {"relative-folder", "relative-folder"}, {"C:\\work\\app", "C:\\work\\app"},
  };
  for (const auto& c : cases) {
    const auto groups = GlobalSearchResults::resultGroups({result("s", c.path)});
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].name, c.name) << c.path.toStdString();
  }
}

// A non-blank backend snippet is used as-is, only trimmed. The later cases cover, in turn, a
// matched file mention, a matched project path, the summary collapsed to one line, and finally "No
// preview available".
TEST(GlobalSearchResults, SnippetTakesTheFirstRuleThatGivesText) {
  testing::ScratchPreferences preferences;
  preferences->setString(PreferenceKeys::appLanguage, "english");
  // The mention ends in ":42:7", but the expected label is "Parser.swift:42", so the column is
  // dropped while the line number stays part of the matched path.
  const auto fileMessages = QList<ConversationMessage>{
      message("m1", MessageRole::assistant, "Opened Sources/App/Parser.swift:42:7 to fix it"),
  };
  // Both mention "notes": the one mentioned in more messages comes first.
  const auto twoFiles = QList<ConversationMessage>{
      message("m1", MessageRole::user, "see docs/notes-a.md"),
      message("m2", MessageRole::user, "then docs/notes-b.md"),
      message("m3", MessageRole::user, "again docs/notes-b.md"),
  };
  const struct {
    const char* label;
    // std::nullopt means the backend supplied no snippet. A blank string is present, yet still
    // falls through to the later rules.
    std::optional<QString> backendSnippet;
    QList<ConversationMessage> messages;
    QString projectPath;
    QString summary;
    QString query;
    // Selects the language of the labels the snippet adds. Text taken from the history or the
    // summary body is never translated.
    AppLanguage language;
    QString expected;
  } cases[] = {
      {"backend snippet, trimmed", QString("  found [auth] here\n"), fileMessages, "/work/app",
       "A summary", "parser", AppLanguage::english, "found [auth] here"},
      {"blank backend snippet falls through",
       QString(" \n\t"),
       {},
       "/work/app",
       "A summary",
       "WORK/APP",
       AppLanguage::english,
       "Matched project: /work/app"},
      // A snippet may come from the session's stored summary: where its line
      // is one the summary begins, the label is the panel's word; the
      // history's words stay as written, wherever they came from.
      {"summary labels in the panel's language",
       QString("Task: fix login\nLatest conclusion: done\nFiles: a.md"), fileMessages,
       "/work/app", "Task: fix login\nLatest conclusion: done\nFiles: a.md", "login",
       AppLanguage::simplifiedChinese,
       QString::fromUtf8("任务：fix login\n最新结论：done\n文件：a.md")},
      {"a label after the cut", QString("...Files: a.md\nErrors: error: x..."), {}, "/work/app",
       "Task: t\nFiles: a.md\nErrors: error: x y z", "a.md", AppLanguage::simplifiedChinese,
       QString::fromUtf8("...文件：a.md\n错误：error: x...")},
      {"a label cut short is history text", QString("...conclusion: done"), {}, "/work/app",
       "Latest conclusion: done", "done", AppLanguage::simplifiedChinese, "...conclusion: done"},
      {"a message's own lines that read like labels",
       QString("Task: x\nErrors: y"), {}, "/work/app", "Task: fix login\nErrors: boom", "y",
       AppLanguage::simplifiedChinese, "Task: x\nErrors: y"},
      {"label words inside the task line, after the cut", QString("...Errors: y in it"), {},
       "/work/app", "Task: fix Errors: y in it\nErrors: boom", "y",
       AppLanguage::simplifiedChinese, "...Errors: y in it"},
      {"history words that read like an issue",
       QString("could not read config.json: permission denied"), {}, "/work/app", "A summary",
       "config", AppLanguage::simplifiedChinese, "could not read config.json: permission denied"},
      {"summary labels in English", QString("Task: fix login\nFiles: a.md"), {}, "/work/app",
       "A summary", "login", AppLanguage::english, "Task: fix login\nFiles: a.md"},
      {"file name match in another case, whole path shown", std::nullopt, fileMessages, "/work/app",
       "A summary", "PARSER.SWIFT", AppLanguage::english,
       "Matched file: Sources/App/Parser.swift:42"},
      {"line suffix is part of the path", std::nullopt, fileMessages, "/work/app", "A summary",
       "swift:42", AppLanguage::english, "Matched file: Sources/App/Parser.swift:42"},
      {"most mentioned file first", std::nullopt, twoFiles, "/work/app", "A summary", "notes",
       AppLanguage::english, "Matched file: docs/notes-b.md"},
      {"label in the panel's language", std::nullopt, fileMessages, "/work/app", "A summary",
       "parser", AppLanguage::simplifiedChinese, "匹配文件: Sources/App/Parser.swift:42"},
      {"no messages in memory: project",
       std::nullopt,
       {},
       "/work/parser",
       "A summary",
       "parser",
       AppLanguage::english,
       "Matched project: /work/parser"},
      {"summary on one line", std::nullopt, fileMessages, "/work/app", "  Fixed\n the   login ",
       "nothing-matches", AppLanguage::english, "Fixed the login"},
      {"long summary cut",
       std::nullopt,
       {},
       "/work/app",
       QString(300, u'y'),
       "zzz",
       AppLanguage::english,
       QString(260, u'y') + "..."},
      {"nothing at all",
       std::nullopt,
       {},
       "/work/app",
       " \n ",
       "zzz",
       AppLanguage::english,
       "No preview available"},
  };
  // Each case builds a fresh session from its own messages, with projectID formed as in result().
  // For "long summary cut", 300 'y' characters become the first 260 plus "...".
  for (const auto& c : cases) {
    AgentSession s = testing::session(c.messages);
    s.projectID = "codex:" + c.projectPath;
    s.searchSnippet = c.backendSnippet;
    s.summary = c.summary;
    EXPECT_EQ(GlobalSearchResults::searchSnippet(s, c.query, c.language), c.expected) << c.label;
  }
}

// now is passed in explicitly, so updatedAt five minutes earlier renders as "5 min ago" regardless
// of the wall clock. A whitespace-only title falls back to "Untitled".
TEST(GlobalSearchResults, RowShowsTitleAgentTimeAndWhyItMatched) {
  testing::ScratchPreferences preferences;
  preferences->setString(PreferenceKeys::appLanguage, "english");
  const QDateTime now = testing::utc(2024, 3, 1, 12, 0);

  AgentSession s = testing::session();
  s.agent = CodeAgent::claudeCode;
  s.title = " \n ";
  s.updatedAt = now.addSecs(-5 * 60);
  // A match kind and detail supplied by the backend drive the label directly. The detail is
  // trimmed before "Matched error: " is prefixed, and an error kind sets isWarning.
  s.searchMatchKind = SearchMatchKind::error;
  s.searchMatchDetail = "  build failed: missing module  ";
  s.searchSnippet = "error: missing module";
  auto row = GlobalSearchResults::rowContent(s, u"missing", AppLanguage::english, now);
  EXPECT_EQ(row.title, "Untitled");
  EXPECT_EQ(row.agentName, "Claude Code");
  EXPECT_EQ(row.agentSymbol, "sparkles");
  EXPECT_EQ(row.updatedText, "5 min ago");
  ASSERT_TRUE(row.matchLabel);
  EXPECT_EQ(row.matchLabel->text, "Matched error: build failed: missing module");
  EXPECT_EQ(row.matchLabel->symbol, "exclamationmark.triangle");
  EXPECT_TRUE(row.matchLabel->isWarning);
  EXPECT_EQ(row.snippet, "error: missing module");
  EXPECT_EQ(row.projectPath, "/work/app");

  // A title match is not a warning; the label follows the panel's language.
  s.title = "Fix the login flow";
  // With kind and detail cleared, the label is derived by testing the query against the session
  // itself. "login" occurs in the title, so the label is a title match.
  s.searchMatchKind.reset();
  s.searchMatchDetail.reset();
  row = GlobalSearchResults::rowContent(s, u"login", AppLanguage::english, now);
  ASSERT_TRUE(row.matchLabel);
  EXPECT_EQ(row.matchLabel->kind, SearchMatchKind::title);
  EXPECT_EQ(row.matchLabel->text, "Matched title: Fix the login flow");
  EXPECT_EQ(row.matchLabel->symbol, "textformat");
  EXPECT_FALSE(row.matchLabel->isWarning);
  // The title no longer contains "login", so the label falls to the project path. It is worded in
  // the language passed to this call, not in the English set in preferences.
  s.projectID = "codex:/work/login-service";
  s.title = "Other";
  row = GlobalSearchResults::rowContent(s, u"login", AppLanguage::simplifiedChinese, now);
  ASSERT_TRUE(row.matchLabel);
  EXPECT_EQ(row.matchLabel->text, "匹配项目: /work/login-service");

  // Nothing matches: no label line at all.
  s.searchSnippet.reset();
  // With the snippet cleared as well and a query found nowhere in the session, matchLabel stays
  // empty rather than holding a placeholder.
  row = GlobalSearchResults::rowContent(s, u"unrelated-word", AppLanguage::english, now);
  EXPECT_FALSE(row.matchLabel);
}

}  // namespace global_search_results_test
}  // namespace
}  // namespace tamsel::app
