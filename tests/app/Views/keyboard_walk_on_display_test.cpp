// The main window worked by keys alone on a real X server with a window
// manager, as a user who never reaches for the mouse: the global search
// panel, the lists' context menus, the project list's keyboard row, the
// messages of a session, and the welcome sheet.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "Platform/FakePlatform.h"
#include "Views/Detail/DetailMessageFilterBar.h"
#include "Views/Detail/DetailView.h"
#include "Views/Detail/MessageBubbleView.h"
#include "Views/Detail/MessageListView.h"
#include "Views/Detail/detail_test_support.h"
#include "Views/GlobalSearch/GlobalSearchPanelWidget.h"
#include "Views/Shared/Style/Motion.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/Main/content_view_on_display_support.h"
#include "Views/SessionList/SessionListView.h"
#include "Views/heard_events.h"
#include "Views/Sidebar/ProjectListModel.h"
#include "Views/Sidebar/ProjectRowMarks.h"
#include "Views/Sidebar/SidebarView.h"
#include "on_display.h"
#include "screenshot.h"

namespace tamsel::app::testing {
namespace {
namespace keyboard_walk_on_display_test {

using namespace std::chrono_literals;

const QStringList& projectPaths = longProjectPaths();

// Twelve sessions in each project, more than the project list and the
// session list show at once.
QList<AgentSession> history() {
  QList<AgentSession> sessions;
  for (int p = 0; p < projectPaths.size(); ++p)
    for (int i = 0; i < 12; ++i) {
      const QString rawID = QStringLiteral("p%1s%2").arg(p).arg(i);
      AgentSession s = storedSession(rawID, 2, 4 + i, projectPaths[p]);
      s.updatedAt = utc(2024, 4, 28).addSecs(-3600 * (p * 12 + i));
      s.title =
          i % 2 ? QStringLiteral("修复登录页在慢速网络下偶尔超时的问题 %1").arg(rawID)
                : QStringLiteral("Rotate the access key the deploy script printed to the log (%1)")
                      .arg(rawID);
      sessions.append(s);
    }
  // Projects enough that the last ones sit below the sidebar's fold.
  for (int p = 0; p < 14; ++p) {
    AgentSession s = storedSession(QStringLiteral("extra%1").arg(p), 1, 2,
                                   QStringLiteral("/home/ada/src/side-project-%1").arg(p));
    s.updatedAt = utc(2024, 3, 1).addSecs(-3600 * p);
    sessions.append(s);
  }
  return sessions;
}

class KeyboardWalkOnDisplay : public ContentViewOnDisplayTest {
 protected:
  void SetUp() override {
    if (!showOnDisplay(history(), QSize(1366, 740)))
      GTEST_SKIP() << "needs an X server with a window manager: run it through run_on_display.sh";
    ASSERT_TRUE(showFocused(*widget_)) << "the window never took the focus";
    ASSERT_TRUE(waitForFrame(*widget_));
    settle();
  }

