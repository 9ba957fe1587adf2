#include "Views/Shared/Style/ViewStyle.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <cmath>
#include <utility>

#include "Platform/Qt/SymbolIcons.h"
#include "Views/Shared/Widgets/PlainText.h"

namespace tamsel::app::style {

namespace {

QColor blend(const QColor& from, const QColor& to, qreal amount) {
  return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * amount,
                          from.greenF() + (to.greenF() - from.greenF()) * amount,
                          from.blueF() + (to.blueF() - from.blueF()) * amount);
}

QColor opaqueOver(const QColor& color, const QColor& background) {
  return blend(background.toRgb(), color.toRgb(), color.alphaF());
}

double luminance(const QColor& color) {
  const auto channel = [](qreal c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const QColor rgb = color.toRgb();
  return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
         0.0722 * channel(rgb.blueF());
}

QColor dimmedText(const QPalette& palette, qreal opacity) {
  return dimmed(palette.color(QPalette::WindowText), palette.color(QPalette::Window), opacity,
                readableContrast, palette.color(QPalette::Base));
}

}  // namespace

double contrast(const QColor& foreground, const QColor& background) {
  const QColor back = opaqueOver(background, Qt::white);
  const double a = luminance(opaqueOver(foreground, back));
  const double b = luminance(back);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

namespace {

// The furthest blend of `from` toward `to`, up to `most`, that keeps the
// contrast `floor` against `on` and `alsoOn`; `from` itself when none does.
// Aimed `strokeMargin` above the floor: thin anti-aliased strokes of small
// text paint lighter than their colour.
QColor furthestReadable(const QColor& from, const QColor& to, qreal most, double floor,
                        const QList<QColor>& on) {
  const double aim = floor * strokeMargin;
  const auto readable = [&](const QColor& c) {
    return std::all_of(on.cbegin(), on.cend(), [&](const QColor& background) {
      return !background.isValid() || contrast(c, background) >= aim;
    });
  };
  if (readable(blend(from, to, most))) return blend(from, to, most);
  // Contrast changes steadily along the blend, so the furthest blend that
  // still reads is found by halving.
  qreal low = 0, high = most;
  for (int i = 0; i < 20; ++i) {
    const qreal middle = (low + high) / 2;
    (readable(blend(from, to, middle)) ? low : high) = middle;
  }
  return blend(from, to, low);
}

}  // namespace

QColor dimmed(const QColor& text, const QColor& background, qreal opacity, double floor,
              const QColor& alsoOn) {
  return furthestReadable(opaqueOver(text, background), background,
                          1 - std::clamp(opacity, 0.0, 1.0), floor, {background, alsoOn});
}

QColor paintedOver(const QColor& color, const QColor& background) {
  return opaqueOver(color, background);
}

QColor fillUnder(const QColor& fill, const QColor& text) {
  const QColor away = luminance(text) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
  // The furthest blend from `away` back toward the accent that still reads.
  return furthestReadable(away, opaqueOver(fill, away), 1, readableContrast, {text});
}

QColor legible(const QColor& color, const QPalette& palette, const QColor& alsoOn) {
  const QColor text = palette.color(QPalette::WindowText);
  const QColor window = palette.color(QPalette::Window);
  const QColor base = palette.color(QPalette::Base);
  const QColor start =
      furthestReadable(text, opaqueOver(color, window), 1, readableContrast, {window, base});
  if (!alsoOn.isValid()) return start;
  // A third background: the nearest of the two results to the hue that
  // reads on all three (the text colour itself when none of the blend does).
  const QColor face = opaqueOver(alsoOn, window);
  const auto readsOnFace = [&](const QColor& c) {
    return contrast(c, face) >= readableContrast * strokeMargin;
  };
  if (readsOnFace(start)) return start;
  qreal low = 0, high = 1;
  for (int i = 0; i < 20; ++i) {
    const qreal middle = (low + high) / 2;
    (readsOnFace(blend(text, start, middle)) ? low : high) = middle;
  }
  return blend(text, start, low);
}

SelectedColors selectedColors(const QPalette& palette, const QColor& unselected) {
  const QColor accent = palette.color(QPalette::Highlight);
  const QColor accentText = palette.color(QPalette::HighlightedText);
  const QColor under = opaqueOver(unselected, palette.color(QPalette::Window));
  // The scheme's own pair, the fill darkened or lightened under its text.
  const QColor fill = fillUnder(accent, accentText);
  if (contrast(fill, under) >= indicatorContrast) return {fill, accentText};
  // The accent moved away from the unselected colour, as little as shows.
  QColor shown = accent;
  if (contrast(accent, under) < indicatorContrast) {
    const QColor away = luminance(under) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    qreal low = 0, high = 1;
    for (int i = 0; i < 20; ++i) {
      const qreal middle = (low + high) / 2;
      (contrast(blend(accent, away, middle), under) >= indicatorContrast ? high : low) = middle;
    }
    shown = blend(accent, away, high);
  }
  // The palette's own colour that reads best on that fill.
  QColor text = accentText;
  for (const auto role : {QPalette::WindowText, QPalette::Window, QPalette::Base, QPalette::Text})
    if (contrast(text, shown) < readableContrast * strokeMargin &&
        contrast(palette.color(role), shown) > contrast(text, shown))
      text = palette.color(role);
  // Then the fill moved on, away from the text, until the text reads as on
  // a message bubble: that only takes it further from the unselected colour,
  // which the text stands apart from too.
  return {fillUnder(shown, text), text};
}

QPalette withReadableSelection(QPalette palette, QPalette::ColorRole unselected) {
  const QPalette given = palette;
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    QPalette in = given;
    in.setCurrentColorGroup(group);
    const SelectedColors colors = selectedColors(in, in.color(unselected));
    palette.setColor(group, QPalette::Highlight, colors.fill);
    palette.setColor(group, QPalette::HighlightedText, colors.text);
  }
  return palette;
}

QColor standingApart(const QColor& color, const QColor& from, double ratio) {
  const double aim = ratio * strokeMargin;
  const QColor start = opaqueOver(color, from);
  if (contrast(start, from) >= aim) return start;
  const QColor away =
      contrast(Qt::black, from) > contrast(Qt::white, from) ? QColor(Qt::black) : QColor(Qt::white);
  if (contrast(away, from) < aim) return away;
  // Along the blend the contrast falls while `start` crosses `from`'s
  // lightness and then only rises: the first blend that stands apart is
  // found by halving.
  qreal low = 0, high = 1;
  for (int i = 0; i < 20; ++i) {
    const qreal middle = (low + high) / 2;
    (contrast(blend(start, away, middle), from) >= aim ? high : low) = middle;
  }
  return blend(start, away, high);
}

QColor focusRingColor(const QPalette& palette, const QColor& under, const QColor& alsoUnder) {
  const QColor window = palette.color(QPalette::Window);
  const QColor ring = standingApart(palette.color(QPalette::Highlight), opaqueOver(under, window),
                                    indicatorContrast);
  if (!alsoUnder.isValid()) return ring;
  return standingApart(ring, opaqueOver(alsoUnder, window), indicatorContrast);
}

QColor styleFieldOutline(const QPalette& palette) {
  return palette.color(QPalette::Window).darker(140);
}

QColor fieldBorderColor(const QPalette& palette, const QColor& around) {
  const QColor window = palette.color(QPalette::Window);
  const QColor under = around.isValid() ? opaqueOver(around, window) : window;
  const QColor outline = styleFieldOutline(palette);
  if (contrast(outline, under) >= indicatorContrast) return outline;
  return standingApart(outline, under, indicatorContrast);
}

QColor secondary(const QPalette& palette) { return dimmedText(palette, 0.6); }
QColor tertiary(const QPalette& palette) { return dimmedText(palette, 0.42); }

QColor secondary(const QWidget* widget) { return secondary(widget->palette()); }
QColor tertiary(const QWidget* widget) { return tertiary(widget->palette()); }

QColor green() { return QColor(0x1f, 0x9d, 0x4a); }
QColor orange() { return QColor(0xe0, 0x7a, 0x10); }
QColor red() { return QColor(0xd4, 0x2f, 0x2f); }
QColor blue() { return QColor(0x1e, 0x6f, 0xe0); }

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

void followPalette(QWidget* widget, std::function<void()> apply) {
  apply();
  QObject::connect(&PaletteWatch::instance(), &PaletteWatch::changed, widget, std::move(apply));
}

namespace {

// `text` disabled on `face`, read on each of `shownOn`. It fades toward the
// face as painting at `disabledOpacity` would, but no further than keeps
// `indicatorContrast` (with the stroke margin) on each background; and always
// at least `disabledStep` from the enabled text, or a disabled control would
// read as enabled. Where a low-contrast scheme, or a face unlike the window
// around a flat control, leaves no colour that does both, the step holds and
// the fade is the one that reads best on its worst background.
QColor disabledText(const QColor& text, const QColor& face, const QList<QColor>& shownOn) {
  const QColor from = opaqueOver(text, face);
  const auto leastContrast = [&](const QColor& c) {
    double least = 21;
    for (const QColor& background : shownOn)
      if (background.isValid()) least = std::min(least, contrast(c, opaqueOver(background, face)));
    return least;
  };
  // The least fade that stands apart from the enabled text; the distance
  // grows steadily along the fade, so it is found by halving. A margin over
  // the step keeps the 8-bit rounding of a colour from taking it under.
  // A text hardly apart from its face has no such fade: it fades as painting
  // at the opacity would.
  const double step = disabledStep * 1.02;
  qreal stands = 1 - disabledOpacity;
  if (contrast(face, from) >= step) {
    stands = 1;
    qreal low = 0;
    for (int i = 0; i < 20; ++i) {
      const qreal middle = (low + stands) / 2;
      (contrast(blend(from, face, middle), from) >= step ? stands : low) = middle;
    }
  }
  // On a background unlike the face, readability along the fade first rises
  // then falls, so every fade from there on is tried in turn: the furthest
  // that reads within the opacity, else the least beyond it that reads, else
  // the one that reads best.
  const qreal most = std::max(stands, qreal(1 - disabledOpacity));
  const double aim = indicatorContrast * strokeMargin;
  constexpr int tries = 512;
  qreal readsWithin = -1, readsBeyond = -1, readsBest = stands;
  double best = -1;
  for (int i = 0; i <= tries; ++i) {
    const qreal fade = stands + (1 - stands) * i / tries;
    const double least = leastContrast(blend(from, face, fade));
    if (least >= aim && fade <= most) readsWithin = fade;
    if (least >= aim && fade > most && readsBeyond < 0) readsBeyond = fade;
    if (least > best) {
      best = least;
      readsBest = fade;
    }
  }
  return blend(from, face,
               readsWithin >= 0   ? readsWithin
               : readsBeyond >= 0 ? readsBeyond
                                  : readsBest);
}

// The colours the app's style paints a push button's face in with
// `palette`, enabled and disabled, down its middle inside the outline: a
// style shades a face (Fusion runs it lighter than the button colour), and a
// disabled text judged on the palette's Button alone read 2.8:1 on the face
// Breeze Dark's buttons show. None without a style to ask.
QList<QColor> paintedButtonFaces(const QPalette& palette) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return {};
  QStyle* style = QApplication::style();
  if (!style) return {};
  QList<QColor> faces;
  const QSize size(64, 28);
  for (const bool enabled : {true, false}) {
    QStyleOptionButton option;
    option.palette = palette;
    option.palette.setCurrentColorGroup(enabled ? QPalette::Active : QPalette::Disabled);
    option.state = QStyle::State_Raised | QStyle::State_Off |
                   (enabled ? QStyle::State_Enabled : QStyle::State_None);
    option.rect = QRect(QPoint(), size);
    QImage face(size, QImage::Format_ARGB32_Premultiplied);
    face.fill(palette.color(QPalette::Active, QPalette::Window));
    {
      QPainter painter(&face);
      style->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, nullptr);
    }
    for (int y = 4; y < size.height() - 4; ++y) {
      const QColor at = face.pixelColor(size.width() / 2, y);
      if (!faces.contains(at)) faces << at;
    }
  }
  return faces;
}

}  // namespace

