#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLockFile>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <QTimeZone>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "App/FocusedValues.h"
#include "App/MainWindow.h"
#include "App/TamselApp.h"
#include "Services/InProcessConversationService.h"
#include "Stores/store_test_support.h"
#include "Support/L10n.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"
#include "Views/GlobalSearch/GlobalSearchPanelWidget.h"
#include "Views/Insights/InsightsView.h"
#include "Views/Shared/Layout/ScreenRoom.h"
#include "Views/Main/ContentRoute.h"
#include "Views/Main/ContentView.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/Main/WindowValues.h"
#include "Views/Main/content_view_test_support.h"
#include "Views/Security/SecurityFindingsSheetView.h"
#include "Views/heard_events.h"
#include "on_display.h"
#include "persistent_index/writer_turn.h"
#include "screenshot.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::app::testing {
namespace {

// The app over a scripted service, a manual executor and a still clock.
class TamselAppTest : public ::testing::Test {
 protected:
  TamselAppTest() {
    auto manual = std::make_unique<platform::ManualExecutor>();
    executor = manual.get();
    Preferences::standard()->setValue(PreferenceKeys::hasCompletedOnboarding, true);
    app = std::make_unique<TamselApp>(Preferences::standard(), service, std::move(manual),
                                      std::make_unique<platform::ManualClock>(utc(2024, 5, 1)));
  }

  ScratchPreferences preferences;
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  platform::ManualExecutor* executor = nullptr;
  std::unique_ptr<TamselApp> app;
};

// The least size is 1120×720, or what the screen has room for where that is
// less; there is no most.
TEST_F(TamselAppTest, AMainWindowCannotBeMadeSmallerThan1120By720OrItsScreen) {
  MainWindow* window = app->openWindow();
  QCoreApplication::processEvents();
  const QRect screen = window->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(window->frameGeometry()));
  window->resize(100, 100);
  EXPECT_EQ(window->size(), window->minimumSize());
  EXPECT_TRUE(screen.contains(window->frameGeometry()));
  // 1120×720, or short of the screen by no more than a window frame.
  EXPECT_TRUE(window->width() >= 1120 || window->width() > screen.width() - 40) << window->width();
  EXPECT_TRUE(window->height() >= 720 || window->height() > screen.height() - 80)
      << window->height();
  window->resize(2400, 1500);
  EXPECT_EQ(window->size(), QSize(2400, 1500));
  executor->runAll();
}

TEST_F(TamselAppTest, NewWindowOpensAnotherWindowOverTheSameStore) {
  service->snapshot = [] {
    return snapshotOf({storedSession(QStringLiteral("a1"), 0, 0, QStringLiteral("/work/alpha"))});
  };
  MainWindow* first = app->openWindow();
  executor->runAll();
  auto* newWindow = first->findChild<QAction*>(QStringLiteral("new-window"));
  ASSERT_NE(newWindow, nullptr);
  EXPECT_EQ(newWindow->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
  newWindow->trigger();
  ASSERT_EQ(app->windows().size(), 2);
  MainWindow* second = app->windows().at(1);
  EXPECT_EQ(&second->contentView().store(), &first->contentView().store());
  EXPECT_EQ(second->slot(), 2);
  executor->runAll();

  // A refresh started in one window shows in both.
  QList<AgentSession> more{storedSession(QStringLiteral("a1"), 0, 0, QStringLiteral("/work/alpha")),
                           storedSession(QStringLiteral("b1"), 0, 0, QStringLiteral("/work/beta"))};
  service->snapshot = [more] { return snapshotOf(more); };
  second->contentView().refreshAndLoadSelection();
  executor->runAll();
  EXPECT_EQ(first->contentView().derivedState().filteredSessions.size(), 2);
  EXPECT_EQ(second->contentView().derivedState().filteredSessions.size(), 2);

  // Closing a window frees its slot for the next one.
  first->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(app->openWindow()->slot(), 1);
  executor->runAll();
}

TEST_F(TamselAppTest, WindowCommandsCarryTheirShortcuts) {
  MainWindow* window = app->openWindow();
  const std::pair<const char*, const char*> commands[] = {{"new-window", "Ctrl+N"},
                                                          {"settings", "Ctrl+,"},
                                                          {"close-window", "Ctrl+W"},
                                                          {"quit", "Ctrl+Q"}};
  for (const auto& [name, keys] : commands) {
    auto* action = window->findChild<QAction*>(QString::fromLatin1(name));
    ASSERT_NE(action, nullptr) << name;
    EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromLatin1(keys))) << name;
  }
  executor->runAll();
}

