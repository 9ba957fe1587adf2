// The main window's columns as a desktop user works them: a focused window
// on a real X server with a window manager, keys sent to whatever holds the
// focus, over a history of a few projects with long titles and Chinese.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include "Views/Detail/DetailView.h"
#include "Views/Detail/SessionOverviewViews.h"
#include "Views/GlobalSearch/GlobalSearchPanelWidget.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/Main/content_view_on_display_support.h"
#include "Views/Detail/detail_test_support.h"
#include "Views/SessionList/SessionListModel.h"
#include "Views/SessionList/SessionListView.h"
#include "Views/Sidebar/ProjectListModel.h"
#include "Views/Sidebar/SidebarView.h"
#include "on_display.h"
#include "screenshot.h"

namespace tamsel::app::testing {
namespace {

using namespace std::chrono_literals;

const QStringList& projectPaths = longProjectPaths();

// Eight sessions in each project, each with its own message count, model and
// token figures, so every step to another session changes the Overview.
QList<AgentSession> mediumHistory() {
  QList<AgentSession> sessions;
  for (int p = 0; p < projectPaths.size(); ++p)
    for (int i = 0; i < 8; ++i) {
      const QString rawID = QStringLiteral("p%1s%2").arg(p).arg(i);
      AgentSession s = storedSession(rawID, 2, 3 + 117 * i + p, projectPaths[p]);
      s.updatedAt = utc(2024, 4, 28).addSecs(-3600 * (p * 8 + i));
      s.title = i % 2 ? QStringLiteral("修复登录页在慢速网络下偶尔超时的问题 %1").arg(rawID)
                      : QStringLiteral(
                            "Move the retry policy into the shared network layer "
                            "so every page uses it (%1)")
                            .arg(rawID);
      s.model = i % 3 ? QStringLiteral("gpt-5-codex") : QStringLiteral("claude-4-sonnet-thinking");
      s.inputTokens = 1000 * (i + 1) + 17 * p;
      s.outputTokens = 250 * i;
      sessions.append(s);
    }
  return sessions;
}

class ContentViewOnDisplay : public ContentViewOnDisplayTest {
 protected:
  void SetUp() override {
    if (!showOnDisplay(mediumHistory(), QSize(1280, 800)))
      GTEST_SKIP() << "needs an X server with a window manager: run it through run_on_display.sh";
    ASSERT_TRUE(showFocused(*widget_)) << "the window never took the focus";
    settle();
  }

  bool focusSessionList() {
    QListView* list = widget().sessionList()->listView();
    list->setFocus(Qt::TabFocusReason);
    return QTest::qWaitFor([list] { return list->hasFocus(); }, windowSystemPatience);
  }

  GlobalSearchPanelWidget* openSearchPanel() {
    widget().sidebar()->findChild<QAction*>(QStringLiteral("sidebar-search"))->trigger();
    settle();
    GlobalSearchPanelWidget* panel = widget().globalSearchPanel();
    if (!panel || !QTest::qWaitFor([panel] { return panel->searchField()->hasFocus(); },
                                   windowSystemPatience))
      return nullptr;
    return panel;
  }

