#pragma once

// The order a window is read in: its widgets as their layouts stand, from
// the first item of the outermost layout to the last of the innermost, which
// is the order the eye takes through rows and the columns within them. Tab
// follows it: a section built again makes its controls anew, and Qt files a
// new widget at the end of the window's Tab chain, after controls drawn
// below it (Settings went Add, Refresh Sources, then the Remove of the row
// between them).

#include <QList>

class QWidget;

namespace tamsel::app {

// Every widget under `root` (not `root` itself), in reading order: a
// widget's layout items in their order, then its children no layout holds,
// in the order they were made; a list (an item view) after the widgets its
// rows hold, as its own stop is its keyboard's row. Windows of their own
// (popups, dialogs) are left out.
QList<QWidget*> readingOrder(const QWidget* root);

// Files every control under `root` that takes the keyboard in the Tab chain
// in reading order. A control's own parts (a combo box's field) keep their
// place within it.
void tabInReadingOrder(QWidget* root);

}  // namespace tamsel::app
