#pragma once

// Bringing a control or a row into view in every scroll area it lies in.

#include <QList>
#include <QModelIndex>
#include <QRect>

class QAbstractItemView;
class QAbstractScrollArea;
class QWidget;

namespace tamsel::app::a11y {

// Brings `part` of `widget` (all of it when null) into view in every scroll
// area it lies in, out to its window: each moves the least that shows it
// whole (its top where it is taller than the area). Shown in the nearest
// area alone, a list's row stayed below the window in a column that scrolls
// the list with the card above it. Every "brought into view" comes here.
void bringIntoView(QWidget* widget, const QRect& part = QRect());
// A row of an item view: the view scrolls to it by its own rule (a list laid
// out in batches waits for the row's place), then the row's rect is brought
// into view as above.
void bringIntoView(QAbstractItemView* view, const QModelIndex& index);
// The part of `part` of `widget` (in its coordinates) that shows, cut by the
// widget and every one it lies in out to its window (a scroll area's
// viewport among them); empty when none does, or the widget is hidden.
QRect shownPart(const QWidget* widget, const QRect& part);
// How many rows Page Up and Page Down move: the rows wholly in `shown` (the
// part of the view that shows, in the rows' coordinates) less one, so the
// row at the edge stays in sight, and at least one. A page of the view's
// own height moved one row at a time where a column scrolled the view
// partly away, and past rows never seen where the rows are tall.
// Every list's page keys come here.
int rowsInAPage(const QList<QRect>& rows, const QRect& shown);

// Page Up and Down, Home and End (Ctrl too) on a row of `area` (a control
// its content holds, outermost where one holds another) move the keyboard
// to the row a page on, back, the first or the last, as a list's own keys
// move its current row, and the row is brought into view: the area scrolled
// a page alone and left the keyboard out of sight.
void pageKeysMoveTheRow(QAbstractScrollArea* area);

}  // namespace tamsel::app::a11y
