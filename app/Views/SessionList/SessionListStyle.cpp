/*
 * Helpers the session list's widgets share for drawing: a smaller caption font, symbol icons
 * recoloured to one flat colour, labels that show such a symbol and redraw it when the palette
 * changes, and status and accent colours passed through style::legible against the application
 * palette.
 */
#include "Views/SessionList/SessionListStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>

#include "Platform/Qt/SymbolIcons.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

QFont sessionListCaptionFont(const QFont& base) {
  QFont caption = base;
  // A font sized in pixels reports a point size of -1, so it is returned unscaled; a 12 pt font
  // becomes 10.56 pt.
  if (base.pointSizeF() > 0) caption.setPointSizeF(base.pointSizeF() * 0.88);
  return caption;
}

QPixmap tintedSymbol(const QString& symbol, int size, const QColor& color, qreal ratio) {
  QPixmap pixmap = platform::symbolIcon(symbol).pixmap(QSize(size, size), ratio);
  if (pixmap.isNull()) return pixmap;
  QPainter painter(&pixmap);
  // SourceIn keeps the icon's alpha and replaces every drawn pixel's colour with the fill.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), color);
  return pixmap;
}

QColor secondaryTextColor(const QPalette& palette) { return style::secondary(palette); }

QLabel* symbolLabel(const QString& symbol, QWidget* parent, QColor color, int size) {
  auto* label = new QLabel(parent);
  label->setFixedSize(size, size);
  // An invalid colour means the secondary text colour, looked up again on each redraw so it
  // follows the new palette.
  style::followPalette(label, [label, symbol, color, size] {
    label->setPixmap(tintedSymbol(
        symbol, size, color.isValid() ? color : secondaryTextColor(QApplication::palette()),
        label->devicePixelRatioF()));
  });
  return label;
}

QColor statusColor(bool isError) {
  return style::legible(isError ? style::red() : style::green(), QApplication::palette());
}

QColor orangeColor() { return style::legible(style::orange(), QApplication::palette()); }

void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  // Both roles are set so labels (WindowText) and editable text widgets (Text) take the colour.
  const QColor shown = style::legible(color, QApplication::palette());
  palette.setColor(QPalette::WindowText, shown);
  palette.setColor(QPalette::Text, shown);
  widget->setPalette(palette);
}

}  // namespace tamsel::app
