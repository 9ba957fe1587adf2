#pragma once

// The few colours, text sizes and symbol labels the settings, the sidebar and
// the welcome sheet share: secondary and tertiary text, the green, orange
// and red of confirmations, warnings and errors, caption sizes, and symbols
// drawn in a given colour.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QStringView>
#include <QWidget>

namespace tamsel::app::style {

QColor secondary(const QWidget* widget);
QColor tertiary(const QWidget* widget);
// The same for painting with a palette at hand.
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);
QColor green();
QColor orange();
QColor red();
QColor blue();

// The widget's font scaled for captions (0.85), small captions (0.75),
// headlines (semibold) and titles.
QFont caption(const QWidget* widget);
QFont caption2(const QWidget* widget);
QFont headline(const QWidget* widget);
QFont scaled(const QWidget* widget, qreal factor, QFont::Weight weight = QFont::Normal);

// The symbol's icon at `size` pixels, painted in `color` (its shape kept).
QPixmap symbolPixmap(QStringView symbol, int size, const QColor& color);

// Paints `label`'s text in `color`.
void setTextColor(QWidget* widget, const QColor& color);

// A row of a coloured symbol and a plain-text label; the text label is named
// `objectName` + "-text" for tests.
QWidget* symbolTextRow(QStringView symbol, const QString& text, const QColor& color,
                       const QFont& font, const QString& objectName = {});

}  // namespace tamsel::app::style
