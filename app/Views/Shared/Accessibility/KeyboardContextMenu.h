#pragma once

// Shift+F10 opens the context menu of the control that has the keyboard, as
// the Menu key does: most laptop keyboards have no Menu key. The menu opens
// where the Menu key's would, at the control's cursor or current row.

#include <functional>

class QAbstractItemView;
class QModelIndex;
class QPoint;
class QWidget;

namespace tamsel::app {

// Installs the key once for the whole application; later calls do nothing.
void installKeyboardContextMenus();

// Sends `widget` the context menu request the Menu key would send it.
void requestKeyboardContextMenu(QWidget& widget);

// Opens `show` for the row a menu is asked for on `view`: the clicked row for
// a mouse, the current row for the keyboard. A keyboard's request never looks
// its row up by position: while a batched list is still being laid out no row
// is found there, and the point Qt gives is in the frame's coordinates.
// `show` gets the row and where in the viewport to open the menu.
// A menu the keyboard opened opens with its first item active (and heard);
// when it closes, the keyboard's row is heard again, not only its list.
void openRowMenus(QAbstractItemView& view,
                  std::function<void(const QModelIndex& row, const QPoint& at)> show);

// Tells assistive tools that `view`'s current row has the focus, as Qt does
// when the row changes under the keyboard: for a list that takes the
// keyboard back with its row unchanged (after a menu, after an action that
// brought the user to it). Nothing while the view lacks the keyboard.
void announceKeyboardRow(QAbstractItemView& view);

}  // namespace tamsel::app