  // What of the Overview's pills a reader cannot make out: two that overlap,
  // one outside its grid.
  QStringList unreadablePills() {
    if (!widget().detail()->header()->isVisible())
      return {QStringLiteral("the Overview is hidden")};
    const QStringList faults = overlappingPills(*widget().detail()->header());
    if (widget().detail()->header()->pills().isEmpty()) return {QStringLiteral("no pills")};
    return faults;
  }
};

// Walking the list with the arrow keys, showing the messages and the
// Overview again, and searching the list each bring new pills: each time
// they stand side by side.
TEST_F(ContentViewOnDisplay, TheOverviewsPillsStaySideBySideThroughAKeyboardWalk) {
  widget().detail()->selectTab(DetailTab::overview);
  settle();
  ASSERT_TRUE(focusSessionList());
  ASSERT_EQ(window().selectedSessionID(), QStringLiteral("codex:p0s0"));
  for (int step = 0; step < 5; ++step) {
    press(Qt::Key_Down);
    SCOPED_TRACE(window().selectedSessionID().value_or(QString()).toStdString());
    const QStringList faults = unreadablePills();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
  }
  ASSERT_NE(window().selectedSessionID(), QStringLiteral("codex:p0s0"));

  widget().detail()->selectTab(DetailTab::messages);
  settle();
  press(Qt::Key_Down);
  widget().detail()->selectTab(DetailTab::overview);
  settle();
  {
    SCOPED_TRACE("after the messages");
    const QStringList faults = unreadablePills();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
  }

  store.setSearchQuery(QStringLiteral("retry"));
  clock.advance(1s);
  settle();
  ASSERT_TRUE(focusSessionList());
  press(Qt::Key_Down);
  {
    SCOPED_TRACE("after a search of the list");
    const QStringList faults = unreadablePills();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
  }
  EXPECT_FALSE(
      saveScreenshot(widget(), QStringLiteral("main-window-overview-after-walk")).isEmpty());
}

// Escape gives the keyboard back to the list the user was reading, so the
// next Enter stays with that session.
TEST_F(ContentViewOnDisplay, ClosingTheSearchPanelReturnsTheFocusToWhereItWas) {
  ASSERT_TRUE(focusSessionList());
  press(Qt::Key_Down);
  const auto reading = window().selectedSessionID();
  ASSERT_EQ(reading, QStringLiteral("codex:p0s1"));

  ASSERT_NE(openSearchPanel(), nullptr);
  press(Qt::Key_Escape);
  EXPECT_EQ(widget().globalSearchPanel(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), widget().sessionList()->listView());
  press(Qt::Key_Return);
  EXPECT_EQ(window().currentRoute().kind(), ContentRoute::Kind::project);
  EXPECT_EQ(window().selectedSessionID(), reading);
}

// A result from a project that the sidebar's project search hides: the
// search is cleared, and the project shows, selected, in the sidebar.
TEST_F(ContentViewOnDisplay, AnOpenedResultsProjectShowsSelectedInTheSidebar) {
  auto* projectSearch = widget().sidebar()->findChild<QLineEdit*>("sidebar-project-search");
  ASSERT_NE(projectSearch, nullptr);
  projectSearch->setFocus(Qt::MouseFocusReason);
  QTest::keyClicks(projectSearch, QStringLiteral("payments"));
  settle();
  ProjectListModel* projects =
      qobject_cast<ProjectListModel*>(widget().sidebar()->projectList()->model());
  ASSERT_NE(projects, nullptr);
  ASSERT_EQ(projects->rowCount(), 1);

  const AgentSession hit = mediumHistory().at(8 * 2 + 3);
  service->search = [hit](const QString&) -> ServiceResult<QList<AgentSession>> {
    return QList<AgentSession>{hit};
  };
  GlobalSearchPanelWidget* panel = openSearchPanel();
  ASSERT_NE(panel, nullptr);
  QTest::keyClicks(panel->searchField(), QStringLiteral("indexer"));
  clock.advance(1s);
  settle();
  press(Qt::Key_Return);

  EXPECT_EQ(widget().globalSearchPanel(), nullptr);
  EXPECT_EQ(window().selectedSessionID(), hit.id);
  EXPECT_EQ(window().selectedProjectID(), projectPaths[2]);
  EXPECT_TRUE(projectSearch->text().isEmpty()) << projectSearch->text().toStdString();
  QListView* list = widget().sidebar()->projectList();
  const int row = projects->row(projectPaths[2]);
  ASSERT_GE(row, 0) << "the project is not listed";
  EXPECT_TRUE(list->viewport()->rect().intersects(list->visualRect(projects->index(row))));
}

}  // namespace
}  // namespace tamsel::app::testing