QPalette withReadableFaintText(QPalette palette) {
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    const QColor base = palette.color(group, QPalette::Base);
    if (contrast(palette.color(group, QPalette::PlaceholderText), base) >= readableContrast)
      continue;
    palette.setColor(group, QPalette::PlaceholderText,
                     dimmed(palette.color(group, QPalette::Text), base, 0.6, readableContrast,
                            palette.color(group, QPalette::Window)));
  }
  // Each disabled text is derived from its enabled one, whatever the scheme
  // gave: a scheme's own disabled colour is judged against the disabled
  // group's backgrounds, while a disabled control with no fill of its own (a
  // flat button, a label, a check box's text) shows the enabled window around
  // it.
  struct DisabledText {
    QPalette::ColorRole text, background;
  };
  const DisabledText texts[] = {{QPalette::WindowText, QPalette::Window},
                                {QPalette::Text, QPalette::Base},
                                {QPalette::ButtonText, QPalette::Button}};
  const QList<QColor> buttonFaces = paintedButtonFaces(palette);
  for (const auto& [text, background] : texts) {
    const QColor under = palette.color(QPalette::Active, background);
    QList<QColor> shownOn = {under, palette.color(QPalette::Disabled, background),
                             palette.color(QPalette::Active, QPalette::Window)};
    if (text == QPalette::ButtonText) shownOn << buttonFaces;
    palette.setColor(QPalette::Disabled, text,
                     disabledText(palette.color(QPalette::Active, text), under, shownOn));
  }
  return palette;
}

