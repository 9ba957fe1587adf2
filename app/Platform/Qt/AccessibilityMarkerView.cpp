#include "Platform/Qt/AccessibilityMarkerView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QThread>

namespace tamsel::app::platform {

namespace {

class AccessibleMarker final : public QAccessibleWidget {
 public:
  explicit AccessibleMarker(AccessibilityMarkerView* marker) : QAccessibleWidget(marker) {}

  QAccessible::Role role() const override {
    return marker()->hasPressAction() ? QAccessible::Button : QAccessible::Grouping;
  }

  // The identifier is the widget's object name, for tests and tools that
  // look for it; read aloud it would be noise, so the marker has no name and
  // stays out of what a screen reader walks.
  QString text(QAccessible::Text) const override { return {}; }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.invisible = true;
    return state;
  }

  QStringList actionNames() const override {
    if (marker()->hasPressAction()) return {pressAction()};
    return {};
  }

  void doAction(const QString& actionName) override {
    if (actionName == pressAction()) marker()->accessibilityPerformPress();
  }

 private:
  AccessibilityMarkerView* marker() const {
    return static_cast<AccessibilityMarkerView*>(widget());
  }
};

QAccessibleInterface* markerFactory(const QString& className, QObject* object) {
  if (className == QLatin1String(AccessibilityMarkerView::staticMetaObject.className()))
    if (auto* marker = qobject_cast<AccessibilityMarkerView*>(object))
      return new AccessibleMarker(marker);
  return nullptr;
}

void installMarkerFactoryOnce() {
  static const bool installed = [] {
    QAccessible::installFactory(markerFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

AccessibilityMarkerView::AccessibilityMarkerView(const QString& identifier, Action onPress,
                                                 QWidget* parent)
    : QWidget(parent), onPress_(std::move(onPress)) {
  installMarkerFactoryOnce();
  setObjectName(identifier);
  setFixedSize(0, 0);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void AccessibilityMarkerView::updateMarker(const QString& identifier, Action onPress) {
  const bool wasButton = hasPressAction();
  onPress_ = std::move(onPress);
  setObjectName(identifier);
  if (wasButton != hasPressAction() && QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
  }
}

bool AccessibilityMarkerView::accessibilityPerformPress() {
  Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
  if (!onPress_) return false;
  // A copy, so an action that replaces this marker's action still runs whole.
  const Action action = onPress_;
  action();
  return true;
}

}  // namespace tamsel::app::platform
