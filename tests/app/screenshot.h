#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace tamsel::app::testing {

// Saves a picture of `widget` for a person to look at, as
// <build>/test-screenshots/<name>.png, and fails the running test for every
// fault `clippedText` finds in it; returns the file's path, or an empty text
// when it could not be written.
QString saveScreenshot(QWidget& widget, const QString& name);

// What in `root` a reader cannot read whole: a visible label, button or
// closed choice menu whose text needs more room than it has (and that does not shorten its text
// on purpose), a shortening label whose painted lines do not fit it (a cut
// last line loses its underscores), a visible child that sticks out of its
// parent, and one that runs past the right of a list that never scrolls
// sideways. One line per fault, naming the widget; empty when everything
// fits.
QStringList clippedText(QWidget& root);

}  // namespace tamsel::app::testing
