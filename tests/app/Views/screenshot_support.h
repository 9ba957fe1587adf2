#pragma once

// Screenshots of views for a person to look at: saved as PNG files under
// <build>/test-screenshots/.

#include <QCoreApplication>
#include <QDir>
#include <QLayout>
#include <QString>
#include <QWidget>

namespace tamsel::app::testing {

// Grabs `widget` into <build>/test-screenshots/<name>.png; true when written.
inline bool saveScreenshot(QWidget& widget, const QString& name) {
  QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/../test-screenshots"));
  if (!dir.mkpath(QStringLiteral("."))) return false;
  widget.ensurePolished();
  if (QLayout* layout = widget.layout()) layout->activate();
  return widget.grab().save(dir.filePath(name + QStringLiteral(".png")));
}

}  // namespace tamsel::app::testing
