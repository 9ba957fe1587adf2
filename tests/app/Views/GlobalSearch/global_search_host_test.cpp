/*
 * Tests the global search panel as the main content view hosts it: opened from the sidebar's
 * search action or from the window's session search, closed, and used to pick a result that moves
 * the window to that result's project and session. The view is built lazily by widget(), so a test
 * can load sessions and restore a selection before it exists. Searches are driven by the fixture's
 * manual clock and executor, and the service fake records each call by name. settle() follows
 * every action, so that queued work, redraws and deferred deletions are finished before anything
 * is checked.
 */
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSplitter>
#include <QToolButton>

#include "Platform/Qt/AccessibilityMarkerView.h"
#include "Views/GlobalSearch/GlobalSearchPanelWidget.h"
#include "Views/GlobalSearch/GlobalSearchResultViews.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/Main/content_view_test_support.h"
#include "Views/Sidebar/SidebarView.h"
#include "screenshot.h"

namespace tamsel::app::testing {
namespace {

using namespace std::chrono_literals;

class GlobalSearchHostTest : public ContentViewTest {
 protected:
  // Preferences are set before widget() first builds the view, so the view starts past onboarding
  // and in English, which the "Search everything" title check relies on.
  void SetUp() override {
    setPreference(PreferenceKeys::hasCompletedOnboarding, true);
    setPreference(PreferenceKeys::appLanguage, QStringLiteral("english"));
  }

  // Built on the first call, then reused; later calls return the same widget, so tests can call
  // widget() freely between steps.
  ContentViewWidget& widget() {
    if (!widget_) {
      widget_ = std::make_unique<ContentViewWidget>(window(), clock);
      widget_->resize(1280, 800);
      widget_->show();
    }
    return *widget_;
  }