  bool focus(QWidget* target) {
    target->setFocus(Qt::TabFocusReason);
    return QTest::qWaitFor([target] { return target->hasFocus(); }, windowSystemPatience);
  }
};

std::string nameOf(const QWidget* w) {
  return w ? QStringLiteral("%1 \"%2\"")
                 .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName())
                 .toStdString()
           : std::string("nothing");
}

// Whether the row's rectangle shows in its list's viewport.
bool rowShows(const QListView& list, int row) {
  return list.viewport()->rect().intersects(list.visualRect(list.model()->index(row, 0)));
}

// Presses Shift+F10 on the control that has the keyboard and reads the menu
// it opened: its name and its items. The menu is closed with Escape.
struct OpenedMenu {
  QString name;
  QStringList items;
};
OpenedMenu contextMenuFromKeyboard(const QString& screenshot = {}) {
  // The menu runs its own loop inside the key press; a timer reads it there.
  auto seen = std::make_shared<OpenedMenu>();
  auto done = std::make_shared<bool>(false);
  QTimer::singleShot(0, [seen, done, screenshot] {
    QMenu* menu = nullptr;
    if (QTest::qWaitFor(
            [&menu] {
              menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
              return menu && menu->isVisible();
            },
            5000)) {
      seen->name = menu->objectName();
      if (!screenshot.isEmpty()) {
        EXPECT_FALSE(saveScreenshot(*menu, screenshot).isEmpty());
      }
      for (QAction* action : menu->actions())
        if (!action->isSeparator()) seen->items.append(action->text());
      QTest::keyClick(menu, Qt::Key_Escape);
    }
    *done = true;
  });
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
  (void)QTest::qWaitFor([done] { return *done && !QApplication::activePopupWidget(); }, 8000);
  return *seen;
}

// Tab stays inside the open panel and wraps, Escape from a result closes it
// and gives the keyboard back, the search shortcut always brings the field
// back, and Return opens the focused result.
TEST_F(KeyboardWalkOnDisplay, TheSearchPanelKeepsTheKeyboardAndReturnOpensTheFocusedResult) {
  QListView* sessions = widget().sessionList()->listView();
  ASSERT_TRUE(focus(sessions));
  // The second result's project is one of the last in the sidebar, below
  // its fold. The query is in the sessions' messages only, as the index finds it.
  const QList<AgentSession> hits{history().at(2 * 12), history().at(3 * 12 + 12)};
  const QString hitProject = hits[1].projectPath();
  service->search = [hits](const QString&) -> ServiceResult<QList<AgentSession>> { return hits; };

  window().focusSessionSearch();
  settle();
  GlobalSearchPanelWidget* panel = widget().globalSearchPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(
      QTest::qWaitFor([panel] { return panel->searchField()->hasFocus(); }, windowSystemPatience));
  QTest::keyClicks(panel->searchField(), QStringLiteral("AKIA"));
  clock.advance(1s);
  settle();
  const QList<QWidget*> stops = panel->tabStops();
  ASSERT_EQ(stops.size(), 2 + hits.size());

  // Round and round in the panel's own order, both ways; nothing outside.
  for (int round = 0; round < 2; ++round)
    for (qsizetype i = 1; i <= stops.size(); ++i) {
      press(Qt::Key_Tab);
      ASSERT_EQ(QApplication::focusWidget(), stops[i % stops.size()])
          << "Tab " << i << " went to " << nameOf(QApplication::focusWidget());
    }
  press(Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_EQ(QApplication::focusWidget(), stops.last()) << nameOf(QApplication::focusWidget());
  EXPECT_TRUE(panel->resultsArea()->viewport()->rect().intersects(
      QRect(stops.last()->mapTo(panel->resultsArea()->viewport(), QPoint()), stops.last()->size())))
      << "the focused result is scrolled away";
  EXPECT_FALSE(saveScreenshot(widget(), "keyboard-search-panel-result-focused").isEmpty());

  // The search shortcut from a result brings the field back; Escape from a
  // result closes the panel and the list has the keyboard again.
  window().focusSessionSearch();
  settle();
  EXPECT_TRUE(panel->searchField()->hasFocus()) << nameOf(QApplication::focusWidget());
  press(Qt::Key_Tab);
  press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), stops[2]);
  press(Qt::Key_Escape);
  EXPECT_EQ(widget().globalSearchPanel(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), sessions) << nameOf(QApplication::focusWidget());

