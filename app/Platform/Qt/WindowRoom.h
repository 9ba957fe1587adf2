#pragma once

// The room a window has on its screen, its frame counted, and the fitting of
// a dialog the app does not lay out itself (Qt's file dialog) into it.

#include <QSize>

class QDialog;
class QWidget;

namespace tamsel::app {

// What a window manager's frame adds around a window, title bar included,
// before the window is framed and the real frame can be measured.
inline constexpr QSize windowFrameAllowance{24, 48};

// The room a window has on the screen `near` shows on (the window itself, or
// the window it opens over): that screen's available area less a frame's
// worth. Invalid where no screen is known.
QSize windowRoom(const QWidget* near);

// Sizes `dialog`, opened over `near`, to fit that room with every control in
// view: its lists, which scroll anyway, give way first; what still does not
// fit scrolls inside the dialog. Qt's file dialog asked for 677x439 points
// on a 512x384 screen (twice the scale, a 16-point font), its Cancel beyond
// the screen. Every file dialog of the app passes through here.
void fitDialogToScreen(QDialog& dialog, const QWidget* near);

}  // namespace tamsel::app