TEST_F(TamselAppTest, SettingsOpensOneWindowOverTheStore) {
  MainWindow* window = app->openWindow();
  window->findChild<QAction*>(QStringLiteral("settings"))->trigger();
  QWidget* settings = app->settingsWindow();
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(settings->isVisible());
  // Read as a window of its own, not as a nameless filler.
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(settings);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->role(), QAccessible::Window);
  // The list's settings button and a second command reach the same window.
  emit window->contentView().settingsRequested();
  EXPECT_EQ(app->settingsWindow(), settings);
  executor->runAll();
}

// A clock whose reads off the main thread wait at a gate the test opens.
class GatedClock final : public platform::Clock {
 public:
  struct Gate {
    std::atomic<bool> entered = false;
    std::atomic<bool> open = false;
  };
  GatedClock(const QDateTime& now, std::shared_ptr<Gate> gate)
      : msecs_(now.toMSecsSinceEpoch()), gate_(std::move(gate)) {}

  QDateTime now() const override {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
      // The gate outlives the clock: the wait itself must not read a freed clock.
      const std::shared_ptr<Gate> gate = gate_;
      gate->entered = true;
      while (!gate->open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Read here, not inside Qt, so that a sanitizer sees the read.
    return QDateTime::fromMSecsSinceEpoch(msecs_, QTimeZone::utc());
  }
  std::unique_ptr<platform::ScheduledAction> schedule(std::chrono::milliseconds,
                                                      std::function<void()>) override {
    return std::make_unique<platform::ScheduledAction>();
  }

 private:
  qint64 msecs_;
  std::shared_ptr<Gate> gate_;
};

// The pool, telling when its owner has begun to wait for the work on it (a
// wait or its end).
class WaitTold final : public platform::Executor {
 public:
  explicit WaitTold(std::shared_ptr<std::atomic<bool>> waiting) : waiting_(std::move(waiting)) {}
  ~WaitTold() override { *waiting_ = true; }
  void run(std::function<void()> work, std::function<void()> continuation) override {
    pool_.run(std::move(work), std::move(continuation));
  }
  void waitForRunningWork() override {
    *waiting_ = true;
    pool_.waitForRunningWork();
  }
  bool waitForRunningWork(std::chrono::milliseconds atMost) override {
    *waiting_ = true;
    return pool_.waitForRunningWork(atMost);
  }

 private:
  std::shared_ptr<std::atomic<bool>> waiting_;
  platform::ThreadPoolExecutor pool_;
};

// Quitting while a window's list is being built on the pool: the build
// reads the app's clock until it ends, so the app may not free it before.
TEST(TamselAppQuit, WorkStillOnThePoolNeverReadsWhatTheAppFreed) {
  ScratchPreferences preferences;
  Preferences::standard()->setValue(PreferenceKeys::hasCompletedOnboarding, true);
  auto service = std::make_shared<ScriptedService>();
  service->snapshot = [] {
    return snapshotOf({storedSession(QStringLiteral("a1"), 0, 0, QStringLiteral("/work/alpha"))});
  };
  auto gate = std::make_shared<GatedClock::Gate>();
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  auto app = std::make_unique<TamselApp>(Preferences::standard(), service,
                                         std::make_unique<WaitTold>(waiting),
                                         std::make_unique<GatedClock>(utc(2024, 5, 1), gate));
  app->openWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return gate->entered.load(); }, 10000));
  // Opened once the app is gone, or waits for its pool; a build that
  // outlives the clock then reads it freed.
  auto gone = std::make_shared<std::atomic<bool>>(false);
  std::thread opener([gate, waiting, gone] {
    while (!*waiting && !*gone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gate->open = true;
  });
  app.reset();
  *gone = true;
  opener.join();
}

