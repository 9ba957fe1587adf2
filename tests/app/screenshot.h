#pragma once

#include <QString>

class QWidget;

namespace tamsel::app::testing {

// Saves a picture of `widget` for a person to look at, as
// <build>/test-screenshots/<name>.png; returns the file's path, or an empty
// text when it could not be written.
QString saveScreenshot(QWidget& widget, const QString& name);

}  // namespace tamsel::app::testing