  // Return on the second result opens that one, not the first. The keyboard
  // was on the sidebar's Insights row when the search began; it ends on the
  // opened session's row all the same.
  QWidget* insightsRow =
      widget().sidebar()->findChild<QWidget*>(QStringLiteral("sidebar-insights"));
  ASSERT_NE(insightsRow, nullptr);
  ASSERT_TRUE(focus(insightsRow));
  window().focusSessionSearch();
  settle();
  panel = widget().globalSearchPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(
      QTest::qWaitFor([panel] { return panel->searchField()->hasFocus(); }, windowSystemPatience));
  QTest::keyClicks(panel->searchField(), QStringLiteral("AKIA"));
  clock.advance(1s);
  settle();
  for (int i = 0; i < 3; ++i) press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget()->objectName(),
            QStringLiteral("global-search-result-") + hits[1].id)
      << nameOf(QApplication::focusWidget());
  press(Qt::Key_Return);
  EXPECT_EQ(widget().globalSearchPanel(), nullptr);
  EXPECT_EQ(window().selectedSessionID(), hits[1].id);
  EXPECT_EQ(window().selectedProjectID(), hitProject);
  ASSERT_EQ(QApplication::focusWidget(), sessions) << nameOf(QApplication::focusWidget());
  const int openedRow = widget().sessionList()->model()->rowOf(hits[1].id);
  EXPECT_EQ(sessions->currentIndex().row(), openedRow);
  EXPECT_TRUE(rowShows(*sessions, openedRow));
  EXPECT_FALSE(saveScreenshot(widget(), "keyboard-opened-result").isEmpty());
  // The opened project holds that one session: Up goes to the card's row
  // above it and Down comes back, the keyboard in the list throughout.
  press(Qt::Key_Up);
  press(Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), sessions) << nameOf(QApplication::focusWidget());
  EXPECT_EQ(sessions->currentIndex().row(), openedRow);

  // The message search takes the query; the session search field shows the
  // query the list applies: none, so the project's session shows though its
  // title does not hold the query.
  EXPECT_EQ(widget().detail()->filterBar()->searchField()->text(), QStringLiteral("AKIA"));
  EXPECT_EQ(widget().sessionList()->searchField()->text(), QString());
  EXPECT_EQ(widget().sessionList()->navigationTitle(), QStringLiteral("Sessions"));
  EXPECT_GE(widget().sessionList()->model()->rowOf(hits[1].id), 0);

  // The project list's keyboard row is the selected project, in sight; Down
  // goes on to the row after it.
  QListView* projects = widget().sidebar()->projectList();
  auto* model = qobject_cast<ProjectListModel*>(projects->model());
  ASSERT_NE(model, nullptr);
  const int selected = model->row(hitProject);
  ASSERT_GE(selected, 0);
  ASSERT_TRUE(focus(projects));
  EXPECT_EQ(projects->currentIndex().row(), selected);
  EXPECT_TRUE(rowShows(*projects, selected));
  EXPECT_FALSE(saveScreenshot(widget(), "keyboard-project-list-after-result").isEmpty());
  press(Qt::Key_Down);
  EXPECT_EQ(projects->currentIndex().row(), selected + 1);
  EXPECT_TRUE(rowShows(*projects, selected + 1));
}

// The project memory card heads the session list and scrolls with it: with
// the list scrolled to its end, Shift+Tab from the rows walks through the
// card's controls, each brought into view as it takes the keyboard.
TEST_F(KeyboardWalkOnDisplay, TheMemoryCardsButtonsShowWhenTheyHaveTheKeyboard) {
  QListView* sessions = widget().sessionList()->listView();
  ASSERT_TRUE(QTest::qWaitFor(
      [this] {
        settle();
        return widget().findChild<QWidget*>(QStringLiteral("projectMemoryContextButton"));
      },
      windowSystemPatience))
      << "the card never showed";
  ASSERT_TRUE(focus(sessions));
  sessions->verticalScrollBar()->setValue(sessions->verticalScrollBar()->maximum());
  settle();
  ASSERT_GT(sessions->verticalScrollBar()->value(), 0) << "the list is too short to scroll";

  QStringList reached;
  for (int step = 0; step < 12; ++step) {
    press(Qt::Key_Tab, Qt::ShiftModifier);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    if (!sessions->viewport()->isAncestorOf(focused)) break;
    reached << focused->objectName();
    const QRect shown(focused->mapTo(sessions->viewport(), QPoint()), focused->size());
    EXPECT_TRUE(sessions->viewport()->rect().contains(shown))
        << nameOf(focused) << " has the keyboard out of sight";
    if (step == 0) {
      EXPECT_FALSE(saveScreenshot(widget(), "keyboard-memory-card-task").isEmpty());
    }
  }
  EXPECT_TRUE(reached.contains(QStringLiteral("projectMemoryRecentTask")))
      << reached.join(u' ').toStdString();
  EXPECT_TRUE(reached.contains(QStringLiteral("projectMemoryContextButton")))
      << reached.join(u' ').toStdString();
  EXPECT_EQ(QApplication::focusWidget(), widget().sessionList()->searchField())
      << nameOf(QApplication::focusWidget());
}

