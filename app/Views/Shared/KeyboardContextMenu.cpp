#include "Views/Shared/KeyboardContextMenu.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace tamsel::app {

namespace {

class ShiftF10Filter final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_F10 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier)
      return false;
    // Only once, where the press is delivered: the control with the keyboard.
    QWidget* focused = QApplication::focusWidget();
    if (!focused || watched != focused || !focused->isEnabled()) return false;
    requestKeyboardContextMenu(*focused);
    return true;
  }
};

}  // namespace

void installKeyboardContextMenus() {
  static QPointer<ShiftF10Filter> installed;
  if (installed || !qApp) return;
  installed = new ShiftF10Filter(qApp);
  qApp->installEventFilter(installed);
}

void requestKeyboardContextMenu(QWidget& widget) {
  // The Menu key's own place: an item view's current row, a field's cursor.
  const QPoint at = widget.inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
  QContextMenuEvent request(QContextMenuEvent::Keyboard, at, widget.mapToGlobal(at),
                            Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &request);
}

}  // namespace tamsel::app
