/*
 * Makes Return or Enter click the watched button through an event filter the button owns; the key
 * is consumed only when an enabled button was clicked.
 */
#include "Views/Shared/ReturnPressesButton.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace tamsel::app {

namespace {

class ReturnPresses final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Keypad Enter carries the keypad modifier, so only that one is ignored; any other modifier
    // lets the key pass on.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
      return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || !button->isEnabled()) return false;
    button->click();
    return true;
  }
};

}  // namespace

void returnPresses(QAbstractButton* button) {
  button->installEventFilter(new ReturnPresses(button));
}

}  // namespace tamsel::app
