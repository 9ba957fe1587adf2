/*
 * Builds the Index, Session, Search, Setup and Help menus on one menu bar and keeps their titles,
 * texts and enabled states current. SessionCommands and SearchCommands hold the rules, and each
 * asks a callback for the focused window's values at call time, so they follow focus without being
 * rebuilt. AppMenus records every menu and action with its English text in texts_. retranslate()
 * walks that list to set localized text, and updateEnabledStates() walks it to find actions by
 * object name. Store signals, focus changes, the focused content view's own signals and the
 * Session menu opening all start a fresh enabled-state pass.
 */
#include "App/AppMenus.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "App/FocusedValues.h"
#include "App/MainWindow.h"
#include "Platform/Clipboard.h"
#include "Platform/Workspace.h"
#include "Stores/ConversationStore.h"
#include "Stores/SessionMarks.h"
#include "Support/AppLanguage.h"
#include "Support/L10n.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"

namespace tamsel::app {

namespace {

bool existsOnDisk(const QString& path) {
  // A file counts as well as a folder; a dangling link does not.
  return QFileInfo::exists(path);
}

}  // namespace

// The references are held, not owned, so the store, preferences, clipboard and workspace must
// outlive these commands.
SessionCommands::SessionCommands(ConversationStore& store, Preferences& preferences,
                                 SelectedSessionID selectedSessionID,
                                 platform::Clipboard& clipboard, platform::Workspace& workspace)
    : store_(store),
      preferences_(preferences),
      selectedSessionID_(std::move(selectedSessionID)),
      clipboard_(clipboard),
      workspace_(workspace) {}

// Disabled without a selection, or while the store is already loading more or all of the selected
// session's messages; otherwise the store decides whether any messages remain to load.
bool SessionCommands::canLoadAllMessages() const {
  const std::optional<QString> id = selectedSessionID_();
  if (!id) return false;
  if (store_.loadingAllDetailSessionID() == id) return false;
  if (store_.loadingMoreDetailSessionID() == id) return false;
  return store_.canLoadMoreMessages(id);
}

bool SessionCommands::canCopySessionID() const {
  // Enabled only when the store finds a session for the selected ID; an ID with no session in the
  // store leaves copying disabled.
  return store_.session(selectedSessionID_()).has_value();
}

// Shared by copying and opening: a session whose project path is empty or only whitespace gives no
// path, so both items are disabled together.
std::optional<QString> SessionCommands::trimmedProjectPath() const {
  const std::optional<AgentSession> session = store_.session(selectedSessionID_());
  if (!session) return std::nullopt;
  const QString path = session->projectPath().trimmed();
  if (path.isEmpty()) return std::nullopt;
  return path;
}

bool SessionCommands::canCopyProjectPath() const { return trimmedProjectPath().has_value(); }

bool SessionCommands::canOpenProject() const {
  const std::optional<QString> path = trimmedProjectPath();
  // Copying needs only a non-blank path, but opening also needs the path to exist on disk.
  return path && existsOnDisk(*path);
}

std::optional<QString> SessionCommands::sourcePath() const {
  const std::optional<AgentSession> session = store_.session(selectedSessionID_());
  // A session without a source path and one with a blank path both become an empty string, which
  // the next check rejects.
  const QString path = session ? session->sourcePath.value_or(QString()).trimmed() : QString();
  // The disk is checked on each call, so the reveal item's state follows files that appear or
  // vanish after the session was loaded.
  if (path.isEmpty() || !existsOnDisk(path)) return std::nullopt;
  return path;
}

void SessionCommands::loadAllMessages() { store_.loadAllMessages(selectedSessionID_()); }

// Any key other than the archive key reads the favourites, so an unknown key returns the favourite
// set.
QSet<QString> SessionCommands::storedIDs(QStringView key) const {
  if (key == PreferenceKeys::archivedSessionIDs) return archivedSessionIDs(preferences_);
  return favoriteSessionIDs(preferences_);
}

// Unlike storedIDs, an unknown key here changes nothing.
void SessionCommands::toggleStoredID(QStringView key) {
  const std::optional<QString> id = selectedSessionID_();
  if (!id) return;
  // The shared mark functions write the sorted array ("[]" when empty).
  if (key == PreferenceKeys::archivedSessionIDs)
    toggleArchive(preferences_, *id);
  else if (key == PreferenceKeys::favoriteSessionIDs)
    toggleFavorite(preferences_, *id);
}

void SessionCommands::copySessionID() {
  const std::optional<AgentSession> session = store_.session(selectedSessionID_());
  // Copies rawID rather than id; when the store has no session for the selection nothing is
  // copied.
  if (session) clipboard_.setText(session->rawID);
}

void SessionCommands::copyProjectPath() {
  if (const std::optional<QString> path = trimmedProjectPath()) clipboard_.setText(*path);
}

void SessionCommands::openProjectFolder() {
  // A folder opens; any other item is only revealed, never launched.
  if (const std::optional<QString> path = trimmedProjectPath()) workspace_.open(*path);
}

void SessionCommands::revealSourceRecord() {
  if (const std::optional<QString> path = sourcePath()) workspace_.reveal(*path);
}

SearchCommands::SearchCommands(ConversationStore& store, HasFocusedWindow hasFocusedWindow,
                               FocusSessionSearch focusSessionSearch, SessionSearchField field)
    : store_(store),
      hasFocusedWindow_(std::move(hasFocusedWindow)),
      focusSessionSearch_(std::move(focusSessionSearch)),
      field_(std::move(field)) {}

bool SearchCommands::fieldShowsQuery() const {
  // A missing text callback counts as an empty field, and so does whitespace-only text.
  return field_.text && !field_.text().trimmed().isEmpty();
}

// "Clear Search" clears what the user sees in the field, whichever window's.
bool SearchCommands::canClearSearch() const {
  // Either the store's query or the field's text being non-blank is enough to enable the item,
  // because the two can differ.
  return !store_.searchQuery().trimmed().isEmpty() || fieldShowsQuery();
}

void SearchCommands::findSessions() { focusSessionSearch_(); }

void SearchCommands::clearSearch() {
  // The field is emptied first, then the store query is reset, then the search is focused again;
  // the bool from focusSessionSearch_ is ignored.
  if (fieldShowsQuery() && field_.clear) field_.clear();
  store_.setSearchQuery(QString());
  focusSessionSearch_();
}

// The callbacks capture focusedValues by reference, so it must outlive this object; the QObject
// parent is the menu bar, which deletes this object with it.
AppMenus::AppMenus(QMenuBar& menuBar, ConversationStore& store, Preferences& preferences,
                   FocusedValues& focusedValues, platform::Clipboard& clipboard,
                   platform::Workspace& workspace, Actions actions)
    : QObject(&menuBar),
      store_(store),
      preferences_(preferences),
      session_(
          store, preferences, [&focusedValues] { return focusedValues.selectedSessionID(); },
          clipboard, workspace),
      search_(
          store, [&focusedValues] { return focusedValues.focusedWindow() != nullptr; },
          [&focusedValues] { return focusedValues.focusSessionSearch(); },
          {[&focusedValues] { return focusedValues.sessionSearchText(); },
           [&focusedValues] { focusedValues.clearSessionSearch(); }}) {
  // Menus and actions start with empty text; the retranslate() call at the end of the constructor
  // fills them in from texts_.
  QMenu* index = menuBar.addMenu(QString());
  texts_.append({index, QStringLiteral("&Index")});
  QAction* refresh = action(index, "refresh-index", "Refresh Index");
  refresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  // Both index items call refresh and differ only in the flag, true here and false below; each
  // passes store.search() as the callback.
  connect(refresh, &QAction::triggered, this,
          [&store] { store.refresh(true, [&store] { store.search(); }); });
  QAction* read = action(index, "read-existing-index", "Read Existing Index");
  read->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
  connect(read, &QAction::triggered, this,
          [&store] { store.refresh(false, [&store] { store.search(); }); });
  index->addSeparator();
  QAction* sourceSettings = action(index, "open-source-settings", "Open Source Settings");
  sourceSettings->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Comma));
  // actions is captured by value so its callbacks live on after the constructor returns; an empty
  // callback makes the item do nothing.
  connect(sourceSettings, &QAction::triggered, this, [actions] {
    if (actions.openSettings) actions.openSettings();
  });

  QMenu* sessionMenu = menuBar.addMenu(QString());
  texts_.append({sessionMenu, QStringLiteral("&Session")});
  QAction* loadAll = action(sessionMenu, "load-all-messages", "Load All Messages");
  loadAll->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
  connect(loadAll, &QAction::triggered, this, [this] { session_.loadAllMessages(); });
  sessionMenu->addSeparator();
  connect(action(sessionMenu, "toggle-favorite", "Toggle Favorite"), &QAction::triggered, this,
          [this] { session_.toggleStoredID(PreferenceKeys::favoriteSessionIDs); });
  connect(action(sessionMenu, "toggle-archive", "Toggle Archive"), &QAction::triggered, this,
          [this] { session_.toggleStoredID(PreferenceKeys::archivedSessionIDs); });
  sessionMenu->addSeparator();
  connect(action(sessionMenu, "copy-session-id", "Copy Session ID"), &QAction::triggered, this,
          [this] { session_.copySessionID(); });
  connect(action(sessionMenu, "copy-project-path", "Copy Project Path"), &QAction::triggered, this,
          [this] { session_.copyProjectPath(); });
  connect(action(sessionMenu, "open-project-folder", "Open Project Folder"), &QAction::triggered,
          this, [this] { session_.openProjectFolder(); });
  connect(action(sessionMenu, "reveal-source-record", "Reveal Source Record"), &QAction::triggered,
          this, [this] { session_.revealSourceRecord(); });

  QMenu* searchMenu = menuBar.addMenu(QString());
  texts_.append({searchMenu, QStringLiteral("S&earch")});
  QAction* find = action(searchMenu, "find-sessions", "Find Sessions");
  find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  connect(find, &QAction::triggered, this, [this] { search_.findSessions(); });
  QAction* clear = action(searchMenu, "clear-search", "Clear Search");
  clear->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
  connect(clear, &QAction::triggered, this, [this] { search_.clearSearch(); });

  QMenu* setup = menuBar.addMenu(QString());
  texts_.append({setup, QStringLiteral("Se&tup")});
  QAction* guide = action(setup, "show-setup-guide", "Show Setup Guide");
  guide->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Slash));
  // The item only sets the onboarding preference back to false and opens no window itself.
  connect(guide, &QAction::triggered, this,
          [&preferences] { preferences.setValue(PreferenceKeys::hasCompletedOnboarding, false); });

  QMenu* help = menuBar.addMenu(QString());
  texts_.append({help, QStringLiteral("&Help")});
  QAction* updates = action(help, "check-for-updates", "Check for Updates...");
  // ApplicationSpecificRole lets Qt place this item in the application menu on macOS rather than
  // under Help.
  updates->setMenuRole(QAction::ApplicationSpecificRole);
  connect(updates, &QAction::triggered, this, [actions] {
    if (actions.checkForUpdates) actions.checkForUpdates();
  });

  // Each listed store signal runs a full enabled-state pass, without regard to which session
  // changed.
  for (auto signal :
       {&ConversationStore::isRefreshingChanged, &ConversationStore::searchQueryChanged,
        &ConversationStore::sessionsChanged, &ConversationStore::allSessionsChanged,
        &ConversationStore::loadingMoreDetailSessionIDChanged,
        &ConversationStore::loadingAllDetailSessionIDChanged,
        &ConversationStore::loadedDetailSessionIDsChanged,
        &ConversationStore::fullyLoadedDetailSessionIDsChanged})
    connect(&store, signal, this, &AppMenus::updateEnabledStates);
  connect(&focusedValues, &FocusedValues::changed, this, &AppMenus::updateEnabledStates);
  // The focused window's selection changes without a change of focus.
  connect(&focusedValues, &FocusedValues::changed, this, [this, &focusedValues] {
    // Qt::UniqueConnection stops repeated changes from connecting the same view twice; connections
    // made to views of earlier focused windows are left in place.
    if (MainWindow* window = focusedValues.focusedWindow())
      for (auto signal : {&ContentView::selectedSessionChanged, &ContentView::routeChanged,
                          &ContentView::detailSearchOverrideChanged})
        connect(&window->contentView(), signal, this, &AppMenus::updateEnabledStates,
                Qt::UniqueConnection);
  });
  // The file-system tests run again whenever the Session menu opens.
  connect(sessionMenu, &QMenu::aboutToShow, this, &AppMenus::updateEnabledStates);
  // Only a language change retranslates; other keys, including the favourite and archive sets,
  // update no menu state here.
  connect(&preferences, &Preferences::changed, this, [this](const QString& key) {
    if (key == PreferenceKeys::appLanguage) retranslate();
  });
  // Texts and states are set once before any signal fires, so the bar never shows its empty
  // titles.
  retranslate();
  updateEnabledStates();
}

