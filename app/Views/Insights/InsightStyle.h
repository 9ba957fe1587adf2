#pragma once

// The dashboard's ladder of dimmer colours and smaller type, derived from the
// widget's palette and font so it follows the desktop's light or dark look.

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>
#include <QRectF>
#include <QWidget>

#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app::insights {

inline QColor mixed(const QColor& base, const QColor& over, double amount) {
  return QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) * amount,
                          base.greenF() + (over.greenF() - base.greenF()) * amount,
                          base.blueF() + (over.blueF() - base.blueF()) * amount);
}

// Cards and chart panels: the window colour moved slightly towards the text.
inline QColor cardBackground(const QPalette& p) {
  return mixed(p.color(QPalette::Window), p.color(QPalette::WindowText), 0.045);
}
// Ranking rows on a card: between the card and the window.
inline QColor rowBackground(const QPalette& p) {
  return mixed(p.color(QPalette::Window), p.color(QPalette::Base), 0.45);
}
inline QColor secondaryText(const QPalette& p) { return style::secondary(p); }
// Secondary text on a card, whose fill is a shade toward the text.
inline QColor secondaryTextOnCard(const QPalette& p) {
  return style::dimmed(p.color(QPalette::WindowText), cardBackground(p), 0.6,
                       style::readableContrast, p.color(QPalette::Window));
}
inline QColor tertiaryText(const QPalette& p) { return style::tertiary(p); }
// Tracks, placeholder bars and empty rings.
inline QColor quaternaryFill(const QPalette& p) {
  QColor c = p.color(QPalette::WindowText);
  c.setAlphaF(0.12);
  return c;
}

inline QFont scaledFont(const QFont& base, double factor, QFont::Weight weight = QFont::Normal) {
  QFont f = base;
  if (base.pointSizeF() > 0)
    f.setPointSizeF(base.pointSizeF() * factor);
  else
    f.setPixelSize(qMax(1, qRound(base.pixelSize() * factor)));
  f.setWeight(weight);
  return f;
}
inline QFont captionFont(const QFont& base) { return scaledFont(base, 0.85); }
inline QFont calloutFont(const QFont& base) { return scaledFont(base, 0.95); }
inline QFont headlineFont(const QFont& base) { return scaledFont(base, 1.0, QFont::DemiBold); }

// `text` as painted in `width` pixels: whole when it fits, else shortened
// with "…". Measured in fractions of a pixel, as it is drawn: rounding the
// width first shortens names that fit exactly.
inline QString fittedText(const QFont& font, const QString& text, double width,
                          Qt::TextElideMode mode = Qt::ElideRight) {
  const QFontMetricsF metrics(font);
  if (metrics.horizontalAdvance(text) <= width) return text;
  return metrics.elidedText(text, mode, width);
}

inline void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawRoundedRect(rect, radius, radius);
  painter.restore();
}

// A backdrop on the secondary level of the window, rounded by 8.
class RoundedPanel final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    fillRounded(painter, QRectF(rect()), 8, cardBackground(palette()));
  }
};

// A capsule filled with a colour's gentle top-to-bottom gradient.
void fillCapsuleGradient(QPainter& painter, const QRectF& rect, const QColor& color);

}  // namespace tamsel::app::insights
