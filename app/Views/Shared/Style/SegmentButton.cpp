#include "Views/Shared/Style/SegmentButton.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <utility>

#include "Platform/Qt/SymbolIcons.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

SegmentButton::SegmentButton(QWidget* parent) : QPushButton(parent) { setCheckable(true); }

void SegmentButton::setSymbol(QStringView symbol) {
  symbol_ = symbol.toString();
  setIcon(symbol_.isEmpty() ? QIcon() : platform::symbolIcon(symbol_));
}

namespace {
constexpr int textInset = 6;
constexpr int symbolGap = 4;

// The darkest and the lightest colour of the face the style paints an
// unchecked segment with, down its middle inside the outline. A style shades
// a face (Fusion runs it from the button colour toward the light one), so
// the palette's Button colour alone misjudged it: an unchecked tab stood
// under 3:1 from the checked one's fill in a scheme whose light colour lies
// far from its button colour.
std::pair<QColor, QColor> unselectedFace(const QPushButton& button) {
  QStyleOptionButton option;
  option.initFrom(&button);
  option.state &=
      ~(QStyle::State_On | QStyle::State_Sunken | QStyle::State_HasFocus | QStyle::State_MouseOver);
  option.state |= QStyle::State_Off | QStyle::State_Raised;
  option.features = QStyleOptionButton::None;
  const QSize size = button.size().expandedTo(QSize(12, 12));
  option.rect = QRect(QPoint(), size);
  QImage face(size, QImage::Format_ARGB32_Premultiplied);
  face.fill(button.palette().color(QPalette::Window));
  {
    QPainter painter(&face);
    button.style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, &button);
  }
  const QColor buttonColour = button.palette().color(QPalette::Button);
  QColor darkest, lightest;
  const int x = size.width() / 2;
  for (int y = 3; y < size.height() - 3; ++y) {
    const QColor at = face.pixelColor(x, y);
    // By its contrast with black, which grows with its luminance.
    const double light = style::contrast(at, Qt::black);
    if (!darkest.isValid() || light < style::contrast(darkest, Qt::black)) darkest = at;
    if (!lightest.isValid() || light > style::contrast(lightest, Qt::black)) lightest = at;
  }
  if (!darkest.isValid()) return {buttonColour, buttonColour};
  return {darkest, lightest};
}
}  // namespace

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
  // Apart from the whole unchecked face: from its darkest part when the
  // fill goes darker, else from its lightest.
  const auto [darkest, lightest] = unselectedFace(*this);
  style::SelectedColors colors = style::selectedColors(palette(), darkest);
  if (std::min(style::contrast(colors.fill, darkest), style::contrast(colors.fill, lightest)) <
      style::indicatorContrast)
    colors = style::selectedColors(palette(), lightest);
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
