#pragma once

// Where the keyboard goes as the user acts: a list's keyboard row announced
// only while the list has the keyboard, a choice entered at its chosen
// button, and Return pressing the focused button.

#include <QListView>

class QButtonGroup;

namespace tamsel::app::a11y {

// A list whose current row is announced as focused only while the list has
// the keyboard. QListView announces it on every change, one made elsewhere
// too (a sort, a selection in another column), and a screen reader then read
// a row the user was not on.
class KeyboardRowList : public QListView {
 public:
  using QListView::QListView;

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void focusInEvent(QFocusEvent* event) override;
  // The page keys move a page of what shows (a11y::rowsInAPage): a list in
  // a column that scrolls it shows less than its own height.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  // A row a key reaches is brought into view in every scroll area around
  // the list, not in the list alone.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void announceCurrentRowSoon();
  bool rowAnnouncePending_ = false;
};

// Lets the keyboard go from `control`, and from its window, until a control
// there takes it on purpose (a notice that shows once the list is drawn
// again): the window taking the keyboard back meanwhile (from a menu, from
// the window system) gives it to none of its controls. Qt gave it to the
// window's first control, and a menu bar's menu, closing, gave it back to
// the control it was opened from, each heard.
void letKeyboardGo(QWidget* control);

// Tab reaches only the chosen button of `buttons`, so the group is entered
// where the eye sees the choice; the arrows move the choice, as in a group of
// radio buttons.
void enterAtChosen(QButtonGroup* buttons);

// Return and Enter press the focused push, tool or row button, as Space does
// (a dialog's default button keeps them).
void pressButtonsWithReturn();

}  // namespace tamsel::app::a11y
