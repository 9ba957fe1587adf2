// The menus as a user opens them: a real mouse click on the menu bar of a
// focused main window, where the open menu itself takes the focus.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "App/AppMenus.h"
#include "App/FocusedValues.h"
#include "App/MainWindow.h"
#include "App/TamselApp.h"
#include "Platform/FakePlatform.h"
#include "Stores/SessionMarks.h"
#include "Stores/store_test_support.h"
#include "Support/PreferenceKeys.h"
#include "on_display.h"

namespace tamsel::app::testing {
namespace {

// Fixture for tests that need a real window. It stores one session with a written source file,
// replaces the executor with a manual one the test drains itself, and marks onboarding complete
// before the app is built.
class MenusOnDisplay : public OnDisplayTest {
 protected:
  void SetUp() override {
    OnDisplayTest::SetUp();
    // When the base setup skipped the test, nothing else is built and executor stays null, which
    // TearDown relies on.
    if (IsSkipped()) return;
    const QString project = QString::fromStdString(dir.mkdir("payments-service").string());
    // One message held out of 200 leaves pages to load, so load-all-messages is applicable for
    // this session.
    AgentSession paged = storedSession(QStringLiteral("paged"), 1, 200, project);
    // A source file that exists makes reveal-source-record applicable. A path to nothing would
    // leave it off.
    paged.sourcePath = QString::fromStdString(dir.write("paged.jsonl", "{}\n").string());
    service->snapshot = [paged] { return snapshotOf({paged}); };
    sessionID = paged.id;
    // The app takes ownership of the executor. The raw pointer is kept so the test can run queued
    // work by hand.
    auto manual = std::make_unique<platform::ManualExecutor>();
    executor = manual.get();
    Preferences::standard()->setValue(PreferenceKeys::hasCompletedOnboarding, true);
    app = std::make_unique<TamselApp>(Preferences::standard(), service, std::move(manual),
                                      std::make_unique<platform::ManualClock>(utc(2024, 5, 1)));
  }

  void TearDown() override {
    // Queued work still pending at the end of a test is run before the fixture goes away.
    if (executor) executor->runAll();
  }

  // A focused main window listing every session, with `sessionID` selected.
  MainWindow* focusedWindowWithSelection() {
    MainWindow* window = app->openWindow();
    // Queued work is drained after each step, so the window's content and then its selection are
    // in place before the window is shown and focused.
    executor->runAll();
    window->contentView().setSidebarSelection(ContentRoute::allSessionsSelectionID.toString());
    window->contentView().setSelectedSessionID(sessionID);
    executor->runAll();
    // Returns null when the window never got the focus, and the tests assert on that.
    if (!showFocused(*window)) return nullptr;
    executor->runAll();
    return window;
  }

