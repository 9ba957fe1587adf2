#pragma once

// Where the settings window opens: over the main window it was asked from,
// centred on it, and wholly on that window's screen.

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace tamsel::app {

// What the window manager's frame adds around a top-level window's own area
// (nothing before it has framed the window, or while Qt has measured the
// frame half built).
QMargins frameMargins(const QWidget& window);

// The frame of a window `frameSize` large centred on `anchor`, then moved
// (and, larger than it, shrunk) into `available`, the screen less its panels.
QRect settingsFrameOver(const QRect& anchor, QSize frameSize, const QRect& available);

// Sizes and moves the top-level `window` so its frame lies as above over
// `anchor`'s frame, on `anchor`'s screen; without an anchor, centred on the
// primary screen. A window not yet framed by the window manager is reckoned
// with the anchor's frame.
void placeSettingsWindow(QWidget& window, const QWidget* anchor);

// Places the sheet `window` (a top-level with a parent) again, as above over
// its parent's window, whenever the window system reports its frame off the
// screen: a window manager answering late on a busy machine framed a sheet
// where it had put it itself, its frame's foot past the screen, after the
// sheet had placed itself.
void keepSheetOnScreen(QWidget& window);

}  // namespace tamsel::app