  // Lets queued redraws and deletions run.
  void settle() {
    // Queued tasks run first, because they can post events. Then events are processed and the view
    // renders. DeferredDelete is sent explicitly so that widgets removed with deleteLater are
    // really gone, which lets a test see a closed panel as null.
    executor.runAll();
    QCoreApplication::processEvents();
    widget().render();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  void pressSidebarSearch() {
    // The action is found by its object name. An ASSERT inside a void helper returns only from the
    // helper, so a failure here still lets the calling test go on and fail at its own checks.
    auto* search = widget().sidebar()->findChild<QAction*>("sidebar-search");
    ASSERT_NE(search, nullptr);
    search->trigger();
  }

  std::unique_ptr<ContentViewWidget> widget_;
};

TEST_F(GlobalSearchHostTest, TheSidebarSearchOpensAFreshPanelEachTime) {
  restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  load(twoProjects());
  widget();
  settle();
  // No panel exists until something asks for one.
  EXPECT_EQ(widget().globalSearchPanel(), nullptr);

  pressSidebarSearch();
  settle();
  GlobalSearchPanelWidget* panel = widget().globalSearchPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  // The panel is laid over the whole content view, not just one column.
  EXPECT_EQ(panel->geometry(), widget().rect());
  EXPECT_EQ(widget().focusWidget(), panel->searchField());

  // A search left pending when the panel closes never runs.
  panel->searchField()->setText("login");
  panel->closeButton()->click();
  settle();
  EXPECT_FALSE(window().isGlobalSearchPanelPresented());
  EXPECT_EQ(widget().globalSearchPanel(), nullptr);
  // The call log is cleared so only calls made after closing count. 1000 ms is far past the 180 ms
  // search delay, so a debounced search that was still armed would have fired by now.
  service->calls.clear();
  clock.advance(1000ms);
  executor.runAll();
  EXPECT_TRUE(service->calls.filter("searchSessions").isEmpty());

  pressSidebarSearch();
  settle();
  panel = widget().globalSearchPanel();
  ASSERT_NE(panel, nullptr);
  // Reopening gives a new panel, with an empty field and the idle placeholder, rather than the
  // closed panel's typed text.
  EXPECT_EQ(panel->searchField()->text(), "");
  auto* title = panel->findChild<QLabel*>("global-search-placeholder-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Search everything");
}

TEST_F(GlobalSearchHostTest, PickingARowSearchedInTheStoreOpensItInItsProject) {
  restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  QList<AgentSession> sessions = twoProjects();
  sessions[0].title = "Fix the flaky login test";
  sessions[1].title = "Add CSV export";
  sessions[2].title = "Login page redesign";
  load(sessions);
  // Whatever the query, the fake backend answers with just the third session, which now carries a
  // match snippet.
  service->search = [sessions](const QString&) -> ServiceResult<QList<AgentSession>> {
    AgentSession hit = sessions[2];
    hit.searchSnippet = "the new login page keeps the session cookie";
    return QList<AgentSession>{hit};
  };
  window().focusSessionSearch();
  settle();
  GlobalSearchPanelWidget* panel = widget().globalSearchPanel();
  ASSERT_NE(panel, nullptr);
  // The padded text is trimmed before it is searched, as the "searchSessions(login)" call below
  // shows.
  panel->searchField()->setText(" login ");
  // 180 ms is exactly the panel's search delay, so this advance starts the search.
  clock.advance(180ms);
  executor.runAll();
  ASSERT_TRUE(service->calls.contains("searchSessions(login)"))
      << service->calls.join(", ").toStdString();
  settle();

  // The backend's hit first, then the snapshot's local matches.
  QStringList rows;
  for (auto* row : panel->findChildren<GlobalSearchResultRow*>()) rows.append(row->objectName());
  // b1 is listed first as the backend's hit. a1 follows because its title also contains "login".
  EXPECT_EQ(rows, QStringList({"global-search-result-codex:b1", "global-search-result-codex:a1"}));
  EXPECT_NE(panel->findChild<QWidget*>("global-search-project-/work/beta"), nullptr);

  EXPECT_FALSE(saveScreenshot(widget(), "global-search-over-main-window").isEmpty());

  auto* marker =
      panel->findChild<platform::AccessibilityMarkerView*>("global-search-result-codex:b1");
  ASSERT_NE(marker, nullptr);
  // A press through the row's accessibility marker works like a click: it closes the panel,
  // selects the row's project and session, and hands the trimmed query on to the detail view's
  // search.
  EXPECT_TRUE(marker->accessibilityPerformPress());
  settle();
  EXPECT_EQ(widget().globalSearchPanel(), nullptr);
  EXPECT_EQ(window().selectedProjectID(), QStringLiteral("/work/beta"));
  EXPECT_EQ(window().selectedSessionID(), QStringLiteral("codex:b1"));
  EXPECT_EQ(window().detailSearchQuery(), "login");
}

TEST_F(GlobalSearchHostTest, AClosedPanelLetsClicksThroughToTheColumns) {
  load(twoProjects());
  widget();
  settle();
  // While no panel shows, the slot is hidden and passes mouse events through, so the columns
  // underneath get clicks.
  EXPECT_TRUE(widget().globalSearchSlot()->isHidden());
  EXPECT_TRUE(widget().globalSearchSlot()->testAttribute(Qt::WA_TransparentForMouseEvents));
  window().focusSessionSearch();
  settle();
  EXPECT_FALSE(widget().globalSearchSlot()->testAttribute(Qt::WA_TransparentForMouseEvents));
  QMouseEvent click(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // (3, 3) is near the corner, on the backdrop outside the card, so this press dismisses the
  // panel.
  QCoreApplication::sendEvent(widget().globalSearchPanel(), &click);
  settle();
  EXPECT_FALSE(window().isGlobalSearchPanelPresented());
  // With the panel gone, the slot lets mouse events through again.
  EXPECT_TRUE(widget().globalSearchSlot()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// A project whose memory card is full: every outcome beside a long title, a
// file last touched a year before, a long unbroken path and an error line.
QList<AgentSession> busyProject(const QString& path) {
  // Each row's texts become alternating user and assistant messages, starting with the user.
  struct Row {
    const char* id;
    const char* title;
    QStringList texts;
  };
  const QList<Row> rows = {
      {"p1",
       "Move the session store to SQLite and keep the old sync_worker_loop alive",
       {"Move the session store to SQLite (src/store/sync_worker_loop.ts)",
        "Partially done: src/store/sync_worker_loop.ts migrated; follow-up for the rest."}},
      {"p2",
       "Why does tests/integration/login_redirect_roundtrip.spec.ts fail on CI",
       {"Why does tests/integration/login_redirect_roundtrip.spec.ts fail on CI?",
        "Still failing: unresolved timeout in the redirect.\nerror: database is locked"}},
      {"p3", "Chat about naming", {"What should the sync_worker_loop be called?", "Any name."}},
  };
  QList<AgentSession> sessions;
  for (qsizetype i = 0; i < rows.size(); ++i) {
    // The message count passed here matches the number of texts appended below.
    AgentSession s = storedSession(QString::fromLatin1(rows[i].id), 0, rows[i].texts.size(), path);
    s.title = QString::fromLatin1(rows[i].title);
    for (qsizetype m = 0; m < rows[i].texts.size(); ++m)
      s.messages.append(message(s.rawID + QString::number(m),
                                m % 2 == 0 ? MessageRole::user : MessageRole::assistant,
                                rows[i].texts[m]));
    // The three rows land on 20, 19 and 18 April 2023.
    s.updatedAt = utc(2023, 4, 20 - int(i));  // a year before the clock
    sessions.append(s);
  }
  // Enough more that the list scrolls.
  for (int i = 0; i < 20; ++i) {
    // These twenty sessions have no messages and are dated 1 to 20 March 2023, older than the
    // three rows above.
    AgentSession s = storedSession(QStringLiteral("q%1").arg(i), 0, 0, path);
    s.updatedAt = utc(2023, 3, 1 + i);
    sessions.append(s);
  }
  return sessions;
}

// The card fitted to the list after a result opens it from elsewhere: no text
// runs past the list's right edge or is cut ("Partia", "1 yr ag").
TEST_F(GlobalSearchHostTest, TheMemoryCardFitsTheListAfterOpeningAResult) {
  restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  const QString path = QStringLiteral(
      "/home/ada/src/github.com/tamsel-labs/an-unusually-long-project-folder-name/packages/beta");
  QList<AgentSession> sessions = twoProjects();
  sessions.append(busyProject(path));
  load(sessions);
  // sessions[3] is the first busy session, p1, which is the marker the test presses below.
  service->search = [sessions](const QString&) -> ServiceResult<QList<AgentSession>> {
    return QList<AgentSession>{sessions[3]};
  };
  widget();
  settle();
  window().focusSessionSearch();
  settle();
  GlobalSearchPanelWidget* panel = widget().globalSearchPanel();
  ASSERT_NE(panel, nullptr);
  panel->searchField()->setText("sync");
  clock.advance(180ms);
  settle();
  auto* marker =
      panel->findChild<platform::AccessibilityMarkerView*>("global-search-result-codex:p1");
  ASSERT_NE(marker, nullptr);
  EXPECT_TRUE(marker->accessibilityPerformPress());
  // Several passes let the switch of project and selection, and the rebuilt list, finish before
  // the card is looked up.
  for (int i = 0; i < 5; ++i) settle();
  ASSERT_EQ(window().selectedSessionID(), QStringLiteral("codex:p1"));

  auto* card = widget().findChild<QWidget*>("projectMemorySection");
  ASSERT_NE(card, nullptr);
  // The card sits in the list's viewport, and the viewport's parent is the scroll area.
  auto* list = qobject_cast<QAbstractScrollArea*>(card->parentWidget()->parentWidget());
  ASSERT_NE(list, nullptr);
  // The rows are laid out a batch per event turn; the picture shows them all.
  const auto settleRows = [] {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  };
  settleRows();
  // The picture's check names each text that does not fit.
  EXPECT_FALSE(saveScreenshot(*list, "memory-card-after-global-search").isEmpty());

  // The list made narrower alone (the window or its divider dragged, a
  // scroll bar coming) lays its rows out again: the card stayed as wide as
  // before, cut at the right for good.
  const int wide = list->viewport()->width();
  auto* column = widget().findChild<QWidget*>(QStringLiteral("session-list"));
  ASSERT_NE(column, nullptr);
  auto* splitter = qobject_cast<QSplitter*>(column->parentWidget());
  ASSERT_NE(splitter, nullptr);
  // Forty pixels are moved from the session list to the pane after it. The total stays the same,
  // so only the list gets narrower.
  const int at = splitter->indexOf(column);
  QList<int> sizes = splitter->sizes();
  ASSERT_LT(at + 1, sizes.size());
  sizes[at] -= 40;
  sizes[at + 1] += 40;
  splitter->setSizes(sizes);
  settle();
  settleRows();
  EXPECT_LT(list->viewport()->width(), wide);
  // clippedText names each text that doesn't fit. An empty list means the card was laid out again
  // at the narrower width.
  EXPECT_EQ(clippedText(*list), QStringList());
}

}  // namespace
}  // namespace tamsel::app::testing
