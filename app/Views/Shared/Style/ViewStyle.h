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
class QAction;
class QLineEdit;
class QPainter;
class QPushButton;

namespace tamsel::app::style {

// The contrast every text keeps against what it sits on, as its painted
// strokes measure: enough for caption and time sizes, so one colour serves
// every size.
constexpr double readableContrast = 4.5;
// Thin anti-aliased strokes of small text paint lighter than their colour,
// so a colour derived here aims this much higher than the contrast its text
// must show: derived secondary text stops at 1.3 x 4.5, about 5.9:1.
constexpr double strokeMargin = 1.3;
// The contrast a selected tab, segment, chip or choice keeps against an
// unselected one where its selection shows (its fill or outline).
constexpr double indicatorContrast = 3.0;

// The contrast ratio of two colours as WCAG measures it, from 1 (the same
// lightness) to 21 (black on white); a translucent colour is taken as
// painted over the other.
double contrast(const QColor& foreground, const QColor& background);

// `color` as it shows painted over `background`: opaque.
QColor paintedOver(const QColor& color, const QColor& background);

// `text` blended toward `background` as painting it at `opacity` would, but
// no further than keeps `floor` x `strokeMargin` contrast against
// `background` and against `alsoOn` when given (text shown on the window and
// on a field alike). Opaque, so what it is painted over cannot dim it further.
QColor dimmed(const QColor& text, const QColor& background, qreal opacity,
              double floor = readableContrast, const QColor& alsoOn = {});

// `color` (a green for done, an orange for a warning) as text or a symbol on
// the palette's window and view background, and on `alsoOn` when given (a
// button's face): moved toward the text colour just far enough to keep
// `readableContrast` x `strokeMargin`. Every status colour paints through
// this; the hues below are only where it starts.
QColor legible(const QColor& color, const QPalette& palette, const QColor& alsoOn = {});

// A fill for `text` to stand on, starting from `fill` (an accent): moved
// away from the text's lightness just far enough to keep `readableContrast`
// x `strokeMargin`.
QColor fillUnder(const QColor& fill, const QColor& text);

// How a selected tab, segment, chip or choice is drawn, set against
// `unselected`, the colour an unselected one shows where this one is filled.
// The fill is the accent that `text` reads on when that fill still stands
// `indicatorContrast` apart from `unselected`; otherwise the accent moved
// away from `unselected` until it does, and the palette's own colour that
// reads best on it becomes the text (Breeze Dark's white on its light blue
// reads at 2.4:1). Icons on the fill take `text` too.
struct SelectedColors {
  QColor fill;
  QColor text;
};
SelectedColors selectedColors(const QPalette& palette, const QColor& unselected);

// `palette` with the selection pair of its active and inactive groups
// replaced by what selectedColors gives in that group against its
// `unselected` role (a list's Base, a sidebar's Window): for a selected row,
// whether painted by us or by the style, which paints an item view's
// selection in the inactive group while its window is in the background.
// The current group is kept.
QPalette withReadableSelection(QPalette palette, QPalette::ColorRole unselected);

// `color` moved toward black or white, whichever stands further from
// `from`, just far enough to stand `ratio` x `strokeMargin` apart from it:
// `color` itself when it already does.
QColor standingApart(const QColor& color, const QColor& from, double ratio);

// The keyboard focus ring's colour where it is drawn on `under` (a control's
// face or fill, or the window around a control without one): the accent,
// moved just far enough to stand `indicatorContrast` apart from it. The ring
// is drawn with a band of `under` on both sides, so that is all it is seen
// against.
// With `alsoUnder`, apart from that too: a style's shading of a face
// (Fusion lightens a dark button's) on the same side of the text as `under`.
QColor focusRingColor(const QPalette& palette, const QColor& under, const QColor& alsoUnder = {});

// The border of a field (a line edit, a text area, a search box) drawn on
// `around` (the palette's window when invalid): the style's own outline,
// the window darkened, where that stands `indicatorContrast` apart from
// `around`, else that outline moved just far enough away. The border is
// what shows where a field is; the style's melts into a dark or black
// window and reads faintly on a light one.
QColor fieldBorderColor(const QPalette& palette, const QColor& around = {});
// The outline the style draws itself, to tell whether it needs that.
QColor styleFieldOutline(const QPalette& palette);

// Secondary and tertiary text: the palette's text colour moved toward its
// background, readable on the window and the view background alike.
QColor secondary(const QWidget* widget);
QColor tertiary(const QWidget* widget);
// The same for painting with a palette at hand.
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);

