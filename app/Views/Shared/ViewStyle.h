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
#include <functional>

class QAbstractScrollArea;
class QPainter;

namespace tamsel::app::style {

// The contrast every derived text colour keeps against what it sits on:
// enough for caption and time sizes, so one colour serves every size.
constexpr double readableContrast = 4.5;

// The contrast ratio of two colours as WCAG measures it, from 1 (the same
// lightness) to 21 (black on white); a translucent colour is taken as
// painted over the other.
double contrast(const QColor& foreground, const QColor& background);

// `color` as it shows painted over `background`: opaque.
QColor paintedOver(const QColor& color, const QColor& background);

// `text` blended toward `background` as painting it at `opacity` would, but
// no further than keeps `floor` contrast against `background` and against
// `alsoOn` when given (text shown on the window and on a field alike). Opaque,
// so what it is painted over cannot dim it further.
QColor dimmed(const QColor& text, const QColor& background, qreal opacity,
              double floor = readableContrast, const QColor& alsoOn = {});

// `color` (a green for done, an orange for a warning) as text on the
// palette's window and view background: moved toward the text colour just
// far enough to keep `readableContrast`.
QColor legible(const QColor& color, const QPalette& palette);

// A fill for `text` to stand on, starting from `fill` (an accent): moved
// away from the text's lightness just far enough to keep `readableContrast`.
QColor fillUnder(const QColor& fill, const QColor& text);

// Secondary and tertiary text: the palette's text colour moved toward its
// background, readable on the window and the view background alike.
QColor secondary(const QWidget* widget);
QColor tertiary(const QWidget* widget);
// The same for painting with a palette at hand.
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);

// `palette` with a placeholder colour that reads on its Base. Platform
// themes (KDE's among them) leave PlaceholderText at Qt's default,
// half-transparent black, which vanishes on a dark field; a palette that
// set a readable one keeps it.
QPalette withReadablePlaceholder(QPalette palette);

// Gives the application's palette a readable placeholder now and after
// every palette or theme change.
void keepPlaceholderReadable();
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

// The symbol's icon at `size` pixels, painted in `color` (its shape kept),
// for a screen of device pixel ratio `ratio`: pass the showing widget's
// devicePixelRatioF() (or the painter's device's), as screens differ; 0 takes
// the application's.
QPixmap symbolPixmap(QStringView symbol, int size, const QColor& color, qreal ratio = 0);

// Shows the symbol in `label` at `size` pixels, drawn in the colour `color`
// gives (the theme's glyph in the palette's text colour when none), and draws
// it again whenever the application's palette changes: a pixmap keeps the
// colours it was drawn in.
void showSymbol(QLabel* label, QStringView symbol, int size, std::function<QColor()> color = {});

// Paints `label`'s text in `color`.
void setTextColor(QWidget* widget, const QColor& color);

// Runs `apply` now and again whenever the application's palette changes, so
// colours computed from the palette follow a live switch to a dark or light
// palette; a widget's own palette keeps the colours it was given otherwise.
void followPalette(QWidget* widget, std::function<void()> apply);

// The keyboard focus ring of a painted control: the accent colour, 2 pixels,
// drawn inside `rect` with the given corner radius.
void drawFocusRing(QPainter& painter, const QPalette& palette, const QRectF& rect,
                   qreal radius = 6);

// Per-pixel scrolling whose single step is two lines of the area's text, so a
// wheel notch moves a few lines whatever the height of a list's rows.
void setScrollStep(QAbstractScrollArea* area);

// A row of a coloured symbol and a plain-text label, the text made legible
// on the window; the text label is named
// `objectName` + "-text" for tests.
QWidget* symbolTextRow(QStringView symbol, const QString& text, const QColor& color,
                       const QFont& font, const QString& objectName = {});

}  // namespace tamsel::app::style
