#pragma once

// The few drawing helpers the session list's widgets share: the caption
// font, symbol images tinted to a text colour, and the status colours.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QString>

namespace tamsel::app {

QFont sessionListCaptionFont(const QFont& base);

// The symbol's icon at `size` points, drawn in one colour, for a screen of
// the given device pixel ratio (the showing widget's, as screens differ).
QPixmap tintedSymbol(const QString& symbol, int size, const QColor& color, qreal ratio);

// A label showing the symbol; in the palette's secondary text colour unless
// given, which then follows a change of the application's palette.
QLabel* symbolLabel(const QString& symbol, QWidget* parent, QColor color = {}, int size = 12);

// Green for success, red for failure.
QColor statusColor(bool isError);
QColor secondaryTextColor(const QPalette& palette);
QColor orangeColor();

void setTextColor(QWidget* widget, const QColor& color);

}  // namespace tamsel::app