// Shift+F10 opens the context menu the Menu key opens, on the row the
// keyboard is on: the sessions' menu, and the projects' with their buttons'
// actions, which work from there.
TEST_F(KeyboardWalkOnDisplay, ShiftF10OpensEachListsContextMenu) {
  ASSERT_TRUE(focus(widget().sessionList()->listView()));
  const OpenedMenu sessionMenu = contextMenuFromKeyboard();
  EXPECT_EQ(sessionMenu.name, QStringLiteral("session-row-menu"));
  EXPECT_FALSE(sessionMenu.items.isEmpty());

  QListView* projects = widget().sidebar()->projectList();
  ASSERT_TRUE(focus(projects));
  const OpenedMenu projectMenu = contextMenuFromKeyboard();
  EXPECT_EQ(projectMenu.name, QStringLiteral("sidebar-project-menu"));
  EXPECT_EQ(projectMenu.items, (QStringList{QStringLiteral("Copy Project Path"),
                                            QStringLiteral("Open Project Folder")}));

  setPreference(PreferenceKeys::appLanguage, QStringLiteral("simplifiedChinese"));
  settle();
  ASSERT_TRUE(focus(projects));
  EXPECT_FALSE(saveScreenshot(widget(), "keyboard-project-list-chinese").isEmpty());
  EXPECT_EQ(contextMenuFromKeyboard(QStringLiteral("keyboard-project-menu-chinese")).items,
            (QStringList{QStringLiteral("复制项目路径"), QStringLiteral("打开项目文件夹")}));

  // The menu opens on its first item: Return copies the current row's path.
  QTimer::singleShot(0, [] {
    QMenu* menu = nullptr;
    if (QTest::qWaitFor(
            [&menu] {
              menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
              return menu && menu->activeAction();
            },
            5000))
      QTest::keyClick(menu, Qt::Key_Return);
  });
  QTest::keyClick(projects, Qt::Key_F10, Qt::ShiftModifier);
  settle();
  const AgentProject* copied =
      qobject_cast<ProjectListModel*>(projects->model())->project(projects->currentIndex());
  ASSERT_NE(copied, nullptr);
  EXPECT_TRUE(widget().sidebar()->projectMarks().marks(copied->id).copiedPath);
}

// One Tab stop for all the messages: the arrows walk to the last one, which
// scrolls into view, Right reaches its copy button, Return copies, and Tab
// leaves the list for the control after it.
TEST(MessageListKeyboardOnDisplay, TheArrowsReachTheLastMessagesCopyButtonInSight) {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "needs an X server with a window manager: run it through run_on_display.sh";
  platform::FakeClipboard clipboard;
  platform::ManualClock clock(utc(2025, 2, 1));
  QWidget window;
  window.resize(900, 560);
  auto* before = new QLineEdit(&window);
  before->setObjectName("before");
  auto* list = new MessageListView(clipboard, clock, &window);
  auto* after = new QPushButton(QStringLiteral("After"), &window);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(before);
  layout->addWidget(list, 1);
  layout->addWidget(after);

  QList<ConversationMessage> messages;
  const QString longText =
      QStringLiteral("这个测试会话里的消息很长，需要展开才能看全。") +
      QStringLiteral(" The retry policy moves into the shared network layer.").repeated(60);
  for (int i = 0; i < 24; ++i) {
    const MessageRole role = i % 2 ? MessageRole::assistant : MessageRole::user;
    const QString text = i % 5 == 3
                             ? longText
                             : QStringLiteral(
                                   "Message %1: 修复登录页在慢速网络下偶尔超时的问题，然后 rerun "
                                   "the integration suite with --retries=3 --timeout=120s")
                                   .arg(i);
    messages.append(timedMessage(QStringLiteral("m%1").arg(i), role, text,
                                         utc(2025, 1, 31, 8).addSecs(60 * i)));
  }
  MessageListView::Content content;
  content.sessionID = QStringLiteral("codex:s");
  content.messages = messages;
  content.runs = {{QStringLiteral("Today"), 24}};
  list->setContent(content);
  ASSERT_TRUE(showFocused(window));
  ASSERT_TRUE(waitForFrame(window));
  before->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([before] { return before->hasFocus(); }, windowSystemPatience));

  const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), k, m);
    QCoreApplication::processEvents();
  };
  // What part of `w` shows in the list's viewport, in its own coordinates.
  const auto inView = [list](const QWidget* w) {
    const QRect shown(w->mapTo(list->viewport(), QPoint()), w->size());
    return w->isVisible() && list->viewport()->rect().intersects(shown);
  };

  key(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), list) << nameOf(QApplication::focusWidget());
  ASSERT_EQ(list->currentMessageID(), QStringLiteral("m0"));
  ASSERT_NE(list->bubble(QStringLiteral("m0")), nullptr);
  EXPECT_TRUE(list->bubble(QStringLiteral("m0"))->isKeyboardCurrent());

  // Down walks message by message, through a long one a half view at a
  // time; the current message always shows.
  QStringList visited{list->currentMessageID()};
  for (int step = 0; step < 120 && list->currentMessageID() != QStringLiteral("m23"); ++step) {
    key(Qt::Key_Down);
    ASSERT_EQ(QApplication::focusWidget(), list) << "Down let the keyboard out";
    MessageBubbleView* current = list->bubble(list->currentMessageID());
    ASSERT_NE(current, nullptr) << list->currentMessageID().toStdString();
    EXPECT_TRUE(inView(current)) << list->currentMessageID().toStdString();
    EXPECT_TRUE(current->isKeyboardCurrent());
    if (visited.last() != list->currentMessageID()) visited.append(list->currentMessageID());
  }
  ASSERT_EQ(list->currentMessageID(), QStringLiteral("m23"));
  EXPECT_EQ(visited.size(), 24) << visited.join(u' ').toStdString();
  EXPECT_FALSE(saveScreenshot(window, "keyboard-message-list-last-message").isEmpty());

  // Into the last message's buttons; the copy button shows and copies.
  MessageBubbleView* last = list->bubble(QStringLiteral("m23"));
  key(Qt::Key_Right);
  for (int i = 0; i < 2 && QApplication::focusWidget() != last->copyButton(); ++i)
    key(Qt::Key_Right);
  ASSERT_EQ(QApplication::focusWidget(), last->copyButton()) << nameOf(QApplication::focusWidget());
  EXPECT_TRUE(inView(last->copyButton()));
  EXPECT_FALSE(saveScreenshot(window, "keyboard-message-list-copy-button").isEmpty());
  key(Qt::Key_Return);
  EXPECT_EQ(clipboard.text(), last->message().text);

  // Tab leaves the list for the control after it; Shift+Tab comes back to
  // the same message; Home goes to the first, and its long neighbour's
  // buttons are reached too.
  key(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), after) << nameOf(QApplication::focusWidget());
  key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), list) << nameOf(QApplication::focusWidget());
  EXPECT_EQ(list->currentMessageID(), QStringLiteral("m23"));
  key(Qt::Key_Home);
  EXPECT_EQ(list->currentMessageID(), QStringLiteral("m0"));
  EXPECT_TRUE(inView(list->bubble(QStringLiteral("m0"))));
  for (int i = 0; i < 3; ++i) key(Qt::Key_Down);
  ASSERT_EQ(list->currentMessageID(), QStringLiteral("m3"));
  key(Qt::Key_Right);
  EXPECT_EQ(QApplication::focusWidget(), list->bubble(QStringLiteral("m3"))->expandButton());
  EXPECT_TRUE(inView(list->bubble(QStringLiteral("m3"))->expandButton()));
  key(Qt::Key_Left);
  EXPECT_EQ(QApplication::focusWidget(), list);
}