AppMenus::~AppMenus() = default;

QAction* AppMenus::action(QObject* menu, const char* objectName, const char* english) {
  // menu is cast to QMenu without a check; every caller here passes a QMenu. The object name set
  // below is the key updateEnabledStates uses to find this action.
  QAction* item = static_cast<QMenu*>(menu)->addAction(QString());
  item->setObjectName(QString::fromLatin1(objectName));
  texts_.append({item, QString::fromUtf8(english)});
  return item;
}

void AppMenus::retranslate() {
  const AppLanguage language = storedAppLanguage(preferences_);
  for (const auto& [object, english] : texts_) {
    // Menus and actions share one list, and qobject_cast picks setTitle or setText according to
    // each object's real type.
    const QString text = L10n::text(english, language);
    if (auto* menu = qobject_cast<QMenu*>(object))
      menu->setTitle(text);
    else if (auto* item = qobject_cast<QAction*>(object))
      item->setText(text);
  }
}

void AppMenus::updateEnabledStates() {
  // Scans the whole list for each name on every call. Menus in texts_ never get an object name, so
  // only actions match and the unchecked cast to QAction holds.
  const auto set = [this](const char* name, bool enabled) {
    for (const auto& [object, english] : texts_)
      if (object->objectName() == QLatin1String(name))
        static_cast<QAction*>(object)->setEnabled(enabled);
  };
  set("refresh-index", !store_.isRefreshing());
  set("read-existing-index", !store_.isRefreshing());
  set("load-all-messages", session_.canLoadAllMessages());
  set("toggle-favorite", session_.canToggle());
  set("toggle-archive", session_.canToggle());
  set("copy-session-id", session_.canCopySessionID());
  set("copy-project-path", session_.canCopyProjectPath());
  set("open-project-folder", session_.canOpenProject());
  set("reveal-source-record", session_.sourcePath().has_value());
  set("find-sessions", search_.canFindSessions());
  set("clear-search", search_.canClearSearch());
}

}  // namespace tamsel::app
