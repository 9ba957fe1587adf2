#include "Views/Shared/Style/FocusMarkStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOption>
#include <QTextEdit>
#include <QToolButton>

#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app::style {

namespace {

// What the control paints under its focus mark: its face, or what shows
// through where it has none.
QColor surfaceUnder(const QStyleOption& option, const QWidget* widget) {
  if (const auto* focus = qstyleoption_cast<const QStyleOptionFocusRect*>(&option);
      focus && focus->backgroundColor.isValid())
    return focus->backgroundColor;
  // A style sheet's background reaches the option's palette as its Button.
  if (const auto* button = qobject_cast<const QPushButton*>(widget); button && !button->isFlat())
    return option.palette.color(QPalette::Button);
  if (const auto* button = qobject_cast<const QToolButton*>(widget);
      button && !button->autoRaise())
    return option.palette.color(QPalette::Button);
  if (const QColor fill = focusRingBackground(widget); fill.isValid()) return fill;
  return option.palette.color(QPalette::Window);
}

// A text area one types in: its frame is a field's border, as a line
// edit's is. A read-only one is a text, framed or not.
bool isTextArea(const QWidget* widget) {
  if (const auto* area = qobject_cast<const QPlainTextEdit*>(widget)) return !area->isReadOnly();
  if (const auto* area = qobject_cast<const QTextEdit*>(widget)) return !area->isReadOnly();
  return false;
}

class FocusMarkStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if ((element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton) && option &&
        painter) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      outlineFadedIndicator(element, *option, painter);
      return;
    }
    if ((element == PE_FrameLineEdit || (element == PE_Frame && isTextArea(widget))) && option &&
        painter) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      outlineFadedField(element, *option, painter, widget);
      return;
    }
    if (element != PE_FrameFocusRect || !option || !painter) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    QRect rect = option->rect;
    // A row's selection fill reaches its rect's edge: the ring goes inside,
    // with the fill on both sides of it.
    if (qobject_cast<const QAbstractItemView*>(widget)) rect.adjust(2, 2, -2, -2);
    // Around a tool button's edge, and just inside a push button's, with a
    // band of its face outside: the style's place for it hugs the icon or
    // the text, whose strokes would touch it.
    if (const auto* button = qobject_cast<const QToolButton*>(widget)) rect = button->rect();
    if (const auto* button = qobject_cast<const QPushButton*>(widget))
      rect = button->rect().adjusted(3, 3, -3, -3);
    // Around the box and its label together, a step away from the text.
    if (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget)) {
      const int bottom = widget->height() - 1;
      rect = option->direction == Qt::RightToLeft
                 ? QRect(QPoint(rect.left() - 3, 0), QPoint(widget->width() - 1, bottom))
                 : QRect(QPoint(0, 0), QPoint(rect.right() + 3, bottom));
      rect &= widget->rect();
    }
    // A plain push button's face is shaded by the style, lighter or darker
    // than the palette's Button: the ring stands apart from the shading too.
    QColor shading;
    if (qobject_cast<const QPushButton*>(widget) && widget->styleSheet().isEmpty()) {
      QColor tint = option->palette.color(QPalette::ButtonText);
      tint.setAlphaF(0.25);
      shading = paintedOver(tint, option->palette.color(QPalette::Button));
    }
    drawFocusRing(*painter,
                  focusRingColor(option->palette, surfaceUnder(*option, widget), shading),
                  QRectF(rect), 4);
  }

  // Fusion outlines a box in the window colour darkened, and fills it with the
  // view's base: on a dark or black window both melt into it, and an
  // unchecked box shows nothing at all. An outline from the text colour is
  // added where the style's own would not stand out.
  static void outlineFadedIndicator(PrimitiveElement element, const QStyleOption& option,
                                    QPainter* painter) {
    const QColor window = option.palette.color(QPalette::Window);
    const QColor styleOutline = window.darker(140);
    if (contrast(styleOutline, window) >= indicatorContrast ||
        contrast(option.palette.color(QPalette::Base), window) >= indicatorContrast)
      return;
    const QColor outline =
        dimmed(option.palette.color(QPalette::WindowText), window, 0.6, indicatorContrast);
    painter->save();
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(outline, 1));
    const QRect box = option.rect.adjusted(0, 0, -1, -1);
    if (element == PE_IndicatorRadioButton) {
      painter->setRenderHint(QPainter::Antialiasing);
      painter->drawEllipse(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
    } else {
      painter->drawRect(box);
    }
    painter->restore();
  }

  // A field's border shows where it is: Fusion's, the window darkened, melts
  // into a dark or black window, and the accent it turns when focused can
  // too. Drawn over it, on the same line, where it does not stand 3:1 apart
  // from what is around the field.
  static void outlineFadedField(PrimitiveElement element, const QStyleOption& option,
                                QPainter* painter, const QWidget* widget) {
    QColor around = focusRingBackground(widget);
    if (!around.isValid()) around = option.palette.color(QPalette::Window);
    const bool focused = (option.state & State_HasFocus) && element == PE_FrameLineEdit;
    const QColor border =
        focused ? focusRingColor(option.palette, around) : fieldBorderColor(option.palette, around);
    if (!focused && border == styleFieldOutline(option.palette)) return;
    painter->save();
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(border, 1));
    if (element == PE_FrameLineEdit) {
      painter->setRenderHint(QPainter::Antialiasing, true);
      painter->translate(0.5, 0.5);
      painter->drawRoundedRect(option.rect.adjusted(0, 0, -1, -1), 2, 2);
    } else {
      painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    }
    painter->restore();
  }

  // Fusion marks a focused push button by tinting its outline, with no focus
  // rectangle of its own to replace: the ring is added inside the face.
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element != CE_PushButton || !option || !painter || !(option->state & State_HasFocus))
      return;
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(*option);
    focus.rect = subElementRect(SE_PushButtonFocusRect, option, widget);
    drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
  }
};

}  // namespace

void useReadableFocusMarks() {
  QApplication::setStyle(new FocusMarkStyle(QApplication::style()->name()));
}

}  // namespace tamsel::app::style
