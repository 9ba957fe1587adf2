// The main window on the screen it opens on: wholly within the screen's
// available area, and every column's controls within the window. The display
// run opens it on its usual large screen; the runs at 1366×768 and 1024×768
// (TAMSEL_DISPLAY_SIZE, see run_on_display.sh) open it on small laptops'.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QTest>
#include <QTextEdit>

#include "App/MainWindow.h"
#include "App/TamselApp.h"
#include "Platform/FakePlatform.h"
#include "Stores/store_test_support.h"
#include "Support/L10n.h"
#include "Support/PreferenceKeys.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/Security/security_fixture.h"
#include "on_display.h"
#include "screenshot.h"

namespace tamsel::app::testing {
namespace {

const QString projectPath =
    QStringLiteral("/home/ada/项目/一个名字特别长的单体仓库/apps/payments-service");

class ScreenFitOnDisplay : public OnDisplayTest {
 protected:
  void SetUp() override {
    OnDisplayTest::SetUp();
    if (IsSkipped()) return;
    QList<AgentSession> sessions;
    for (int i = 0; i < 4; ++i) {
      AgentSession s = storedSession(QStringLiteral("s%1").arg(i), 3, 40 + i, projectPath);
      s.title = QStringLiteral("修复登录页在慢速网络下偶尔超时的问题 and move the retry policy %1")
                    .arg(i);
      s.model = QStringLiteral("claude-4-sonnet-thinking");
      s.inputTokens = 123456 + i;
      s.outputTokens = 7890;
      sessions.append(s);
    }
    service->snapshot = [sessions] { return snapshotOf(sessions); };
    service->securityScan = [] {
      SecurityScanSummary summary;
      summary.findings = threeFindings();
      summary.findingCount = 3;
      summary.highRiskCount = 2;
      summary.affectedSessionCount = 3;
      for (const SecurityFinding& f : summary.findings)
        summary.affectedSessionIDs.append(f.sessionID);
      return summary;
    };
    sessionID = sessions[0].id;
    auto manual = std::make_unique<platform::ManualExecutor>();
    executor = manual.get();
    Preferences::standard()->setValue(PreferenceKeys::hasCompletedOnboarding, true);
    Preferences::standard()->setValue(PreferenceKeys::appLanguage, QStringLiteral("english"));
    app = std::make_unique<TamselApp>(Preferences::standard(), service, std::move(manual),
                                      std::make_unique<platform::ManualClock>(utc(2024, 5, 1)));
  }

  void TearDown() override {
    if (executor) executor->runAll();
  }

  void settle() {
    for (int turn = 0; turn < 6; ++turn) {
      executor->runAll();
      QCoreApplication::processEvents();
    }
  }

