#pragma once

// What the menus act on: the values the focused main window publishes. The
// menus read them here and are disabled while no main window has focus.

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class QWindow;

namespace tamsel::app {

class MainWindow;

class FocusedValues final : public QObject {
  Q_OBJECT

 public:
  explicit FocusedValues(QObject* parent = nullptr);

  // The main window that has focus now, if any.
  MainWindow* focusedWindow() const { return focused_; }
  // The focused window's selected session (absent on its insights route).
  std::optional<QString> selectedSessionID() const;
  // Shows the focused window's global search panel; false when no main
  // window has focus.
  bool focusSessionSearch() const;
  // The query the focused window's session search field shows (a global
  // search result's own query while its session is selected); empty when no
  // main window has focus. Clearing empties that query and the store's.
  QString sessionSearchText() const;
  void clearSessionSearch() const;

  // Follows a change of the focused top-level window; a popup (an open
  // menu) leaves the window it opened from focused.
  void focusWindowChanged(QWindow* window);

 signals:
  void changed();

 private:
  QPointer<MainWindow> focused_;
};

}  // namespace tamsel::app
