#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

namespace tamsel::app::testing {

// Saves a picture of `widget` for a person to look at, as
// <build>/test-screenshots/<name>.png, and fails the running test for every
// fault `clippedText` and `faintText` find in it; returns the file's path, or
// an empty text when it could not be written.
QString saveScreenshot(QWidget& widget, const QString& name);

// What in `root` a reader cannot read whole: a visible label, button or
// closed choice menu whose text needs more room than it has (and that does not shorten its text
// on purpose), a shortening label whose painted lines do not fit it (a cut
// last line loses its underscores), a visible child that sticks out of its
// parent, one that runs past the right of a list that never scrolls
// sideways, and a text a widget painted itself (a heatmap's month) that
// runs out of it or over another. One line per fault, naming the widget;
// empty when everything fits.
QStringList clippedText(QWidget& root);

// The text and the background it sits on in `area` of a picture, measured
// from its pixels: the background is the commonest colour, the ink the
// tenth of the other pixels that lie farthest from it (anti-aliased edges
// lie between the two). Invalid ink when `area` shows nothing on its
// background.
struct InkOnBackground {
  QColor ink;
  QColor background;
  double contrast = 0;
};
InkOnBackground measureInk(const QImage& picture, const QRect& area);

// The texts in `picture` (a picture of `root`) that read too faintly on
// what they sit on: labels, buttons, fields' text or placeholder, closed
// choice menus and the rows an item view paints, each measured from its
// own pixels. Small text (below the application's body size, as captions
// and times are) needs a contrast of 4.5, larger text 3, and a row's texts
// 4.5 as the check cannot tell their sizes; one line per text below it,
// naming the widget and the contrast; empty when everything reads.
QStringList faintText(QWidget& root, const QImage& picture);

// The fields in `picture` (a picture of `root`) whose edge does not show:
// a line edit's or text area's frame, or the box a frameless field sits in,
// that does not stand 3:1 apart from what is around it (through its border,
// or its fill where it has none). One line per field; empty when all show.
QStringList fadedFieldBorders(QWidget& root, const QImage& picture);

}  // namespace tamsel::app::testing
