/*
 * Key presses reach the view through an event filter, which moves among and presses a row's
 * painted buttons through the hooks. The chosen button is stored with the row that was current
 * when it was chosen, so a new current row falls back to the row itself without any reset. Each
 * move repaints the viewport so the delegate redraws the ring.
 */
#include "Views/Shared/Accessibility/RowButtonNavigator.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <algorithm>

namespace tamsel::app {

RowButtonNavigator::RowButtonNavigator(QAbstractItemView* view, Hooks hooks)
    : QObject(view), view_(view), hooks_(std::move(hooks)) {
  view->installEventFilter(this);
}

int RowButtonNavigator::focusedButton(const QModelIndex& index) const {
  // A button chosen on a row that is no longer current reads as -1.
  if (button_ < 0 || !index.isValid() || index != view_->currentIndex() || row_ != index) return -1;
  return button_;
}

void RowButtonNavigator::setFocusedButton(int button) {
  row_ = view_->currentIndex();
  button_ = row_.isValid() ? button : -1;
  view_->viewport()->update();
}

bool RowButtonNavigator::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_ || event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  // Any modifier but the keypad's leaves the key to the view, so Shift+Right still extends a
  // selection.
  if (key->modifiers() & ~Qt::KeypadModifier) return false;
  const QModelIndex current = view_->currentIndex();
  if (!current.isValid()) return false;
  const int count = hooks_.buttonCount ? hooks_.buttonCount(current) : 0;
  // The row that was current when a button got the keyboard; another row
  // starts from the row itself.
  const int button = row_ == current ? std::min(button_, count - 1) : -1;
  switch (key->key()) {
    case Qt::Key_Right:
      if (count == 0) return false;
      // From the row (-1) Right goes to button 0; at the last it stays: count 3, button 2 gives
      // min(3, 2) = 2.
      setFocusedButton(std::min(button + 1, count - 1));
      return true;
    case Qt::Key_Left:
      // Left from button 0 sets -1, handing the keyboard back to the row.
      if (button < 0) return false;
      setFocusedButton(button - 1);
      return true;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // With the row itself focused, these keys stay with the view.
      if (button < 0) return false;
      if (hooks_.press) hooks_.press(current, button);
      view_->viewport()->update();
      return true;
    default:
      return false;
  }
}

}  // namespace tamsel::app
