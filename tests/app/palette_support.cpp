/*
 * Builds fixed QPalettes for colour tests and measures what a pixmap draws. Each palette starts
 * from a Qt constructor that derives the full set of roles from one or a few colours, then
 * overrides the roles the views read. ScopedApplicationPalette swaps the application palette for
 * its lifetime and restores the saved one in its destructor. inkOf averages the clearly drawn
 * pixels and looksLike compares two colours channel by channel, so a test can check that a symbol
 * was drawn in a palette's colour.
 */
#include "palette_support.h"

#include <QApplication>
#include <QImage>
#include <cstdlib>

namespace tamsel::app::testing {

QPalette lightPalette() {
  // The one-colour constructor derives all roles from this grey, so roles not set below come from
  // it.
  QPalette p(QColor(0xEE, 0xEE, 0xEE));
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::AlternateBase, QColor(0xF2, 0xF2, 0xF2));
  p.setColor(QPalette::WindowText, QColor(0x1A, 0x1A, 0x1A));
  p.setColor(QPalette::Text, QColor(0x1A, 0x1A, 0x1A));
  p.setColor(QPalette::PlaceholderText, QColor(0x70, 0x70, 0x70));
  p.setColor(QPalette::Highlight, QColor(0x1E, 0x6F, 0xE0));
  p.setColor(QPalette::HighlightedText, Qt::white);
  return p;
}

QPalette darkPalette() {
  QPalette p(QColor(0x2B, 0x2B, 0x2B));
  p.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
  p.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
  p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
  p.setColor(QPalette::WindowText, QColor(0xEA, 0xEA, 0xEA));
  p.setColor(QPalette::Text, QColor(0xEA, 0xEA, 0xEA));
  p.setColor(QPalette::ButtonText, QColor(0xEA, 0xEA, 0xEA));
  p.setColor(QPalette::PlaceholderText, QColor(0xA0, 0xA0, 0xA0));
  p.setColor(QPalette::Highlight, QColor(0xF0, 0xC0, 0x30));
  p.setColor(QPalette::HighlightedText, QColor(0x10, 0x10, 0x10));
  return p;
}

QPalette breezeDarkPalette() {
  const QColor window(42, 46, 50), view(27, 30, 32), text(252, 252, 252);
  // Built from a button and a window colour, with the other roles derived from these two before
  // the overrides.
  QPalette p(QColor(49, 54, 59), window);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::Base, view);
  p.setColor(QPalette::AlternateBase, QColor(35, 38, 41));
  for (const auto role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
    p.setColor(role, text);
  p.setColor(QPalette::Highlight, QColor(61, 174, 233));
  p.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 128));
  return p;
}

QPalette highContrastPalette() {
  const QColor black(0, 0, 0), yellow(255, 255, 0);
  // The arguments are windowText, button, light, dark, mid, text, brightText, base and window, in
  // that order. That gives yellow text on a black window and black bevels.
  QPalette p(yellow, black, black, black, black, yellow, yellow, black, black);
  p.setColor(QPalette::ButtonText, yellow);
  p.setColor(QPalette::Base, black);
  p.setColor(QPalette::AlternateBase, black);
  p.setColor(QPalette::Highlight, yellow);
  p.setColor(QPalette::HighlightedText, black);
  p.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 128));
  return p;
}

ScopedApplicationPalette::ScopedApplicationPalette(const QPalette& palette)
    : previous_(QApplication::palette()) {
  QApplication::setPalette(palette);
}

ScopedApplicationPalette::~ScopedApplicationPalette() { QApplication::setPalette(previous_); }

QColor inkOf(const QPixmap& pixmap) {
  // Converted to ARGB32 so each scanline reads as QRgb words, whatever the pixmap's own format.
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  qint64 red = 0, green = 0, blue = 0, count = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // Pixels below alpha 96 of 255 are skipped, so faint anti-aliased edges and the transparent
      // background do not pull the average toward black.
      if (qAlpha(line[x]) < 96) continue;
      red += qRed(line[x]);
      green += qGreen(line[x]);
      blue += qBlue(line[x]);
      ++count;
    }
  }
  // Nothing drawn gives an invalid QColor, which looksLike always rejects.
  if (count == 0) return {};
  // Integer division truncates each mean: reds of 255 and 0 over two pixels give 127.
  return QColor(int(red / count), int(green / count), int(blue / count));
}

bool looksLike(const QColor& a, const QColor& b, int tolerance) {
  // Invalid colours never match, not even each other. At the default 40, (200,30,30) and
  // (230,60,10) match, since no channel differs by more than 30.
  return a.isValid() && b.isValid() && std::abs(a.red() - b.red()) <= tolerance &&
         std::abs(a.green() - b.green()) <= tolerance && std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace tamsel::app::testing
