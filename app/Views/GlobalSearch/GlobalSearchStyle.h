#pragma once

// The text styles and colours of the global search panel, relative to the
// application's font and palette so they follow the desktop's settings.

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app::globalsearchstyle {

enum class TextStyle { title2, title3, callout, caption, caption2 };

inline QFont font(TextStyle style, bool semibold = false) {
  QFont f = QApplication::font();
  const qreal base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
  qreal size = base;
  switch (style) {
    case TextStyle::title2:
      size = base * 1.35;
      break;
    case TextStyle::title3:
      size = base * 1.2;
      break;
    case TextStyle::callout:
      size = base;
      break;
    case TextStyle::caption:
      size = base * 0.9;
      break;
    case TextStyle::caption2:
      size = base * 0.82;
      break;
  }
  f.setPointSizeF(size);
  if (semibold) f.setWeight(QFont::DemiBold);
  return f;
}

inline QColor secondaryText(const QPalette& palette) { return style::secondary(palette); }
inline QColor tertiaryText(const QPalette& palette) { return style::tertiary(palette); }

inline QColor warningText() { return style::legible(style::orange(), QApplication::palette()); }

inline void setTextColor(QWidget* widget, const QColor& shade) {
  const QColor color = style::legible(shade, QApplication::palette());
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::Text, color);
  // Labels inside a button draw in the button's text role.
  p.setColor(QPalette::ButtonText, color);
  widget->setPalette(p);
}

}  // namespace tamsel::app::globalsearchstyle