// Page Down and Up move by the messages wholly in view less one, and by one
// where one or none is whole; a message running on beyond the view is paged
// through first. Ctrl+End and Ctrl+Home reach the last and first message,
// from a message's button too. Run at 1x and at twice the scale.
TEST(MessageListKeyboardOnDisplay, PageKeysMoveByTheMessagesWhollyInViewLessOne) {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "needs an X server with a window manager: run it through run_on_display.sh";
  platform::FakeClipboard clipboard;
  platform::ManualClock clock(utc(2025, 2, 1));
  QList<ConversationMessage> messages;
  for (int i = 0; i < 40; ++i)
    messages.append(timedMessage(QStringLiteral("m%1").arg(i),
                                 i % 2 ? MessageRole::assistant : MessageRole::user,
                                 i == 20 ? QStringLiteral("a line of the build log\n").repeated(60)
                                         : QStringLiteral("Message %1 about the retry policy").arg(i),
                                 utc(2025, 1, 31, 8).addSecs(60 * i)));
  const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), k, m);
    QCoreApplication::processEvents();
  };
  // Each list height: a few messages whole, one, and none but a part.
  for (const int height : {520, 243, 150}) {
    SCOPED_TRACE(height);
    QWidget window;
    window.resize(640, height + 40);
    auto* before = new QLineEdit(&window);
    auto* list = new MessageListView(clipboard, clock, &window);
    list->setFixedHeight(height);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(before);
    layout->addWidget(list, 1);
    MessageListView::Content content;
    content.sessionID = QStringLiteral("codex:s");
    content.messages = messages;
    content.runs = {{QStringLiteral("Today"), 40}};
    list->setContent(content);
    ASSERT_TRUE(showFocused(window));
    ASSERT_TRUE(waitForFrame(window));
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([list] { return list->hasFocus(); }, 2000));
    const auto place = [list] { return list->currentMessageID().mid(1).toInt(); };
    const auto whole = [list] {
      int n = 0;
      for (MessageBubbleView* bubble : list->builtBubbles())
        if (bubble->isVisible() && list->viewport()->rect().contains(bubble->geometry())) ++n;
      return n;
    };
    const auto inView = [list] {
      MessageBubbleView* bubble = list->bubble(list->currentMessageID());
      return bubble && list->viewport()->rect().intersects(bubble->geometry());
    };
    key(Qt::Key_Home);
    ASSERT_EQ(place(), 0);
    for (int press = 0; press < 3; ++press) {
      const int from = place();
      const int page = std::max(1, whole() - 1);
      key(Qt::Key_PageDown);
      EXPECT_EQ(place(), from + page) << "press " << press;
      EXPECT_TRUE(inView());
    }
    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(place(), 39);
    EXPECT_TRUE(inView());
    {
      const int page = std::max(1, whole() - 1);
      key(Qt::Key_PageUp);
      EXPECT_EQ(place(), 39 - page);
      EXPECT_TRUE(inView());
    }
    // The long message, shown whole, is paged through: the keyboard stays on
    // it until its end shows.
    key(Qt::Key_Home);
    for (int press = 0; press < 40 && place() < 20; ++press) key(Qt::Key_Down);
    ASSERT_EQ(place(), 20);
    key(Qt::Key_Right);
    ASSERT_EQ(QApplication::focusWidget(), list->bubble(QStringLiteral("m20"))->expandButton());
    key(Qt::Key_Return);
    key(Qt::Key_Left);
    ASSERT_EQ(QApplication::focusWidget(), list);
    ASSERT_GT(list->bubble(QStringLiteral("m20"))->height(), list->viewport()->height());
    const int entered = list->verticalScrollBar()->value();
    key(Qt::Key_PageDown);
    EXPECT_EQ(place(), 20) << "the long message is read through first";
    EXPECT_GT(list->verticalScrollBar()->value(), entered);
    for (int press = 0; press < 40 && place() == 20; ++press) key(Qt::Key_PageDown);
    EXPECT_EQ(place(), 21);
    // From a message's button, Ctrl+Home goes back to the list's first message.
    key(Qt::Key_Right);
    ASSERT_NE(QApplication::focusWidget(), list);
    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(place(), 0);
    EXPECT_TRUE(inView());
  }
}

