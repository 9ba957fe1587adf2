/*
 * Shared styling helpers for views: text colours made from a palette's WindowText by alpha, fixed
 * status colours, fonts scaled from a widget's own font, and symbol icons recoloured by painting.
 * Following the palette goes through one hidden watcher that filters the application's events and
 * emits changed on a palette or theme change. followPalette and showSymbol hook widgets to it, and
 * a QCoreApplication must exist before the first of them is called.
 */
#include "Views/Shared/ViewStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>

#include "Platform/Qt/SymbolIcons.h"
#include "Views/Shared/PlainText.h"

namespace tamsel::app::style {

// The text colour made 60% opaque, so it takes on whatever it is painted over; tertiary uses 42%.
QColor secondary(const QPalette& palette) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(0.6);
  return c;
}

QColor tertiary(const QPalette& palette) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(0.42);
  return c;
}

QColor secondary(const QWidget* widget) { return secondary(widget->palette()); }
QColor tertiary(const QWidget* widget) { return tertiary(widget->palette()); }

// Fixed colours that ignore the palette, the same in light and dark.
QColor green() { return QColor(0x1f, 0x9d, 0x4a); }
QColor orange() { return QColor(0xe0, 0x7a, 0x10); }
QColor red() { return QColor(0xd4, 0x2f, 0x2f); }
QColor blue() { return QColor(0x1e, 0x6f, 0xe0); }

// Point-sized fonts scale exactly; pixel-sized ones truncate and never go below 8 px: 13 pt at
// 0.85 gives 11.05 pt, and 10 px at 0.75 gives 7, then 8 px.
QFont scaled(const QWidget* widget, qreal factor, QFont::Weight weight) {
  QFont font = widget->font();
  if (font.pointSizeF() > 0)
    font.setPointSizeF(font.pointSizeF() * factor);
  else
    font.setPixelSize(std::max(8, int(font.pixelSize() * factor)));
  font.setWeight(weight);
  return font;
}

QFont caption(const QWidget* widget) { return scaled(widget, 0.85); }
QFont caption2(const QWidget* widget) { return scaled(widget, 0.75); }
QFont headline(const QWidget* widget) { return scaled(widget, 1.0, QFont::DemiBold); }

// SourceIn keeps each pixel's alpha from the drawn icon and takes its colour from `color`, so
// antialiased edges stay soft; the copy carries the source's device ratio so it draws at the same
// logical size.
QPixmap symbolPixmap(QStringView symbol, int size, const QColor& color, qreal ratio) {
  const QIcon icon = platform::symbolIcon(symbol);
  const QPixmap source =
      ratio > 0 ? icon.pixmap(QSize(size, size), ratio) : icon.pixmap(size, size);
  QPixmap tinted(source.size());
  tinted.setDevicePixelRatio(source.devicePixelRatio());
  tinted.fill(Qt::transparent);
  QPainter painter(&tinted);
  painter.drawPixmap(0, 0, source);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(tinted.rect(), color);
  return tinted;
}

// Three roles are set so that labels, text views and buttons all take the colour.
void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::ButtonText, color);
  widget->setPalette(palette);
}

namespace {

// The application is told of a new palette once; every follower hears it
// from here, so the number of followers adds no work to other events.
class PaletteWatch final : public QObject {
  Q_OBJECT

 public:
  // Created on first use, owned by the application object and filtering its events from then on;
  // later calls return the same watcher.
  static PaletteWatch& instance() {
    static PaletteWatch* watch = [] {
      auto* w = new PaletteWatch(QCoreApplication::instance());
      QCoreApplication::instance()->installEventFilter(w);
      return w;
    }();
    return *watch;
  }

 signals:
  void changed();

 protected:
  // Returns false so every event still reaches the application as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == QCoreApplication::instance() &&
        (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange))
      emit changed();
    return false;
  }

 private:
  using QObject::QObject;
};

}  // namespace

// The widget is the connection's context, so the call stops when the widget is destroyed; calling
// this twice for one widget keeps both calls.
void followPalette(QWidget* widget, std::function<void()> apply) {
  apply();
  QObject::connect(&PaletteWatch::instance(), &PaletteWatch::changed, widget, std::move(apply));
}

void showSymbol(QLabel* label, QStringView symbol, int size, std::function<QColor()> color) {
  // The symbol is copied into a QString so the lambda owns it, and the ratio is read at each draw.
  followPalette(label, [label, symbol = symbol.toString(), size, color = std::move(color)] {
    const qreal ratio = label->devicePixelRatioF();
    label->setPixmap(color ? symbolPixmap(symbol, size, color(), ratio)
                           : platform::symbolIcon(symbol).pixmap(QSize(size, size), ratio));
  });
}

void drawFocusRing(QPainter& painter, const QPalette& palette, const QRectF& rect, qreal radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(palette.color(QPalette::Highlight), 2));
  // Inset by 1 so the 2-pixel pen, centred on the path, stays inside rect: for 0,0,100,30 the path
  // runs from 1,1 to 99,29.
  painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
  painter.restore();
}

// With a line spacing of 17 px each step is 34 px; only item views are switched to per-pixel mode.
void setScrollStep(QAbstractScrollArea* area) {
  if (auto* view = qobject_cast<QAbstractItemView*>(area))
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // A step set here stays: item views change only a step they chose themselves.
  area->verticalScrollBar()->setSingleStep(2 * area->fontMetrics().lineSpacing());
}

QWidget* symbolTextRow(QStringView symbol, const QString& text, const QColor& color,
                       const QFont& font, const QString& objectName) {
  // The row has no parent, so the caller owns it; the icon is as tall as a line of `font` and
  // stays aligned with the first line when the label grows taller.
  auto* row = new QWidget;
  if (!objectName.isEmpty()) row->setObjectName(objectName);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(5);
  auto* icon = new QLabel;
  const int size = QFontMetrics(font).height();
  icon->setPixmap(symbolPixmap(symbol, size, color, icon->devicePixelRatioF()));
  auto* label = plainLabel(text);
  if (!objectName.isEmpty()) label->setObjectName(objectName + QStringLiteral("-text"));
  label->setFont(font);
  setTextColor(label, color);
  layout->addWidget(icon, 0, Qt::AlignTop);
  layout->addWidget(label, 1);
  return row;
}

}  // namespace tamsel::app::style

#include "ViewStyle.moc"
