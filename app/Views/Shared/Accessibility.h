#pragma once

// What assistive tools read of the app's widgets where Qt's own interfaces
// say too little or too much: lists whose rows are read by their titles and
// whose keyboard row alone is focused, combo boxes named by their labels,
// tabs drawn as buttons that are page tabs, and the message list, a list.

#include <QListView>

class QAbstractScrollArea;
class QWidget;

namespace tamsel::app::a11y {

// Installs the interfaces once for the whole process; every window that
// shows such widgets calls it before they are first read.
void installInterfaces();

// A list whose current row is announced as focused only while the list has
// the keyboard. QListView announces it on every change, one made elsewhere
// too (a sort, a selection in another column), and a screen reader then read
// a row the user was not on.
class KeyboardRowList : public QListView {
 public:
  using QListView::QListView;

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
};

// Marks a checkable button as a page tab of its group rather than a toggle.
void markAsPageTab(QWidget* button);

// Moves `area` the least that shows `control`, a widget inside its viewport,
// whole (its top where it is taller than the view).
void scrollIntoView(QAbstractScrollArea* area, QWidget* control);

}  // namespace tamsel::app::a11y
