// What is brought into view is seen: shown in every scroll area it lies in,
// up to its window, not only in the nearest one.

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QWidget>

#include "Views/Shared/Accessibility/InView.h"

namespace tamsel::app::a11y {

namespace {

// How far one side of `room` must move to hold `shown` along one axis: none
// when it does; its start where it is longer than the room.
int shift(int shownStart, int shownEnd, int roomStart, int roomEnd) {
  if (shownStart < roomStart || shownEnd - shownStart > roomEnd - roomStart)
    return shownStart - roomStart;
  if (shownEnd > roomEnd) return shownEnd - roomEnd;
  return 0;
}

// Moves `area`'s scroll bars the least that shows `shown`, a rect in its
// viewport's coordinates, whole where it fits and from its start where it
// does not. An item view scrolling by whole items along an axis is moved to
// the item along it instead: its bar counts items there, not pixels. The
// axes are taken apart: a list scrolled by pixels down and by items across
// (Qt's default across) was moved to the item, the top of a card taller
// than the list, and the card's button below stayed out of sight.
void showInArea(QAbstractScrollArea* area, const QRect& shown) {
  const QRect room = area->viewport()->rect();
  auto* view = qobject_cast<QAbstractItemView*>(area);
  QScrollBar* vertical = area->verticalScrollBar();
  QScrollBar* horizontal = area->horizontalScrollBar();
  const auto byItem = [view](QScrollBar* bar, QAbstractItemView::ScrollMode mode) {
    return view && mode == QAbstractItemView::ScrollPerItem && bar->maximum() > bar->minimum();
  };
  const bool itemsDown = view && byItem(vertical, view->verticalScrollMode());
  const bool itemsAcross = view && byItem(horizontal, view->horizontalScrollMode());
  if (itemsDown || itemsAcross) {
    const QModelIndex index = view->indexAt(shown.center());
    if (index.isValid()) view->scrollTo(index);
  }
  if (!itemsDown)
    vertical->setValue(vertical->value() +
                       shift(shown.top(), shown.bottom(), room.top(), room.bottom()));
  if (!itemsAcross)
    horizontal->setValue(horizontal->value() +
                         shift(shown.left(), shown.right(), room.left(), room.right()));
}

}  // namespace

void bringIntoView(QWidget* widget, const QRect& part) {
  if (!widget) return;
  QRect rect = part.isNull() ? widget->rect() : part;
  QWidget* inner = widget;
  for (QWidget* up = widget->parentWidget(); up && !inner->isWindow(); up = up->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(up);
    if (!area) continue;
    QWidget* viewport = area->viewport();
    // A scroll bar or corner widget of the area is not scrolled by it.
    if (inner != viewport && !viewport->isAncestorOf(inner)) continue;
    showInArea(area, QRect(inner->mapTo(viewport, rect.topLeft()), rect.size()));
    // Where it stands now, cut to what the area shows: the part the areas
    // further out must show in their turn.
    const QRect now(inner->mapTo(viewport, rect.topLeft()), rect.size());
    rect = (now & viewport->rect()).translated(viewport->pos());
    if (rect.isEmpty()) rect = QRect(viewport->pos(), QSize(1, 1));
    inner = area;
  }
}

QRect shownPart(const QWidget* widget, const QRect& part) {
  if (!widget || !widget->isVisible()) return {};
  QRect shown = part & widget->rect();
  // The widget's origin in the coordinates of the one it lies in, as the
  // walk goes out.
  QPoint origin;
  for (const QWidget* at = widget; !at->isWindow() && !shown.isEmpty(); at = at->parentWidget()) {
    origin += at->pos();
    shown = (shown.translated(origin) & at->parentWidget()->rect()).translated(-origin);
  }
  return shown;
}

void bringIntoView(QAbstractItemView* view, const QModelIndex& index) {
  if (!view || !index.isValid()) return;
  // The view's own rule first: a list laid out in batches waits there for
  // the row's place.
  view->scrollTo(index);
  const QRect row = view->visualRect(index);
  if (row.isEmpty()) return;
  bringIntoView(view->viewport(), row);
}

}  // namespace tamsel::app::a11y
