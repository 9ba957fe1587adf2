#include "screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

namespace tamsel::app::testing {

QString saveScreenshot(QWidget& widget, const QString& name) {
  QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/../test-screenshots"));
  if (!dir.mkpath(QStringLiteral("."))) return {};
  const QString path = dir.absoluteFilePath(name + QStringLiteral(".png"));
  // A widget never shown has not laid itself out yet.
  widget.ensurePolished();
  if (QLayout* layout = widget.layout()) layout->activate();
  return widget.grab().save(path) ? path : QString();
}

}  // namespace tamsel::app::testing