// At the end the store's work is told to stop, and work that does not end is
// waited for only so long: what the user changed is written either way.
TEST(TamselAppQuit, TheEndStopsTheStoresWorkAndWaitsForItOnlySoLong) {
  ScratchPreferences preferences;
  Preferences::standard()->setValue(PreferenceKeys::hasCompletedOnboarding, true);
  auto service = std::make_shared<ScriptedService>();
  service->snapshot = [] {
    return snapshotOf({storedSession(QStringLiteral("a1"), 0, 0, QStringLiteral("/work/alpha"))});
  };
  auto gate = std::make_shared<GatedClock::Gate>();
  auto app = std::make_unique<TamselApp>(Preferences::standard(), service,
                                         std::make_unique<platform::ThreadPoolExecutor>(),
                                         std::make_unique<GatedClock>(utc(2024, 5, 1), gate));
  app->openWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return gate->entered.load(); }, 10000));
  Preferences::standard()->setString(PreferenceKeys::agentFilter, QStringLiteral("codex"));

  EXPECT_FALSE(app->finishWork(std::chrono::milliseconds(50)));
  EXPECT_TRUE(app->store().isWorkStopped());
  EXPECT_TRUE(app->preferences().writeLast());
  EXPECT_EQ(Preferences(Preferences::standard()->fileName()).string(PreferenceKeys::agentFilter),
            QStringLiteral("codex"));
  gate->open = true;
  EXPECT_TRUE(app->finishWork(std::chrono::seconds(10)));
  app.reset();
}

// A last write that cannot be made (another Tamsel holds the lock) ends at
// its own cut-off, says so on standard error naming the file, and fails the
// exit. The cut-off is short and the holder never lets go, so a write that
// ignored it would wait out the lock's whole patience of 5 s: the margin is
// seconds, whatever the machine's load.
TEST(TamselAppQuit, ALastWriteThatCannotBeMadeIsToldAndFailsTheExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tamsel::testing::TempDir dir;
  const QString path = QString::fromStdString((dir.path() / "Tamsel.conf").string());
  EXPECT_EXIT(
      {
        SettingsFileLock held(path);
        held.lock(std::chrono::milliseconds(0), nullptr);
        Preferences preferences(path);
        preferences.setValue(u"a", 1);
        const auto started = std::chrono::steady_clock::now();
        const bool written = preferences.writeLast(std::chrono::milliseconds(100));
        const bool atCutOff =
            std::chrono::steady_clock::now() - started < std::chrono::seconds(5);
        ::_exit(!written && atCutOff ? 1 : 0);
      },
      ::testing::ExitedWithCode(1), "the settings file .*Tamsel.conf could not be written");
}

// A settings file that cannot be read, and so is not written, is told in the
// main window and in Settings, in the chosen language, naming the file.
TEST(TamselAppSettingsFile, BothWindowsTellWhenTheSettingsCannotBeSaved) {
  tamsel::testing::TempDir dir;
  const std::string folder = "配置-a-long-folder-name-for-the-settings-of-this-desktop-user";
  dir.write(folder + "/Tamsel.conf/a-folder-in-its-place", "kept");
  const QString path = QString::fromStdString((dir.path() / folder / "Tamsel.conf").string());
  auto preferences = std::make_shared<Preferences>(path);
  struct Restore {
    std::shared_ptr<Preferences> previous;
    ~Restore() { Preferences::exchangeStandard(previous); }
  } restore{Preferences::exchangeStandard(preferences)};
  preferences->setValue(PreferenceKeys::hasCompletedOnboarding, true);
  preferences->setString(PreferenceKeys::appLanguage, QStringLiteral("simplifiedChinese"));
  ASSERT_FALSE(preferences->sync());

  auto manual = std::make_unique<platform::ManualExecutor>();
  platform::ManualExecutor* executor = manual.get();
  TamselApp app(preferences, std::make_shared<ScriptedService>(), std::move(manual),
                std::make_unique<platform::ManualClock>(utc(2024, 5, 1)));
  MainWindow* window = app.openWindow();
  executor->runAll();
  auto* notice = window->findChild<QLabel*>(QStringLiteral("settings-notice"));
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisibleTo(window));
  EXPECT_TRUE(notice->text().contains(path)) << notice->text().toStdString();
  EXPECT_TRUE(notice->text().startsWith(QString::fromUtf8("无法读取")))
      << notice->text().toStdString();
  saveScreenshot(*window, QStringLiteral("main-window-settings-not-saved"));

  app.showSettings();
  auto* settingsNotice =
      app.settingsWindow()->findChild<QLabel*>(QStringLiteral("settings-notice"));
  ASSERT_NE(settingsNotice, nullptr);
  EXPECT_TRUE(settingsNotice->isVisibleTo(app.settingsWindow()));
  app.settingsWindow()->close();
  executor->runAll();
}

