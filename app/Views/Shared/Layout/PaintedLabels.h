#pragma once

// The texts a widget paints itself (a chart's axis, a heatmap's months) are
// no labels a check of clipped text can find. While asked to, such a widget
// notes where each text it painted lies, so a check sees them overlap or run
// past the widget as it sees a label cut. Off, noting costs a flag's test.

#include <QList>
#include <QRectF>
#include <QString>

class QWidget;

namespace tamsel::app {

struct PaintedLabel {
  QString text;
  QRectF rect;  // the text's painted bounds, in the widget's coordinates
};

// Whether widgets note their painted texts; off unless a check turns it on.
void setNotingPaintedLabels(bool on);
bool notingPaintedLabels();

// A paint starts afresh: what `widget` noted before is dropped.
void clearPaintedLabels(QWidget* widget);
void notePaintedLabel(QWidget* widget, const QString& text, const QRectF& rect);
// What `widget` noted in its last paint.
QList<PaintedLabel> paintedLabels(const QWidget* widget);

}  // namespace tamsel::app
