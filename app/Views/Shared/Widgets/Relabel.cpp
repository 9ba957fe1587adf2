#include "Views/Shared/Widgets/Relabel.h"

#include <QApplication>
#include <QVariantHash>
#include <QWidget>

#include "Support/L10n.h"
#include "Views/Shared/Accessibility/Accessibility.h"

namespace tamsel::app {

namespace {

// The keys an object shows, by property name.
constexpr const char* kKeys = "tamselTextKeys";

void show(QObject* object, const QVariantHash& keys, AppLanguage language) {
  for (auto it = keys.cbegin(); it != keys.cend(); ++it)
    object->setProperty(it.key().toLatin1().constData(),
                        L10n::text(it.value().toString(), language));
  // A field described by its placeholder, or a combo box by its name, is
  // described anew with no word from Qt.
  if (object->isWidgetType() && (keys.contains(QStringLiteral("placeholderText")) ||
                                 keys.contains(QStringLiteral("accessibleName"))))
    a11y::describeAfresh(static_cast<QWidget*>(object));
}

}  // namespace

namespace relabeling {

void keep(QObject* object, const char* property, const QString& english, AppLanguage language) {
  QVariantHash keys = object->property(kKeys).toHash();
  keys.insert(QString::fromLatin1(property), english);
  object->setProperty(kKeys, keys);
  object->setProperty(property, L10n::text(english, language));
}

}  // namespace relabeling

void relabel(QObject* root, AppLanguage language) {
  if (!root) return;
  if (const QVariant keys = root->property(kKeys); keys.isValid())
    show(root, keys.toHash(), language);
  for (QObject* child : root->findChildren<QObject*>()) {
    const QVariant keys = child->property(kKeys);
    if (keys.isValid()) show(child, keys.toHash(), language);
  }
}

void relabelWindows(AppLanguage language) {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (const QVariant keys = window->property(kKeys); keys.isValid())
      show(window, keys.toHash(), language);
}

}  // namespace tamsel::app