// An app started while another refresh holds the index's turn says so in the
// window's status bar from its first page on, and File → Quit stays at hand:
// the wait ends when the other refresh does, or when the user quits.
TEST(TamselAppIndexWait, TheWaitIsToldOnTheOpeningPageUntilTheTurnComesOrTheUserQuits) {
  for (const bool quits : {false, true}) {
    SCOPED_TRACE(quits ? "quit while waiting" : "turn comes");
    tamsel::testing::TempHome home;
    const std::filesystem::path index = home.path() / "index.sqlite";
    tamsel::testing::ScopedEnv indexPath("TAMSEL_INDEX_PATH", index.string());
    ScratchPreferences preferences;
    Preferences::standard()->setValue(PreferenceKeys::hasCompletedOnboarding, true);
    Preferences::standard()->setValue(PreferenceKeys::indexOnLaunch, true);
    Preferences::standard()->setString(PreferenceKeys::appLanguage, QStringLiteral("en"));
    auto held = persistent_index::take_writer_turn(index);
    ASSERT_TRUE(held.ok());
    TamselApp app(
        Preferences::standard(),
        std::make_shared<InProcessConversationService>(std::make_shared<RefusingService>()),
        std::make_unique<platform::ThreadPoolExecutor>(),
        std::make_unique<platform::SystemClock>());
    QPointer<MainWindow> window = app.openWindow();
    auto* notice = window->findChild<QLabel*>(QStringLiteral("index-notice"));
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->isVisible(); }, 30000));
    EXPECT_EQ(window->contentView().currentRoute().kind(), ContentRoute::Kind::insights);
    EXPECT_EQ(notice->text(),
              QStringLiteral("Waiting for another refresh of the index to finish."));
    EXPECT_TRUE(window->statusBar()->isVisible());
    if (quits) {
      auto* quit = window->findChild<QAction*>(QStringLiteral("quit"));
      ASSERT_NE(quit, nullptr);
      EXPECT_TRUE(quit->isEnabled());
      quit->trigger();
      ASSERT_TRUE(QTest::qWaitFor([&] { return !app.store().isRefreshing(); }, 30000));
      EXPECT_FALSE(app.store().isWaitingForAnotherRefresh());
      EXPECT_TRUE(!window || !window->isVisible());
      app.finishWork(std::chrono::seconds(30));
      continue;
    }
    *held = persistent_index::WriterTurn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->isHidden(); }, 30000));
    EXPECT_FALSE(window->statusBar()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.store().isRefreshing(); }, 30000));
    EXPECT_EQ(app.store().refreshError(), std::nullopt);
    app.finishWork(std::chrono::seconds(30));
  }
}

class TamselAppOnDisplay : public TamselAppTest {};

TEST_F(TamselAppOnDisplay, SettingsClosesWithCtrlWOrEscape) {
  MainWindow* window = app->openWindow();
  executor->runAll();
  for (const QKeySequence& keys : {QKeySequence("Ctrl+W"), QKeySequence(Qt::Key_Escape)}) {
    app->showSettings();
    QPointer<QWidget> settings = app->settingsWindow();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings.data()));
    QTest::keySequence(settings.data(), keys);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!settings || !settings->isVisible()) << keys.toString().toStdString();
    // The main window stays: Ctrl+W in the settings closes only the settings.
    EXPECT_TRUE(window->isVisible());
  }
  executor->runAll();
}