  ScratchPreferences preferences;
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  platform::ManualExecutor* executor = nullptr;
  std::unique_ptr<TamselApp> app;
  QString sessionID;
};

// Whether all of `widget` shows: on screen, not cut by the window or by a
// column, pane or scroll area it sits in.
bool showsWhole(const QWidget* widget) {
  if (!widget || !widget->isVisible()) return false;
  return widget->visibleRegion().boundingRect() == widget->rect();
}

// The whole screen as the user sees it, the window manager's frame and all,
// beside the other pictures.
void saveScreen(QScreen& screen, const QString& name) {
  QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/../test-screenshots"));
  dir.mkpath(QStringLiteral("."));
  EXPECT_TRUE(screen.grabWindow(0).save(dir.filePath(name + QStringLiteral(".png"))));
}

QAbstractButton* buttonNamed(const QWidget& root, const QString& accessibleName) {
  for (QAbstractButton* button : root.findChildren<QAbstractButton*>())
    if (button->accessibleName() == accessibleName && button->isVisible()) return button;
  return nullptr;
}

TEST_F(ScreenFitOnDisplay, TheMainWindowOpensWithinTheScreenWithEveryControlInReach) {
  MainWindow* window = app->openWindow();
  settle();
  ASSERT_TRUE(showFocused(*window)) << "the main window never took the focus";
  // Framed by the window manager, and put right once it was.
  ASSERT_TRUE(waitForFrame(*window));
  settle();
  const QRect available = window->screen()->availableGeometry();
  const QString size = QStringLiteral("%1x%2")
                           .arg(window->screen()->geometry().width())
                           .arg(window->screen()->geometry().height());
  SCOPED_TRACE(size.toStdString());
  EXPECT_TRUE(available.contains(window->frameGeometry()))
      << "frame " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
      << window->frameGeometry().width() << "x" << window->frameGeometry().height();
  // The least size is 1120×720 where the screen has room for it, and no
  // larger than the screen where it has not.
  const QMargins frame(window->geometry().left() - window->frameGeometry().left(),
                       window->geometry().top() - window->frameGeometry().top(),
                       window->frameGeometry().right() - window->geometry().right(),
                       window->frameGeometry().bottom() - window->geometry().bottom());
  const QSize room = available.size().shrunkBy(frame);
  EXPECT_LE(window->minimumWidth(), room.width());
  EXPECT_LE(window->minimumHeight(), room.height());
  if (room.width() >= MainWindow::minimumWindowWidth) {
    EXPECT_EQ(window->minimumWidth(), MainWindow::minimumWindowWidth);
  }
  if (room.height() >= MainWindow::minimumWindowHeight) {
    EXPECT_EQ(window->minimumHeight(), MainWindow::minimumWindowHeight);
  }

  // In English, then again after a live switch to Chinese, whose texts take
  // their own room.
  ContentView& view = window->contentView();
  ContentViewWidget& content = *window->contentWidget();
  for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
    const bool chinese = language == AppLanguage::simplifiedChinese;
    SCOPED_TRACE(chinese ? "Chinese" : "English");
    Preferences::standard()->setValue(
        PreferenceKeys::appLanguage,
        chinese ? QStringLiteral("simplifiedChinese") : QStringLiteral("english"));
    const QString prefix = QStringLiteral("screen-fit-") + size + (chinese ? "-zh-" : "-");

    // A session of the project, on its Messages tab: the tabs and the
    // message search with its buttons.
    view.setSidebarSelection(projectPath);
    view.setSelectedSessionID(sessionID);
    settle();
    auto* messagesTab = content.findChild<QAbstractButton*>(QStringLiteral("detail-tab-messages"));
    ASSERT_NE(messagesTab, nullptr);
    for (const char* tab : {"detail-tab-overview", "detail-tab-files", "detail-tab-messages"})
      EXPECT_TRUE(showsWhole(content.findChild<QWidget*>(QString::fromLatin1(tab)))) << tab;
    content.findChild<QAbstractButton*>(QStringLiteral("detail-tab-overview"))->click();
    settle();
    EXPECT_FALSE(saveScreenshot(*window, prefix + "overview").isEmpty());
    // The note's hint wraps within its field.
    auto* editor = content.findChild<QPlainTextEdit*>(QStringLiteral("detail-note-editor"));
    ASSERT_NE(editor, nullptr);
    for (QLabel* hint : editor->viewport()->findChildren<QLabel*>()) {
      EXPECT_TRUE(showsWhole(hint)) << hint->text().toStdString();
      EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << hint->text().toStdString();
    }
    messagesTab->click();
    settle();
    EXPECT_TRUE(
        showsWhole(content.findChild<QLineEdit*>(QStringLiteral("detail-message-search-field"))));
    for (const char* name : {"Copy Visible Messages", "Export Visible Messages"})
      EXPECT_TRUE(showsWhole(buttonNamed(content, L10n::text(QString::fromLatin1(name), language))))
          << name;
    EXPECT_FALSE(saveScreenshot(*window, prefix + "messages").isEmpty());
    saveScreen(*window->screen(), prefix + "screen");

    // Insights: every figure's card within the column's width, and the
    // findings' "View Details" within reach of its scroll area.
    view.setSidebarSelection(ContentRoute::insightsSelectionID.toString());
    settle();
    auto* scroll = content.findChild<QScrollArea*>(QStringLiteral("insights-scroll"));
    ASSERT_NE(scroll, nullptr);
    const QList<QWidget*> cards =
        content.findChildren<QWidget*>(QStringLiteral("insight-metric-card"));
    EXPECT_FALSE(cards.isEmpty());
    const QRect viewport = scroll->viewport()->rect();
    for (QWidget* card : cards) {
      if (!card->isVisible()) continue;
      const QRect shown(card->mapTo(scroll->viewport(), QPoint(0, 0)), card->size());
      EXPECT_TRUE(shown.left() >= viewport.left() && shown.right() <= viewport.right())
          << "a card runs past the column: " << shown.left() << ".." << shown.right();
    }
    auto* details = content.findChild<QWidget*>(QStringLiteral("insights-security-view-details"));
    ASSERT_NE(details, nullptr);
    scroll->ensureWidgetVisible(details);
    QCoreApplication::processEvents();
    EXPECT_TRUE(showsWhole(details));
    EXPECT_FALSE(saveScreenshot(*window, prefix + "insights").isEmpty());
  }
}

// Tab from the control that has the keyboard goes through every control
// that takes it and comes back, each on screen while it has it; the detail's
// tabs are one stop, and the arrow keys move along them.
TEST_F(ScreenFitOnDisplay, TabReachesEveryControlOnScreenAndTheArrowsMoveAlongTheTabs) {
  MainWindow* window = app->openWindow();
  settle();
  ASSERT_TRUE(showFocused(*window)) << "the main window never took the focus";
  ContentView& view = window->contentView();
  view.setSidebarSelection(projectPath);
  view.setSelectedSessionID(sessionID);
  settle();
  ContentViewWidget& content = *window->contentWidget();
  const auto named = [](const QWidget* w) {
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(),
             w->accessibleName())
        .toStdString();
  };
  // Each detail tab of a session, then Insights from its "View Details".
  // In the order they show: the project memory card between the session
  // search and the rows, its body made afresh by a change of language too.
  const auto cardFollowsTheSearchField = [&content] {
    auto* search = content.findChild<QWidget*>(QStringLiteral("session-search-field"));
    ASSERT_NE(search, nullptr);
    search->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([search] { return search->hasFocus(); }));
    QTest::keyClick(search, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "projectMemoryContextButton");
  };
  for (const char* start : {"detail-tab-overview", "detail-tab-files", "detail-tab-messages",
                            "insights-security-view-details"}) {
    SCOPED_TRACE(start);
    if (QString::fromLatin1(start).startsWith(u"insights")) {
      view.setSidebarSelection(ContentRoute::insightsSelectionID.toString());
      settle();
    }
    auto* button = content.findChild<QAbstractButton*>(QString::fromLatin1(start));
    ASSERT_NE(button, nullptr);
    if (button->isCheckable()) button->click();
    settle();
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([button] { return button->hasFocus(); }));
    QSet<QWidget*> reached{button};
    QWidget* now = button;
    for (int step = 0; step < 300; ++step) {
      QTest::keyClick(now, Qt::Key_Tab);
      QWidget* next = QApplication::focusWidget();
      ASSERT_NE(next, nullptr) << "the keyboard left the window after " << named(now);
      ASSERT_NE(next, now) << "Tab stays in " << named(now);
      now = next;
      if (reached.contains(now)) break;
      reached.insert(now);
      EXPECT_TRUE(inSight(now)) << named(now) << " has the keyboard unseen";
      // A frameless scroll area draws no focus of its own: its ring shows.
      // Lists ring their current row and text shows its caret.
      auto* area = qobject_cast<QAbstractScrollArea*>(now);
      if (area && !qobject_cast<QAbstractItemView*>(now) && !qobject_cast<QTextEdit*>(now) &&
          !qobject_cast<QPlainTextEdit*>(now) && area->frameShape() == QFrame::NoFrame) {
        bool ringShows = false;
        for (QWidget* child : area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
          ringShows =
              ringShows || (child->objectName().endsWith(u"-focus-ring") && child->isVisible());
        EXPECT_TRUE(ringShows) << named(now) << " has the keyboard but shows no focus";
      }
    }
    EXPECT_EQ(now, button) << "Tab went round without coming back";
    if (!QString::fromLatin1(start).startsWith(u"insights")) cardFollowsTheSearchField();
    for (QWidget* w : window->findChildren<QWidget*>())
      if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() &&
          !w->focusProxy() && !reached.contains(w))
        ADD_FAILURE() << named(w) << " is never reached with Tab";
  }
  // The tabs, one stop: Left moves to the one before and shows it, Right on.
  view.setSidebarSelection(projectPath);
  view.setSelectedSessionID(sessionID);
  settle();
  auto* messages = content.findChild<QAbstractButton*>(QStringLiteral("detail-tab-messages"));
  auto* files = content.findChild<QAbstractButton*>(QStringLiteral("detail-tab-files"));
  messages->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([messages] { return messages->hasFocus(); }));
  QTest::keyClick(messages, Qt::Key_Left);
  EXPECT_TRUE(files->hasFocus());
  EXPECT_TRUE(files->isChecked());
  QTest::keyClick(files, Qt::Key_Right);
  EXPECT_TRUE(messages->hasFocus());
  EXPECT_TRUE(messages->isChecked());

  Preferences::standard()->setValue(PreferenceKeys::appLanguage,
                                    QStringLiteral("simplifiedChinese"));
  settle();
  cardFollowsTheSearchField();
}

}  // namespace
}  // namespace tamsel::app::testing
