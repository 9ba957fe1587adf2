// Installs the app's interfaces and rules for assistive tools once, and
// names and descriptions told only when they change. The event gate, the
// interfaces, the keyboard's rules and the spoken status have files of
// their own beside this one.

#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/KeyboardFollows.h"
#include "Views/Shared/Accessibility/AccessibleEventGate.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "Views/Shared/Accessibility/AccessibilityInternals.h"

namespace tamsel::app::a11y {

namespace {

// Names and descriptions Qt reads from other texts, told as those change. A
// window is named by its title, in every language: Qt tells no change of a
// title, and a reader kept calling Settings "Settings" under its title 设置.
class TextsFollow final : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::ToolTipChange) describeAfresh(widget);
    if (event->type() == QEvent::WindowTitleChange && widget->isWindow() &&
        widget->accessibleName().isEmpty() && readerListens()) {
      QAccessibleEvent renamed(widget, QAccessible::NameChanged);
      tell(&renamed);
    }
    return false;
  }
};

}  // namespace

void installInterfaces() {
  static const bool installed = [] {
    QAccessible::installFactory(detail::factory);
    QAccessible::installUpdateHandler(detail::gate);
    if (qApp) {
      qApp->installEventFilter(new TextsFollow(qApp));
      qApp->installEventFilter(detail::makeKeyboardFollows(qApp));
    }
    return true;
  }();
  Q_UNUSED(installed);
  pressButtonsWithReturn();
}

void setName(QWidget* widget, const QString& name) {
  if (widget->accessibleName() == name) return;
  widget->setAccessibleName(name);
  describeAfresh(widget);
}

void describeAfresh(QWidget* widget) {
  if (!widget->accessibleDescription().isEmpty() || !readerListens()) return;
  QAccessibleEvent event(widget, QAccessible::DescriptionChanged);
  tell(&event);
}

}  // namespace tamsel::app::a11y