// Settings opens over the main window it was asked from, wherever that
// window stands: centred on it when the screen has room, else moved until
// the whole of Settings, frame and all, is on the screen.
TEST_F(TamselAppOnDisplay, SettingsOpensOverTheMainWindowWhollyOnItsScreen) {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "needs an X server with a window manager: run it through run_on_display.sh";
  MainWindow* window = app->openWindow();
  executor->runAll();
  ASSERT_TRUE(showFocused(*window));
  const QRect screen = window->screen()->availableGeometry();
  struct Case {
    const char* name;
    QPoint mainWindowAt;
    bool centred;
  };
  const Case cases[] = {
      {"main window in the middle", screen.topLeft() + QPoint(100, 60), true},
      {"main window near the bottom-right corner", screen.bottomRight() - QPoint(500, 300), false},
      {"main window near the top-left corner", screen.topLeft() - QPoint(600, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window->move(c.mainWindowAt);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->frameGeometry().topLeft() == c.mainWindowAt; }, 3000));
    ASSERT_TRUE(showFocused(*window));
    window->findChild<QAction*>(QStringLiteral("settings"))->trigger();
    QPointer<QWidget> settings = app->settingsWindow();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings.data()));
    // The frame is known once the window manager has put it on; its answers
    // to the window's placing may come later still.
    (void)waitForFrame(*settings);
    const auto placed = [&] {
      const QRect frame = settings->frameGeometry();
      const QPoint off = frame.center() - window->frameGeometry().center();
      return screen.contains(frame) && frame.intersects(window->frameGeometry()) &&
             (!c.centred || off.manhattanLength() <= 4);
    };
    (void)QTest::qWaitFor(placed, 3000);
    const QRect frame = settings->frameGeometry();
    EXPECT_TRUE(screen.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_TRUE(frame.intersects(window->frameGeometry()));
    if (c.centred) {
      const QPoint off = frame.center() - window->frameGeometry().center();
      EXPECT_LE(off.manhattanLength(), 4) << off.x() << "," << off.y();
    }
    settings->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  executor->runAll();
}

// Settings opened whole stays whole as its form lengthens after it shows (a
// status read in the background adds a line), where the screen has the
// room: on a busy machine the status came after the window was sized, and
// the form scrolled in a window with room to spare. One the user made
// shorter than its form is left so.
TEST_F(TamselAppOnDisplay, SettingsGrowsWithAFormThatLengthensAfterItOpens) {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "needs an X server with a window manager: run it through run_on_display.sh";
  MainWindow* window = app->openWindow();
  executor->runAll();
  ASSERT_TRUE(showFocused(*window));
  app->showSettings();
  QPointer<QWidget> settings = app->settingsWindow();
  ASSERT_TRUE(settings);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(settings.data()));
  (void)waitForFrame(*settings);
  auto* area = settings->findChild<QScrollArea*>(QStringLiteral("settings-scroll"));
  auto* form = settings->findChild<QWidget*>(QStringLiteral("settings-form"));
  ASSERT_NE(area, nullptr);
  ASSERT_NE(form, nullptr);
  const auto whole = [area] { return area->verticalScrollBar()->maximum() <= 0; };
  // A form short enough for any screen: its sections but the first hidden,
  // the window as tall as it then asks.
  for (QWidget* section : form->findChildren<QWidget*>())
    if (section->objectName().startsWith(QStringLiteral("settings-section-")) &&
        section->objectName() != QStringLiteral("settings-section-language"))
      section->hide();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return form->sizeHint().height() < 400;
      },
      windowSystemPatience));
  // As tall as the form asks, not a line more.
  settings->setMinimumHeight(0);
  settings->resize(settings->width(), settings->height() - area->viewport()->height() +
                                          neededAt(form, area->viewport()->width()).height());
  // Room below it for the line to come, a frame's worth kept.
  const int room = settings->screen()->availableGeometry().height() - 110;
  ASSERT_TRUE(QTest::qWaitFor([&] { return whole() && settings->height() < room; },
                              windowSystemPatience))
      << "it never stood whole: " << settings->height() << " px tall";
  const int opened = settings->height();
  // A line's worth more at the foot of the form, as a late status adds.
  const auto lengthen = [form] {
    auto* late = new QLabel(QStringLiteral("A status read after the window opened"));
    late->setMinimumHeight(40);
    static_cast<QBoxLayout*>(form->layout())->addWidget(late);
  };
  lengthen();
  EXPECT_TRUE(QTest::qWaitFor([&] { return whole() && settings->height() >= opened + 40; },
                              windowSystemPatience))
      << "the form scrolls " << area->verticalScrollBar()->maximum() << " px in a window "
      << settings->height() << " px tall";
  // Made shorter than its form by the user, it stays so as the form grows.
  settings->setMinimumHeight(0);
  const int cut = settings->height() - area->viewport()->height() +
                  neededAt(form, area->viewport()->width()).height() - 60;
  settings->resize(settings->width(), cut);
  ASSERT_TRUE(QTest::qWaitFor([&] { return settings->height() == cut && !whole(); },
                              windowSystemPatience))
      << "the window never took the user's size: " << settings->height() << " px tall";
  const int hidden = area->verticalScrollBar()->maximum();
  lengthen();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return area->verticalScrollBar()->maximum() >= hidden + 40;
  }));
  QCoreApplication::processEvents();
  EXPECT_EQ(settings->height(), cut);
  EXPECT_LE(settings->minimumHeight(), cut) << "it was made to grow";
  settings->close();
  executor->runAll();
}

