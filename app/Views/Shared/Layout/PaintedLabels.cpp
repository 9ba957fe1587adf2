/*
 * Keeps each widget's painted texts and their bounds as two parallel dynamic properties on the
 * widget, written only while the shared flag is on. A paint clears both lists, then appends one
 * text and one rect per label; paintedLabels pairs them back by index.
 */
#include "Views/Shared/Layout/PaintedLabels.h"

#include <QVariant>
#include <QWidget>
#include <atomic>

namespace tamsel::app {

namespace {

std::atomic<bool> noting{false};
constexpr char textsProperty[] = "tamselPaintedTexts";
constexpr char rectsProperty[] = "tamselPaintedRects";

}  // namespace

void setNotingPaintedLabels(bool on) { noting = on; }
bool notingPaintedLabels() { return noting; }

void clearPaintedLabels(QWidget* widget) {
  if (!noting || !widget) return;
  widget->setProperty(textsProperty, QStringList());
  widget->setProperty(rectsProperty, QVariantList());
}

void notePaintedLabel(QWidget* widget, const QString& text, const QRectF& rect) {
  if (!noting || !widget) return;
  // Read, appended and set back whole, because property() hands out a copy and the widget's lists
  // change only through setProperty.
  QStringList texts = widget->property(textsProperty).toStringList();
  QVariantList rects = widget->property(rectsProperty).toList();
  texts.append(text);
  rects.append(rect);
  widget->setProperty(textsProperty, texts);
  widget->setProperty(rectsProperty, rects);
}

QList<PaintedLabel> paintedLabels(const QWidget* widget) {
  QList<PaintedLabel> labels;
  if (!widget) return labels;
  // Read even while noting is off, so what the last noted paint left stays visible.
  const QStringList texts = widget->property(textsProperty).toStringList();
  const QVariantList rects = widget->property(rectsProperty).toList();
  // Bounded by both sizes: if one list runs longer, its extra entries are dropped.
  for (qsizetype i = 0; i < texts.size() && i < rects.size(); ++i)
    labels.append({texts[i], rects[i].toRectF()});
  return labels;
}

}  // namespace tamsel::app
