/*
 * Tests the session detail pane's Overview and Files tabs: header actions and their marks, the
 * note editor, the file tiles, and how the layout holds at narrow widths and across languages.
 * Pane builds a DetailView over fake platform services and a manual clock, and logs every callback
 * the view makes. Each test builds arguments, makes the view, then presses buttons or calls
 * update() as the owner would. It then checks the callback log, the fake clipboard or file dialog,
 * the marks, or widget geometry. Tests that measure geometry show the view and process events
 * first, so that layout has actually run.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimeZone>
#include <QToolButton>

#include "App/MainWindow.h"
#include "Platform/Clock.h"
#include "Platform/FakePlatform.h"
#include "Views/Detail/DetailView.h"
#include "Views/Detail/DetailWidgets.h"
#include "Views/Detail/SessionFilesViews.h"
#include "Views/Detail/SessionOverviewViews.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/Shared/Style/ViewStyle.h"
#include "detail_test_support.h"
#include "palette_support.h"
#include "screenshot.h"

namespace tamsel::app {
namespace {

using namespace std::chrono_literals;

// Test fixture that owns the fakes, a clock that moves only when a test advances it, and the
// callback log. Views built from its arguments call back into it.
struct Pane {
  platform::FakePlatformServices fakes;
  platform::ManualClock clock{QDateTime(QDate(2025, 2, 1), QTime(12, 0), Qt::UTC)};
  // Each callback appends one "verb id" entry in the order it fired, so comparing the whole list
  // checks both which actions ran and their sequence.
  QStringList calls;

  // The callbacks capture this, so the Pane must outlive any view built from the returned
  // arguments.
  DetailView::Arguments arguments(AgentSession session) {
    DetailView::Arguments a;
    a.session = std::move(session);
    // The brackets make empty and blank notes visible in the log: a single space logs as "[ ]", a
    // cleared note as "[]".
    a.onUpdateNote = [this](QString id, QString note) {
      calls << "note " + id + " [" + note + "]";
    };
    a.onTogglePinned = [this](QString id) { calls << "pin " + id; };
    a.onToggleFavorite = [this](QString id) { calls << "favorite " + id; };
    a.onToggleArchive = [this](QString id) { calls << "archive " + id; };
    a.onLoadAllMessages = [this](QString id) { calls << "all " + id; };
    return a;
  }
  // The pane on its overview tab, as a user reaches the header and the note.
  std::unique_ptr<DetailView> make(const DetailView::Arguments& a,
                                   AppLanguage language = AppLanguage::english) {
    // A fixed UTC zone and the manual clock make time-dependent text and mark expiry the same on
    // every machine.
    auto view = std::make_unique<DetailView>(
        a, language,
        DetailView::Environment{fakes.services(), &clock, QTimeZone("UTC")});
    view->selectTab(DetailTab::overview);
    return view;
  }
};

// Copies the export options onto the fixture session's arguments, so the pane shows the same state
// the golden Markdown file was written from.
DetailView::Arguments fixtureArguments(Pane& pane) {
  auto a = pane.arguments(testing::exportFixture());
  const auto o = testing::exportOptions();
  a.showsTokenStats = o.includeTokens;
  a.note = o.note;
  a.isFavorite = o.isFavorite;
  a.isArchived = o.isArchived;
  a.fileEdits = o.fileEdits;
  a.canLoadMoreMessages = o.canLoadMoreMessages;
  return a;
}

// The export writes the golden file, and the copy produces the same text. Marks stack newest
// first, and advancing the clock one second clears the copy mark while the export mark stays.
TEST(SessionHeaderView, ExportWritesTheGoldenConversation) {
  testing::EnglishLocale locale;
  testing::ScratchPreferences preferences;
  preferences->setString(u"appLanguage", "english");
  Pane pane;
  auto view = pane.make(fixtureArguments(pane));
  tamsel::testing::TempDir dir;
  const QString target = QString::fromStdString((dir.path() / "conversation.md").string());
  // Queues the path the next save dialog returns, so the export runs without any real dialog.
  pane.fakes.fileDialog->answers = {target};
  view->header()->button("detail-header-export")->click();
  EXPECT_EQ(pane.fakes.fileDialog->requests.last().proposedNameOrAcceptLabel, "Fix- build-test.md");
  QFile written(target);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(written.readAll()), testing::readFixture("conversation.md"));
  EXPECT_EQ(view->header()->markText(), "Markdown exported");

  view->header()->button("detail-header-copy-markdown")->click();
  EXPECT_EQ(pane.fakes.clipboard->text(), testing::readFixture("conversation.md"));
  EXPECT_EQ(view->header()->markText(), "Markdown copied\nMarkdown exported");
  // Moving the manual clock is what lets the copy mark expire; without it the mark text would
  // never change.
  pane.clock.advance(1s);
  EXPECT_EQ(view->header()->markText(), "Markdown exported");
}

// The flags set the button labels. Each action reports the session's ID, while copy-id puts the
// raw ID on the clipboard.
TEST(SessionHeaderView, ActionsCarryTheSessionIDAndRawID) {
  Pane pane;
  auto a = fixtureArguments(pane);
  a.isPinned = true;
  a.isArchived = true;
  a.isLoadingAllMessages = true;
  auto view = pane.make(a);
  SessionHeaderView* header = view->header();
  EXPECT_EQ(header->button("detail-header-pin")->text(), "Pinned");
  EXPECT_EQ(header->button("detail-header-favorite")->text(), "Favorited");
  EXPECT_EQ(header->button("detail-header-archive")->text(), "Restore");
  for (const char* name : {"detail-header-pin", "detail-header-favorite", "detail-header-archive"})
    header->button(name)->click();
  // While all messages are loading, load-all is disabled, so it can only fire after update()
  // clears the flag.
  EXPECT_FALSE(header->button("detail-header-load-all")->isEnabled());
  a.isLoadingAllMessages = false;
  view->update(a, AppLanguage::english);
  header->button("detail-header-load-all")->click();
  EXPECT_EQ(pane.calls, QStringList({"pin cursor:abc", "favorite cursor:abc", "archive cursor:abc",
                                     "all cursor:abc"}));
  header->button("detail-header-copy-id")->click();
  EXPECT_EQ(pane.fakes.clipboard->text(), "abc-123");
  EXPECT_EQ(header->markText(), "Session ID copied");

  QStringList pills;
  // Pills are compared by title. Turning token stats off then drops the third pill, leaving two.
  for (auto* pill : header->pills()) pills << pill->pill().title;
  EXPECT_EQ(pills, QStringList({"Messages", "Model", "Tokens"}));
  a.showsTokenStats = false;
  a.canLoadMoreMessages = false;
  view->update(a, AppLanguage::english);
  EXPECT_EQ(header->pills().size(), 2);
  // isVisibleTo(header) is used because this view is never shown, so plain isVisible() would be
  // false for every button.
  EXPECT_FALSE(header->button("detail-header-load-all")->isVisibleTo(header));
}

// A user edit reports once, and the owner passing that same note back must not report it again.
TEST(SessionNoteView, EditsCallBackWithoutLooping) {
  Pane pane;
  auto a = pane.arguments(testing::session());
  auto view = pane.make(a);
  SessionNoteView* note = view->noteView();
  EXPECT_TRUE(note->showsPlaceholder());
  EXPECT_TRUE(note->clearButton()->isHidden());

  // Typing a single space is enough to report; the log shows the blank note in brackets.
  note->editor()->insertPlainText(" ");
  EXPECT_EQ(pane.calls, QStringList({"note codex:s1 [ ]"}));
  a.note = " ";  // the owner passes the edit back: nothing more is reported
  view->update(a, AppLanguage::english);
  EXPECT_EQ(pane.calls.size(), 1);
  EXPECT_FALSE(note->showsPlaceholder());
  // A blank note hides the placeholder but leaves the clear button hidden; the button appears only
  // once the note has visible text, as below.
  EXPECT_TRUE(note->clearButton()->isHidden());

  a.note = "Keep the cache";
  // A new note from the owner replaces the editor text without calling back, so the log stays at
  // one entry.
  view->update(a, AppLanguage::english);
  EXPECT_EQ(pane.calls.size(), 1);
  EXPECT_EQ(note->editor()->toPlainText(), "Keep the cache");
  EXPECT_FALSE(note->clearButton()->isHidden());
  note->clearButton()->click();
  // Clearing reports an empty note rather than a blank one.
  EXPECT_EQ(pane.calls.last(), "note codex:s1 []");

  // A different note from the owner keeps the cursor where it was.
  QTextCursor cursor = note->editor()->textCursor();
  // The cursor is placed mid-text so the next update can show it is preserved instead of jumping
  // to the end.
  cursor.setPosition(4);
  note->editor()->setTextCursor(cursor);
  a.note = "Keep the cache warm";
  view->update(a, AppLanguage::english);
  EXPECT_EQ(note->editor()->textCursor().position(), 4);
}

// With no mentions the pane shows its empty state. Thirteen referenced paths give twelve tiles
// plus an overflow line counting the one left out.
TEST(SessionFilesView, ListsTilesOverflowAndEmptyState) {
  testing::EnglishLocale locale;
  Pane pane;
  AgentSession s = testing::session();
  auto a = pane.arguments(s);
  auto view = pane.make(a);
  EXPECT_TRUE(view->showsNoFileActivity());
  EXPECT_TRUE(view->referencesView()->isHidden());
  EXPECT_TRUE(view->editsView()->isHidden());

  QString text;
  // The width 2 with '0' fill gives names file00 through file12, which is why the first tile reads
  // file00.cpp.
  for (int i = 0; i < 13; ++i) text += QString(" src/file%1.cpp").arg(i, 2, 10, QChar('0'));
  s.messages = {testing::message("m1", MessageRole::assistant, text)};
  // Mentions are recomputed from the messages as the owner would; setting only the messages leaves
  // the references view empty.
  s.mentions = wholeConversationFigures(s.messages, s.projectPath()).mentions;
  a.session = s;
  view->update(a, AppLanguage::english);
  EXPECT_FALSE(view->showsNoFileActivity());
  EXPECT_FALSE(view->referencesView()->isHidden());
  EXPECT_TRUE(view->editsView()->isHidden());
  EXPECT_EQ(view->referencesView()->tiles().size(), 12);
  EXPECT_EQ(view->referencesView()->overflowText(),
            "1 more referenced files are included when copying or exporting.");
  FileTileView* tile = view->referencesView()->tiles().first();
  EXPECT_EQ(tile->fileName(), "file00.cpp");
  tile->copyButton()->click();
  EXPECT_EQ(pane.fakes.clipboard->text(), "src/file00.cpp");
  EXPECT_EQ(view->referencesView()->markText(), "File Path copied");
  // Revealing fails because the session's project folder is absent, and the failure mark stacks
  // under the copy mark.
  tile->revealButton()->click();  // /work/app is not on this machine
  EXPECT_EQ(view->referencesView()->markText(),
            "File Path copied\nReferenced file is not available locally.");
  // Marks belong to the view whose tile was pressed; the edits view stays empty.
  EXPECT_TRUE(view->editsView()->markText().isEmpty());
}

// Points the project at a folder that does not exist, so pressing open must fail. The resulting
// error widget must sit between the buttons and the summary card.
TEST(SessionHeaderView, AFailedOpenSaysSoUnderTheButtonsAboveTheSummary) {
  Pane pane;
  auto a = fixtureArguments(pane);
  a.session->projectID = "cursor:/nonexistent/tamsel-test/missing-project";
  auto view = pane.make(a);
  view->resize(1000, 520);
  view->selectTab(DetailTab::overview);
  view->show();
  // The view is shown and events processed so that geometry is real before the summary card's
  // visibility and position are checked.
  QApplication::processEvents();
  ASSERT_FALSE(view->header()->summaryCard()->isHidden());
  view->header()->button("detail-header-open")->click();
  QApplication::processEvents();
  auto* error = view->header()->findChild<QWidget*>("detail-header-open-error");
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(error->isHidden());
  EXPECT_EQ(view->header()->markText(), "Project folder is not available locally.");
  // Where the eye is after the press: between the buttons and the summary card.
  EXPECT_LT(error->geometry().bottom(), view->header()->summaryCard()->geometry().top());
}

TEST(SessionFilesView, ChangeKindSymbolsTakeTheirKindsColours) {
  // Holds the light palette for the test's duration, so the expected colours are computed against
  // the same palette the tiles use.
  testing::ScopedApplicationPalette light(testing::lightPalette());
  Pane pane;
  auto a = pane.arguments(testing::session());
  a.fileEdits = {{"m1", "src/new.cpp", SessionFileChangeKind::added, 10, 0},
                 {"m2", "src/main.cpp", SessionFileChangeKind::modified, 3, 2},
                 {"m3", "old/build.sh", SessionFileChangeKind::deleted, 0, 12}};
  auto view = pane.make(a);
  view->selectTab(DetailTab::files);
  const QList<FileTileView*> tiles = view->editsView()->tiles();
  ASSERT_EQ(tiles.size(), 3);
  // Each kind's hue as it reads on the window, as its text does.
  const QPalette palette = QApplication::palette();
  // Expected hues follow the fileEdits order: added green, modified blue, deleted red. Each is
  // adjusted by legible() for the current palette.
  const QColor expected[] = {style::legible(detail::color(NamedColor::Name::green), palette),
                             style::legible(detail::color(NamedColor::Name::blue), palette),
                             style::legible(detail::color(NamedColor::Name::red), palette)};
  for (int i = 0; i < 3; ++i) {
    auto* icon = tiles[i]->findChild<QLabel*>("file-tile-icon");
    ASSERT_NE(icon, nullptr);
    // looksLike allows a tolerance of 12 between the icon's ink and the expected colour; the
    // tile's path is printed on failure.
    EXPECT_TRUE(testing::looksLike(testing::inkOf(icon->pixmap()), expected[i], 12))
        << tiles[i]->rawPath().toStdString();
  }
}

// The header's paths do not fit a narrow pane: each is cut in its middle,
// keeping the file name, the whole path its tooltip.
TEST(SessionHeaderView, LongPathsAreCutInTheMiddleKeepingTheFileName) {
  testing::EnglishLocale locale;
  Pane pane;
  auto a = fixtureArguments(pane);
  // The project and source paths are far too long for a 620-pixel-wide row.
  const QString project = QStringLiteral(
      "/home/ada/src/github.com/tamsel-labs/an-unusually-long-monorepo-name/apps/web");
  const QString source = QStringLiteral(
      "/home/ada/.codex/sessions/2024/04/03/"
      "rollout-2024-04-03T09-31-12-019d3a7b-5f0c-7c21-9e44-aa0c1d2e3f45.jsonl");
  a.session->projectID = QStringLiteral("codex:") + project;
  a.session->sourcePath = source;
  auto view = pane.make(a);
  view->resize(620, 900);
  view->show();
  QApplication::processEvents();
  for (const auto& [name, path] : {std::pair{"detail-header-project-path", project},
                                   std::pair{"detail-header-source-path", source}}) {
    SCOPED_TRACE(name);
    auto* row = view->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(row, nullptr);
    QLabel* shown = nullptr;
    // The last label with text in the row is taken as the shown path; labels with empty text are
    // skipped.
    for (auto* label : row->findChildren<QLabel*>())
      if (!label->text().isEmpty()) shown = label;
    ASSERT_NE(shown, nullptr);
    // The shown text must hold an ellipsis, start with the path's real beginning and end with its
    // real end.
    EXPECT_TRUE(shown->text().contains(u'…')) << shown->text().toStdString();
    EXPECT_TRUE(path.endsWith(shown->text().section(u'…', 1))) << shown->text().toStdString();
    EXPECT_TRUE(path.startsWith(shown->text().section(u'…', 0, 0)));
    // A short file name ("web") is kept whole; one too long for the row is
    // cut in its middle.
    const QString fileName = u'/' + path.section(u'/', -1);
    // The "/web" project name is 4 characters and must stay whole; the long source file name may
    // itself be cut.
    if (fileName.size() < 10) {
      EXPECT_TRUE(shown->text().endsWith(u'…' + fileName)) << shown->text().toStdString();
    }
    EXPECT_EQ(shown->toolTip(), path);
  }
  // The screenshot is kept for visual inspection and must save successfully.
  ASSERT_FALSE(testing::saveScreenshot(*view, "detail-overview-long-paths").isEmpty());
  // Wide enough again, the whole path shows.
  view->resize(1400, 900);
  QApplication::processEvents();
  // At 1400 pixels the source row must show its full path in one of its labels.
  auto* row = view->findChild<QWidget*>(QStringLiteral("detail-header-source-path"));
  QStringList texts;
  for (auto* label : row->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(source)) << texts.join('|').toStdString();
}

// The narrowest the window lets the detail pane be: the window at its least
// width with the sidebar and the session list dragged to their widest.
int narrowestDetailWidth() {
  // Starts from the window's minimum width and subtracts the widest sidebar and session list. It
  // then subtracts two splitter handles, one between each pair of the three panes.
  const int handle = QApplication::style()->pixelMetric(QStyle::PM_SplitterWidth);
  return MainWindow::minimumWindowWidth - ContentViewWidget::sidebarMaximumWidth -
         ContentViewWidget::sessionListMaximumWidth - 2 * handle;
}

// A Chinese session with long paths, at the narrowest pane, in the language
// it was built in and after a live switch to the other: the Overview never
// scrolls sideways, no text is cut, and the action buttons keep their order
// on screen and in the focus chain.
TEST(SessionHeaderView, TheOverviewFitsTheNarrowestPaneInBothLanguages) {
  // The order the action buttons must keep, both on screen and in the focus chain.
  const QStringList actionNames = {
      "detail-header-pin",     "detail-header-favorite",      "detail-header-archive",
      "detail-header-copy-id", "detail-header-copy-markdown", "detail-header-export"};
  // Each pair builds the view in its first language and then switches live to the second, covering
  // both directions.
  for (const auto& [first, second] :
       {std::pair{AppLanguage::english, AppLanguage::simplifiedChinese},
        std::pair{AppLanguage::simplifiedChinese, AppLanguage::english}}) {
    testing::EnglishLocale locale;
    Pane pane;
    auto a = fixtureArguments(pane);
    const QString project =
        QStringLiteral("/home/ada/项目/一个名字特别长的单体仓库/tamsel-labs-monorepo/apps/web");
    a.session->projectID = QStringLiteral("cursor:") + project;
    a.session->sourcePath = QStringLiteral(
        "/home/ada/.cursor/chats/2024/04/03/"
        "会话-2024-04-03T09-31-12-019d3a7b-5f0c-7c21-9e44-aa0c1d2e3f45.db");
    a.session->title = QStringLiteral(
        "修复登录页在慢速网络下偶尔超时的问题，并把重试逻辑移到共享的网络层里以便其他页面复用");
    a.session->summary = a.session->title;
    a.session->model = QStringLiteral("claude-4-sonnet-20250514-thinking-extended");
    a.session->messages[0].text =
        QStringLiteral("请看 src/网络/重试策略.cpp:12 和 docs/指南/慢速网络.md，登录偶尔超时。");
    a.note = QStringLiteral("下周一之前检查 CI 缓存；运行器镜像在周一换过。");
    a.isPinned = true;
    a.isArchived = true;
    a.isLoadingAllMessages = true;
    // Pinned, archived and loading flags use the longer button labels, and the Chinese text and
    // long model name widen the content under test.
    auto view = pane.make(a, first);
    view->resize(narrowestDetailWidth(), 1000);
    view->show();
    QApplication::processEvents();
    // The marks under the buttons show too: the copied mark and an open
    // error for a folder that is not here.
    view->header()->button("detail-header-copy-id")->click();
    view->header()->button("detail-header-open")->click();

    for (const AppLanguage language : {first, second}) {
      SCOPED_TRACE(language == AppLanguage::english ? "english" : "chinese");
      // Only the second pass calls update(), so the first checks the view as built and the second
      // checks it after a live switch.
      if (language != first) view->update(a, language);
      QApplication::processEvents();
      QScrollArea* area = nullptr;
      // Walks up from the header to the nearest enclosing scroll area, whose horizontal bar is
      // what must stay unused.
      for (QWidget* up = view->header(); up && !area; up = up->parentWidget())
        area = qobject_cast<QScrollArea*>(up);
      ASSERT_NE(area, nullptr);
      // The content's minimum width must fit the viewport, and the horizontal range must be zero.
      EXPECT_LE(area->widget()->minimumSizeHint().width(), area->viewport()->width());
      EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
      EXPECT_FALSE(area->horizontalScrollBar()->isVisible());

      QList<QPushButton*> actions;
      for (const QString& name : actionNames) {
        QPushButton* button = view->header()->button(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        EXPECT_TRUE(button->isVisible()) << name.toStdString();
        const QRect inHeader(button->mapTo(view->header(), QPoint(0, 0)), button->size());
        // Each button must lie wholly inside the header, not clipped by its edge.
        EXPECT_TRUE(view->header()->rect().contains(inHeader)) << name.toStdString();
        actions.append(button);
      }
      // Read left to right, line by line, they come in their order.
      for (int i = 1; i < actions.size(); ++i) {
        const QPoint before = actions[i - 1]->mapTo(view->header(), QPoint(0, 0));
        const QPoint after = actions[i]->mapTo(view->header(), QPoint(0, 0));
        EXPECT_TRUE(after.y() > before.y() || (after.y() == before.y() && after.x() > before.x()))
            << actionNames[i].toStdString();
      }
      QStringList focusOrder;
      QWidget* w = actions.first();
      // The focus chain loops back on itself, so the walk collects only action buttons and stops
      // after 64 steps. A chain missing some buttons then fails the comparison instead of looping
      // forever.
      for (int step = 0; step < 64 && focusOrder.size() < actions.size(); ++step) {
        if (actions.contains(w)) focusOrder.append(w->objectName());
        w = w->nextInFocusChain();
      }
      EXPECT_EQ(focusOrder, actionNames);

      // Names the screenshot by language, with a suffix when taken after the switch.
      const QString name = QStringLiteral("detail-overview-narrowest-") +
                           (language == AppLanguage::english ? "english" : "chinese") +
                           (language == first ? "" : "-after-switch");
      ASSERT_FALSE(testing::saveScreenshot(*view, name).isEmpty());
    }
  }
}

// The pills change with the session while the grid keeps its size, or while
// another tab hides it: each time they are laid out anew, never left where
// they were made.
TEST(SessionHeaderView, PillsAreLaidOutSideBySideAfterEverySessionChange) {
  // shownDuringChange is the tab visible while the session is replaced; the messages tab hides the
  // pill grid during the change.
  struct Case {
    const char* name;
    DetailTab shownDuringChange;
  };
  for (const Case& c : {Case{"on the overview", DetailTab::overview},
                        Case{"while the messages show", DetailTab::messages}}) {
    SCOPED_TRACE(c.name);
    testing::EnglishLocale locale;
    Pane pane;
    auto a = fixtureArguments(pane);
    auto view = pane.make(a);
    view->resize(900, 900);
    view->show();
    QApplication::processEvents();
    ASSERT_EQ(view->header()->pills().size(), 3);
    ASSERT_TRUE(testing::overlappingPills(*view->header()).isEmpty());

    // Switching tabs before update() means the pills may be rebuilt while hidden, and must still
    // be laid out once the overview shows again.
    view->selectTab(c.shownDuringChange);
    QApplication::processEvents();
    a.session->id = QStringLiteral("cursor:next");
    // A much larger message count and a different model change the pill widths, so pills left at
    // their old positions would overlap.
    a.session->messageCount = 98765;
    a.session->model = QStringLiteral("gpt-5-codex");
    view->update(a, AppLanguage::english);
    QApplication::processEvents();
    view->selectTab(DetailTab::overview);
    QApplication::processEvents();
    ASSERT_EQ(view->header()->pills().size(), 3);
    // overlappingPills returns a description of each overlap, printed if any are found.
    const QStringList faults = testing::overlappingPills(*view->header());
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
  }
}

// Thirteen referenced paths give twelve tiles and an overflow line; three edits give one tile per
// change kind.
TEST(DetailView, ScreenshotsOfTheOverviewAndFilesTabs) {
  testing::EnglishLocale locale;
  Pane pane;
  auto a = fixtureArguments(pane);
  a.session->summary = "Make the build pass again.";
  a.note = "Check the CI cache next; the runner image changed on Monday.";
  QString text = "Looked at";
  for (int i = 0; i < 13; ++i) text += QString(" src/module%1/file.cpp:%2").arg(i).arg(i + 10);
  a.session->messages[2].text = text;
  a.session->messages[4].text = "Ran `make test`; error: missing symbol in src/a.cpp";
  // Mentions are recomputed after the message texts change, as the owner would do.
  a.session->mentions =
      wholeConversationFigures(a.session->messages, a.session->projectPath()).mentions;
  a.fileEdits = {{"m1", "src/main.cpp", SessionFileChangeKind::modified, 1234, 5},
                 {"m3", "old/build.sh", SessionFileChangeKind::deleted, 0, 12},
                 {"m5", "docs/new-guide.md", SessionFileChangeKind::added, 48, 0}};
  auto view = pane.make(a);
  view->resize(1100, 1100);
  view->selectTab(DetailTab::overview);
  view->show();
  QApplication::processEvents();
  EXPECT_EQ(view->header()->pills().size(), 3);
  EXPECT_FALSE(view->header()->summaryCard()->isHidden());
  ASSERT_FALSE(testing::saveScreenshot(*view, "detail-overview-tab").isEmpty());

  // Files tab checks run only after events are processed, so the tiles exist at their final sizes
  // before the screenshot.
  view->selectTab(DetailTab::files);
  QApplication::processEvents();
  EXPECT_EQ(view->referencesView()->tiles().size(), 12);
  EXPECT_FALSE(view->referencesView()->overflowText().isEmpty());
  EXPECT_EQ(view->editsView()->tiles().size(), 3);
  ASSERT_FALSE(testing::saveScreenshot(*view, "detail-files-tab").isEmpty());
}

}  // namespace
}  // namespace tamsel::app
