#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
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
  void SetUp() override {
    setPreference(PreferenceKeys::hasCompletedOnboarding, true);
    setPreference(PreferenceKeys::appLanguage, QStringLiteral("english"));
  }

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
    executor.runAll();
    QCoreApplication::processEvents();
    widget().render();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  void pressSidebarSearch() {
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
  EXPECT_EQ(widget().globalSearchPanel(), nullptr);

  pressSidebarSearch();
  settle();
  GlobalSearchPanelWidget* panel = widget().globalSearchPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->geometry(), widget().rect());
  EXPECT_EQ(widget().focusWidget(), panel->searchField());

  // A search left pending when the panel closes never runs.
  panel->searchField()->setText("login");
  panel->closeButton()->click();
  settle();
  EXPECT_FALSE(window().isGlobalSearchPanelPresented());
  EXPECT_EQ(widget().globalSearchPanel(), nullptr);
  service->calls.clear();
  clock.advance(1000ms);
  executor.runAll();
  EXPECT_TRUE(service->calls.filter("searchSessions").isEmpty());

  pressSidebarSearch();
  settle();
  panel = widget().globalSearchPanel();
  ASSERT_NE(panel, nullptr);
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
  service->search = [sessions](const QString&) -> ServiceResult<QList<AgentSession>> {
    AgentSession hit = sessions[2];
    hit.searchSnippet = "the new login page keeps the session cookie";
    return QList<AgentSession>{hit};
  };
  window().focusSessionSearch();
  settle();
  GlobalSearchPanelWidget* panel = widget().globalSearchPanel();
  ASSERT_NE(panel, nullptr);
  panel->searchField()->setText(" login ");
  clock.advance(180ms);
  executor.runAll();
  ASSERT_TRUE(service->calls.contains("searchSessions(login)"))
      << service->calls.join(", ").toStdString();
  settle();

  // The backend's hit first, then the snapshot's local matches.
  QStringList rows;
  for (auto* row : panel->findChildren<GlobalSearchResultRow*>()) rows.append(row->objectName());
  EXPECT_EQ(rows, QStringList({"global-search-result-codex:b1", "global-search-result-codex:a1"}));
  EXPECT_NE(panel->findChild<QWidget*>("global-search-project-/work/beta"), nullptr);

  EXPECT_FALSE(saveScreenshot(widget(), "global-search-over-main-window").isEmpty());

  auto* marker =
      panel->findChild<platform::AccessibilityMarkerView*>("global-search-result-codex:b1");
  ASSERT_NE(marker, nullptr);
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
  EXPECT_TRUE(widget().globalSearchSlot()->isHidden());
  EXPECT_TRUE(widget().globalSearchSlot()->testAttribute(Qt::WA_TransparentForMouseEvents));
  window().focusSessionSearch();
  settle();
  EXPECT_FALSE(widget().globalSearchSlot()->testAttribute(Qt::WA_TransparentForMouseEvents));
  QMouseEvent click(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget().globalSearchPanel(), &click);
  settle();
  EXPECT_FALSE(window().isGlobalSearchPanelPresented());
  EXPECT_TRUE(widget().globalSearchSlot()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

}  // namespace
}  // namespace tamsel::app::testing
