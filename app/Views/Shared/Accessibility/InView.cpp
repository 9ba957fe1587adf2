// What is brought into view is seen: shown in every scroll area it lies in,
// up to its window, not only in the nearest one.

#include "Views/Shared/Accessibility/InView.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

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

// The page keys of a scroll area of rows; see pageKeysMoveTheRow.
class PageKeys final : public QObject {
 public:
  explicit PageKeys(QAbstractScrollArea* area) : QObject(area), area_(area) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != area_ || event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const bool ends = key->key() == Qt::Key_Home || key->key() == Qt::Key_End;
    const bool pages = key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown;
    if (!(pages && modifiers == Qt::NoModifier) &&
        !(ends && (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier)))
      return false;
    QWidget* keyboard = QApplication::focusWidget();
    QWidget* content = contentOf();
    if (!keyboard || !content || !content->isAncestorOf(keyboard)) return false;
    const QList<QWidget*> rows = rowsOf(content);
    const auto current = std::find_if(rows.cbegin(), rows.cend(), [keyboard](QWidget* row) {
      return row == keyboard || row->isAncestorOf(keyboard);
    });
    if (current == rows.cend()) return false;
    QWidget* target = nullptr;
    if (key->key() == Qt::Key_Home)
      target = rows.first();
    else if (key->key() == Qt::Key_End)
      target = rows.last();
    else
      target = pageOn(rows, int(current - rows.cbegin()), key->key() == Qt::Key_PageDown);
    key->accept();
    if (target && target != *current) {
      target->setFocus(Qt::OtherFocusReason);
      bringIntoView(target);
    }
    return true;
  }

 private:
  QWidget* contentOf() const {
    auto* scroll = qobject_cast<QScrollArea*>(area_);
    return scroll && scroll->widget() ? scroll->widget() : area_->viewport();
  }
  QRect placeOf(QWidget* row) const {
    QWidget* content = contentOf();
    return QRect(row->mapTo(content, QPoint(0, 0)), row->size());
  }
  // The controls that take the keyboard by Tab, in reading order.
  QList<QWidget*> rowsOf(QWidget* content) const {
    QList<QWidget*> rows;
    for (QWidget* w : content->findChildren<QWidget*>()) {
      if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(content) || !w->isEnabled())
        continue;
      rows << w;
    }
    const QList<QWidget*> all = rows;
    rows.removeIf([&all](QWidget* w) {
      return std::any_of(all.cbegin(), all.cend(),
                         [w](QWidget* other) { return other != w && other->isAncestorOf(w); });
    });
    std::stable_sort(rows.begin(), rows.end(), [this](QWidget* a, QWidget* b) {
      const QRect pa = placeOf(a);
      const QRect pb = placeOf(b);
      return pa.top() != pb.top() ? pa.top() < pb.top() : pa.left() < pb.left();
    });
    return rows;
  }
  // The row a page from `at`: in its column where rows stand side by side,
  // as many rows on as a page of what shows holds (see rowsInAPage).
  QWidget* pageOn(const QList<QWidget*>& rows, int at, bool down) const {
    const QRect from = placeOf(rows[at]);
    QList<QWidget*> column;
    for (QWidget* row : rows) {
      const QRect place = placeOf(row);
      if (row == rows[at] || (place.left() < from.right() && place.right() > from.left()))
        column << row;
    }
    QList<QRect> places;
    for (QWidget* row : column) places << placeOf(row);
    QWidget* viewport = area_->viewport();
    const QRect shown = shownPart(viewport, viewport->rect());
    QWidget* content = contentOf();
    const QRect shownInContent(
        content == viewport ? shown.topLeft() : content->mapFrom(viewport, shown.topLeft()),
        shown.size());
    const int step = rowsInAPage(places, shownInContent);
    const qsizetype here = column.indexOf(rows[at]);
    const qsizetype to = std::clamp<qsizetype>(here + (down ? step : -step), 0, column.size() - 1);
    return column[to];
  }

  QAbstractScrollArea* area_;
};

}  // namespace

int rowsInAPage(const QList<QRect>& rows, const QRect& shown) {
  // Whole from top to foot: a page moves down or up, and a row wider than
  // what shows of its list (a pane cut at the side at twice the scale) is
  // read whole all the same; counted by its width, none was whole, and a
  // page moved one row.
  const auto whole = std::count_if(rows.cbegin(), rows.cend(), [&shown](const QRect& row) {
    return row.top() >= shown.top() && row.bottom() <= shown.bottom();
  });
  return std::max<int>(1, int(whole) - 1);
}

void pageKeysMoveTheRow(QAbstractScrollArea* area) {
  // Marked rather than looked up: a class without its own meta-object
  // would match any child.
  if (!area || area->property("tamselPageKeys").toBool()) return;
  area->setProperty("tamselPageKeys", true);
  area->installEventFilter(new PageKeys(area));
}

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
