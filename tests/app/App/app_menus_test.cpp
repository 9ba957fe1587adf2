/*
 * Checks the menu command rules without a window system. SessionCommands is tested against a
 * chosen session id, SearchCommands against a focused flag and field text, and AppMenus against a
 * bare menu bar. The fixture builds the commands with lambdas that read its own members, so each
 * case changes selected, focused or fieldText and asks again. Sessions come from storedSession
 * with their project and source paths set per case, and queued store work runs only when the test
 * drains executor.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenuBar>

#include "App/AppMenus.h"
#include "App/FocusedValues.h"
#include "App/MainWindow.h"
#include "Platform/FakePlatform.h"
#include "Stores/store_test_support.h"
#include "Support/PreferenceKeys.h"

namespace tamsel::app::testing {
namespace {

class MenusTest : public StoreTest {
 protected:
  MenusTest() {
    project = QString::fromStdString(dir.mkdir("project").string());
    source = QString::fromStdString(dir.write("source.jsonl", "{}\n").string());
  }

  // The lambda reads selected at each call, so changing selected later changes the session the
  // same commands act on.
  SessionCommands sessionCommands() {
    return SessionCommands(
        store, *preferences, [this] { return selected; }, clipboard, workspace);
  }
  SearchCommands searchCommands() {
    return SearchCommands(
        store, [this] { return focused; },
        [this] {
          // Counts every time the panel is asked for while a window is focused. Tests compare
          // panelShown to the number of find or clear calls expected to show it.
          if (focused) ++panelShown;
          return focused;
        },
        {[this] { return focused ? fieldText : QString(); },
         [this] {
           fieldText.clear();
           store.setSearchQuery(QString());
         }});
  }

  // Held 2 of count 2 means fully loaded by default. Passing held 1 and count 200 leaves pages to
  // load.
  AgentSession withPaths(const QString& rawID, const QString& projectPath,
                         std::optional<QString> sourcePath, qsizetype held = 2, qint64 count = 2) {
    AgentSession s = storedSession(rawID, held, count, projectPath);
    s.sourcePath = std::move(sourcePath);
    return s;
  }

  ScratchPreferences preferences;
  tamsel::testing::TempDir dir;
  QString project;
  QString source;
  platform::FakeClipboard clipboard;
  platform::FakeWorkspace workspace;
  std::optional<QString> selected;
  bool focused = true;
  int panelShown = 0;
  QString fieldText;  // the focused window's session search field
};

TEST_F(MenusTest, SessionItemsFollowTheFocusedSession) {
  // full is fully loaded, paged has pages left, blank has whitespace-only paths, and gone points
  // at paths that do not exist.
  loadSnapshot({withPaths(QStringLiteral("full"), project, source),
                withPaths(QStringLiteral("paged"), project, source, 1, 200),
                withPaths(QStringLiteral("blank"), QStringLiteral("  \n"), QStringLiteral("  ")),
                withPaths(QStringLiteral("gone"), QStringLiteral("/no/such/project"),
                          QStringLiteral("/no/such/source.jsonl"))});
  struct Case {
    const char* name;
    std::optional<QString> id;
    bool loadAll, toggle, copyID, copyPath, openProject, reveal;
  };
  // A raw id without the "codex:" prefix still finds its session. An unknown id can still be
  // toggled, but has no paths to copy or open.
  const Case cases[] = {
      {"no focused session", std::nullopt, false, false, false, false, false, false},
      {"fully loaded", QStringLiteral("codex:full"), false, true, true, true, true, true},
      {"pages left, by raw id", QStringLiteral("paged"), true, true, true, true, true, true},
      {"blank paths", QStringLiteral("codex:blank"), false, true, true, false, false, false},
      {"missing paths", QStringLiteral("codex:gone"), false, true, true, true, false, false},
      {"unknown identifier", QStringLiteral("codex:elsewhere"), false, true, false, false, false,
       false},
  };
  SessionCommands commands = sessionCommands();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    selected = c.id;
    EXPECT_EQ(commands.canLoadAllMessages(), c.loadAll);
    EXPECT_EQ(commands.canToggle(), c.toggle);
    EXPECT_EQ(commands.canCopySessionID(), c.copyID);
    EXPECT_EQ(commands.canCopyProjectPath(), c.copyPath);
    EXPECT_EQ(commands.canOpenProject(), c.openProject);
    EXPECT_EQ(commands.sourcePath().has_value(), c.reveal);
  }
}

TEST_F(MenusTest, LoadAllIsOffOnlyForTheSessionBeingPaged) {
  loadSnapshot({withPaths(QStringLiteral("a"), project, source, 1, 200),
                withPaths(QStringLiteral("b"), project, source, 1, 200)});
  SessionCommands commands = sessionCommands();
  selected = QStringLiteral("codex:a");
  // The load stays pending until runAll at the end, so a is still the session being loaded when b
  // is checked.
  commands.loadAllMessages();
  EXPECT_EQ(store.loadingAllDetailSessionID(), QStringLiteral("codex:a"));
  EXPECT_FALSE(commands.canLoadAllMessages());
  selected = QStringLiteral("codex:b");
  EXPECT_TRUE(commands.canLoadAllMessages());
  executor.runAll();
}

TEST_F(MenusTest, TogglesWriteSortedListsAndCopiesAndOpensReachThePlatform) {
  loadSnapshot({withPaths(QStringLiteral("raw-1"), project, source)});
  SessionCommands commands = sessionCommands();
  // Text that is not JSON is read as an empty list, so the first toggles start from nothing.
  preferences->setString(PreferenceKeys::favoriteSessionIDs, QStringLiteral("not json"));
  // Three ids toggled in an unsorted order are written back sorted. Toggling the same three again
  // removes each.
  for (const char* id : {"codex:raw-1", "b-unknown", "a-unknown"}) {
    selected = QString::fromLatin1(id);
    commands.toggleStoredID(PreferenceKeys::favoriteSessionIDs);
  }
  EXPECT_EQ(preferences->value(PreferenceKeys::favoriteSessionIDs).toString(),
            QStringLiteral(R"(["a-unknown","b-unknown","codex:raw-1"])"));
  for (const char* id : {"codex:raw-1", "b-unknown", "a-unknown"}) {
    selected = QString::fromLatin1(id);
    commands.toggleStoredID(PreferenceKeys::favoriteSessionIDs);
  }
  EXPECT_EQ(preferences->value(PreferenceKeys::favoriteSessionIDs).toString(),
            QStringLiteral("[]"));
  // selected is still "a-unknown" from the last loop, so only that id lands in the archive list.
  commands.toggleStoredID(PreferenceKeys::archivedSessionIDs);
  EXPECT_EQ(commands.storedIDs(PreferenceKeys::archivedSessionIDs),
            QSet<QString>{QStringLiteral("a-unknown")});
  EXPECT_TRUE(commands.storedIDs(PreferenceKeys::favoriteSessionIDs).isEmpty());

  selected = QStringLiteral("codex:raw-1");
  commands.copySessionID();
  commands.copyProjectPath();
  // The session id is copied as the raw id, without its "codex:" prefix.
  EXPECT_EQ(clipboard.writes, (QStringList{QStringLiteral("raw-1"), project}));
  commands.openProjectFolder();
  commands.revealSourceRecord();
  using Kind = platform::FakeWorkspace::Request::Kind;
  EXPECT_EQ(workspace.requests, (QList<platform::FakeWorkspace::Request>{
                                    {Kind::openFolder, project}, {Kind::revealItem, source}}));
}

TEST_F(MenusTest, SearchItems) {
  SearchCommands commands = searchCommands();
  struct Case {
    bool focused;
    const char* query;
    const char* field;  // a global search result's query shown in the field
    bool find, clear;
  };
  // Whitespace-only text counts as empty. Finding needs a focused window. A query can be cleared
  // without focus, but field text counts only when focused, e.g. the unfocused "csv export" case
  // enables nothing.
  for (const Case& c :
       {Case{true, "", "", true, false}, Case{true, " \n ", "", true, false},
        Case{true, " git ", "", true, true}, Case{false, "git", "", false, true},
        Case{true, "", "csv export", true, true}, Case{true, "", " \n ", true, false},
        Case{false, "", "csv export", false, false}}) {
    focused = c.focused;
    store.setSearchQuery(QString::fromLatin1(c.query));
    fieldText = QString::fromLatin1(c.field);
    EXPECT_EQ(commands.canFindSessions(), c.find) << c.query << "|" << c.field;
    EXPECT_EQ(commands.canClearSearch(), c.clear) << c.query << "|" << c.field;
  }
  // What the field shows goes with the store's query.
  focused = true;
  fieldText = QStringLiteral("csv export");
  // With a focused window, clearing empties the field and the query and shows the panel once.
  commands.clearSearch();
  EXPECT_EQ(fieldText, QString());
  EXPECT_FALSE(commands.canClearSearch());
  EXPECT_EQ(panelShown, 1);
  panelShown = 0;
  fieldText.clear();
  focused = false;
  store.setSearchQuery(QStringLiteral("git"));
  // Without a focused window "Clear Search" only empties the query.
  commands.clearSearch();
  EXPECT_EQ(store.searchQuery(), QString());
  EXPECT_EQ(panelShown, 0);
  focused = true;
  store.setSearchQuery(QStringLiteral("git"));
  commands.clearSearch();
  EXPECT_EQ(panelShown, 1);
  commands.findSessions();
  EXPECT_EQ(panelShown, 2);
}

TEST_F(MenusTest, MenuBarWithoutAFocusedMainWindow) {
  QMenuBar bar;
  FocusedValues focusedValues;
  int settingsOpened = 0;
  // The first callback opens the source settings, and the test counts those calls.
  AppMenus menus(bar, store, *preferences, focusedValues, clipboard, workspace,
                 {[&] { ++settingsOpened; }, {}});
  const auto item = [&](const char* name) {
    return bar.findChild<QAction*>(QString::fromLatin1(name));
  };
  QStringList titles;
  for (QAction* menu : bar.actions()) titles.append(menu->text());
  // The titles carry their mnemonic ampersands.
  EXPECT_EQ(titles, (QStringList{"&Index", "&Session", "S&earch", "Se&tup", "&Help"}));
  EXPECT_EQ(item("read-existing-index")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+R")));
  EXPECT_EQ(item("load-all-messages")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+L")));
  EXPECT_EQ(item("show-setup-guide")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+/")));

  store.setSearchQuery(QStringLiteral("git"));
  // Without a focused main window no session is selected, so all session commands are off, and
  // find-sessions is off for lack of focus.
  for (const char* name :
       {"load-all-messages", "toggle-favorite", "toggle-archive", "copy-session-id",
        "copy-project-path", "open-project-folder", "reveal-source-record", "find-sessions"})
    EXPECT_FALSE(item(name)->isEnabled()) << name;
  // clear-search stays on because the store's query "git" is not blank.
  for (const char* name : {"refresh-index", "read-existing-index", "open-source-settings",
                           "clear-search", "show-setup-guide", "check-for-updates"})
    EXPECT_TRUE(item(name)->isEnabled()) << name;

  // The refresh runs until the executor is drained. Both index commands are off meanwhile.
  item("refresh-index")->trigger();
  EXPECT_TRUE(store.isRefreshing());
  EXPECT_FALSE(item("refresh-index")->isEnabled());
  EXPECT_FALSE(item("read-existing-index")->isEnabled());
  executor.runAll();
  EXPECT_TRUE(item("refresh-index")->isEnabled());

  item("open-source-settings")->trigger();
  EXPECT_EQ(settingsOpened, 1);
  preferences->setValue(PreferenceKeys::hasCompletedOnboarding, true);
  // The setup guide is shown again by clearing the onboarding flag.
  item("show-setup-guide")->trigger();
  EXPECT_FALSE(preferences->value(PreferenceKeys::hasCompletedOnboarding).toBool());
}

}  // namespace
}  // namespace tamsel::app::testing