// Too narrow for every menu, the menu bar's "»" that holds the rest is named,
// in either language.
TEST_F(TamselAppTest, TheMenuBarsOverflowIsNamed) {
  MainWindow* window = app->openWindow();
  executor->runAll();
  auto* more = window->menuBar()->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
  ASSERT_NE(more, nullptr);
  window->setMinimumWidth(0);
  window->menuBar()->setFixedWidth(120);
  ASSERT_TRUE(QTest::qWaitFor([more] { return more->isVisible(); }))
      << "the menu bar never overflowed";
  EXPECT_EQ(more->accessibleName(), L10n::text(QStringLiteral("More"), AppLanguage::english));
  Preferences::standard()->setString(PreferenceKeys::appLanguage,
                                     QStringLiteral("simplifiedChinese"));
  EXPECT_EQ(more->accessibleName(),
            L10n::text(QStringLiteral("More"), AppLanguage::simplifiedChinese));
  Preferences::standard()->setString(PreferenceKeys::appLanguage, QStringLiteral("english"));
  executor->runAll();
}

// The form takes the width the window gives it, wider or back at the least.
TEST_F(TamselAppTest, SettingsContentFollowsTheWindowsWidth) {
  app->openWindow();
  app->showSettings();
  QWidget* settings = app->settingsWindow();
  ASSERT_NE(settings, nullptr);
  auto* area = settings->findChild<QScrollArea*>(QStringLiteral("settings-scroll"));
  auto* form = settings->findChild<QWidget*>(QStringLiteral("settings-form"));
  ASSERT_NE(area, nullptr);
  ASSERT_NE(form, nullptr);
  for (const int width : {900, 1300, settings->minimumWidth()}) {
    SCOPED_TRACE(width);
    settings->resize(width, 700);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->width(), area->viewport()->width());
  }
  settings->resize(900, 700);
  EXPECT_FALSE(saveScreenshot(*settings, QStringLiteral("settings-window-wide")).isEmpty());
  settings->close();
  executor->runAll();
}

TEST_F(TamselAppTest, AChangedLanguageChangesTheDefaultLocale) {
  Preferences::standard()->setString(PreferenceKeys::appLanguage,
                                     QStringLiteral("simplifiedChinese"));
  EXPECT_EQ(QLocale().language(), QLocale::Chinese);
  Preferences::standard()->setString(PreferenceKeys::appLanguage, QStringLiteral("english"));
  EXPECT_EQ(QLocale().language(), QLocale::English);
}

TEST_F(TamselAppTest, QtsOwnTextsFollowTheLanguageSettingLive) {
  // A standard dialog's button and a text field's context menu entry, as Qt
  // names them in its own translations.
  const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
  const auto selectAll = [] { return QCoreApplication::translate("QLineEdit", "Select All"); };
  EXPECT_EQ(cancel(), "Cancel");
  Preferences::standard()->setString(PreferenceKeys::appLanguage,
                                     QStringLiteral("simplifiedChinese"));
  EXPECT_EQ(cancel(), "取消");
  EXPECT_EQ(selectAll(), "全选");
  Preferences::standard()->setString(PreferenceKeys::appLanguage, QStringLiteral("english"));
  EXPECT_EQ(cancel(), "Cancel");
  EXPECT_EQ(selectAll(), "Select All");
}

