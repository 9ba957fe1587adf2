/*
 * Tests makeContextPackage, which writes a project name, path, task summaries, file activity and
 * recurring errors as Markdown, and limitedContextLength, which cuts text to a character limit and
 * adds a marker. The helpers build tasks from one fixed session with a chosen title and summary,
 * and fix the project name and path. Sections appear only when they have content. Decisions and
 * open items are merged across tasks, deduplicated ignoring case, and decisions are capped at six.
 * Status words stay English, while "Untitled" follows the stored app language.
 */
#include <gtest/gtest.h>

#include "Support/PreferenceKeys.h"
#include "Views/ProjectContext/ProjectMemorySnapshot.h"
#include "project_context_test_support.h"

namespace tamsel::app {
namespace {

using testing::projectSession;
using testing::utc;

// Every task shares session "s" and its fixed start time; only the title and summary differ.
ProjectContextTask task(QString title, LocalSessionSummary summary) {
  AgentSession s = projectSession("s", utc(2024, 1, 1));
  s.title = std::move(title);
  return {s, std::move(summary)};
}

ProjectFileActivity file(QString path, qint64 sessions, qint64 mentions) {
  ProjectFileActivity f;
  f.path = std::move(path);
  f.sessionCount = sessions;
  f.mentionCount = mentions;
  return f;
}

// The name and path are fixed so the expected text can spell them out.
QString package(const QList<ProjectContextTask>& tasks,
                const QList<ProjectFileActivity>& files = {}, const QStringList& errors = {}) {
  return ProjectMemorySnapshot::makeContextPackage("app", "/Users/me/app", tasks, files, errors);
}

// The conclusion repeated in lower case is listed once, and the counts use plurals. The text ends
// in a newline, so splitting gives an empty last part and 16 parts in all.
TEST(ProjectContextPackage, WorkedExampleGivesItsSixteenLines) {
  LocalSessionSummary summary;
  summary.status = SessionResolutionStatus::partial;
  summary.task = "Users land on a blank page after login";
  summary.keyConclusions = {"Use the session cookie for the redirect",
                            "use the session cookie for the redirect"};
  const QString text =
      package({task("Fix login redirect", summary)}, {file("app/login.html", 2, 5)});
  const QStringList expected = {
      "# Project Context",
      "",
      "Project: app",
      "Path: /Users/me/app",
      "",
      "## Recent AI Work",
      "- Fix login redirect",
      "  Status: Partial",
      "  Task: Users land on a blank page after login",
      "",
      "## Important Decisions",
      "- Use the session cookie for the redirect",
      "",
      "## File Activity",
      "- app/login.html (2 sessions, 5 mentions)",
      "",
  };
  EXPECT_EQ(text, expected.join('\n'));
  EXPECT_EQ(text.split('\n').size(), 16);
}

TEST(ProjectContextPackage, SectionsAppearOnlyWithTheirContent) {
  // With no tasks, files or errors, only the header and the project lines remain.
  EXPECT_EQ(package({}), "# Project Context\n\nProject: app\nPath: /Users/me/app\n");
  // Without sessions there are no decisions or open items, whatever else is given.
  EXPECT_EQ(package({}, {file("a.md", 1, 1)}, {"error: x"}),
            "# Project Context\n\nProject: app\nPath: /Users/me/app\n\n"
            "## File Activity\n- a.md (1 session, 1 mention)\n\n"
            "## Recurring Errors\n- error: x\n");

  // A summary with only a status gives just the title and status lines.
  LocalSessionSummary bare;
  bare.status = SessionResolutionStatus::resolved;
  EXPECT_TRUE(package({task("Only title", bare)})
                  .endsWith("## Recent AI Work\n- Only title\n  Status: Resolved\n"));

  // "Latest conclusion" follows "Task", and open items get their own section after Recent AI Work.
  LocalSessionSummary full;
  full.status = SessionResolutionStatus::blocked;
  full.task = "T";
  full.conclusion = "C";
  full.openItems = {"still failing on CI"};
  EXPECT_TRUE(package({task("Full", full)})
                  .endsWith("- Full\n  Status: Blocked\n  Task: T\n  Latest conclusion: C\n\n"
                            "## Open Items\n- still failing on CI\n"));
}

// A task that already starts with "Task:", in any case and with or without a space, is not
// labelled again. "Task list" has no colon, so it is labelled; a bare "Task:" is kept as the text
// after the label.
TEST(ProjectContextPackage, ATaskThatNamesItselfIsNotLabelledTwice) {
  const struct {
    const char* task;
    const char* line;
  } cases[] = {{"Task: add the sessions migration", "  Task: add the sessions migration\n"},
               {"task:fix sync_worker_loop", "  Task: fix sync_worker_loop\n"},
               {"Task list for the release", "  Task: Task list for the release\n"},
               {"Task:", "  Task: Task:\n"}};
  for (const auto& c : cases) {
    LocalSessionSummary s;
    s.task = c.task;
    const QString text = package({task("x", s)});
    EXPECT_TRUE(text.contains(c.line)) << c.task << "\n" << text.toStdString();
  }
}

TEST(ProjectContextPackage, StatusWordsStayEnglish) {
  const struct {
    SessionResolutionStatus status;
    const char* word;
  } cases[] = {{SessionResolutionStatus::resolved, "Resolved"},
               {SessionResolutionStatus::partial, "Partial"},
               {SessionResolutionStatus::unresolved, "Unresolved"},
               {SessionResolutionStatus::blocked, "Blocked"},
               {SessionResolutionStatus::unknown, "Unknown"}};
  // Scratch preferences keep the language change inside this test.
  testing::ScratchPreferences preferences;
  preferences->setString(PreferenceKeys::appLanguage, "simplifiedChinese");
  for (const auto& c : cases) {
    LocalSessionSummary s;
    s.status = c.status;
    EXPECT_TRUE(package({task("x", s)}).contains(QString("  Status: ") + c.word + "\n")) << c.word;
  }
}

TEST(ProjectContextPackage, DecisionsAndOpenItemsAreMergedDeduplicatedAndCappedAtSix) {
  LocalSessionSummary first;
  first.keyConclusions = {"Fixed X", "D2", "D3", "D4"};
  first.openItems = {"todo one"};
  LocalSessionSummary second;
  second.keyConclusions = {"fixed x", "D5", "D6", "D7", "D8"};
  second.openItems = {"TODO ONE", "todo two"};
  const QString text = package({task("a", first), task("b", second)});
  EXPECT_TRUE(
      text.contains("## Important Decisions\n- Fixed X\n- D2\n- D3\n- D4\n- D5\n- D6\n\n"
                    "## Open Items\n- todo one\n- todo two\n"))
      << text.toStdString();
}

// A title that is empty or only whitespace becomes "Untitled", and after the language is set it
// becomes the Chinese word.
TEST(ProjectContextPackage, EmptyTitleIsUntitledInTheStoredLanguage) {
  testing::ScratchPreferences preferences;
  EXPECT_TRUE(package({task(" \n", {})}).contains("\n- Untitled\n"));
  preferences->setString(PreferenceKeys::appLanguage, "simplifiedChinese");
  EXPECT_TRUE(package({task("", {})}).contains(QString::fromUtf8("\n- 未命名\n")));
}

// The overload taking sessions builds each summary itself. The test expects the first message as
// the task and the last as the latest conclusion, also listed as a decision, with status Resolved.
TEST(ProjectContextPackage, PackageBuiltFromSessionsUsesTheirLocalSummaries) {
  const AgentSession s =
      projectSession("a", utc(2024, 1, 1),
                     {"Please fix the redirect", "Fixed the redirect in ./app.ts"}, "Redirect");
  const QString text =
      ProjectMemorySnapshot::makeContextPackage("app", "/p", QList<AgentSession>{s}, {}, {});
  EXPECT_TRUE(
      text.contains("- Redirect\n  Status: Resolved\n  Task: Please fix the redirect\n"
                    "  Latest conclusion: Fixed the redirect in ./app.ts\n\n"
                    "## Important Decisions\n- Fixed the redirect in ./app.ts\n"))
      << text.toStdString();
}

// The limit counts characters, not UTF-8 bytes: 1500 CJK characters fit and a 1501st is cut.
// "over" has 1495 'a's, then blanks that fill the first 1500 characters; the blanks are trimmed
// before the marker.
TEST(LimitedContextLength, CutsCharactersNotBytesBeyondTheLimit) {
  const QString cjk = QString(1500, QChar(0x4E2D));
  const QString exact = QString(1499, u'a') + "b";
  const QString over =
      QString(1495, u'a') + "   \n\nbc";  // 1502 characters; the cut ends in blanks
  const struct {
    QString in;
    QString out;
  } cases[] = {
      {exact, exact},
      {exact + "c", exact + "\n\n[Trimmed for length]"},
      {over, QString(1495, u'a') + "\n\n[Trimmed for length]"},
      {cjk, cjk},
      {cjk + QChar(0x6587), cjk + "\n\n[Trimmed for length]"},
      // An emoji with a skin-tone modifier is one character.
      {QString(1499, u'a') + QString::fromUtf8("👍🏽"),
       QString(1499, u'a') + QString::fromUtf8("👍🏽")},
  };
  // Exactly 1500 characters pass unchanged, while one more is cut to 1500 plus the marker.
  for (const auto& c : cases) EXPECT_EQ(limitedContextLength(c.in, 1500), c.out);
}

// Three 800-character errors pass the limit, so the result is 1500 kept characters plus the
// 22-character marker.
TEST(LimitedContextLength, PackageOverTheLimitEndsWithTheMarker) {
  const QStringList errors = {QString(800, u'e'), QString(800, u'f'), QString(800, u'g')};
  const QString text = package({}, {}, errors);
  EXPECT_TRUE(text.endsWith("\n\n[Trimmed for length]"));
  // The cut falls inside the second error line, which is left partial.
  EXPECT_EQ(text.size(), 1500 + 22);
  EXPECT_TRUE(text.contains("\n- fff"));
  EXPECT_FALSE(text.contains("ggg"));
}

}  // namespace
}  // namespace tamsel::app
