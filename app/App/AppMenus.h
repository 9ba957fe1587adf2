#pragma once

// The "Index", "Session", "Search" and "Setup" menus of a main window, and
// "Check for Updates..." under Help. The Session and Search commands act on
// the focused main window's values and the shared store; their enabled states
// follow both.

#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class QAction;
class QMenuBar;

namespace tamsel::app {

class ConversationStore;
class FocusedValues;
class Preferences;
class UpdateChecker;

namespace platform {
class Clipboard;
class Workspace;
}  // namespace platform

// The Session menu's rules, over the focused window's selected session.
class SessionCommands {
 public:
  using SelectedSessionID = std::function<std::optional<QString>()>;

  SessionCommands(ConversationStore& store, Preferences& preferences,
                  SelectedSessionID selectedSessionID, platform::Clipboard& clipboard,
                  platform::Workspace& workspace);

  bool canLoadAllMessages() const;
  bool canToggle() const { return selectedSessionID_().has_value(); }
  bool canCopySessionID() const;
  bool canCopyProjectPath() const;
  bool canOpenProject() const;
  // The focused session's source record when it exists on disk.
  std::optional<QString> sourcePath() const;

  void loadAllMessages();
  // Toggles the focused identifier in "favoriteSessionIDs" or
  // "archivedSessionIDs", as given, whether or not a loaded session has it.
  void toggleStoredID(QStringView key);
  QSet<QString> storedIDs(QStringView key) const;
  void copySessionID();
  void copyProjectPath();
  void openProjectFolder();
  void revealSourceRecord();

 private:
  std::optional<QString> trimmedProjectPath() const;

  ConversationStore& store_;
  Preferences& preferences_;
  SelectedSessionID selectedSessionID_;
  platform::Clipboard& clipboard_;
  platform::Workspace& workspace_;
};

// The Search menu's rules.
class SearchCommands {
 public:
  // Shows the focused window's global search panel; false without one.
  using FocusSessionSearch = std::function<bool()>;
  using HasFocusedWindow = std::function<bool()>;
  // The focused window's session search field: the query it shows and how
  // to empty it.
  struct SessionSearchField {
    std::function<QString()> text;
    std::function<void()> clear;
  };

  SearchCommands(ConversationStore& store, HasFocusedWindow hasFocusedWindow,
                 FocusSessionSearch focusSessionSearch, SessionSearchField field = {});

  bool canFindSessions() const { return hasFocusedWindow_(); }
  bool canClearSearch() const;
  void findSessions();
  void clearSearch();

 private:
  bool fieldShowsQuery() const;

  ConversationStore& store_;
  HasFocusedWindow hasFocusedWindow_;
  FocusSessionSearch focusSessionSearch_;
  SessionSearchField field_;
};

// The menus on one main window's menu bar. Actions carry object names for
// the tests ("refresh-index", "toggle-favorite", ...).
class AppMenus final : public QObject {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> openSettings;
    std::function<void()> checkForUpdates;
  };

  AppMenus(QMenuBar& menuBar, ConversationStore& store, Preferences& preferences,
           FocusedValues& focusedValues, platform::Clipboard& clipboard,
           platform::Workspace& workspace, Actions actions);
  ~AppMenus() override;

  // Recomputes every item's enabled state.
  void updateEnabledStates();
  void retranslate();

  SessionCommands& sessionCommands() { return session_; }
  SearchCommands& searchCommands() { return search_; }

 private:
  QAction* action(QObject* menu, const char* objectName, const char* english);

  ConversationStore& store_;
  Preferences& preferences_;
  SessionCommands session_;
  SearchCommands search_;
  QList<QPair<QObject*, QString>> texts_;
};

}  // namespace tamsel::app
