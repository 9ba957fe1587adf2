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
void openRowMenus(QAbstractItemView& view,
                  std::function<void(const QModelIndex& row, const QPoint& at)> show);

}  // namespace tamsel::app
