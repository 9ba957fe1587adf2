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

}  // namespace tamsel::app
