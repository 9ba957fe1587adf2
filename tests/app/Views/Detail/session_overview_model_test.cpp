/*
 * Checks the models behind a session's overview: the header's pills, paths, warning and toggle
 * titles; the actions that copy, open, reveal and export; the summary card's lines; the private
 * note's controls; and the lists of referenced and changed files. Actions run against
 * FakePlatformServices, whose clipboard, file dialog and workspace the tests read back. They also
 * use a ManualClock that moves only when a test advances it, so copied marks are timed exactly.
 * Real files in temporary folders decide whether a path exists, and an executor run by hand shows
 * which long jobs wait and when they land.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "Platform/Executor.h"
#include "Platform/FakePlatform.h"
#include "Support/L10n.h"
#include "Views/Detail/SessionFilesModel.h"
#include "Views/Detail/SessionOverviewModel.h"
#include "detail_test_support.h"

namespace tamsel::app {
namespace {
namespace session_overview_model_test {

using namespace std::chrono_literals;
using Request = platform::FakeWorkspace::Request;
using testing::message;

// Turns a std::filesystem path into the QString the models take, through its narrow string.
QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Bundles the fakes with a clock fixed at a set instant; each test builds its own, so no state
// passes between tests.
struct Platform {
  platform::FakePlatformServices fakes;
  platform::ManualClock clock{QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC)};
};

// Without tokens the pills are Messages and Model, with an empty model shown rather than dropped.
// Asking for tokens adds a last pill reading Unavailable when none are known. For Cursor an input
// count reads as context or estimate and carries a caption.
TEST(SessionHeader, PillsPathsAndWarning) {
  testing::EnglishLocale locale;
  AgentSession s = testing::session();
  s.messageCount = 1234;
  s.model = "";
  EXPECT_EQ(metricPills(s, false, AppLanguage::english),
            (QList<MetricPill>{{"Messages", "1,234", {}}, {"Model", "", {}}}));
  EXPECT_EQ(metricPills(s, true, AppLanguage::english).last(),
            (MetricPill{"Tokens", "Unavailable", {}}));
  s.agent = CodeAgent::cursor;
  s.inputTokens = 5;
  const MetricPill tokens = metricPills(s, true, AppLanguage::english).last();
  EXPECT_EQ(tokens.value, "5 context/est.");
  EXPECT_TRUE(tokens.caption.has_value());

  struct SourceCase {
    std::optional<QString> source;
    std::optional<QString> shown;
  };
  // The source path is trimmed, and one that is absent or only whitespace gives no path.
  const SourceCase sources[] = {
      {std::nullopt, std::nullopt}, {"  \n", std::nullopt}, {" /a/b.jsonl ", "/a/b.jsonl"}};
  for (const auto& c : sources) {
    s.sourcePath = c.source;
    EXPECT_EQ(headerSourcePath(s), c.shown);
  }
  // An agent prefix followed only by blanks leaves no project path to use.
  s.projectID = "cursor:  ";
  EXPECT_FALSE(canUseProjectPath(s));
  s.projectID = "cursor:/work/app";
  EXPECT_TRUE(canUseProjectPath(s));
  // With 80 messages loaded of 1,234 counted, the warning names both numbers.
  s.messages = QList<ConversationMessage>(80, message("m", MessageRole::user, "x"));
  EXPECT_EQ(
      loadAllWarning(s, QLocale(QLocale::English, QLocale::UnitedStates), AppLanguage::english),
      "80 of 1,234 messages loaded");
  EXPECT_EQ(pinTitle(true, AppLanguage::english), "Pinned");
  EXPECT_EQ(pinTitle(false, AppLanguage::simplifiedChinese), "置顶");
  EXPECT_EQ(favoriteTitle(true, AppLanguage::english), "Favorited");
  EXPECT_EQ(archiveTitle(true, AppLanguage::english), "Restore");
  // Every toggle follows the window's language, not only Pin.
  EXPECT_NE(favoriteTitle(false, AppLanguage::simplifiedChinese), "Favorite");
  EXPECT_NE(archiveTitle(false, AppLanguage::simplifiedChinese), "Archive");
}

TEST(SessionHeader, CopiedMarkClearsOnlyItsOwnLabel) {
  Platform p;
  SessionHeaderActions actions(*p.fakes.clipboard, *p.fakes.fileDialog, *p.fakes.workspace,
                               p.clock);
  // The path, then the session ID within the second: the first timer leaves
  // the second label alone.
  actions.copy("/work/app", "Path");
  p.clock.advance(400ms);
  actions.copy("s1", "Session ID");
  EXPECT_EQ(actions.copiedLabel(), QString("Session ID"));
  // At 1,000 ms Path's second runs out but Session ID stays. It goes at 1,400 ms, one second after
  // its own copy.
  p.clock.advance(600ms);
  EXPECT_EQ(actions.copiedLabel(), QString("Session ID"));
  p.clock.advance(399ms);
  EXPECT_EQ(actions.copiedLabel(), QString("Session ID"));
  p.clock.advance(1ms);
  EXPECT_FALSE(actions.copiedLabel().has_value());
  EXPECT_EQ(p.fakes.clipboard->writes, QStringList({"/work/app", "s1"}));

  // The same label twice 0.8 s apart clears 1 s after the first.
  actions.copy("a", "Path");
  p.clock.advance(800ms);
  actions.copy("a", "Path");
  // 0.8 s plus 0.2 s is one second after the first copy but only 0.2 s after the second. Repeating
  // the same label keeps the first copy's deadline.
  p.clock.advance(200ms);
  EXPECT_FALSE(actions.copiedLabel().has_value());
}

TEST(SessionHeader, OpenAndRevealThroughTheWorkspace) {
  Platform p;
  tamsel::testing::TempDir dir;
  SessionHeaderActions actions(*p.fakes.clipboard, *p.fakes.fileDialog, *p.fakes.workspace,
                               p.clock);
  AgentSession s = testing::session();
  const QString folder = qpath(dir.mkdir("project"));
  const QString file = qpath(dir.write("plain-file", "x"));
  const QString source = qpath(dir.write("source.jsonl", "{}"));

  s.projectID = "codex:" + folder;
  // The folder after the agent prefix is opened. A plain file in its place is revealed instead,
  // and a missing path sets an error without sending a request, so the count stays at two.
  actions.openProject(s);
  EXPECT_EQ(p.fakes.workspace->requests.last(), (Request{Request::Kind::openFolder, folder}));
  EXPECT_FALSE(actions.openError().has_value());

  s.projectID = "codex:" + file;  // a file where the project should be: revealed
  actions.openProject(s);
  EXPECT_EQ(p.fakes.workspace->requests.last(), (Request{Request::Kind::revealItem, file}));

  s.projectID = "codex:" + folder + "/missing";
  actions.openProject(s);
  EXPECT_EQ(actions.openError(), QString("Project folder is not available locally."));
  EXPECT_EQ(p.fakes.workspace->requests.size(), 2);

  // The source path is trimmed before it is looked up, and a reveal that succeeds clears the
  // earlier error.
  s.sourcePath = "  " + source + "\n";
  actions.revealSource(s);
  EXPECT_FALSE(actions.openError().has_value());
  EXPECT_EQ(p.fakes.workspace->requests.last(), (Request{Request::Kind::revealItem, source}));

  s.sourcePath = folder + "/gone.jsonl";
  actions.revealSource(s);
  EXPECT_EQ(actions.openError(), QString("Source record is not available locally."));
}

TEST(SessionHeader, ExportWritesTheConversation) {
  testing::EnglishLocale locale;
  Platform p;
  tamsel::testing::TempDir dir;
  SessionHeaderActions actions(*p.fakes.clipboard, *p.fakes.fileDialog, *p.fakes.workspace,
                               p.clock);
  AgentSession s = testing::session({message("m1", MessageRole::user, "hello")});
  s.title = "Fix: build/test";
  ConversationMarkdownOptions options;
  const QString target = qpath(dir.path() / "out.md");
  p.fakes.fileDialog->answers = {target};
  // The dialog's proposed name turns the title's colon and slashes into dashes and adds .md: "Fix:
  // build/test" gives "Fix- build-test.md".
  actions.exportMarkdown(s, options);
  EXPECT_EQ(p.fakes.fileDialog->requests.last().title, "Export Conversation");
  EXPECT_EQ(p.fakes.fileDialog->requests.last().proposedNameOrAcceptLabel, "Fix- build-test.md");
  EXPECT_EQ(actions.exportStatus(), ExportStatus::exported("Markdown exported"));
  QFile written(target);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(written.readAll()), markdownExport(s, options));

  // Cancelling clears the earlier status and shows none.
  actions.exportMarkdown(s, options);
  EXPECT_FALSE(actions.exportStatus().has_value());

  // A folder that cannot be written: the red failure status.
  const auto locked = dir.mkdir("locked");
  // Write permission is taken away for this one export and given back before any assertion, so a
  // failing check cannot leave the folder locked.
  QFile::setPermissions(qpath(locked), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  p.fakes.fileDialog->answers = {qpath(locked / "out.md")};
  actions.exportMarkdown(s, options);
  QFile::setPermissions(qpath(locked),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  ASSERT_TRUE(actions.exportStatus().has_value());
  if (::geteuid() != 0) {  // the superuser writes anyway
    EXPECT_TRUE(actions.exportStatus()->isError);
    EXPECT_TRUE(actions.exportStatus()->text(AppLanguage::english).startsWith("Export failed: "));
  }
  // A target below a plain file fails for everyone.
  p.fakes.fileDialog->answers = {qpath(dir.write("plain", "x") / "out.md")};
  actions.exportMarkdown(s, options);
  ASSERT_TRUE(actions.exportStatus().has_value());
  EXPECT_TRUE(actions.exportStatus()->isError);
  EXPECT_TRUE(actions.exportStatus()->text(AppLanguage::english).startsWith("Export failed: "));

  // Without an executor the copy lands at once. The clipboard holds the same document the export
  // writes, and the mark reads Markdown.
  actions.copyMarkdown(s, options);
  EXPECT_EQ(p.fakes.clipboard->text(), markdownExport(s, options));
  EXPECT_EQ(actions.copiedLabel(), QString("Markdown"));
}

// A long conversation's document is built on the executor: the clipboard and
// the file are written when it lands, the newest click of each winning, and
// an export's status shows under the session it was asked for only.
TEST(SessionHeader, ALongConversationsDocumentIsBuiltOffTheWindowsThread) {
  testing::EnglishLocale locale;
  Platform p;
  tamsel::testing::TempDir dir;
  platform::ManualExecutor executor;
  SessionHeaderActions actions(*p.fakes.clipboard, *p.fakes.fileDialog, *p.fakes.workspace,
                               p.clock);
  // With the 3 given here, the one-message session is copied at once and the three-message one is
  // queued.
  actions.buildOn(executor, 3);
  const ConversationMarkdownOptions options;
  AgentSession small = testing::session({message("m1", MessageRole::user, "short")});
  AgentSession longer = testing::session({message("m1", MessageRole::user, "first"),
                                          message("m2", MessageRole::assistant, "second"),
                                          message("m3", MessageRole::user, "third")});
  longer.id = "codex:long";
  // Records the session on show. An export keeps its status only if this still names that export's
  // session when the document lands.
  actions.showSession(longer.id);

  actions.copyMarkdown(small, options);
  EXPECT_EQ(p.fakes.clipboard->text(), markdownExport(small, options)) << "a short one at once";
  EXPECT_FALSE(executor.hasPending());

  p.fakes.clipboard->setText("before");
  // Two clicks queue two jobs. The first to run finds a newer click and writes nothing, so only
  // the second changes the clipboard.
  actions.copyMarkdown(longer, options);
  actions.copyMarkdown(longer, options);
  EXPECT_EQ(p.fakes.clipboard->text(), "before");
  ASSERT_EQ(executor.pendingCount(), 2);
  EXPECT_TRUE(executor.runNext());
  EXPECT_EQ(p.fakes.clipboard->text(), "before") << "the older click was dropped";
  EXPECT_TRUE(executor.runNext());
  EXPECT_EQ(p.fakes.clipboard->text(), markdownExport(longer, options));

  struct Case {
    const char* name;
    bool anotherSessionMeanwhile;
  };
  // In both cases the file is written when the job runs; only the status depends on whether
  // another session was shown meanwhile.
  for (const Case c : {Case{"same session", false}, Case{"another session shown", true}}) {
    SCOPED_TRACE(c.name);
    actions.showSession(longer.id);
    const QString target = qpath(dir.path() / (std::string(c.name) + ".md"));
    p.fakes.fileDialog->answers = {target};
    actions.exportMarkdown(longer, options);
    EXPECT_FALSE(QFile::exists(target));
    if (c.anotherSessionMeanwhile) actions.showSession("codex:other");
    ASSERT_TRUE(executor.runNext());
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), markdownExport(longer, options));
    if (c.anotherSessionMeanwhile)
      EXPECT_FALSE(actions.exportStatus().has_value());
    else
      EXPECT_EQ(actions.exportStatus(), ExportStatus::exported("Markdown exported"));
  }
}

// An empty summary gives no lines, while a tool count alone still brings a Status of Unknown. Each
// line holds a title, a value, an image name and a line limit.
TEST(LocalSummaryCard, ShowsOnlyWithContent) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  LocalSessionSummary empty;
  EXPECT_TRUE(summaryLines(empty, english, AppLanguage::english).isEmpty());

  LocalSessionSummary toolsOnly;
  toolsOnly.toolCallCount = 1234;
  EXPECT_EQ(summaryLines(toolsOnly, english, AppLanguage::english),
            (QList<SummaryLine>{{"Status", "Unknown", "questionmark.circle", 1},
                                {"Tool Calls", "1,234", "wrench.and.screwdriver", 2}}));

  LocalSessionSummary full;
  full.status = SessionResolutionStatus::partial;
  full.task = "Fix the build";
  full.conclusion = "Done";
  for (int i = 0; i < 8; ++i) full.files.append({QString("src/f%1.cpp").arg(i), 1});
  full.commands = {"make"};
  full.errors = {"error: x"};
  full.keyConclusions = {"a", "b"};
  full.openItems = {"todo"};
  full.reusableNotes = {"note"};
  QStringList titles;
  QList<int> limits;
  for (const SummaryLine& line : summaryLines(full, english, AppLanguage::english)) {
    titles << line.title;
    limits << line.lineLimit;
  }
  EXPECT_EQ(titles, QStringList({"Status", "Task", "Latest Conclusion", "Key Conclusions", "Files",
                                 "Commands", "Errors", "Open Items", "Reusable Notes"}));
  // Lines come in a fixed order whatever the fields' order of assignment, each with its own limit:
  // one for Status, two for Task and Conclusion, four for Files, Commands and Errors, five for the
  // lists.
  EXPECT_EQ(limits, QList<int>({1, 2, 2, 5, 4, 4, 4, 5, 5}));
  // All eight files go into the value, one per line.
  EXPECT_EQ(summaryLines(full, english, AppLanguage::english)[4].value.split(u'\n').size(), 8);
  EXPECT_EQ(summaryLines(full, english, AppLanguage::english)[0].value, "Partial");
}

// The placeholder shows only for an empty note, while the clear button needs text that is not
// blank, so blanks alone get neither.
TEST(PrivateNote, PlaceholderAndClearButton) {
  EXPECT_TRUE(noteShowsPlaceholder(""));
  EXPECT_FALSE(noteShowsClearButton(""));
  EXPECT_FALSE(noteShowsPlaceholder("   "));
  EXPECT_FALSE(noteShowsClearButton("   "));
  EXPECT_TRUE(noteShowsClearButton(" x "));
}

TEST(SessionFiles, TileFileNames) {
  struct Case {
    const char* path;
    const char* name;
  };
  // Trailing line and column numbers are dropped, but a colon followed by a word stays. ":12" and
  // "/" keep their whole text, and a trailing slash gives the folder's own name.
  const Case references[] = {
      {"docs/guide.md:42:7", "guide.md"},
      {"notes.txt:12", "notes.txt"},
      {"config:beta", "config:beta"},
      {":12", ":12"},
      {"/", "/"},
      {"src/dir/", "dir"},
  };
  for (const Case& c : references) EXPECT_EQ(referenceFileName(c.path), c.name) << c.path;
  // Edit names keep their ":12" suffix, and an empty path gives an empty name.
  EXPECT_EQ(editFileName("src/main.cpp:12"), "main.cpp:12");
  EXPECT_EQ(editFileName(""), "");
}

TEST(SessionFiles, RevealTargetsAndFailures) {
  tamsel::testing::TempHome home;
  Platform p;
  const QString project = qpath(home.mkdir("work/app"));
  home.write("plan.md", "x");
  home.write("work/app/docs/guide.md", "x");
  SessionFileList list(SessionFileList::Kind::references, *p.fakes.clipboard, *p.fakes.workspace,
                       p.clock);
  list.setItems({{"~/plan.md", 1},
                 {"/etc/hosts", 1},
                 {"docs/guide.md:42:7", 1},
                 {":12", 1},
                 {"docs/missing.md", 1}},
                project);
  // "~" resolves to the home folder and absolute paths stay as given. Relative paths resolve under
  // the project once the line suffix is dropped, and ":12" resolves to nothing.
  EXPECT_EQ(list.resolvedPath(0), qpath(home.path() / "plan.md"));
  EXPECT_EQ(list.resolvedPath(1), "/etc/hosts");
  EXPECT_EQ(list.resolvedPath(2), project + "/docs/guide.md");
  EXPECT_EQ(list.resolvedPath(3), "");

  // Opening a missing file sets the list's error. A later copy leaves it, and an entry that
  // resolves to nothing neither clears it nor sends a request.
  list.open(4);
  EXPECT_EQ(list.openError(), QString("Referenced file is not available locally."));
  list.copy("docs/missing.md", list.tileCopyLabel());  // a copy keeps the error
  EXPECT_TRUE(list.openError().has_value());
  list.open(3);
  EXPECT_TRUE(list.openError().has_value());
  EXPECT_TRUE(p.fakes.workspace->requests.isEmpty());
  // A successful open clears the error and reveals the file in the workspace rather than opening
  // it.
  list.open(2);
  EXPECT_FALSE(list.openError().has_value());
  EXPECT_EQ(p.fakes.workspace->requests.last(),
            (Request{Request::Kind::revealItem, project + "/docs/guide.md"}));
  list.open(0);
  EXPECT_EQ(p.fakes.workspace->requests.last(),
            (Request{Request::Kind::revealItem, qpath(home.path() / "plan.md")}));

  SessionFileList edits(SessionFileList::Kind::edits, *p.fakes.clipboard, *p.fakes.workspace,
                        p.clock);
  edits.setItems(QList<SessionFileEdit>{{"m", "gone.txt", SessionFileChangeKind::deleted, 0, 3}},
                 project);
  // A deleted file that is not on disk gets the edit list's own message.
  edits.open(0);
  EXPECT_EQ(edits.openError(), QString("Changed file is not available locally."));
  EXPECT_FALSE(list.openError().has_value());  // each list keeps its own
}

TEST(SessionFiles, AllPathsOverflowAndCopyMarks) {
  Platform p;
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  SessionFileList list(SessionFileList::Kind::references, *p.fakes.clipboard, *p.fakes.workspace,
                       p.clock);
  QList<SessionFileReference> references;
  for (int i = 0; i < 20; ++i) references.append({QString("src/f%1.cpp:%1").arg(i), 1});
  list.setItems(references, "/work");
  // copyAll takes every path, not only the ones shown, joined by line breaks with none at the end.
  // Twenty references show twelve, so the overflow line counts eight.
  list.copyAll();
  const QStringList lines = p.fakes.clipboard->text().split(u'\n');
  EXPECT_EQ(lines.size(), 20);
  EXPECT_EQ(lines.last(), "src/f19.cpp:19");
  EXPECT_FALSE(p.fakes.clipboard->text().endsWith(u'\n'));
  EXPECT_EQ(list.copiedLabel(), QString("Files"));
  EXPECT_EQ(list.overflowLine(english, AppLanguage::english),
            "8 more referenced files are included when copying or exporting.");

  // "Copy Files" then a tile half a second later: the tile's label stays
  // until one second after the second press.
  p.clock.advance(500ms);
  list.copy("src/f0.cpp:0", list.tileCopyLabel());
  p.clock.advance(500ms);
  // The Files mark would have ended here at 1,000 ms, but the tile's copy at 500 ms holds its own
  // label until 1,500 ms.
  EXPECT_EQ(list.copiedLabel(), QString("File Path"));
  p.clock.advance(500ms);
  EXPECT_FALSE(list.copiedLabel().has_value());

  struct OverflowCase {
    int count;
    const char* line;
  };
  // Twelve items fit, so twelve give an empty line. The count is not made singular for one, and it
  // is grouped by the locale.
  const OverflowCase overflows[] = {
      {12, ""},
      {13, "1 more changed files are included when copying or exporting."},
      {1012, "1,000 more changed files are included when copying or exporting."},
  };
  for (const auto& c : overflows) {
    SessionFileList edits(SessionFileList::Kind::edits, *p.fakes.clipboard, *p.fakes.workspace,
                          p.clock);
    edits.setItems(
        QList<SessionFileEdit>(c.count, {"m", "a.txt", SessionFileChangeKind::added, 1, 0}),
        "/work");
    EXPECT_EQ(edits.overflowLine(english, AppLanguage::english), c.line) << c.count;
  }

  // An edit listed twice is copied twice.
  SessionFileList edits(SessionFileList::Kind::edits, *p.fakes.clipboard, *p.fakes.workspace,
                        p.clock);
  const SessionFileEdit edit{"m1", "src/a.cpp", SessionFileChangeKind::modified, 1234, 5};
  edits.setItems(QList<SessionFileEdit>{edit, edit}, "/work");
  edits.copyAll();
  EXPECT_EQ(p.fakes.clipboard->text(), "src/a.cpp\nsrc/a.cpp");
  EXPECT_EQ(edits.copiedLabel(), QString("Changed Files"));
  // Additions and deletions are printed with the locale's grouping, added first.
  EXPECT_EQ(lineCounts(edit, english), "+1,234 / -5");
}

TEST(SessionFiles, ChangeKindTitlesAreKeysTheViewShowsInItsLanguage) {
  // Whatever is stored: the view looks the key up in the window's language.
  testing::ScratchPreferences preferences;
  preferences->setString(u"appLanguage", "simplifiedChinese");
  // The title comes back as the English key whatever language is stored. Only L10n::text turns it
  // into the window's language.
  EXPECT_EQ(changeKindTitle(SessionFileChangeKind::modified), "Modified");
  EXPECT_EQ(
      L10n::text(changeKindTitle(SessionFileChangeKind::added), AppLanguage::simplifiedChinese),
      QString::fromUtf8("已添加"));
}

}  // namespace session_overview_model_test
}  // namespace
}  // namespace tamsel::app
