/*
 * Builds the label and button pieces of the project-context cards. `styledFont` scales the
 * application font for each text style, and `toneColor` picks a palette-based colour. The label
 * factories apply both, setting the label's font and its WindowText palette role. `RowButton` is a
 * `QAbstractButton` that paints only a hover fill and a focus ring; its face is a layout of child
 * widgets. `finishChildren` must be called after those children are added, so that clicks reach
 * the button and its accessible name follows their texts.
 */
#include "Views/ProjectContext/ProjectContextWidgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPalette>

#include "Platform/Qt/SymbolIcons.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/AccessibleInterfaces.h"
#include "Views/Shared/Layout/TextFit.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app::views {

// Sizes are relative to the application font's point size, or to 10 pt when that font is sized in
// pixels and `pointSizeF` is not positive. Example: caption on a 13 pt base gives 11.05 pt.
// `semibold` is applied after the switch, so a semibold headline ends DemiBold rather than Bold.
QFont styledFont(TextStyle style, bool semibold) {
  QFont font = QApplication::font();
  const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
  switch (style) {
    case TextStyle::headline:
      font.setPointSizeF(base * 1.05);
      font.setWeight(QFont::Bold);
      break;
    case TextStyle::subheadline:
      font.setPointSizeF(base * 0.95);
      break;
    case TextStyle::callout:
      font.setPointSizeF(base * 0.95);
      break;
    case TextStyle::body:
      break;
    case TextStyle::caption:
      font.setPointSizeF(base * 0.85);
      break;
    case TextStyle::caption2:
      font.setPointSizeF(base * 0.78);
      break;
  }
  if (semibold) font.setWeight(QFont::DemiBold);
  return font;
}

// Uses the widget's palette when one is given, else the application palette. Green, red and orange
// start from fixed hues and are passed through `style::legible` with that palette. The final
// return is reached only for a value outside the enum.
QColor toneColor(TextTone tone, const QWidget* widget) {
  const QPalette palette = widget ? widget->palette() : QApplication::palette();
  QColor text = palette.color(QPalette::WindowText);
  switch (tone) {
    case TextTone::primary:
      return text;
    case TextTone::secondary:
      return style::secondary(palette);
    case TextTone::tertiary:
      return style::tertiary(palette);
    case TextTone::green:
      return style::legible(QColor(0x2e, 0x7d, 0x32), palette);
    case TextTone::red:
      return style::legible(QColor(0xc6, 0x28, 0x28), palette);
    case TextTone::orange:
      return style::legible(QColor(0xe0, 0x6c, 0x00), palette);
  }
  return text;
}

QLabel* plainLabel(const QString& text, TextStyle style, TextTone tone, QWidget* parent,
                   bool semibold) {
  auto* label = new QLabel(parent);
  // Plain text format makes markup-like input such as "<b>" show literally.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(styledFont(style, semibold));
  QPalette palette = label->palette();
  // Only WindowText is overridden; every other role stays as the label inherited it.
  palette.setColor(QPalette::WindowText, toneColor(tone, label));
  label->setPalette(palette);
  return label;
}

QLabel* elidedLabel(const QString& text, int lines, TextStyle style, TextTone tone, QWidget* parent,
                    bool semibold) {
  auto* label = new ElidedLabel(text, lines, parent);
  label->setFont(styledFont(style, semibold));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, toneColor(tone, label));
  label->setPalette(palette);
  // A single-line label gets an Ignored horizontal policy, so its text width never widens the
  // layout; it takes the width it is given and elides. Multi-line labels keep their default
  // policy.
  if (lines == 1) label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

QWidget* symbolLabel(const QString& symbol, const QString& text, TextStyle style, TextTone tone,
                     QWidget* parent, bool semibold, int elidedLines) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("symbolLabel"));
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* icon = new QLabel(box);
  icon->setObjectName(QStringLiteral("symbol"));
  // The icon's side is the styled font's line height, so the symbol matches the text beside it.
  const int side = QFontMetrics(styledFont(style, semibold)).height();
  style::showSymbol(icon, symbol, side);
  layout->addWidget(icon, 0, Qt::AlignVCenter);
  // An `elidedLines` of 0 or below gives an unelided plain label.
  QLabel* label = elidedLines > 0 ? elidedLabel(text, elidedLines, style, tone, box, semibold)
                                  : plainLabel(text, style, tone, box, semibold);
  label->setObjectName(QStringLiteral("text"));
  // Stretch 1 hands the extra width to the text while the icon keeps its size.
  layout->addWidget(label, 1);
  return box;
}

RowButton::RowButton(QWidget* parent) : QAbstractButton(parent) {
  // As tall as its lines need at the width it is given: a button's fixed
  // height held a wrapped detail to its one-line height, cutting the second
  // line (and the underscores of the first).
  QSizePolicy policy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  // With the height-for-width flag set, layouts ask for this button's height at its given width
  // instead of using a fixed height.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setCursor(Qt::PointingHandCursor);
  // Tab focus only: a mouse click does not take focus, so the focus ring appears only for keyboard
  // navigation.
  setFocusPolicy(Qt::TabFocus);
}

QSize RowButton::sizeHint() const {
  // The size follows the hosted layout; without a layout it falls back to the button's own hint.
  return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint();
}

QSize RowButton::minimumSizeHint() const {
  return layout() ? layout()->minimumSize() : QAbstractButton::minimumSizeHint();
}

void RowButton::finishChildren() {
  // Read aloud as what it shows: its texts in order (a task's title, status
  // and preview). Its labels are no controls of their own.
  for (QWidget* child : findChildren<QWidget*>())
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
  a11y::setName(this, a11y::shownLine(this));
}

void RowButton::paintEvent(QPaintEvent*) {
  // Nothing at all is painted unless the button is hovered and enabled, or has focus.
  if (!(hovered_ && isEnabled()) && !hasFocus()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (hovered_ && isEnabled()) {
    QColor fill = palette().color(QPalette::Highlight);
    // The hover fill is the highlight colour at 10% opacity.
    fill.setAlphaF(0.10);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect(), 5, 5);
  }
  // A faint fill, as the hover shows, is not enough for the keyboard's place.
  if (hasFocus()) style::drawFocusRing(painter, palette(), QRectF(rect()), 5);
}

void RowButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  // Repaints so the hover fill appears; the base call keeps the default enter handling.
  update();
  QAbstractButton::enterEvent(event);
}

void RowButton::leaveEvent(QEvent* event) {
  // Repaints so the hover fill is removed.
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace tamsel::app::views