// A switch of language renames every open window as it rewords its texts,
// in both directions: each window's title, and the name a reader gives it
// (Settings kept "Settings" over the Chinese dialogs opened from it; the
// search panel kept the language it was opened in).
TEST_F(TamselAppTest, EveryOpenWindowIsNamedInTheLanguageSwitchedTo) {
  service->snapshot = [] { return snapshotOf(twoProjects()); };
  service->securityScan = [] { return twoSecurityFindings(); };
  WindowValues(*Preferences::standard(), 1)
      .setValue(WindowValues::selectedProjectIDKey, ContentRoute::insightsSelectionID.toString());
  MainWindow* window = app->openWindow();
  executor->runAll();
  QCoreApplication::processEvents();
  auto* content = window->findChild<ContentViewWidget*>();
  ASSERT_NE(content, nullptr);
  auto* details = content->findChild<QAbstractButton*>("insights-security-view-details");
  ASSERT_NE(details, nullptr);
  details->click();
  executor->runAll();
  window->contentView().setGlobalSearchPanelPresented(true);
  executor->runAll();
  app->showSettings();
  Preferences::standard()->setValue(PreferenceKeys::hasCompletedOnboarding, false);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    executor->runAll();
    return content->welcomeSheet() && content->welcomeSheet()->isVisible();
  }));
  QCoreApplication::processEvents();

  struct Case {
    const char* name;
    std::function<QWidget*()> find;
    const char* english;
  };
  const Case cases[] = {
      {"main window", [&]() -> QWidget* { return window; }, "Tamsel"},
      {"settings", [&]() -> QWidget* { return app->settingsWindow(); }, "Settings"},
      {"findings sheet", [&]() -> QWidget* { return content->insights()->findingsSheet(); },
       "Risk Details"},
      {"welcome sheet", [&]() -> QWidget* { return content->welcomeSheet(); },
       "Set Up Local History Access"},
      // Not a window of its own, but read as one while it covers the window.
      {"search panel", [&]() -> QWidget* { return content->globalSearchPanel(); }, "Search"},
  };
  for (const auto& [raw, language] :
       {std::pair("simplifiedChinese", AppLanguage::simplifiedChinese),
        std::pair("english", AppLanguage::english)}) {
    SCOPED_TRACE(raw);
    QHash<QWidget*, QString> titledBefore;
    for (QWidget* w : QApplication::topLevelWidgets()) titledBefore.insert(w, w->windowTitle());
    QList<HeardEvents::Event> events;
    {
      HeardEvents heard(true);
      Preferences::standard()->setString(PreferenceKeys::appLanguage, QString::fromLatin1(raw));
      executor->runAll();
      QCoreApplication::processEvents();
      events = heard.events;
    }
    // Every window is named by its title, and a reader is told a new name:
    // it keeps the one it read until told.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible() || w->inherits("QMenu") || w->inherits("QTipLabel")) continue;
      SCOPED_TRACE(w->objectName().toStdString());
      EXPECT_EQ(QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name),
                w->windowTitle());
      if (titledBefore.value(w) == w->windowTitle()) continue;
      const bool told = std::any_of(events.cbegin(), events.cend(), [w](const auto& e) {
        return e.type == QAccessible::NameChanged && e.object == w && e.name == w->windowTitle();
      });
      EXPECT_TRUE(told) << "the reader was not told the name " << w->windowTitle().toStdString();
    }
    QList<QWidget*> named;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      QWidget* w = c.find();
      ASSERT_NE(w, nullptr);
      ASSERT_TRUE(w->isVisible());
      named << w;
      const QString expected = L10n::text(QString::fromLatin1(c.english), language);
      if (w->isWindow()) {
        EXPECT_EQ(w->windowTitle(), expected);
      }
      EXPECT_EQ(QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name), expected);
    }
    // The table holds every window open.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && !w->inherits("QMenu") && !w->inherits("QTipLabel")) {
        EXPECT_TRUE(named.contains(w)) << "not in the table: " << w->metaObject()->className()
                                       << " " << w->windowTitle().toStdString();
      }
  }
  EXPECT_EQ(app->settingsWindow()->windowTitle(), "Settings");
  Preferences::standard()->setString(PreferenceKeys::appLanguage,
                                     QStringLiteral("simplifiedChinese"));
  EXPECT_EQ(app->settingsWindow()->windowTitle(), QStringLiteral("设置"));
  Preferences::standard()->setString(PreferenceKeys::appLanguage, QStringLiteral("english"));
  executor->runAll();
}