// How far a disabled control's text fades toward its background where the
// palette leaves room: as painting it at this opacity would.
constexpr double disabledOpacity = 0.45;
// The least a disabled text stands apart from the enabled one (as a contrast
// ratio between the two), whatever the scheme: less, and a disabled control
// reads as enabled.
constexpr double disabledStep = 1.15;

// `palette` with a placeholder colour that reads on its Base, and disabled
// texts derived from the enabled ones. Platform themes (KDE's among them)
// leave PlaceholderText at Qt's default, half-transparent black, which
// vanishes on a dark field; schemes give disabled texts anywhere from
// invisible (Qt's reading of a KDE high-contrast scheme darkens them from
// the window colour, black on black) to as strong as the enabled text. Each
// disabled text is its enabled text faded toward its background as painting
// at `disabledOpacity` would, but no further than keeps `indicatorContrast`
// (with the stroke margin) on the enabled and disabled backgrounds and on
// the window: fainter than the enabled text, and still read. Where the
// scheme leaves no such colour (a low-contrast scheme, light buttons on a
// dark window), it still stands `disabledStep` fainter than the enabled text
// and reads as well as the scheme allows on the worst of those backgrounds.
QPalette withReadableFaintText(QPalette palette);

// Applies that to the application's palette now and after every palette or
// theme change.
void keepFaintTextReadable();

// The hues of confirmations, warnings, errors and links: where `legible`
// starts, never painted as they are.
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

// The keyboard focus ring of a painted control: 2 pixels in the colour
// focusRingColor gives on `under` (the palette's window when invalid), drawn
// inside `rect` with the given corner radius. Where a fill reaches `rect`'s
// edge, pass a rect inset by 2 pixels so the fill also lies outside the ring:
// at the edge, a ring that stands apart from the fill can vanish into the
// window next to it.
void drawFocusRing(QPainter& painter, const QPalette& palette, const QRectF& rect,
                   qreal radius = 6, const QColor& under = {});
// The same ring in a colour already chosen.
void drawFocusRing(QPainter& painter, const QColor& ring, const QRectF& rect, qreal radius);

// Tells the style what `container` paints under its children (a message
// bubble's fill), so the focus ring of a control inside it without a face of
// its own stands apart from that instead of the window.
void setFocusRingBackground(QWidget* container, const QColor& fill);
// What the nearest of `widget` and its ancestors was told; invalid when none.
QColor focusRingBackground(const QWidget* widget);

// Draws that ring over `target` while it has the keyboard: a scroll area
// without a frame that Tab stops at shows no focus of its own.
void showFocusRing(QWidget* target);

// Gives `button` the prominent look, set again on every palette change: the
// accent as its fill, moved away from the accent's text until that reads
// (see fillUnder), `symbol` drawn in the text colour; the style draws its
// focus ring inside the fill. A style sheet paints the fill as given;
// the style's own bevel lightens a dark one.
void makeProminent(QPushButton* button, QStringView symbol = {});

// Turns on `field`'s clear button with a symbol drawn in the palette of the
// moment: the style's own icon is the one its theme chose for the palette
// at start, white on a light field after a switch from a dark one.
void enableClearButton(QLineEdit* field);
// The clear button's action (its text and tooltip are what assistive tools
// read for the button); null before enableClearButton.
QAction* clearAction(QLineEdit* field);

// Per-pixel scrolling whose single step is two lines of the area's text, so a
// wheel notch moves a few lines whatever the height of a list's rows.
void setScrollStep(QAbstractScrollArea* area);

// A row of a coloured symbol and a plain-text label, the text made legible
// on the window; the text label is named
// `objectName` + "-text" for tests.
QWidget* symbolTextRow(QStringView symbol, const QString& text, const QColor& color,
                       const QFont& font, const QString& objectName = {});

}  // namespace tamsel::app::style