void keepFaintTextReadable() {
  const auto apply = [] {
    const QPalette current = QApplication::palette();
    const QPalette readable = withReadableFaintText(current);
    // Setting it announces one more change, which then finds nothing to mend.
    if (readable != current) QApplication::setPalette(readable);
  };
  apply();
  QObject::connect(&PaletteWatch::instance(), &PaletteWatch::changed, qApp, apply);
}

void showSymbol(QLabel* label, QStringView symbol, int size, std::function<QColor()> color) {
  followPalette(label, [label, symbol = symbol.toString(), size, color = std::move(color)] {
    const qreal ratio = label->devicePixelRatioF();
    label->setPixmap(color ? symbolPixmap(symbol, size, color(), ratio)
                           : platform::symbolIcon(symbol).pixmap(QSize(size, size), ratio));
  });
}

void drawFocusRing(QPainter& painter, const QPalette& palette, const QRectF& rect, qreal radius,
                   const QColor& under) {
  drawFocusRing(painter,
                focusRingColor(palette, under.isValid() ? under : palette.color(QPalette::Window)),
                rect, radius);
}

void drawFocusRing(QPainter& painter, const QColor& ring, const QRectF& rect, qreal radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(ring, 2));
  painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
  painter.restore();
}

namespace {

// The ring over its target while the target has the keyboard.
class FocusRingOverlay final : public QWidget {
 public:
  explicit FocusRingOverlay(QWidget* target) : QWidget(target), target_(target) {
    setObjectName(target->objectName() + QStringLiteral("-focus-ring"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
    hide();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != target_) return false;
    switch (event->type()) {
      case QEvent::FocusIn:
        setGeometry(target_->rect());
        raise();
        show();
        break;
      case QEvent::FocusOut:
        hide();
        break;
      case QEvent::Resize:
        setGeometry(target_->rect());
        break;
      default:
        break;
    }
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    drawFocusRing(painter, palette(), QRectF(rect()), 6);
  }

 private:
  QWidget* target_;
};

}  // namespace

void showFocusRing(QWidget* target) { new FocusRingOverlay(target); }

namespace {
constexpr char focusRingBackgroundProperty[] = "tamselFocusRingBackground";
}

void setFocusRingBackground(QWidget* container, const QColor& fill) {
  container->setProperty(focusRingBackgroundProperty, fill);
}

QColor focusRingBackground(const QWidget* widget) {
  for (; widget; widget = widget->parentWidget()) {
    const QVariant fill = widget->property(focusRingBackgroundProperty);
    if (fill.isValid()) return fill.value<QColor>();
  }
  return {};
}

void makeProminent(QPushButton* button, QStringView symbol) {
  followPalette(button, [button, symbol = symbol.toString()] {
    const QPalette palette = QApplication::palette();
    const QColor text = palette.color(QPalette::HighlightedText);
    const QColor fill = fillUnder(palette.color(QPalette::Highlight), text);
    // Pressed: a step further from the text, which keeps it readable.
    const QColor pressed = fillUnder(fill, text).darker(luminance(text) > 0.18 ? 115 : 85);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %3; border: none;"
                       " border-radius: 6px; padding: 5px 12px; }"
                       "QPushButton:pressed { background: %2; }")
            .arg(fill.name(), pressed.name(), text.name()));
    if (!symbol.isEmpty()) {
      const int side = button->iconSize().width();
      button->setIcon(symbolPixmap(symbol, side, text, button->devicePixelRatioF()));
    }
  });
}

