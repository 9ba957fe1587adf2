#pragma once

// Tests that need a real display: menus, focus, popups and input. Their
// suites end in "OnDisplay"; run_on_display.sh runs them on an X server with
// a window manager, and elsewhere (offscreen) they skip.

#include <gtest/gtest.h>

#include <QPoint>

class QMenu;
class QMenuBar;
class QAction;
class QWidget;

namespace tamsel::app::testing {

class OnDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// How long a display test waits for the window system's answer (a window
// framed, placed, activated after a switch) before it calls it missing. A
// wait ends as soon as the state it waits for holds: this bound only tells a
// state that never comes from one that comes late, and a loaded machine
// (two cores beside a dozen busy processes) answered after 5 s.
inline constexpr int windowSystemPatience = 30000;

// Shows `window`, asks the window manager to activate it and waits until it
// holds the focus; false when it never did.
bool showFocused(QWidget& window);

// Whether some of `w` shows, clipped by every widget it lies in (a scroll
// area's viewport among them).
bool inSight(const QWidget* w);

// Waits until the window manager's frame around the shown `window` is known,
// as Qt measures it: around the window, not one measured half built; false
// when it never came.
bool waitForFrame(QWidget& window);

// Whether the X server holds `window` at the size Qt has for it, after a
// round trip that delivers what the window manager has answered so far; true
// off X. Qt takes a size it asked for at once, and a configure the manager
// sent for an earlier size can still arrive and shrink the window for a
// moment: a picture taken then shows its layout squeezed.
bool windowSystemHoldsSize(QWidget& window);

// Clicks the menu-bar entry `menuAction` with the mouse, as a user opens a
// menu, and waits until its popup is on screen; the open menu, or null.
QMenu* openMenuWithMouse(QMenuBar& bar, QAction* menuAction);

// Closes an open menu with Escape and waits until it is gone.
bool closeMenuWithEscape(QMenu& menu);

}  // namespace tamsel::app::testing
