#include "screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace tamsel::app::testing {

QString saveScreenshot(QWidget& widget, const QString& name) {
  QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/../test-screenshots"));
  if (!dir.mkpath(QStringLiteral("."))) return {};
  const QString path = dir.absoluteFilePath(name + QStringLiteral(".png"));
  return widget.grab().save(path) ? path : QString();
}

}  // namespace tamsel::app::testing