void enableClearButton(QLineEdit* field) {
  field->setClearButtonEnabled(true);
  // Qt's own name for the action it adds; the symbol icon takes the text
  // colour whenever it is painted.
  if (QAction* clear = clearAction(field))
    clear->setIcon(platform::symbolIcon(u"xmark.circle.fill"));
}

QAction* clearAction(QLineEdit* field) {
  return field->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"));
}

void setScrollStep(QAbstractScrollArea* area) {
  if (auto* view = qobject_cast<QAbstractItemView*>(area))
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // A step set here stays: item views change only a step they chose themselves.
  area->verticalScrollBar()->setSingleStep(2 * area->fontMetrics().lineSpacing());
}

QWidget* symbolTextRow(QStringView symbol, const QString& text, const QColor& color,
                       const QFont& font, const QString& objectName) {
  auto* row = new QWidget;
  if (!objectName.isEmpty()) row->setObjectName(objectName);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(5);
  auto* icon = new QLabel;
  const int size = QFontMetrics(font).height();
  auto* label = plainLabel(text);
  if (!objectName.isEmpty()) label->setObjectName(objectName + QStringLiteral("-text"));
  label->setFont(font);
  // Text and symbol made legible on the palette shown now, and again after a switch.
  followPalette(label, [label, icon, symbol = symbol.toString(), size, color] {
    const QColor shown = legible(color, QApplication::palette());
    setTextColor(label, shown);
    icon->setPixmap(symbolPixmap(symbol, size, shown, icon->devicePixelRatioF()));
  });
  layout->addWidget(icon, 0, Qt::AlignTop);
  layout->addWidget(label, 1);
  return row;
}

}  // namespace tamsel::app::style

#include "ViewStyle.moc"
