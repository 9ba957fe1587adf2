#include "Views/Shared/Accessibility/TabLeavesField.h"

#include <QKeyEvent>
#include <QPlainTextEdit>

namespace tamsel::app {

namespace {

// The field itself hands Ctrl+Tab to its text control, which drops it; the
// window's Tab chain is what the key means here.
class CtrlTabLeaves final : public QObject {
 public:
  explicit CtrlTabLeaves(QPlainTextEdit* field) : QObject(field), field_(field) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != field_ || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!(key->modifiers() & Qt::ControlModifier) ||
        (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab))
      return false;
    const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
    QWidget* next = back ? field_->previousInFocusChain() : field_->nextInFocusChain();
    // The chain holds widgets that take no Tab: walk to one that does.
    while (next && next != field_ &&
           (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisible() || !next->isEnabled() ||
            next->window() != field_->window()))
      next = back ? next->previousInFocusChain() : next->nextInFocusChain();
    if (next && next != field_) next->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    return true;
  }

 private:
  QPlainTextEdit* field_;
};

}  // namespace

void tabLeavesField(QPlainTextEdit* field) {
  field->setTabChangesFocus(true);
  field->installEventFilter(new CtrlTabLeaves(field));
}

}  // namespace tamsel::app
