#include "App/FocusedValues.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include "App/MainWindow.h"

namespace tamsel::app {

FocusedValues::FocusedValues(QObject* parent) : QObject(parent) {
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &FocusedValues::focusWindowChanged);
}

void FocusedValues::focusWindowChanged(QWindow* window) {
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

}  // namespace tamsel::app
