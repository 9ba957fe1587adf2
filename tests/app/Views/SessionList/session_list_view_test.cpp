/*
 * Drives SessionListView as a widget through Window, which holds the values behind the pane's
 * bindings, records each callback as text, and supplies fake platform services and a manual clock.
 * Tests build Arguments, create and show the pane, then change the Arguments and call update. They
 * check the empty states, search rows, selection and toggles, the project memory card and its
 * executor-computed snapshot, and scroll and selection across list changes. They also cover the
 * stats bar, eliding in narrow columns, wheel scrolling, palette changes and keyboard access,
 * saving screenshots along the way.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTest>
#include <QToolButton>

#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Platform/FakePlatform.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/ProjectContext/ProjectMemorySection.h"
#include "Views/SessionList/ElidedComboBox.h"
#include "Views/SessionList/SessionEmptyStateView.h"
#include "Views/SessionList/SessionListView.h"
#include "Views/SessionList/SessionRowDelegate.h"
#include "Views/SessionList/SessionStatsBar.h"
#include "Views/SessionList/SessionSummary.h"
#include "Views/Shared/Layout/TextFit.h"
#include "app_test_support.h"
#include "palette_support.h"
#include "screenshot.h"

namespace tamsel::app {
namespace {

using testing::darkPalette;
using testing::lightPalette;
using testing::message;
using testing::saveScreenshot;
using testing::ScopedApplicationPalette;
using testing::utc;

// A left click as the window system delivers it: press, then release.
void click(QWidget* widget, QPoint at) {
  // Qt mouse events carry both the widget-local point and its screen position.
  const QPointF local(at);
  const QPointF global(widget->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // sendEvent delivers synchronously, so the click has taken effect when the function returns. The
  // release reports no buttons still held, as after a real click.
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

AgentSession makeSession(QString rawID, CodeAgent agent, QString project, QString title,
                         int minutesAgo) {
  AgentSession s;
  s.rawID = rawID;
  // Ids follow the agent's raw value: claudeCode and "a1" give "claudeCode:a1", the form that
  // pins, favourites and callbacks use in these tests.
  s.id = rawValue(agent) + ":" + rawID;
  s.agent = agent;
  s.projectID = rawValue(agent) + ":" + project;
  s.title = std::move(title);
  s.summary = "Reworked the token refresh so expired sessions renew before the request is sent.";
  s.model = agent == CodeAgent::claudeCode ? "claude-sonnet-4" : "gpt-5-codex";
  // Times count back from noon on the day the Window clock starts on, so a minutesAgo of 90 gives
  // 10:30 that day.
  s.updatedAt = utc(2026, 3, 1, 12, 0).addSecs(-60 * minutesAgo);
  s.messageCount = 42;
  s.inputTokens = 9000;
  s.outputTokens = 3345;
  return s;
}

// The main window's side of the pane: the values behind the bindings and
// what the callbacks were asked.
struct Window {
  // selection, query, sortOrder and searchFocused back the pane's two-way bindings, which the
  // getters and setters below read and write.
  std::optional<QString> selection;
  QString query;
  SessionSortOrder sortOrder = SessionSortOrder::newest;
  bool searchFocused = false;
  QStringList calls;
  platform::FakePlatformServices fakes;
  platform::ManualClock clock{utc(2026, 3, 1, 12, 0)};

  // Every binding and callback captures this, so a Window must outlive any pane built from its
  // arguments. Stats default to one project and as many sessions as given.
  SessionListView::Arguments arguments(QList<AgentSession> sessions = {}) {
    SessionListView::Arguments a;
    a.sessions = std::move(sessions);
    a.selection = {[this] { return selection; },
                   [this](std::optional<QString> v) { selection = v; }};
    a.query = {[this] { return query; }, [this](QString v) { query = v; }};
    a.sortOrder = {[this] { return sortOrder; }, [this](SessionSortOrder v) { sortOrder = v; }};
    a.isSearchFocused = {[this] { return searchFocused; }, [this](bool v) { searchFocused = v; }};
    a.stats = ConversationStats{1, qint64(a.sessions.size()), 0, 0, {}};
    a.onTogglePinned = [this](QString id) { calls.append("pin " + id); };
    a.onToggleFavorite = [this](QString id) { calls.append("favorite " + id); };
    a.onToggleArchive = [this](QString id) { calls.append("archive " + id); };
    a.onRefresh = [this] { calls.append("refresh"); };
    a.onOpenSettings = [this] { calls.append("settings"); };
    a.showsTokenStats = true;
    return a;
  }

  std::unique_ptr<SessionListView> pane(const SessionListView::Arguments& a) {
    // A 420 by 720 pane in English using the fake services and the manual clock, so clipboard,
    // file dialog and timers stay under the test's control.
    auto view = std::make_unique<SessionListView>(a, AppLanguage::english, fakes.services(), clock);
    view->resize(420, 720);
    return view;
  }
};

// Three results. a1 and a2 share agent, project and a title that differs only in case and a double
// space, so both get the duplicate-title flag. c3 comes from a third agent in another project, 26
// hours older, with an empty summary.
QList<AgentSession> searchResults() {
  AgentSession auth =
      makeSession("a1", CodeAgent::claudeCode, "/work/api", "Fix the auth token refresh", 5);
  auth.searchSnippet = "the auth <b>middleware</b> retries the token refresh";
  AgentSession again =
      makeSession("a2", CodeAgent::claudeCode, "/work/api", "fix the AUTH  token refresh", 90);
  again.messages = {
      message("m1", MessageRole::assistant, "Edited src/auth/refresh.ts:40 and src/auth/token.ts")};
  AgentSession cursor =
      makeSession("c3", CodeAgent::cursor, "/work/web", "Auth form layout", 60 * 26);
  cursor.summary = "";
  return {auth, again, cursor};
}

// A notch of a mouse wheel, turned towards the user.
int scrolledByOneNotch(QAbstractScrollArea* area) {
  QWidget* viewport = area->viewport();
  const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
  const int before = area->verticalScrollBar()->value();
  // An angle delta of 120 is one standard notch. A negative y turns the wheel towards the user and
  // scrolls down, so the returned difference of scroll bar values is positive. The event is sent
  // at the viewport's centre.
  QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &wheel);
  return area->verticalScrollBar()->value() - before;
}

// Sessions in one project, seven minutes apart, so without a search they form a one-project
// listing that gets the card.
QList<AgentSession> manySessions(int count) {
  QList<AgentSession> sessions;
  for (int i = 0; i < count; ++i)
    sessions.append(makeSession(QString("s%1").arg(i), CodeAgent::codex, "/work/api",
                                QString("Session %1 about the parser").arg(i), i * 7));
  return sessions;
}

TEST(SessionListView, EmptyListShowsTheFormThatExplainsWhy) {
  Window w;
  struct Case {
    const char* name;
    bool searching;
    std::optional<QString> error;
    const char* title;
  } cases[] = {
      {"no-sessions", false, std::nullopt, "No Sessions Yet"},
      {"no-search-results", true, std::nullopt, "No Search Results"},
      {"index-needs-attention", true,
       QString("Codex source failed at /x: <b>bad</b> JSON\nsecond line\nthird line"),
       "Index Needs Attention"},
  };
  // Each case lists no sessions; only the search state and the error differ.
  for (const Case& c : cases) {
    auto a = w.arguments();
    a.isSearchingGlobally = c.searching;
    a.errorMessage = c.error;
    auto pane = w.pane(a);
    pane->show();
    EXPECT_FALSE(pane->statsBar()->isHidden()) << c.name;
    EXPECT_FALSE(pane->searchField()->isHidden()) << c.name;
    EXPECT_FALSE(pane->emptyState()->isHidden()) << c.name;
    EXPECT_EQ(pane->emptyState()->titleLabel()->text(), c.title) << c.name;
    // The error line shows only with an error and is plain text, so the <b> in the message appears
    // literally.
    EXPECT_EQ(pane->errorLine()->isHidden(), !c.error.has_value()) << c.name;
    EXPECT_EQ(pane->errorLabel()->textFormat(), Qt::PlainText) << c.name;
    EXPECT_FALSE(pane->projectMemory()) << c.name;
    // With no sessions there is nothing to copy or export.
    EXPECT_FALSE(pane->statsBar()->copyButton()->isEnabled()) << c.name;
    EXPECT_FALSE(pane->statsBar()->exportButton()->isEnabled()) << c.name;
    saveScreenshot(*pane, QString("session-list-empty-") + c.name);

    w.calls.clear();
    pane->emptyState()->refreshButton()->click();
    pane->emptyState()->sourcesButton()->click();
    // Both empty-state buttons reach the window's callbacks in click order.
    EXPECT_EQ(w.calls, (QStringList{"refresh", "settings"})) << c.name;
  }
}

TEST(SessionEmptyState, TheMessageWrapsAtItsFullWidthWithEveryLineWhole) {
  for (AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
    for (bool error : {false, true}) {
      for (int width : {240, 300, 368, 520, 900}) {
        SCOPED_TRACE(QString("language %1, error %2, width %3")
                         .arg(int(language))
                         .arg(error)
                         .arg(width)
                         .toStdString());
        SessionEmptyStateView view({}, {});
        view.update(false, error, language);
        view.resize(width, 520);
        view.show();
        QApplication::processEvents();
        // The message label is at most 320 wide and otherwise keeps 24 on each side: a 240-wide
        // view gives 192, and a 368-wide one gives 320.
        EXPECT_EQ(view.messageLabel()->width(), std::min(320, view.width() - 48));
        // clippedText lists every text cut off in the view, and none may be cut in either language
        // or state.
        const QStringList faults = testing::clippedText(view);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
      }
    }
  }
}

TEST(SessionListView, FilteringShowsPlaceholderRowsAndTheBusyIndicatorOnly) {
  Window w;
  auto a = w.arguments(searchResults());
  a.isFiltering = true;
  auto pane = w.pane(a);
  pane->show();
  // While filtering, the placeholder rows replace both the list and the empty state, and the stats
  // bar stays.
  EXPECT_TRUE(pane->busyIndicator()->isVisible());
  EXPECT_TRUE(pane->skeleton()->isVisible());
  EXPECT_FALSE(pane->listView()->isVisible());
  EXPECT_FALSE(pane->emptyState()->isVisible());
  EXPECT_FALSE(pane->statsBar()->isHidden());
  EXPECT_EQ(pane->skeleton()->noteLabel()->text(), "Filtering sessions...");
  saveScreenshot(*pane, "session-list-placeholder-rows");

  a.isFiltering = false;
  a.isRefreshing = true;  // busy, but the list stays usable
  pane->update(a, AppLanguage::english);
  EXPECT_TRUE(pane->busyIndicator()->isVisible());
  EXPECT_TRUE(pane->listView()->isVisible());
  a.isRefreshing = false;
  pane->update(a, AppLanguage::english);
  EXPECT_FALSE(pane->busyIndicator()->isVisible());
}

TEST(SessionListView, SearchModeRowsSelectionAndToggles) {
  Window w;
  w.query = "auth token";
  auto a = w.arguments(searchResults());
  a.isSearchingGlobally = true;
  a.activeSearchQuery = "auth token";
  // Pins, favourites and notes are keyed by session id: a1 carries a pin, and c3 a favourite and a
  // note.
  a.pinnedSessionIDs = {"claudeCode:a1"};
  a.favoriteSessionIDs = {"cursor:c3"};
  a.sessionNotes = {{"cursor:c3", "Ask about the auth token lifetime"}};
  a.projectsByID.insert(
      "/work/api", AgentProject{"/work/api", "api", "/work/api", CodeAgent::claudeCode, {}, 2});
  a.stats = ConversationStats{2, 3, 27000, 10035, {AgentStats{CodeAgent::cursor, 1, 9000, 3345}}};
  auto pane = w.pane(a);
  pane->show();
  QApplication::processEvents();

  EXPECT_EQ(pane->navigationTitle(), "Search Results");
  EXPECT_FALSE(pane->clearButton()->isHidden());
  EXPECT_FALSE(pane->projectMemory());  // a search never gets the card
  ASSERT_EQ(pane->model()->rowCount(), 3);
  // Same agent, project and title but for case and spacing: both show the date line.
  EXPECT_TRUE(pane->model()->rowFlags(0).isDuplicateTitle);
  EXPECT_TRUE(pane->model()->rowFlags(1).isDuplicateTitle);
  EXPECT_FALSE(pane->model()->rowFlags(2).isDuplicateTitle);
  saveScreenshot(*pane, "session-list-search-mode");

  // A click on a row selects it through the binding.
  QListView* list = pane->listView();
  const QRect second = list->visualRect(pane->model()->index(1));
  click(list->viewport(), second.center() - QPoint(60, 0));
  EXPECT_EQ(w.selection, "claudeCode:a2");

  // A click on a toggle flips the mark and leaves the selection alone.
  const QRect third = list->visualRect(pane->model()->index(2));
  // toggleRects gives the toggle areas inside a row's rectangle; the expected calls show index 0
  // is pin, 1 is favourite and 2 is archive.
  const QList<QRect> toggles = SessionRowDelegate::toggleRects(third, list->font());
  click(list->viewport(), toggles[1].center());
  click(list->viewport(), toggles[0].center());
  click(list->viewport(), toggles[2].center());
  // Each click flips one mark through its callback, and none of them moves the selection off a2.
  EXPECT_EQ(w.calls, (QStringList{"favorite cursor:c3", "pin cursor:c3", "archive cursor:c3"}));
  EXPECT_EQ(w.selection, "claudeCode:a2");

  // The window moving the selection moves the highlighted row.
  w.selection = "cursor:c3";
  // update reads the selection binding again and moves the current index to c3's row.
  pane->update(a, AppLanguage::english);
  EXPECT_EQ(list->currentIndex().row(), 2);

  pane->clearButton()->click();
  // The clear button writes an empty query through the binding.
  EXPECT_EQ(w.query, "");
}

TEST(SessionListView, TitleBackButtonAndQueryOfSpaces) {
  Window w;
  // A query of only spaces counts as none: the title stays Sessions and the clear button hides.
  w.query = "   ";
  auto a = w.arguments(searchResults());
  a.backButtonTitle = "Back to Insights";
  auto pane = w.pane(a);
  EXPECT_EQ(pane->navigationTitle(), "Sessions");
  EXPECT_TRUE(pane->clearButton()->isHidden());
  EXPECT_TRUE(pane->backButton()->isHidden());  // no place to go back to

  bool wentBack = false;
  // Supplying the back callback along with the title shows the button, and the override replaces
  // the title.
  a.onNavigateBack = [&] { wentBack = true; };
  a.titleOverride = "Affected Sessions";
  pane->update(a, AppLanguage::english);
  EXPECT_FALSE(pane->backButton()->isHidden());
  EXPECT_EQ(pane->backButton()->accessibleName(), "Back to Insights");
  EXPECT_EQ(pane->backButton()->toolTip(), "Back to Insights");
  EXPECT_EQ(pane->navigationTitle(), "Affected Sessions");
  pane->backButton()->click();
  EXPECT_TRUE(wentBack);
}

TEST(SessionListView, ProjectMemoryCardLeadsAOneProjectListing) {
  Window w;
  // "/work/api/." names the same project as "/work/api", so both sessions sit under one card.
  QList<AgentSession> sessions = {makeSession("x1", CodeAgent::codex, "/work/api", "One", 1),
                                  makeSession("x2", CodeAgent::codex, "/work/api/.", "Two", 2)};
  sessions[0].messages = {
      message("m1", MessageRole::user, "Fix the refresh in src/auth/refresh.ts"),
      message("m2", MessageRole::assistant, "Done: src/auth/refresh.ts now retries once.")};
  auto pane = w.pane(w.arguments(sessions));
  pane->show();
  QApplication::processEvents();
  ASSERT_TRUE(pane->projectMemory());
  EXPECT_EQ(pane->projectMemory()->projectKey, "/work/api");
  // Row 0 is the card slot, a row with no session, and the two sessions follow in rows 1 and 2.
  ASSERT_EQ(pane->model()->rowCount(), 3);
  QWidget* card = pane->listView()->indexWidget(pane->model()->index(0));
  ASSERT_NE(qobject_cast<views::ProjectMemorySection*>(card), nullptr);
  // The slot must be tall enough to show the card widget set on it.
  EXPECT_GT(pane->listView()->visualRect(pane->model()->index(0)).height(), 0);
  EXPECT_FALSE(pane->model()->flags(pane->model()->index(0)) & Qt::ItemIsSelectable);
  saveScreenshot(*pane, "session-list-with-memory-card");

  // Another card in the slot; its choice of session selects like a row would.
  std::function<void(const QString&)> select;
  // Setting a factory rebuilds the card at once. The factory gets the listed sessions and a
  // callback that selects a session by id, which is kept here to call later.
  pane->setProjectMemoryCardFactory(
      [&](const ProjectMemorySource& source, std::function<void(const QString&)> onSelect) {
        select = onSelect;
        auto* other = new QLabel(QString::number(source.sessions.size()));
        other->setObjectName("memory-card");
        return other;
      });
  EXPECT_EQ(pane->listView()->indexWidget(pane->model()->index(0))->objectName(), "memory-card");
  EXPECT_EQ(pane->model()->rowOf("codex:x2"), 2);
  ASSERT_TRUE(select);
  select("codex:x2");
  EXPECT_EQ(w.selection, "codex:x2");

  // Without a card the slot is gone and the rows start at the top.
  pane->setProjectMemoryCardFactory({});
  // Emptying the factory removed the slot row itself, so only the two sessions remain, with x1 at
  // the top.
  EXPECT_EQ(pane->model()->rowCount(), 2);
  EXPECT_EQ(pane->model()->rowOf("codex:x1"), 0);
}

TEST(SessionListView, RememberedRowHeightsFollowWhatTheHeightDependsOn) {
  Window w;
  QList<AgentSession> sessions = {makeSession("h1", CodeAgent::codex, "/work/a", "One", 1),
                                  makeSession("h2", CodeAgent::codex, "/work/b", "Two", 2)};
  for (AgentSession& s : sessions) s.summary = "Short fix.";
  const auto plain = w.arguments(sessions);
  auto pane = w.pane(plain);
  pane->show();
  QListView* list = pane->listView();
  // Applies the arguments, forces an immediate layout and returns the first row's height, so each
  // reading reflects the arguments just given.
  const auto height = [&](const SessionListView::Arguments& a) {
    pane->update(a, AppLanguage::english);
    list->doItemsLayout();
    return list->visualRect(pane->model()->index(0)).height();
  };
  const int base = height(plain);
  ASSERT_GT(base, 0);
  struct Case {
    const char* name;
    std::function<void(SessionListView::Arguments&)> change;
  };
  // Each change on its own must make row 0 taller than the plain row.
  const std::vector<Case> taller{
      {"a note",
       [](auto& a) {
         a.sessionNotes = {{"codex:h1", "Check the token lifetime"}};
       }},
      {"pinned", [](auto& a) { a.pinnedSessionIDs = {"codex:h1"}; }},
      {"a summary of two lines",
       [](auto& a) { a.sessions[0].summary = QString("a long summary line ").repeated(12); }},
  };
  for (const Case& c : taller) {
    SCOPED_TRACE(c.name);
    auto a = plain;
    c.change(a);
    EXPECT_GT(height(a), base);
    // Back as it was, the row is as tall as before: nothing stale is kept.
    EXPECT_EQ(height(plain), base);
  }
  // Narrower, the long summary still takes its two lines.
  auto longSummary = plain;
  longSummary.sessions[0].summary = QString("a long summary line ").repeated(12);
  const int wide = height(longSummary);
  // processEvents lets the resize reach the list before the next measurement.
  pane->resize(340, 720);
  QApplication::processEvents();
  EXPECT_EQ(height(longSummary), wide);
  EXPECT_EQ(height(plain), base);
}

TEST(SessionListView, MemorySnapshotFromTheExecutorEqualsTheInlineOneAndOnlyTheNewestLands) {
  Window w;
  QList<AgentSession> sessions = {makeSession("x1", CodeAgent::codex, "/work/api", "One", 1),
                                  makeSession("x2", CodeAgent::codex, "/work/api", "Two", 2),
                                  makeSession("x3", CodeAgent::codex, "/work/api", "Three", 3)};
  sessions[0].messages = {
      message("m1", MessageRole::user, "Fix the refresh in src/auth/refresh.ts"),
      message("m2", MessageRole::assistant, "error: token expired in src/auth/refresh.ts")};
  sessions[2].messages = {message("m3", MessageRole::user, "Tidy docs/setup.md")};
  // Only the first two sessions, so this snapshot lacks x3 and its docs/setup.md message; the
  // assertion below makes sure the two snapshots differ.
  const QList<AgentSession> fewer = sessions.first(2);
  // A snapshot computed while the pane is built with no executor, to compare with the one the
  // executor produces.
  const auto inlineSnapshot = [&](const QList<AgentSession>& listed) {
    auto pane = w.pane(w.arguments(listed));
    return pane->memorySnapshot();
  };
  const auto expected = inlineSnapshot(fewer);
  ASSERT_TRUE(expected);
  ASSERT_NE(inlineSnapshot(sessions), expected);

  platform::ManualExecutor executor;
  auto pane = w.pane(w.arguments());
  // From here the snapshot is computed on the manual executor, so each update queues one task that
  // runs only when the test says.
  pane->computeOn(executor);
  // Shown, as in the window: a card that lands after its row was laid out
  // must still give the row its height.
  pane->show();
  QApplication::processEvents();
  const auto card = [&] {
    return qobject_cast<views::ProjectMemorySection*>(
        pane->listView()->indexWidget(pane->model()->index(0)));
  };
  pane->update(w.arguments(sessions), AppLanguage::english);
  pane->update(w.arguments(fewer), AppLanguage::english);
  // Two updates give two tasks: the full listing first, then the shorter one.
  ASSERT_EQ(executor.pendingCount(), 2);
  // The rows are there at once; the card waits for its snapshot.
  EXPECT_EQ(pane->model()->rowOf("codex:x2"), 2);
  EXPECT_EQ(card(), nullptr);
  // runAt(1) runs the newer task, the one for fewer, while the older one stays pending.
  executor.runAt(1);
  EXPECT_EQ(pane->memorySnapshot(), expected);
  ASSERT_NE(card(), nullptr);
  QApplication::processEvents();
  EXPECT_TRUE(card()->isVisible());
  const QRect cardRow = pane->listView()->visualRect(pane->model()->index(0));
  // Checked against the card's own size hint, and row 1 must start no higher than the card's
  // bottom.
  EXPECT_GE(cardRow.height(), card()->sizeHint().height());
  EXPECT_GE(pane->listView()->visualRect(pane->model()->index(1)).top(), cardRow.bottom());
  // The older listing's snapshot, finishing last, is dropped.
  executor.runAll();
  EXPECT_EQ(pane->memorySnapshot(), expected);
}

// Runs the events of the list's batched layout until its last row has a place.
void layOutEveryRow(QListView* list) {
  // The last row has an empty rect until the batched layout reaches it. The 1000 rounds bound the
  // wait, and one more round lets pending layout and paint work settle.
  const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
  for (int i = 0; i < 1000 && list->visualRect(last).isEmpty(); ++i) QApplication::processEvents();
  QApplication::processEvents();
}

// The rows the user looks at and the one they chose stay put while the list
// changes around them, also while its rows are laid out batch by batch.
TEST(SessionListView, ScrollAndSelectionSurviveChangesElsewhereInTheList) {
  QList<AgentSession> sessions;
  // Three projects, so the listing gets no card.
  for (int i = 0; i < 120; ++i)
    sessions.append(makeSession(QStringLiteral("s%1").arg(i), CodeAgent::codex,
                                QStringLiteral("/work/p%1").arg(i % 3),
                                QStringLiteral("Session %1").arg(i), i));
  struct Case {
    const char* name;
    std::function<void(SessionListView::Arguments&)> change;
  };
  // Each change leaves s55 and s60 in the list, though their row numbers may shift, as when three
  // sessions are prepended or s3 moves to the top.
  const std::vector<Case> cases{
      {"a pin on another row moves it to the top",
       [](SessionListView::Arguments& a) {
         a.pinnedSessionIDs = {"codex:s3"};
         a.sessions.move(3, 0);
       }},
      {"a favourite on another row",
       [](SessionListView::Arguments& a) { a.favoriteSessionIDs = {"codex:s70"}; }},
      {"a refresh adds sessions above",
       [](SessionListView::Arguments& a) {
         for (int i = 0; i < 3; ++i)
           a.sessions.prepend(
               makeSession(QStringLiteral("new%1").arg(i), CodeAgent::codex, "/work/p0", "New", 0));
       }},
      {"a refresh shows placeholder rows, then the list again",
       [](SessionListView::Arguments& a) {
         a.favoriteSessionIDs = {"codex:s70"};
         // Filtering swaps the list for placeholder rows, and the loop below ends it again; the
         // scroll position must survive both swaps.
         a.isFiltering = true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    w.selection = "codex:s60";
    auto pane = w.pane(w.arguments(sessions));
    pane->show();
    QListView* list = pane->listView();
    layOutEveryRow(list);
    list->scrollTo(pane->model()->index(pane->model()->rowOf("codex:s55")),
                   QAbstractItemView::PositionAtTop);
    QApplication::processEvents();
    const QString topBefore =
        list->indexAt(QPoint(1, 1)).data(SessionListModel::sessionIDRole).toString();
    // The top row's offset within the viewport, so a partly scrolled row must come back to the
    // same pixel and not just the same row.
    const int topOffset = list->visualRect(list->indexAt(QPoint(1, 1))).top();
    ASSERT_EQ(topBefore, "codex:s55");
    int resets = 0;
    // A reset would drop the selection and the scroll position, so no case may cause one.
    QObject::connect(pane->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });

    SessionListView::Arguments next = w.arguments(sessions);
    c.change(next);
    pane->update(next, AppLanguage::english);
    layOutEveryRow(list);
    if (next.isFiltering) {
      next.isFiltering = false;
      pane->update(next, AppLanguage::english);
      layOutEveryRow(list);
    }
    EXPECT_EQ(resets, 0);
    const QModelIndex top = list->indexAt(QPoint(1, 1));
    EXPECT_EQ(top.data(SessionListModel::sessionIDRole).toString(), topBefore);
    EXPECT_EQ(list->visualRect(top).top(), topOffset);
    EXPECT_EQ(list->currentIndex().data(SessionListModel::sessionIDRole).toString(), "codex:s60");
    EXPECT_TRUE(list->selectionModel()->isSelected(list->currentIndex()));
    EXPECT_EQ(w.selection, "codex:s60");
  }
}

// A selection made elsewhere (a search result opened, a menu) on a row the
// batched layout has not reached yet is still brought into view.
TEST(SessionListView, ASelectionMadeElsewhereIsScrolledIntoViewOnceItsRowIsLaidOut) {
  const auto listing = [](const QString& prefix) {
    QList<AgentSession> sessions;
    for (int i = 0; i < 120; ++i)
      sessions.append(makeSession(prefix + QString::number(i), CodeAgent::codex, "/work/p",
                                  QStringLiteral("Session %1").arg(i), i));
    return sessions;
  };
  struct Case {
    const char* name;
    QString listedBefore;  // the prefix of the sessions listed before the choice
  };
  const std::vector<Case> cases{
      {"within the same list", "s"},
      {"in a list that replaces another (a new project)", "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    // In the second case the list first holds other0 to other119, so s100 arrives only with the
    // new list that replaces it, before its row is laid out.
    auto pane = w.pane(w.arguments(listing(c.listedBefore)));
    pane->show();
    QListView* list = pane->listView();
    layOutEveryRow(list);
    // The window changes the selection directly, as a search result or menu would, and the pane
    // learns of it on the next update.
    w.selection = "codex:s100";
    pane->update(w.arguments(listing("s")), AppLanguage::english);
    layOutEveryRow(list);
    const QModelIndex current = list->currentIndex();
    ASSERT_EQ(current.data(SessionListModel::sessionIDRole).toString(), "codex:s100");
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(current)));
  }
}

// The card lives while its project heads the list: a refresh that changes
// the listed sessions updates it, and the editor opened from it keeps the
// text the user typed.
TEST(SessionListView, TheMemoryCardAndItsOpenEditorLiveThroughARefresh) {
  Window w;
  QList<AgentSession> sessions = {makeSession("x1", CodeAgent::codex, "/work/api", "One", 1),
                                  makeSession("x2", CodeAgent::codex, "/work/api", "Two", 2)};
  auto pane = w.pane(w.arguments(sessions));
  pane->show();
  QApplication::processEvents();
  QPointer<views::ProjectMemorySection> card = qobject_cast<views::ProjectMemorySection*>(
      pane->listView()->indexWidget(pane->model()->index(0)));
  ASSERT_TRUE(card);
  // Marks the card's context as copied, so the later check shows the card kept its state instead
  // of being rebuilt.
  card->controller().copyContext("context");
  card->findChild<QPushButton*>("projectMemoryContextButton")->click();
  // The context button opens the editor as a child dialog of the card, found by object name.
  QPointer<QDialog> editor = card->findChild<QDialog*>("projectContextEditor");
  ASSERT_TRUE(editor);
  auto* text = editor->findChild<QPlainTextEdit*>("projectContextText");
  text->setPlainText("MY UNSAVED EDIT");

  // A newer session on top and a renamed one: the refresh changes the card's sessions but not its
  // project.
  sessions.prepend(makeSession("x0", CodeAgent::codex, "/work/api", "Zero", 0));
  sessions[2].title = "Two, renamed";
  pane->update(w.arguments(sessions), AppLanguage::english);
  QApplication::processEvents();
  ASSERT_TRUE(card);
  // The same widget, by address, still fills the slot; the QPointers would be null had the card or
  // the editor been deleted.
  EXPECT_EQ(pane->listView()->indexWidget(pane->model()->index(0)), card.data());
  // Three sessions now, so the card took in the refresh.
  EXPECT_EQ(card->controller().memory().sessionCount, 3);
  EXPECT_TRUE(card->controller().copiedContext());
  ASSERT_TRUE(editor);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(text->toPlainText(), "MY UNSAVED EDIT");
  editor->close();
}

// Whether the list draws its rows now: a QListView draws none while a
// batched layout is under way, and indexAt finds the rows as its paint does.
bool drawsRowsAcross(QListView* list) {
  // Probes one pixel in from the left at half height and just above the bottom; both points must
  // hit rows.
  const QRect viewport = list->viewport()->rect();
  return list->indexAt(QPoint(1, viewport.height() / 2)).isValid() &&
         list->indexAt(QPoint(1, viewport.bottom() - 1)).isValid();
}

// The card fitting itself again (after a language switch, at a new width)
// leaves the rows laid out, so they stay on screen under it; a card that
// grows moves the rows below it.
TEST(SessionListView, TheRowsStayDrawnWhileTheMemoryCardFitsItselfAgain) {
  Window w;
  const QList<AgentSession> sessions = manySessions(40);
  auto pane = w.pane(w.arguments(sessions));
  pane->show();
  QListView* list = pane->listView();
  layOutEveryRow(list);
  QWidget* card = list->indexWidget(pane->model()->index(0));
  ASSERT_NE(card, nullptr);
  // Scrolls halfway into the card, so the first session row is in view and the scroll value can be
  // compared after the language switch.
  list->verticalScrollBar()->setValue(card->height() / 2);

  // The same sessions in Chinese make the card fit its text again.
  pane->update(w.arguments(sessions), AppLanguage::simplifiedChinese);
  layOutEveryRow(list);
  EXPECT_EQ(list->verticalScrollBar()->value(), card->height() / 2);
  ASSERT_TRUE(drawsRowsAcross(list));
  const QRect firstRow = list->visualRect(pane->model()->index(1));
  EXPECT_TRUE(list->viewport()->rect().contains(firstRow)) << "the first row is scrolled away";
  // The first row sits right under the card, so the card and the rows were laid out together.
  EXPECT_EQ(firstRow.top(), list->visualRect(pane->model()->index(0)).bottom() + 1);

  QEvent request(QEvent::LayoutRequest);
  // A layout request like the one the card sends when it fits itself again; at an unchanged height
  // the rows must keep their places and stay drawn.
  QApplication::sendEvent(card, &request);
  EXPECT_TRUE(drawsRowsAcross(list)) << "the rows were laid out again for a card as tall";
  EXPECT_EQ(list->visualRect(pane->model()->index(1)), firstRow);

  // One more label grows the card, and the row below must move down with it.
  auto* line = new QLabel(QStringLiteral("另一行 One more line"));
  card->layout()->addWidget(line);
  QApplication::processEvents();
  layOutEveryRow(list);
  const QRect grownCard = list->visualRect(pane->model()->index(0));
  // The card's new height is at least its old height, up to where row 1 began, plus the new
  // label's height.
  EXPECT_GE(grownCard.height(), firstRow.top() - grownCard.top() + line->height());
  EXPECT_EQ(list->visualRect(pane->model()->index(1)).top(), grownCard.bottom() + 1);
  EXPECT_TRUE(drawsRowsAcross(list));
}

TEST(SessionListView, StatsBarCountsButtonsSortAndFeedback) {
  testing::EnglishLocale english;
  Window w;
  auto a = w.arguments(searchResults());
  a.stats = ConversationStats{12345, 54321, 12000, 345, {}};
  auto pane = w.pane(a);
  pane->show();
  SessionStatsBar* bar = pane->statsBar();
  EXPECT_EQ(bar->findChild<QLabel*>("session-stats-project-count")->text(), "12345");
  EXPECT_EQ(bar->findChild<QLabel*>("session-stats-session-count")->text(), "54321");
  // The token total is the last two stats added, 12000 + 345, grouped with a comma under the
  // English locale set above; the project and session counts show without grouping.
  EXPECT_EQ(bar->findChild<QLabel*>("session-stats-token-total")->text(), "12,345");
  EXPECT_EQ(bar->copyButton()->accessibleName(), "Copy Summary");
  EXPECT_EQ(bar->exportButton()->accessibleName(), "Export Summary");
  EXPECT_EQ(bar->sortMenu()->count(), 5);

  // Index 3 of the five orders is message count. activated is emitted by hand because
  // setCurrentIndex alone does not emit it.
  bar->sortMenu()->setCurrentIndex(3);
  emit bar->sortMenu()->activated(3);
  EXPECT_EQ(w.sortOrder, SessionSortOrder::messageCount);

  QWidget* copied = bar->findChild<QWidget*>("session-stats-copied-mark");
  bar->copyButton()->click();
  // The copy goes to the fake clipboard as the bar's markdown summary.
  EXPECT_EQ(w.fakes.clipboard->text(), bar->markdownSummary());
  EXPECT_TRUE(copied->isVisible());
  // The copied mark hides after one second on the manual clock, with no real wait.
  w.clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(copied->isVisible());

  QWidget* status = bar->findChild<QWidget*>("session-stats-export-status");
  bar->exportButton()->click();  // the fake dialog is cancelled
  EXPECT_FALSE(status->isVisible());

  a.showsTokenStats = false;
  pane->update(a, AppLanguage::english);
  // The total hides through its parent, which holds the label.
  EXPECT_TRUE(bar->findChild<QLabel*>("session-stats-token-total")->parentWidget()->isHidden());
}

// The export's outcome is looked up when shown: a switch of language after
// the export shows it in the new language, a failure with the system's words.
TEST(SessionListView, TheExportStatusFollowsALanguageSwitch) {
  testing::EnglishLocale english;
  tamsel::testing::TempDir dir;
  struct Case {
    QString target;
    QString english;
    QString chinese;
  };
  // The second target lies under a plain file, so the write fails and the status carries the
  // system's reason after the prefix.
  const Case cases[] = {
      {QString::fromStdString((dir.path() / "summary.md").string()), "Summary exported",
       QString::fromUtf8("摘要已导出")},
      // A folder nobody can write into: its parent is a file.
      {QString::fromStdString(dir.write("plain-file", "x").string()) + "/summary.md",
       "Export failed: ", QString::fromUtf8("导出失败: ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english.toStdString());
    Window w;
    auto a = w.arguments(searchResults());
    auto pane = w.pane(a);
    pane->show();
    w.fakes.fileDialog->answers = {c.target};
    pane->statsBar()->exportButton()->click();
    QLabel* text = nullptr;  // beside the status's symbol
    // The status holds a symbol label with a pixmap and a text label; the one without a pixmap is
    // the text.
    for (QLabel* label : pane->statsBar()
                             ->findChild<QWidget*>("session-stats-export-status")
                             ->findChildren<QLabel*>())
      if (label->pixmap().isNull()) text = label;
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().startsWith(c.english)) << text->text().toStdString();
    // The system's reason after the prefix is kept as is, and each language switch changes only
    // the prefix.
    const QString reason = text->text().mid(c.english.size());
    pane->update(a, AppLanguage::simplifiedChinese);
    EXPECT_EQ(text->text(), c.chinese + reason);
    pane->update(a, AppLanguage::english);
    EXPECT_EQ(text->text(), c.english + reason);
  }
}

// A model given after it was built is watched as the first was: a renamed
// entry that no longer fits gets its tooltip.
TEST(ElidedComboBox, TheTooltipFollowsTheEntriesOfALaterModel) {
  ElidedComboBox box;
  QStringListModel later(QStringList{"Newest"});
  box.setModel(&later);
  // At its minimum size the box is too narrow for the long entry set below.
  box.resize(box.minimumSizeHint());
  box.setCurrentIndex(0);
  // A tooltip may show only when the shown text differs from the entry.
  ASSERT_TRUE(box.toolTip().isEmpty() || box.shownText() != box.currentText());
  const QString longer = QStringLiteral("Most messages in the session first, then the newest");
  // The entry is renamed through the model, not the box, and the box must still refit and set the
  // tooltip.
  later.setData(later.index(0), longer);
  EXPECT_NE(box.shownText(), longer);
  EXPECT_EQ(box.toolTip(), longer);
  later.setData(later.index(0), QStringLiteral("N"));
  // Short enough to fit, the entry clears the tooltip again.
  EXPECT_TRUE(box.toolTip().isEmpty());
}

// In the narrowest column, in both languages, a long token total and the
// sort order's name end in "…" with the whole text as their tooltip, and
// nothing in the bar is cut or pushed out of it.
TEST(SessionListView, TheNarrowestColumnShortensTheTokenTotalAndTheSortOrder) {
  // The Chinese name of the order is short enough to stay whole.
  for (const auto& [language, sortElided] :
       {std::pair{AppLanguage::english, true}, std::pair{AppLanguage::simplifiedChinese, false}}) {
    SCOPED_TRACE(language == AppLanguage::english ? "english" : "chinese");
    testing::EnglishLocale english;
    Window w;
    w.sortOrder = SessionSortOrder::messageCount;
    auto a = w.arguments(searchResults());
    // 1234567890123 + 4567 tokens give 1,234,567,894,690, too long for the narrowest column.
    a.stats = ConversationStats{12345, 54321, 1234567890123, 4567, {}};
    auto pane = w.pane(a);
    pane->update(a, language);
    pane->resize(ContentViewWidget::sessionListMinimumWidth, 720);
    pane->show();
    testing::settleLayouts();
    SessionStatsBar* bar = pane->statsBar();
    // The bar's minimum width must not push the column wider than its minimum.
    EXPECT_LE(bar->minimumSizeHint().width(), ContentViewWidget::sessionListMinimumWidth);

    auto* total = bar->findChild<ElidedLabel*>("session-stats-token-total");
    ASSERT_NE(total, nullptr);
    ASSERT_EQ(total->shownLines().size(), 1);
    EXPECT_TRUE(total->shownLines().first().endsWith(u'…'))
        << total->shownLines().first().toStdString();
    EXPECT_EQ(total->toolTip(), total->text());

    auto* sort = qobject_cast<ElidedComboBox*>(bar->sortMenu());
    ASSERT_NE(sort, nullptr);
    if (sortElided) {
      EXPECT_TRUE(sort->shownText().endsWith(u'…')) << sort->shownText().toStdString();
      // An elided entry carries its whole text as the tooltip.
      EXPECT_EQ(sort->toolTip(), sort->currentText());
    } else {
      EXPECT_EQ(sort->shownText(), sort->currentText());
      EXPECT_TRUE(sort->toolTip().isEmpty());
    }

    const QString name = QStringLiteral("session-list-narrowest-") +
                         (language == AppLanguage::english ? "english" : "chinese");
    EXPECT_FALSE(saveScreenshot(*pane, name).isEmpty());
    EXPECT_TRUE(testing::clippedText(*bar).isEmpty());
  }
}

// With room enough, both show whole and carry no tooltip of their own.
TEST(SessionListView, AWideColumnShowsTheTokenTotalAndSortOrderWhole) {
  testing::EnglishLocale english;
  Window w;
  w.sortOrder = SessionSortOrder::messageCount;
  auto a = w.arguments(searchResults());
  // 349000 + 429 gives the 349,429 expected below.
  a.stats = ConversationStats{3, 42, 349000, 429, {}};
  auto pane = w.pane(a);
  pane->resize(ContentViewWidget::sessionListMaximumWidth, 720);
  pane->show();
  testing::settleLayouts();
  auto* total = pane->statsBar()->findChild<ElidedLabel*>("session-stats-token-total");
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->shownLines(), QStringList{"349,429"});
  auto* sort = qobject_cast<ElidedComboBox*>(pane->statsBar()->sortMenu());
  ASSERT_NE(sort, nullptr);
  // At full width the message-count order shows its whole name, Messages.
  EXPECT_EQ(sort->shownText(), "Messages");
  EXPECT_TRUE(sort->toolTip().isEmpty());
}

TEST(SessionListView, AWheelNotchScrollsAFewLinesNotAFewRows) {
  Window w;
  auto pane = w.pane(w.arguments(manySessions(60)));
  pane->show();
  layOutEveryRow(pane->listView());
  const int lineHeight = pane->listView()->fontMetrics().lineSpacing();
  const int moved = scrolledByOneNotch(pane->listView());
  // One notch must scroll between two and eight text lines, far less than several whole rows.
  EXPECT_GE(moved, 2 * lineHeight);
  EXPECT_LE(moved, 8 * lineHeight);
}

TEST(SessionListView, TheSearchFieldFollowsALiveSwitchToADarkPalette) {
  ScopedApplicationPalette light(lightPalette());
  Window w;
  auto pane = w.pane(w.arguments(searchResults()));
  pane->show();
  QApplication::processEvents();
  auto* box = pane->findChild<QWidget*>("session-search-box");
  ASSERT_NE(box, nullptr);
  // The centre of the search box, sampled before and after the palette switch.
  const QPoint inside(box->width() / 2, box->height() / 2);
  // A lightness above 200 of 255 is a light fill. Below 90 after the switch is a dark one, reached
  // without rebuilding the pane.
  EXPECT_GT(QColor(box->grab().toImage().pixel(inside)).lightness(), 200);
  ScopedApplicationPalette dark(darkPalette());
  QApplication::processEvents();
  EXPECT_LT(QColor(box->grab().toImage().pixel(inside)).lightness(), 90);
}

TEST(SessionListViewOnDisplay, TabIntoTheListShowsWhichRowHasTheKeys) {
  Window w;
  auto pane = w.pane(w.arguments(searchResults()));
  pane->show();
  // Keyboard focus needs an active window, so these tests wait for the window system.
  pane->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
  QListView* list = pane->listView();
  list->setCurrentIndex(pane->model()->index(0));
  list->clearFocus();
  QApplication::processEvents();
  // The row as drawn while the list has no focus; the same row under tab focus must look
  // different.
  const QImage unfocused = list->viewport()->grab().toImage();
  list->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  ASSERT_TRUE(list->hasFocus());
  // The ring in the accent colour around the current row.
  EXPECT_NE(list->viewport()->grab().toImage(), unfocused);
}

TEST(SessionListViewOnDisplay, ArrowKeysReachTheRowTogglesAndToolsKnowTheirNames) {
  Window w;
  auto pane = w.pane(w.arguments(searchResults()));
  pane->show();
  pane->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
  QListView* list = pane->listView();
  list->setFocus(Qt::TabFocusReason);
  list->setCurrentIndex(pane->model()->index(0));
  QApplication::processEvents();
  // The focused row with no toggle focused, compared below with the pin focused.
  const QImage rowOnly = list->viewport()->grab().toImage();

  // Right focuses the pin and Space pins a1. Three more Rights reach favourite, then archive, and
  // stay there, so Return archives. Left goes back to favourite and Enter favourites, which gives
  // the three calls in that order.
  QTest::keyClick(list, Qt::Key_Right);
  EXPECT_NE(list->viewport()->grab().toImage(), rowOnly);  // the pin's focus ring
  QTest::keyClick(list, Qt::Key_Space);
  QTest::keyClick(list, Qt::Key_Right);
  QTest::keyClick(list, Qt::Key_Right);
  QTest::keyClick(list, Qt::Key_Right);  // the last toggle stays focused
  QTest::keyClick(list, Qt::Key_Return);
  QTest::keyClick(list, Qt::Key_Left);
  QTest::keyClick(list, Qt::Key_Enter);
  EXPECT_EQ(w.calls,
            (QStringList{"pin claudeCode:a1", "archive claudeCode:a1", "favorite claudeCode:a1"}));

  // Left from the first toggle gives the keyboard back to the row: Down moves on.
  QTest::keyClick(list, Qt::Key_Left);
  // The Left before this moved the keys from favourite to pin; this one hands them back to the
  // row, so Down moves to row 1, and Right then Space pins a2.
  QTest::keyClick(list, Qt::Key_Left);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->currentIndex().row(), 1);
  QTest::keyClick(list, Qt::Key_Right);
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_EQ(w.calls.last(), "pin claudeCode:a2");

  // The list's accessibility tree, in which each row's description names its toggles in order.
  QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(view, nullptr);
  QStringList descriptions;
  for (int i = 0; i < view->childCount(); ++i)
    if (QAccessibleInterface* row = view->child(i))
      descriptions << row->text(QAccessible::Description);
  EXPECT_TRUE(descriptions.contains("Pin Session, Favorite, Archive Session"))
      << descriptions.join(" | ").toStdString();
}

}  // namespace
}  // namespace tamsel::app
