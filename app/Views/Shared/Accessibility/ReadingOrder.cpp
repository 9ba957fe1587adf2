#include "Views/Shared/Accessibility/ReadingOrder.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QLayout>
#include <QSet>
#include <QSplitter>
#include <QWidget>

namespace tamsel::app {

namespace {

void collect(const QWidget* widget, QList<QWidget*>& out);
void place(QWidget* widget, QList<QWidget*>& out);

void collect(const QLayout* layout, QList<QWidget*>& out, QSet<const QWidget*>& placed) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* w = item->widget()) {
      if (w->isWindow() || placed.contains(w)) continue;
      placed.insert(w);
      place(w, out);
    } else if (const QLayout* inner = item->layout()) {
      collect(inner, out, placed);
    }
  }
}

void collect(const QWidget* widget, QList<QWidget*>& out) {
  QSet<const QWidget*> placed;
  if (const QLayout* layout = widget->layout()) collect(layout, out, placed);
  // A splitter's panes stand in its order, which moving one changes.
  if (const auto* splitter = qobject_cast<const QSplitter*>(widget))
    for (int i = 0; i < splitter->count(); ++i)
      if (QWidget* pane = splitter->widget(i); !placed.contains(pane)) {
        placed.insert(pane);
        place(pane, out);
      }
  // What no layout holds (a scroll area's viewport and the form in it, a
  // splitter's panes, an overlay) follows in the order it was made.
  for (QObject* child : widget->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w || w->isWindow() || placed.contains(w)) continue;
    place(w, out);
  }
}

void place(QWidget* widget, QList<QWidget*>& out) {
  // A list's own stop is its keyboard's row, read after the widgets it
  // holds in its rows (the card heading the session list).
  const bool list = qobject_cast<const QAbstractItemView*>(widget);
  if (!list) out.append(widget);
  collect(widget, out);
  if (list) out.append(widget);
}

// A control whose children are its own parts (a combo box's field, a spin
// box's editor) keeps their order itself; a scroll area is a frame around
// what it shows, whose controls are the window's.
bool ownsItsParts(const QWidget* widget) {
  return widget->focusPolicy() != Qt::NoFocus && !qobject_cast<const QAbstractScrollArea*>(widget);
}

}  // namespace

QList<QWidget*> readingOrder(const QWidget* root) {
  QList<QWidget*> out;
  collect(root, out);
  return out;
}

void tabInReadingOrder(QWidget* root) {
  QList<QWidget*> controls;
  QList<const QWidget*> owners;
  for (QWidget* w : readingOrder(root)) {
    bool part = false;
    for (const QWidget* owner : owners) part = part || owner->isAncestorOf(w);
    if (part || w->focusPolicy() == Qt::NoFocus) continue;
    controls.append(w);
    if (ownsItsParts(w)) owners.append(w);
  }
  for (qsizetype i = 1; i < controls.size(); ++i)
    QWidget::setTabOrder(controls[i - 1], controls[i]);
}

}  // namespace tamsel::app