// Show full and Collapse keep the keyboard on their message: Return on a
// long message's "Show full" leaves the keyboard on its button, renamed
// "Collapse" once and scrolled into view however far the message grew; Left
// goes back to that message, not to whichever the view now shows; Collapse
// likewise. With the motion of the desktop and without.
TEST(MessageListKeyboardOnDisplay, ShowFullAndCollapseKeepTheKeyboardOnTheirMessage) {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "needs an X server with a window manager: run it through run_on_display.sh";
  platform::FakeClipboard clipboard;
  platform::ManualClock clock(utc(2025, 2, 1));
  const auto key = [](Qt::Key k) {
    QTest::keyClick(QApplication::focusWidget(), k);
    QCoreApplication::processEvents();
  };
  // The long message among others, at either end, or alone; pressed by
  // Return or by Space; with the window made smaller while it is open.
  struct Case {
    const char* name;
    int count;
    int longAt;
    Qt::Key press;
    bool moving;
    bool resized;
  };
  const Case cases[] = {
      {"amid others, Return", 16, 4, Qt::Key_Return, false, false},
      {"amid others, Return, with motion", 16, 4, Qt::Key_Return, true, false},
      {"first, Space", 16, 0, Qt::Key_Space, false, false},
      {"last, Return, with motion", 16, 15, Qt::Key_Return, true, false},
      {"the only one, Space", 1, 0, Qt::Key_Space, false, false},
      {"amid others, resized while open", 16, 4, Qt::Key_Return, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    motion::Override motionAsTheDesktopHasIt(c.moving);
    QList<ConversationMessage> messages;
    for (int i = 0; i < c.count; ++i)
      messages.append(timedMessage(QStringLiteral("m%1").arg(i),
                                   i % 2 ? MessageRole::assistant : MessageRole::user,
                                   i == c.longAt
                                       ? QStringLiteral("a line of the build log\n").repeated(90)
                                       : QStringLiteral("Message %1 about the retry policy").arg(i),
                                   utc(2025, 1, 31, 8).addSecs(60 * i)));
    const QString longID = QStringLiteral("m%1").arg(c.longAt);
    QWidget window;
    window.resize(640, 560);
    auto* list = new MessageListView(clipboard, clock, &window);
    (new QVBoxLayout(&window))->addWidget(list);
    MessageListView::Content content;
    content.sessionID = QStringLiteral("codex:s");
    content.messages = messages;
    content.runs = {{QStringLiteral("Today"), c.count}};
    list->setContent(content);
    ASSERT_TRUE(showFocused(window));
    ASSERT_TRUE(waitForFrame(window));
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([list] { return list->hasFocus(); }, windowSystemPatience));
    // Whether `w` lies wholly in the list's view.
    const auto wholeInView = [list](const QWidget* w) {
      return w && w->isVisible() &&
             list->viewport()->rect().contains(QRect(w->mapTo(list->viewport(), QPoint()), w->size()));
    };
    key(Qt::Key_Home);
    for (int press = 0; press < c.count + 2 && list->currentMessageID() != longID; ++press)
      key(Qt::Key_Down);
    ASSERT_EQ(list->currentMessageID(), longID);
    key(Qt::Key_Right);
    MessageBubbleView* bubble = list->bubble(longID);
    ASSERT_NE(bubble, nullptr);
    QToolButton* button = bubble->expandButton();
    ASSERT_EQ(QApplication::focusWidget(), button) << nameOf(QApplication::focusWidget());

    for (const bool opening : {true, false}) {
      SCOPED_TRACE(opening ? "Show full" : "Collapse");
      if (!opening && c.resized) {
        window.resize(560, 420);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == QSize(560, 420); },
                                    windowSystemPatience));
        EXPECT_EQ(QApplication::focusWidget(), button) << nameOf(QApplication::focusWidget());
      }
      HeardEvents heard(true);
      key(c.press);
      // The message has its new height once its motion, if any, has ended;
      // the button is in view all the while, and at the end.
      EXPECT_TRUE(QTest::qWaitFor(
          [&] {
            return bubble->isExpanded() == opening &&
                   (bubble->height() > list->viewport()->height()) == opening &&
                   wholeInView(button);
          },
          windowSystemPatience))
          << "the button lies at " << button->mapTo(list->viewport(), QPoint()).y()
          << " in a view " << list->viewport()->height() << " tall";
      EXPECT_EQ(QApplication::focusWidget(), button) << nameOf(QApplication::focusWidget());
      EXPECT_EQ(button->text(), opening ? QStringLiteral("Collapse") : QStringLiteral("Show full"));
      // Its change told once: each kind of change at most once, a rename
      // by its new name (Qt tells its own renames only to a reader it knows
      // of).
      QStringList renamed;
      QStringList redescribed;
      for (const HeardEvents::Event& e : heard.events)
        if (e.object == button && e.type == QAccessible::NameChanged)
          renamed << e.name;
        else if (e.object == button && e.type == QAccessible::DescriptionChanged)
          redescribed << e.name;
      EXPECT_LE(renamed.size(), 1) << renamed.join(u'|').toStdString();
      EXPECT_LE(redescribed.size(), 1) << redescribed.join(u'|').toStdString();
      EXPECT_FALSE(renamed.isEmpty() && redescribed.isEmpty()) << "the change went untold";
      for (const QString& told : renamed)
        EXPECT_TRUE(told.startsWith(button->text())) << told.toStdString();
      // Back to the message the button belongs to, in view; Right again.
      key(Qt::Key_Left);
      EXPECT_EQ(QApplication::focusWidget(), list) << nameOf(QApplication::focusWidget());
      EXPECT_EQ(list->currentMessageID(), longID);
      EXPECT_TRUE(list->viewport()->rect().intersects(bubble->geometry()));
      EXPECT_TRUE(list->accessibleDescription().startsWith(
          QStringLiteral("Message %1 of %2").arg(c.longAt + 1).arg(c.count)))
          << list->accessibleDescription().toStdString();
      key(Qt::Key_Right);
      ASSERT_EQ(QApplication::focusWidget(), button) << nameOf(QApplication::focusWidget());
    }
    // Up and Down from the closed message's button go on from that message
    // (first through any of it out of view) to its neighbours; with none on
    // a side the keyboard stays on it.
    const auto reached = [&](Qt::Key k, int neighbour) {
      SCOPED_TRACE(k == Qt::Key_Up ? "Up" : "Down");
      key(Qt::Key_Right);
      ASSERT_EQ(QApplication::focusWidget(), button) << nameOf(QApplication::focusWidget());
      key(k);
      EXPECT_EQ(QApplication::focusWidget(), list);
      for (int press = 0; press < 4 && list->currentMessageID() == longID; ++press) key(k);
      const bool exists = neighbour >= 0 && neighbour < c.count;
      EXPECT_EQ(list->currentMessageID(), exists ? QStringLiteral("m%1").arg(neighbour) : longID);
      // Back to the long one for the other side.
      const Qt::Key back = k == Qt::Key_Up ? Qt::Key_Down : Qt::Key_Up;
      for (int press = 0; press < 4 && list->currentMessageID() != longID; ++press) key(back);
      ASSERT_EQ(list->currentMessageID(), longID);
    };
    key(Qt::Key_Left);
    reached(Qt::Key_Up, c.longAt - 1);
    reached(Qt::Key_Down, c.longAt + 1);
  }
}

