#pragma once

// Shift+F10 opens the context menu of the control that has the keyboard, as
// the Menu key does: most laptop keyboards have no Menu key. The menu opens
// where the Menu key's would, at the control's cursor or current row.

class QWidget;

namespace tamsel::app {

// Installs the key once for the whole application; later calls do nothing.
void installKeyboardContextMenus();

// Sends `widget` the context menu request the Menu key would send it.
void requestKeyboardContextMenu(QWidget& widget);

}  // namespace tamsel::app
