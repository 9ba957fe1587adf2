#pragma once

// An invisible widget that exists only for the accessibility tree: it carries
// an identifier (its objectName) and, optionally, a press action. Views place
// one, 0 by 0 pixels, inside an element that tests and assistive tools must
// find by identifier (its objectName; assistive tools skip it, nameless and
// invisible); with an action it is a button whose press does what a
// click on the element does, without one it is a group.

#include <QString>
#include <QWidget>
#include <functional>

namespace tamsel::app::platform {

class AccessibilityMarkerView final : public QWidget {
  Q_OBJECT

 public:
  using Action = std::function<void()>;

  explicit AccessibilityMarkerView(const QString& identifier, Action onPress = {},
                                   QWidget* parent = nullptr);

  // Replaces the identifier and the action of this marker; the accessible
  // role follows the action.
  void updateMarker(const QString& identifier, Action onPress);

  QString identifier() const { return objectName(); }
  bool hasPressAction() const { return static_cast<bool>(onPress_); }

  // The accessibility press: runs the action once and returns true, or
  // returns false when the marker has none. Main thread only.
  bool accessibilityPerformPress();

  QSize sizeHint() const override { return QSize(0, 0); }

 private:
  Action onPress_;
};

}  // namespace tamsel::app::platform
