#include "on_display.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWidget>

namespace tamsel::app::testing {

void OnDisplayTest::SetUp() {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "needs an X server with a window manager: run it through run_on_display.sh";
}

bool showFocused(QWidget& window) {
  window.show();
  window.raise();
  window.activateWindow();
  if (!QTest::qWaitForWindowExposed(&window, 5000)) return false;
  return QTest::qWaitForWindowActive(&window, 5000);
}

bool inSight(const QWidget* w) {
  if (!w->isVisible()) return false;
  QRect shown = w->rect();
  for (const QWidget* at = w; !at->isWindow(); at = at->parentWidget()) {
    shown.translate(at->pos());
    shown &= at->parentWidget()->rect();
  }
  return !shown.isEmpty();
}

bool waitForFrame(QWidget& window) {
  const auto framed = [&window] { return window.frameGeometry() != window.geometry(); };
  // Qt reads the frame at a configure event and keeps what it read until the
  // next one; a frame the manager announces after the window's last
  // configure stays unknown. A move there and back brings two configures
  // and leaves the window where it was.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (QTest::qWaitFor(framed, 1500)) return true;
    const QPoint at = window.pos();
    window.move(at + QPoint(1, 0));
    QTest::qWait(50);
    window.move(at);
  }
  return QTest::qWaitFor(framed, 1500);
}

QMenu* openMenuWithMouse(QMenuBar& bar, QAction* menuAction) {
  QMenu* menu = menuAction ? menuAction->menu() : nullptr;
  if (!menu) return nullptr;
  QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.actionGeometry(menuAction).center());
  if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000)) return nullptr;
  // The popup has taken the focus when the application has handed it on.
  (void)QTest::qWaitFor([menu] { return QGuiApplication::focusWindow() == menu->windowHandle(); },
                        2000);
  return menu;
}

bool closeMenuWithEscape(QMenu& menu) {
  QTest::keyClick(&menu, Qt::Key_Escape);
  if (!QTest::qWaitFor([&menu] { return !menu.isVisible(); }, 5000)) return false;
  // A menu-bar entry keeps the keyboard after Escape; a second one leaves it.
  if (auto* bar = qobject_cast<QMenuBar*>(QApplication::focusWidget()))
    QTest::keyClick(bar, Qt::Key_Escape);
  return true;
}

}  // namespace tamsel::app::testing