TEST_F(TamselAppTest, FocusedValuesFollowTheFocusedMainWindow) {
  MainWindow* window = app->openWindow();
  executor->runAll();
  FocusedValues& focused = app->focusedValues();
  focused.focusWindowChanged(nullptr);
  EXPECT_FALSE(focused.focusSessionSearch());
  focused.focusWindowChanged(window->windowHandle());
  EXPECT_EQ(focused.focusedWindow(), window);
  EXPECT_TRUE(focused.focusSessionSearch());
  EXPECT_TRUE(window->contentView().isGlobalSearchPanelPresented());
  EXPECT_FALSE(focused.selectedSessionID()) << "the window shows insights";
}

TEST_F(TamselAppTest, AnOpenMenuLeavesTheMainWindowFocusedButADialogDoesNot) {
  MainWindow* window = app->openWindow();
  executor->runAll();
  FocusedValues& focused = app->focusedValues();
  focused.focusWindowChanged(window->windowHandle());
  ASSERT_EQ(focused.focusedWindow(), window);

  QMenu menu(window);
  menu.addAction(QStringLiteral("Toggle Favorite"));
  menu.winId();
  focused.focusWindowChanged(menu.windowHandle());
  EXPECT_EQ(focused.focusedWindow(), window) << "a menu opened from the window";

  QWidget dialog(window, Qt::Dialog);
  dialog.winId();
  focused.focusWindowChanged(dialog.windowHandle());
  EXPECT_EQ(focused.focusedWindow(), nullptr);
}

// The real program under a home folder of its own: its first window opens
// with the welcome sheet over it.
TEST(TamselProgramTest, FirstStartShowsAMainWindowWithTheWelcomeSheet) {
  tamsel::testing::TempDir home;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", QString::fromStdString(home.path().string()));
  environment.remove("XDG_CONFIG_HOME");
  environment.remove("TAMSEL_INDEX_PATH");
  // A screen with room for the window's least size: on a smaller one the
  // least size is the screen's.
  const std::string screen =
      home.write("screen.json", R"({"screens": [{"name": "wide", "width": 1600,)"
                                R"( "height": 1000}]})")
          .string();
  environment.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + QString::fromStdString(screen));
  environment.insert("TAMSEL_REPORT_FIRST_WINDOW", "1");
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(TAMSEL_APP_BINARY), {});
  ASSERT_TRUE(program.waitForFinished(30000)) << program.errorString().toStdString();
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  // The window's colour is whatever the desktop the tests run in gives.
  const QByteArray out = program.readAllStandardOutput();
  EXPECT_TRUE(out.startsWith(
      "main-window visible=1 minimum=1120x720 columns=2 welcome-sheet=shown window=#"))
      << out.toStdString();
}

// A logout, `kill` or a terminal closing ends the app as File → Quit does:
// what was just changed is written, and the status is 0. The test holds the
// store's lock, so the change made at start (the window's first selection)
// cannot be written before the signal.
TEST(TamselProgramTest, QuitSignalsWriteWhatWasJustChangedAndExitCleanly) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    tamsel::testing::TempDir home;
    home.write(".config/Tamsel/Tamsel.conf", "[General]\nhasCompletedOnboarding=true\n");
    const QString store =
        QString::fromStdString((home.path() / ".config/Tamsel/Tamsel.conf").string());
    QLockFile lock(store + ".lock");
    ASSERT_TRUE(lock.lock());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.path().string()));
    environment.insert("XDG_CONFIG_HOME",
                       QString::fromStdString((home.path() / ".config").string()));
    environment.insert("XDG_DATA_HOME",
                       QString::fromStdString((home.path() / ".local/share").string()));
    environment.remove("TAMSEL_INDEX_PATH");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TAMSEL_REPORT_FIRST_WINDOW", "keep-running");
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TAMSEL_APP_BINARY), {});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return program.canReadLine() || program.state() == QProcess::NotRunning; }, 30000));
    ASSERT_TRUE(program.readLine().startsWith("main-window"));

    ::kill(pid_t(program.processId()), signal);
    // Held a while longer: no state of the program tells it has taken the signal.
    QTest::qWait(200);
    lock.unlock();
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    QFile written(store);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("selectedProjectID=__tamsel_insights__"));
  }
}

}  // namespace
}  // namespace tamsel::app::testing
