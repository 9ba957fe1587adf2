/*
 * Turns the detail pane's named colours into real colours for a palette, sizes its text styles
 * from the application font, and builds the small widgets its views share: a row with a symbol and
 * text, two kinds of small buttons, and a centred "nothing here" block. Colours go from a
 * NamedColor through color(). SymbolLabel and contentUnavailable apply the result again through
 * style::followPalette when the palette changes. SymbolLabel keeps its symbol name and colour, so
 * any change of colour, fill or font redraws the symbol to match the text.
 */
#include "Views/Detail/DetailWidgets.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPalette>
#include <QVBoxLayout>

#include "Platform/Qt/SymbolIcons.h"
#include "Views/Shared/Widgets/PlainText.h"
#include "Views/Shared/Widgets/Relabel.h"
#include "Views/Shared/Style/ViewStyle.h"
#include "Views/Shared/Accessibility/Accessibility.h"

namespace tamsel::app::detail {

QColor color(const NamedColor& named, const QPalette& palette) {
  using N = NamedColor::Name;
  QColor c;
  // Names backed by the palette follow the theme; the others are fixed RGB values that stay the
  // same in every theme.
  switch (named.name) {
    case N::accent:
      c = palette.color(QPalette::Highlight);
      break;
    case N::accentText:
      c = palette.color(QPalette::HighlightedText);
      // Below full opacity, accentText returns here, blended toward accentFill and still opaque.
      // It never reaches the alpha scaling below.
      if (named.opacity < 1)
        return style::dimmed(c, accentFill(palette), named.opacity, style::readableContrast);
      break;
    case N::controlBackground:
      c = palette.color(QPalette::Base);
      break;
    case N::purple:
      c = QColor(0xAF, 0x52, 0xDE);
      break;
    case N::orange:
      c = QColor(0xFF, 0x95, 0x00);
      break;
    case N::blue:
      c = QColor(0x00, 0x7A, 0xFF);
      break;
    case N::gray:
      c = QColor(0x8E, 0x8E, 0x93);
      break;
    case N::secondary:
      c = style::secondary(palette);
      break;
    case N::tertiary:
      c = style::tertiary(palette);
      break;
    case N::black:
      c = Qt::black;
      break;
    case N::white:
      c = Qt::white;
      break;
    case N::green:
      c = QColor(0x28, 0xA7, 0x45);
      break;
    case N::primary:
      c = palette.color(QPalette::WindowText);
      break;
    case N::red:
      c = QColor(0xD7, 0x26, 0x3D);
      break;
    case N::yellow:
      c = QColor(0xE6, 0xB4, 0x00);
      break;
  }
  // Every other case, including accentText at full opacity, has its alpha multiplied by the
  // opacity. For example, an opaque colour at opacity 0.5 ends at alpha 0.5, and a palette colour
  // already at alpha 0.8 ends at 0.4.
  c.setAlphaF(c.alphaF() * named.opacity);
  return c;
}

QColor accentFill(const QPalette& palette) {
  return style::fillUnder(palette.color(QPalette::Highlight),
                          palette.color(QPalette::HighlightedText));
}

// Uses the application palette as it is when called. The colour does not follow later palette
// changes, so callers that must follow them call it again from a followPalette hook, as
// contentUnavailable does.
QColor color(NamedColor::Name name, double opacity) {
  return color(NamedColor{name, opacity}, QApplication::palette());
}

QFont font(TextStyle style, QFont::Weight weight, bool monospaced) {
  QFont f = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
  // A font sized in pixels reports pointSizeF as -1, so the base falls back to 10 points. From a
  // base of 10, caption is 8.5, caption2 7.8, callout 9.5 and headline 10.5.
  const qreal base = QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 10;
  switch (style) {
    case TextStyle::caption:
      f.setPointSizeF(base * 0.85);
      break;
    case TextStyle::caption2:
      f.setPointSizeF(base * 0.78);
      break;
    case TextStyle::callout:
      f.setPointSizeF(base * 0.95);
      break;
    case TextStyle::body:
      f.setPointSizeF(base);
      break;
    case TextStyle::headline:
      f.setPointSizeF(base * 1.05);
      // headline ignores the weight passed in and is always DemiBold.
      weight = QFont::DemiBold;
      break;
  }
  f.setWeight(weight);
  return f;
}

SymbolLabel::SymbolLabel(const QString& systemImage, const QString& text, QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), text_(plainLabel(text, this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(5);
  layout->addWidget(icon_, 0, Qt::AlignVCenter);
  layout->addWidget(text_, 1);
  setSystemImage(systemImage);
}

void SymbolLabel::setText(const QString& text) { text_->setText(text); }

QString SymbolLabel::text() const { return text_->text(); }

void SymbolLabel::setSystemImage(const QString& systemImage) {
  systemImage_ = systemImage;
  // The symbol is a square as tall as one line of the text's font. This is why setTextFont draws
  // it again.
  const int side = QFontMetrics(text_->font()).height();
  const qreal ratio = icon_->devicePixelRatioF();
  // The symbol in the colour its text takes, legible on the window.
  icon_->setPixmap(color_.isValid()
                       ? style::symbolPixmap(systemImage, side, shownColor(), ratio)
                       : platform::symbolIcon(systemImage).pixmap(QSize(side, side), ratio));
  // An empty name hides the icon, so the layout skips it and the text starts at the left edge.
  icon_->setVisible(!systemImage.isEmpty());
}

void SymbolLabel::setColor(const QColor& color) {
  // Dropping the named colour stops the palette hook from replacing this explicit colour with the
  // old name's colour.
  namedColor_.reset();
  color_ = color;
  applyColor();
}

void SymbolLabel::setColor(const NamedColor& color) {
  namedColor_ = color;
  // The palette hook is installed only on the first named colour. Later calls resolve the new name
  // at once, and the hook reads namedColor_ whenever it runs.
  if (!followsPalette_) {
    followsPalette_ = true;
    style::followPalette(this, [this] {
      if (namedColor_) color_ = detail::color(*namedColor_, QApplication::palette());
      applyColor();
    });
  } else {
    color_ = detail::color(color, QApplication::palette());
    applyColor();
  }
}

void SymbolLabel::setOnFill(bool onFill) {
  onFill_ = onFill;
  applyColor();
}

QColor SymbolLabel::shownColor() const {
  // On a fill the colour is used as given; on the window it is adjusted by style::legible against
  // the application palette.
  return onFill_ ? color_ : style::legible(color_, QApplication::palette());
}

void SymbolLabel::applyColor() {
  // Until a colour is set, the label keeps the palette's text colour and the themed icon.
  if (!color_.isValid()) return;
  QPalette p = text_->palette();
  p.setColor(QPalette::WindowText, shownColor());
  text_->setPalette(p);
  // Draws the symbol again so it matches the new text colour.
  setSystemImage(systemImage_);
}

void SymbolLabel::setTextFont(const QFont& font) {
  text_->setFont(font);
  setSystemImage(systemImage_);
}

QPushButton* smallButton(const QString& systemImage, const QString& title, QWidget* parent) {
  auto* button = new QPushButton(platform::symbolIcon(systemImage), title, parent);
  button->setFont(font(TextStyle::callout));
  button->setIconSize(QSize(14, 14));
  return button;
}

QToolButton* iconButton(const QString& systemImage, const QString& title, const QString& help,
                        QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(platform::symbolIcon(systemImage));
  // The title stays the button's text and accessible name even though only the icon is drawn; the
  // help text goes into the tooltip.
  button->setText(title);
  a11y::setName(button, title);
  button->setToolTip(help);
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setAutoRaise(true);
  button->setIconSize(QSize(14, 14));
  return button;
}

QWidget* contentUnavailable(const QString& systemImage, const QString& title,
                            const QString& description, AppLanguage language, QWidget* parent) {
  auto* box = new QWidget(parent);
  // The texts take the box's width, centred within it: a layout aligned to
  // the centre would give a wrapped text the width of its own hint, too low
  // for its lines in some scripts (Chinese among them).
  auto* layout = new QVBoxLayout(box);
  auto* icon = new QLabel(box);
  style::showSymbol(icon, systemImage, 40);
  icon->setAlignment(Qt::AlignCenter);
  // setLabel takes the English title and shows it in `language`.
  auto* heading = setLabel(plainLabel(QString(), box), title, language);
  heading->setFont(font(TextStyle::headline));
  heading->setAlignment(Qt::AlignCenter);
  auto* text = setLabel(plainLabel(QString(), box), description, language);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  // The description is set to the secondary colour again on each palette change. The heading keeps
  // the palette's own text colour.
  style::followPalette(text, [text] {
    QPalette p = text->palette();
    p.setColor(QPalette::WindowText, color(NamedColor::Name::secondary));
    text->setPalette(p);
  });
  layout->addWidget(icon);
  layout->addWidget(heading);
  layout->addWidget(text);
  return box;
}

}  // namespace tamsel::app::detail
