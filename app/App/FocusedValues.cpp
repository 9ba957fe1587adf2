#include "App/FocusedValues.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include "App/MainWindow.h"

namespace tamsel::app {

FocusedValues::FocusedValues(QObject* parent) : QObject(parent) {
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &FocusedValues::focusWindowChanged);
  focusWindowChanged(QGuiApplication::focusWindow());
}

void FocusedValues::focusWindowChanged(QWindow* window) {
  // An open menu, a combo box's list or a completer takes the focus while it
  // is shown; it belongs to the window it opened from, whose values the
  // menus act on, so it changes nothing.
  if (window && (window->type() == Qt::Popup || window->type() == Qt::ToolTip)) return;
  MainWindow* found = nullptr;
  if (window) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* main = qobject_cast<MainWindow*>(widget);
      if (main && main->windowHandle() == window) found = main;
    }
  }
  // A dialog or the settings window taking focus leaves no main window
  // focused, as the menus expect.
  if (focused_ == found) return;
  focused_ = found;
  emit changed();
}

std::optional<QString> FocusedValues::selectedSessionID() const {
  if (!focused_) return std::nullopt;
  return focused_->contentView().focusedSelectedSessionID();
}

bool FocusedValues::focusSessionSearch() const {
  if (!focused_) return false;
  focused_->contentView().focusSessionSearch();
  return true;
}

QString FocusedValues::sessionSearchText() const {
  return focused_ ? focused_->contentView().sessionSearchText() : QString();
}

void FocusedValues::clearSessionSearch() const {
  if (focused_) focused_->contentView().setSessionSearchText(QString());
}

}  // namespace tamsel::app
