#pragma once

// Palettes and colour probes for the tests that check what colour a view
// draws in: a plain light and dark palette, a scope that switches the
// application's palette as a desktop's theme switch does, and the colour of
// a symbol's strokes.

#include <QColor>
#include <QPalette>
#include <QPixmap>

namespace tamsel::app::testing {

QPalette lightPalette();
QPalette darkPalette();
// KDE's Breeze Dark as Qt's KDE platform theme hands it over: the scheme's
// window, view and selection colours, the placeholder left at Qt's default.
QPalette breezeDarkPalette();
// A high-contrast scheme (yellow on black, the selection yellow with black
// text) as the KDE theme hands it over: every colour mixed from it is black,
// yellow or between.
QPalette highContrastPalette();

// Sets the application's palette for the scope and puts the earlier one back.
class ScopedApplicationPalette {
 public:
  explicit ScopedApplicationPalette(const QPalette& palette);
  ~ScopedApplicationPalette();
  ScopedApplicationPalette(const ScopedApplicationPalette&) = delete;
  ScopedApplicationPalette& operator=(const ScopedApplicationPalette&) = delete;

 private:
  QPalette previous_;
};

// The average colour of the pixmap's clearly drawn pixels (its ink); invalid
// when nothing is drawn.
QColor inkOf(const QPixmap& pixmap);

// Whether two colours look alike (each channel within `tolerance`).
bool looksLike(const QColor& a, const QColor& b, int tolerance = 40);

}  // namespace tamsel::app::testing