// The welcome sheet opens with the keyboard on "Start Indexing": Return
// starts the index.
// A step inside a long message is heard from the first line in view, so
// each part reads what the eye sees there, not the message's opening again.
TEST(MessageListKeyboardOnDisplay, APartOfALongMessageIsHeardFromItsFirstLineInView) {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "needs an X server with a window manager: run it through run_on_display.sh";
  platform::FakeClipboard clipboard;
  platform::ManualClock clock(utc(2025, 2, 1));
  QWidget window;
  window.resize(700, 400);
  auto* list = new MessageListView(clipboard, clock, &window);
  (new QVBoxLayout(&window))->addWidget(list);
  QStringList lines;
  for (int i = 1; i <= 150; ++i) lines << QStringLiteral("Line %1 of the build log").arg(i);
  QList<ConversationMessage> messages;
  messages.append(timedMessage(QStringLiteral("m0"), MessageRole::assistant, lines.join(u'\n'),
                               utc(2025, 1, 31, 8)));
  MessageListView::Content content;
  content.sessionID = QStringLiteral("codex:s");
  content.messages = messages;
  content.runs = {{QStringLiteral("Today"), 1}};
  list->setContent(content);
  ASSERT_TRUE(showFocused(window));
  ASSERT_TRUE(waitForFrame(window));
  ASSERT_NE(list->bubble(QStringLiteral("m0")), nullptr);
  list->bubble(QStringLiteral("m0"))->expandButton()->click();
  // The message is laid out whole, taller than the list shows.
  ASSERT_TRUE(QTest::qWaitFor(
      [list] {
        const MessageBubbleView* shown = list->bubble(QStringLiteral("m0"));
        return shown && shown->isExpanded() && shown->height() > list->viewport()->height();
      },
      windowSystemPatience));
  list->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([list] { return list->hasFocus(); }, windowSystemPatience));
  ASSERT_TRUE(list->accessibleDescription().contains(QStringLiteral(": Line 1 of")))
      << list->accessibleDescription().toStdString();
  bool heardLater = false;
  for (int step = 0; step < 6; ++step) {
    QTest::keyClick(list, Qt::Key_Down);
    QCoreApplication::processEvents();
    const QString heard = list->accessibleDescription();
    if (!heard.contains(QStringLiteral("Part ")) || heard.contains(QStringLiteral("Part 1 of")))
      continue;
    EXPECT_FALSE(heard.contains(QStringLiteral(": Line 1 of"))) << heard.toStdString();
    heardLater = true;
  }
  EXPECT_TRUE(heardLater) << list->accessibleDescription().toStdString();
}

TEST_F(KeyboardWalkOnDisplay, TheWelcomeSheetsReturnStartsIndexing) {
  widget_.reset();
  setPreference(PreferenceKeys::hasCompletedOnboarding, false);
  service->calls.clear();
  widget_ = std::make_unique<ContentViewWidget>(window(), clock);
  widget_->resize(1100, 700);
  ASSERT_TRUE(showFocused(*widget_));
  WelcomeSheet* sheet = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    sheet = widget().welcomeSheet();
    return sheet && sheet->isVisible() && QApplication::activeWindow() == sheet;
  })) << "the sheet never took the keyboard from its window";
  ASSERT_TRUE(QTest::qWaitFor([] {
    return QApplication::focusWidget() &&
           QApplication::focusWidget()->objectName() == QStringLiteral("onboarding-start");
  })) << nameOf(QApplication::focusWidget());
  press(Qt::Key_Return);
  EXPECT_EQ(preferences->value(PreferenceKeys::hasCompletedOnboarding), QVariant(true));
  EXPECT_TRUE(service->calls.join(",").contains("loadSnapshot"));
  EXPECT_FALSE(widget().welcomeSheet());
}

}  // namespace keyboard_walk_on_display_test
}  // namespace
}  // namespace tamsel::app::testing
