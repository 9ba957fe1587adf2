#pragma once

// The ten chart colours by position: the item at position i takes colour
// i modulo 10, so a colour follows a place in a list, not an agent or model.

#include <QColor>
#include <QList>

namespace tamsel::app::ChartPalette {

inline const QList<QColor>& colors() {
  // Blue, green, orange, purple, teal, pink, indigo, mint, cyan, red.
  static const QList<QColor> palette{QColor(0x00, 0x7A, 0xFF), QColor(0x34, 0xC7, 0x59),
                                     QColor(0xFF, 0x95, 0x00), QColor(0xAF, 0x52, 0xDE),
                                     QColor(0x30, 0xB0, 0xC7), QColor(0xFF, 0x2D, 0x55),
                                     QColor(0x58, 0x56, 0xD6), QColor(0x00, 0xC7, 0xBE),
                                     QColor(0x32, 0xAD, 0xE6), QColor(0xFF, 0x3B, 0x30)};
  return palette;
}

inline QColor color(qsizetype position) {
  return colors()[static_cast<qsizetype>(position % colors().size())];
}

}  // namespace tamsel::app::ChartPalette