  ScratchPreferences preferences;
  tamsel::testing::TempDir dir;
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  platform::ManualExecutor* executor = nullptr;
  std::unique_ptr<TamselApp> app;
  QString sessionID;
};

TEST_F(MenusOnDisplay, EveryMenuOpenedWithTheMouseShowsTheCommandsOfTheFocusedSession) {
  MainWindow* window = focusedWindowWithSelection();
  ASSERT_NE(window, nullptr) << "the main window never took the focus";
  ASSERT_EQ(window->contentView().focusedSelectedSessionID(), sessionID);
  // A non-blank query makes clear-search applicable, so every search command on the menus should
  // be enabled.
  app->store().setSearchQuery(QStringLiteral("payments"));

  // The rules over the window's own selection, not over whatever holds the
  // focus while a menu is open.
  platform::FakeClipboard clipboard;
  platform::FakeWorkspace workspace;
  ConversationStore& store = app->store();
  // These command objects answer from the window's own focused selection. Their fake clipboard and
  // workspace are never used here; only the can* answers feed the expected table.
  SessionCommands session(
      store, app->preferences(),
      [window] { return window->contentView().focusedSelectedSessionID(); }, clipboard, workspace);
  // Both focus callbacks answer true, as for a focused main window.
  SearchCommands search(
      store, [] { return true; }, [] { return true; });
  const QHash<QString, bool> expected{
      {"refresh-index", !store.isRefreshing()},
      {"read-existing-index", !store.isRefreshing()},
      {"open-source-settings", true},
      {"load-all-messages", session.canLoadAllMessages()},
      {"toggle-favorite", session.canToggle()},
      {"toggle-archive", session.canToggle()},
      {"copy-session-id", session.canCopySessionID()},
      {"copy-project-path", session.canCopyProjectPath()},
      {"open-project-folder", session.canOpenProject()},
      {"reveal-source-record", session.sourcePath().has_value()},
      {"find-sessions", search.canFindSessions()},
      {"clear-search", search.canClearSearch()},
      {"show-setup-guide", true},
      {"check-for-updates", true},
  };
  // The fixture makes every command applicable, so a dead menu shows.
  for (auto it = expected.begin(); it != expected.end(); ++it)
    EXPECT_TRUE(it.value()) << it.key().toStdString();

  QMenuBar& bar = *window->menuBar();
  QStringList seen;
  // Only bar entries that carry a submenu are opened. Each menu's items are checked while it is
  // shown.
  for (QAction* entry : bar.actions()) {
    if (!entry->menu()) continue;
    SCOPED_TRACE(entry->text().toStdString());
    QMenu* menu = openMenuWithMouse(bar, entry);
    ASSERT_NE(menu, nullptr) << "the menu did not open";
    for (QAction* item : menu->actions()) {
      if (item->isSeparator()) continue;
      const QString name = item->objectName();
      seen.append(name);
      // The window's own commands (new window, settings, close, quit)
      // are always available.
      EXPECT_EQ(item->isEnabled(), expected.value(name, true)) << name.toStdString();
    }
    // Each menu is closed before the next is opened, so every click starts from a closed bar.
    ASSERT_TRUE(closeMenuWithEscape(*menu));
  }
  // Every expected command must appear on some menu, or the table names a command the menus lost.
  for (auto it = expected.begin(); it != expected.end(); ++it)
    EXPECT_TRUE(seen.contains(it.key())) << "not on any menu: " << it.key().toStdString();
}

TEST_F(MenusOnDisplay, AnItemWithoutAShortcutWorksFromTheMenu) {
  MainWindow* window = focusedWindowWithSelection();
  ASSERT_NE(window, nullptr) << "the main window never took the focus";
  QMenuBar& bar = *window->menuBar();
  QAction* sessionEntry = nullptr;
  // The session menu is found by the item it holds, not by its translated title.
  for (QAction* entry : bar.actions())
    if (entry->menu() && entry->menu()->findChild<QAction*>(QStringLiteral("toggle-favorite")))
      sessionEntry = entry;
  ASSERT_NE(sessionEntry, nullptr);
  QMenu* menu = openMenuWithMouse(bar, sessionEntry);
  ASSERT_NE(menu, nullptr) << "the menu did not open";
  QAction* toggle = menu->findChild<QAction*>(QStringLiteral("toggle-favorite"));
  // The click lands at the item's drawn position, the way a user picks it, since it has no
  // shortcut to press.
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(toggle).center());
  // The menu closes on its own once the item is chosen.
  EXPECT_TRUE(QTest::qWaitFor([menu] { return !menu->isVisible(); }, windowSystemPatience));
  // The toggle shows up in the stored favourites for the selected session.
  EXPECT_TRUE(favoriteSessionIDs(app->preferences()).contains(sessionID));
}

// Each menu by its underlined letter, in both languages, and F10 for the
// first: keys sent to the window, as a keyboard user opens them.
TEST_F(MenusOnDisplay, EveryMenuOpensWithItsMnemonicAndF10OpensTheFirst) {
  MainWindow* window = focusedWindowWithSelection();
  ASSERT_NE(window, nullptr) << "the main window never took the focus";
  QMenuBar& bar = *window->menuBar();
  // Closes whichever menu is the open popup, if any.
  const auto closeOpenMenu = [] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
      closeMenuWithEscape(*menu);
  };
  for (const char* language : {"english", "simplifiedChinese"}) {
    SCOPED_TRACE(language);
    // Switching the language preference retitles the menus. Events are processed so that queued
    // reactions run before the titles are read.
    app->preferences().setValue(PreferenceKeys::appLanguage, QString::fromLatin1(language));
    QCoreApplication::processEvents();
    QSet<QString> letters;
    for (QAction* entry : bar.actions()) {
      const QString title = entry->text();
      SCOPED_TRACE(title.toStdString());
      const QKeySequence mnemonic = QKeySequence::mnemonic(title);
      ASSERT_FALSE(mnemonic.isEmpty()) << "no mnemonic";
      // Two menus with the same letter in one language would make one of them unreachable by key.
      EXPECT_FALSE(letters.contains(mnemonic.toString())) << "the letter is taken";
      letters.insert(mnemonic.toString());
      if (QString::fromLatin1(language) == u"simplifiedChinese") {
        // A Chinese title is text without an ampersand followed by a Latin capital in brackets,
        // e.g. "text(&I)".
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral(R"(^[^&]+\(&[A-Z]\)$)")).match(title).hasMatch());
      }
      const QKeyCombination combination = mnemonic[0];
      // The key goes to the window only once it is active again after the previous menu closed.
      ASSERT_TRUE(window->isActiveWindow() || QTest::qWaitForWindowActive(window));
      QTest::keyClick(window, combination.key(), combination.keyboardModifiers());
      EXPECT_TRUE(
          QTest::qWaitFor([entry] { return entry->menu()->isVisible(); }, windowSystemPatience))
          << "Alt and the letter did not open the menu";
      closeOpenMenu();
      ASSERT_TRUE(
          QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, windowSystemPatience));
    }
    // F10 with no menu open should open the first menu on the bar.
    QTest::keyClick(window, Qt::Key_F10);
    QMenu* first = bar.actions().first()->menu();
    EXPECT_TRUE(QTest::qWaitFor([first] { return first->isVisible(); }, windowSystemPatience))
        << "F10 did not open the first menu";
    // The arrows go on along the bar from there.
    QTest::keyClick(first, Qt::Key_Right);
    QMenu* second = bar.actions().at(1)->menu();
    EXPECT_TRUE(QTest::qWaitFor([second] { return second->isVisible(); }, windowSystemPatience));
    closeOpenMenu();
    ASSERT_TRUE(
        QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, windowSystemPatience));
  }
  // The language is set back to English so later tests see English titles.
  app->preferences().setValue(PreferenceKeys::appLanguage, QStringLiteral("english"));
}

}  // namespace
}  // namespace tamsel::app::testing
