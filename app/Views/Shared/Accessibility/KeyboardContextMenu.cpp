#include "Views/Shared/Accessibility/KeyboardContextMenu.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "Views/Shared/Accessibility/AccessibleEventGate.h"
#include "Views/Shared/Accessibility/InView.h"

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

class KeyboardRowMenu final : public QObject {
 public:
  KeyboardRowMenu(QAbstractItemView& view,
                  std::function<void(const QModelIndex&, const QPoint&)> show)
      : QObject(&view), view_(view), show_(std::move(show)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &view_ || event->type() != QEvent::ContextMenu ||
        static_cast<QContextMenuEvent*>(event)->reason() != QContextMenuEvent::Keyboard)
      return false;
    const QModelIndex row = view_.currentIndex();
    if (!row.isValid()) return true;
    a11y::bringIntoView(&view_, row);
    const QRect shown = view_.visualRect(row).intersected(view_.viewport()->rect());
    // The menu runs its own loop inside show_: its first item is made
    // active from there, once it is up. A keyboard user hears where they
    // are at once instead of a silent menu until Down.
    QTimer::singleShot(0, &view_, [] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu || menu->activeAction()) return;
      for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->isVisible() && action->isEnabled()) {
          menu->setActiveAction(action);
          break;
        }
    });
    show_(row, shown.isEmpty() ? view_.viewport()->rect().center() : shown.center());
    // Escape gave the keyboard back to the list without a word for the row.
    announceKeyboardRow(view_);
    return true;
  }

 private:
  QAbstractItemView& view_;
  std::function<void(const QModelIndex&, const QPoint&)> show_;
};

}  // namespace

void openRowMenus(QAbstractItemView& view,
                  std::function<void(const QModelIndex& row, const QPoint& at)> show) {
  view.setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(&view, &QAbstractItemView::customContextMenuRequested, &view,
                   [&view, show](const QPoint& at) { show(view.indexAt(at), at); });
  view.installEventFilter(new KeyboardRowMenu(view, show));
}

void announceKeyboardRow(QAbstractItemView& view) {
  const QModelIndex row = view.currentIndex();
  if (!view.hasFocus() || !row.isValid() || !a11y::readerListens()) return;
  QAccessibleEvent event(&view, QAccessible::Focus);
  event.setChild(row.row());
  a11y::tell(&event);
}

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
