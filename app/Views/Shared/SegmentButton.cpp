/*
 * A checkable push button that the style paints while unchecked but that paints itself when
 * checked: a rounded fill in the selected colours, then a symbol or icon and the elided text
 * centred together, then a focus ring inside the fill. setSymbol feeds both the icon and the
 * recoloured pixmap. sizeHint, shownText and paintEvent share the same inset and gap, so the
 * measured width matches what is painted.
 */
#include "Views/Shared/SegmentButton.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "Platform/Qt/SymbolIcons.h"
#include "Views/Shared/ViewStyle.h"

namespace tamsel::app {

SegmentButton::SegmentButton(QWidget* parent) : QPushButton(parent) { setCheckable(true); }

void SegmentButton::setSymbol(QStringView symbol) {
  symbol_ = symbol.toString();
  setIcon(symbol_.isEmpty() ? QIcon() : platform::symbolIcon(symbol_));
}

namespace {
constexpr int textInset = 6;
constexpr int symbolGap = 4;
}  // namespace

// The width comes from the self-painted layout: two insets, the text, and the symbol with its gap,
// plus 2. For example, text 40 wide with a 16-pixel icon gives 12 + 40 + 20 + 2 = 74, unless the
// style asks for more.
QSize SegmentButton::sizeHint() const {
  const bool withSymbol = !symbol_.isEmpty() || !icon().isNull();
  const int painted = 2 * textInset + fontMetrics().horizontalAdvance(text()) +
                      (withSymbol ? iconSize().width() + symbolGap : 0) + 2;
  const QSize styled = QPushButton::sizeHint();
  return {std::max(styled.width(), painted), styled.height()};
}

QSize SegmentButton::minimumSizeHint() const {
  return {sizeHint().width(), QPushButton::minimumSizeHint().height()};
}

// The text is cut with a trailing ellipsis to the width left after the insets and the symbol; a
// negative room is clamped to zero.
QString SegmentButton::shownText() const {
  const bool withSymbol = !symbol_.isEmpty() || !icon().isNull();
  const int room = width() - 2 * textInset - (withSymbol ? iconSize().width() + symbolGap : 0);
  return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, room));
}

void SegmentButton::paintEvent(QPaintEvent* event) {
  if (!isChecked()) {
    QPushButton::paintEvent(event);
    return;
  }
  const style::SelectedColors colors =
      style::selectedColors(palette(), palette().color(QPalette::Button));
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
  painter.fillPath(path, colors.fill);

  // Symbol and text centred together, as the style lays out a push button.
  const QRect room = rect().adjusted(textInset, 0, -textInset, 0);
  const bool withSymbol = !symbol_.isEmpty() || !icon().isNull();
  const QSize symbolSize = withSymbol ? iconSize() : QSize();
  const int gap = withSymbol ? symbolGap : 0;
  const QString shown = shownText();
  const int width = symbolSize.width() + gap + fontMetrics().horizontalAdvance(shown);
  // Once the content is wider than the room, it starts at the left inset instead of being centred,
  // so the start of the text stays visible.
  int x = room.left() + std::max(0, (room.width() - width) / 2);
  if (withSymbol) {
    const QPixmap pixmap =
        symbol_.isEmpty()
            ? icon().pixmap(symbolSize, devicePixelRatioF(), QIcon::Normal, QIcon::On)
            : style::symbolPixmap(symbol_, symbolSize.width(), colors.text, devicePixelRatioF());
    painter.drawPixmap(QPoint(x, rect().center().y() - symbolSize.height() / 2 + 1), pixmap);
    x += symbolSize.width() + gap;
  }
  painter.setPen(colors.text);
  painter.drawText(QRect(x, 0, rect().right() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   shown);
  // Inside the fill, which then lies on both sides of the ring.
  if (hasFocus())
    style::drawFocusRing(painter, palette(), QRectF(rect()).adjusted(3, 3, -3, -3), 3, colors.fill);
}

}  // namespace tamsel::app
