/*
 * Implements the dashboard's building blocks: a capsule gradient helper, a grid layout that picks
 * its column count from the width, the rounded card base, a label that shrinks its font before
 * eliding, the metric card, the titled section, the empty-state row and a placeholder drawn from
 * fixed bar sizes. The grid measures and places its items through one routine, layoutItems, so the
 * height it reports for a width is the height it then fills. Cards get their rounded background
 * from InsightCardFrame's paint, while the placeholder blocks paint the same card colour
 * themselves. Only the placeholder looks its own label up by language.
 */
#include "Views/Insights/InsightWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "Platform/Qt/SymbolIcons.h"
#include "Support/L10n.h"
#include "Views/Insights/InsightStyle.h"
#include "Views/Shared/Widgets/PlainText.h"
#include "Views/Shared/Layout/TextFit.h"
#include "Views/Shared/Style/ViewStyle.h"
#include "Views/Shared/Accessibility/Accessibility.h"

namespace tamsel::app {

namespace insights {

void fillCapsuleGradient(QPainter& painter, const QRectF& rect, const QColor& color) {
  // The top stop is the colour made 12% lighter, fading to the colour itself at the bottom; a
  // radius of half the height rounds both ends fully, and save/restore leaves the caller's pen,
  // brush and hints as they were.
  QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
  gradient.setColorAt(0, color.lighter(112));
  gradient.setColorAt(1, color);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  const double r = rect.height() / 2;
  painter.drawRoundedRect(rect, r, r);
  painter.restore();
}

}  // namespace insights

namespace {

// A fixed size keeps the symbol in a size-by-size square, however much room the layout offers.
QLabel* iconLabel(const QString& systemImage, int size, QWidget* parent = nullptr) {
  auto* label = new QLabel(parent);
  style::showSymbol(label, systemImage, size);
  label->setFixedSize(size, size);
  return label;
}

// Only this widget's copy of the palette changes, so just its text dims; the colour comes from
// that palette, so it follows the light or dark look.
void setSecondary(QWidget* widget) {
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, insights::secondaryText(p));
  widget->setPalette(p);
}

// With rows_ it paints six ranking-row blocks; without, four card blocks in as many 160-wide
// columns as fit. A fixed vertical policy with heightForWidth makes the layout give it the height
// its arrangement needs.
class SkeletonBlocks final : public QWidget {
 public:
  SkeletonBlocks(bool rows, QWidget* parent) : QWidget(parent), rows_(rows) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return QSize(400, heightForWidth(400)); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // Six rows of 56 with five gaps of 10: 386.
    if (rows_) return 6 * kRowHeight + 5 * 10;
    const int columns = columnCount(width);
    // Ceiling division of four cards by the columns: at width 400 there are (412 / 172) = 2
    // columns, so 2 rows and a height of 2 × 96 + 12 = 204.
    const int rowCount = (4 + columns - 1) / columns;
    return rowCount * kCardHeight + (rowCount - 1) * 12;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QColor background = insights::cardBackground(palette());
    const QColor bar = insights::quaternaryFill(palette());
    auto drawBar = [&](double x, double y, QSize size) {
      insights::fillRounded(painter, QRectF(x, y, size.width(), size.height()), 4, bar);
    };
    if (rows_) {
      for (int i = 0; i < 6; ++i) {
        const QRectF row(0, i * (kRowHeight + 10), width(), kRowHeight);
        insights::fillRounded(painter, row, 8, background);
        // Bar 0 is the icon square, centred on the row; bars 1 and 2 are stacked with a gap of 7
        // and centred as a pair, to the right of the 18-wide icon plus a 12 gap.
        const QList<QSize> bars = InsightsSkeletonView::rowBars(i);
        const double cy = row.center().y();
        drawBar(10, cy - bars[0].height() / 2.0, bars[0]);
        const double top = cy - (bars[1].height() + 7 + bars[2].height()) / 2.0;
        drawBar(10 + 18 + 12, top, bars[1]);
        drawBar(10 + 18 + 12, top + bars[1].height() + 7, bars[2]);
      }
      return;
    }
    const int columns = columnCount(width());
    // Width left after the gaps, shared equally: 400 wide with 2 columns gives (400 − 12) / 2 =
    // 194.
    const double cellWidth = (width() - 12.0 * (columns - 1)) / columns;
    for (int i = 0; i < 4; ++i) {
      const QRectF card((i % columns) * (cellWidth + 12), (i / columns) * (kCardHeight + 12),
                        cellWidth, kCardHeight);
      insights::fillRounded(painter, card, 8, background);
      const QList<QSize> bars = InsightsSkeletonView::cardBars(i);
      // 20 + 12 + 24 + 12 + 12 is the height of the three card bars (20, 24, 12) with their two
      // gaps, less the final 12 the loop adds; the stack starts 8 below a 96-high card's top.
      double y = card.center().y() - (20 + 12 + 24 + 12 + 12) / 2.0;
      for (const QSize& size : bars) {
        drawBar(card.left() + 14, y, size);
        y += size.height() + 12;
      }
    }
  }

 private:
  static constexpr int kCardHeight = 96;
  static constexpr int kRowHeight = 18 + 20 + 18;  // the two stacked bars plus padding
  // As many 160-wide columns with 12 gaps as fit, but at least one, so a very narrow width never
  // divides by zero.
  static int columnCount(int width) { return std::max(1, (width + 12) / (160 + 12)); }
  bool rows_;
};

}  // namespace

// No margins: the items span the whole rectangle given.
AdaptiveGridLayout::AdaptiveGridLayout(int minimumColumnWidth, int spacing, QWidget* parent)
    : QLayout(parent), minimumColumnWidth_(minimumColumnWidth), gap_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items; takeAt(0) removes them one by one until it returns null.
AdaptiveGridLayout::~AdaptiveGridLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

// The widest least width of the items, when a large font asks more than
// the column width given.
int AdaptiveGridLayout::columnWidth() const {
  int width = minimumColumnWidth_;
  for (const QLayoutItem* item : items_) width = std::max(width, item->minimumSize().width());
  return width;
}

// Never more columns than items, so two cards share the width rather than leaving an empty column:
// width 900 with 280 columns and gap 12 fits 912 / 292 = 3, but with two items the result is 2.
int AdaptiveGridLayout::columnCount(int width) const {
  if (items_.isEmpty()) return 1;
  const int fit = std::max(1, (width + gap_) / (columnWidth() + gap_));
  return std::min(fit, static_cast<int>(items_.size()));
}

void AdaptiveGridLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* AdaptiveGridLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* AdaptiveGridLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QSize AdaptiveGridLayout::sizeHint() const {
  // Preferred three columns wide; at least one column wide below.
  const int width = columnWidth() * 3 + gap_ * 2;
  return QSize(width, heightForWidth(width));
}

QSize AdaptiveGridLayout::minimumSize() const {
  const int width = columnWidth();
  return QSize(width, heightForWidth(width));
}

int AdaptiveGridLayout::heightForWidth(int width) const {
  // A zero-height rectangle with apply false only measures; nothing is moved.
  return layoutItems(QRect(0, 0, width, 0), false);
}

void AdaptiveGridLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  layoutItems(rect, true);
}

// Items fill rows left to right, `columns` at a time. A row is as tall as the most any of its
// items needs: its height for the cell width, its size hint when it has none, or its least height.
// Columns start at rounded fractional offsets, so widths differ by at most a pixel and the last
// column meets the right edge: width 600 with 2 columns gives cells of 294, the second from 306 to
// 600.
int AdaptiveGridLayout::layoutItems(const QRect& rect, bool apply) const {
  if (items_.isEmpty()) return 0;
  const int columns = columnCount(rect.width());
  const double cellWidth = (rect.width() - gap_ * (columns - 1.0)) / columns;
  int y = rect.y();
  for (qsizetype start = 0; start < items_.size(); start += columns) {
    const qsizetype end = std::min<qsizetype>(start + columns, items_.size());
    int rowHeight = 0;
    for (qsizetype i = start; i < end; ++i) {
      QLayoutItem* item = items_[i];
      // The cell width is truncated for the height query; placement below uses the rounded edges
      // instead.
      const int w = static_cast<int>(cellWidth);
      const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
      rowHeight = std::max({rowHeight, h, item->minimumSize().height()});
    }
    if (apply) {
      for (qsizetype i = start; i < end; ++i) {
        const int column = static_cast<int>(i - start);
        const int x = rect.x() + qRound(column * (cellWidth + gap_));
        const int nextX = rect.x() + qRound((column + 1) * (cellWidth + gap_) - gap_);
        items_[i]->setGeometry(QRect(x, y, nextX - x, rowHeight));
      }
    }
    y += rowHeight + gap_;
  }
  // Drops the gap added after the last row: two rows of 100 with gap 12 end at 224, so the height
  // is 212.
  return y - gap_ - rect.y();
}

InsightCardFrame::InsightCardFrame(QWidget* parent) : QWidget(parent) {}

void InsightCardFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  insights::fillRounded(painter, QRectF(rect()), 8, insights::cardBackground(palette()));
}

ShrinkingLabel::ShrinkingLabel(QWidget* parent) : QWidget(parent) {
  // Down to its least width, which the layout keeps.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ShrinkingLabel::setText(const QString& text) {
  // The text sets both the size hint and the accessible name, so geometry is recomputed as well as
  // repainted.
  text_ = text;
  a11y::setName(this, text);
  updateGeometry();
  update();
}

QSize ShrinkingLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(text_), metrics.height());
}

// A count is read whole or not at all: the least width shows the text at
// the smallest size it shrinks to.
QSize ShrinkingLabel::minimumSizeHint() const {
  QFont smallest = font();
  // Pixel-sized fonts report no point size and are treated as 12 points; the extra pixel guards
  // against the text missing its width by rounding.
  smallest.setPointSizeF((smallest.pointSizeF() > 0 ? smallest.pointSizeF() : 12) * 0.75);
  return QSize(QFontMetrics(smallest).horizontalAdvance(text_) + 1, QFontMetrics(font()).height());
}

std::pair<QFont, QString> ShrinkingLabel::shown() const {
  QFont f = font();
  const double base = f.pointSizeF() > 0 ? f.pointSizeF() : 12;
  // Steps down 5% at a time from full size and stops at the first size where the text fits the
  // current width.
  for (double factor = 1.0; factor >= 0.75; factor -= 0.05) {
    f.setPointSizeF(base * factor);
    if (QFontMetrics(f).horizontalAdvance(text_) <= width()) break;
  }
  // When no step fitted, the text is drawn at exactly three quarters, even if the repeated
  // subtraction stopped the loop just short of that, and is then cut with an ellipsis at the
  // width.
  if (QFontMetrics(f).horizontalAdvance(text_) > width()) f.setPointSizeF(base * 0.75);
  return {f, QFontMetrics(f).elidedText(text_, Qt::ElideRight, width())};
}

void ShrinkingLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const auto [f, text] = shown();
  painter.setFont(f);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
}

InsightMetricCard::InsightMetricCard(const QString& title, const QString& value,
                                     const QString& systemImage,
                                     const std::optional<QString>& footnote, QWidget* parent)
    : InsightCardFrame(parent),
      value_(new ShrinkingLabel),
      // Beside a footnote mark the title keeps to one line.
      title_(footnote ? new ElidedLabel(title) : plainLabel(title)) {
  setObjectName(QStringLiteral("insight-metric-card"));
  setMinimumHeight(96);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  // Icon, then value over title; equal stretches above and below keep the block centred in a
  // taller card.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);
  // Centred vertically when the grid row is taller than the card's content.
  column->addStretch(1);
  auto* image = iconLabel(systemImage, 20);
  column->addWidget(image, 0, Qt::AlignLeft);

  auto* lines = new QVBoxLayout;
  lines->setSpacing(3);
  // The value is drawn half again as large as the card font and demi-bold; the title uses the
  // smaller caption font in the secondary colour.
  value_->setFont(insights::scaledFont(font(), 1.55, QFont::DemiBold));
  value_->setText(value);
  lines->addWidget(value_);

  title_->setFont(insights::captionFont(font()));
  setSecondary(title_);
  if (footnote) {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    // A long title ends in "…" rather than widening the card or being cut.
    title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(title_);
    // The mark carries the footnote both as tooltip and as its accessible name, so it is read as
    // well as hovered.
    footnoteMark_ = iconLabel(QStringLiteral("info.circle"), 12);
    footnoteMark_->setObjectName(QStringLiteral("insight-metric-footnote"));
    footnoteMark_->setToolTip(*footnote);
    a11y::setName(footnoteMark_, *footnote);
    row->addWidget(footnoteMark_);
    row->addStretch(1);
    lines->addLayout(row);
  } else {
    // Without a mark the title may wrap onto more lines instead.
    title_->setWordWrap(true);
    lines->addWidget(title_);
  }
  column->addLayout(lines);
  column->addStretch(1);
}

QString InsightMetricCard::title() const { return title_->text(); }

InsightSection::InsightSection(const QString& title, const QString& systemImage, QWidget* content,
                               QWidget* parent)
    : QWidget(parent), title_(plainLabel(title)), content_(content) {
  // The section is read by its title; a null content leaves only the header.
  a11y::setName(this, title);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  header->addWidget(iconLabel(systemImage, 16));
  title_->setFont(insights::headlineFont(font()));
  header->addWidget(title_);
  header->addStretch();
  column->addLayout(header);
  if (content_) column->addWidget(content_);
}

// The section, and a chart in it, are read by its heading.
void InsightSection::setTitle(const QString& title) {
  title_->setText(title);
  a11y::setName(this, title);
}
QString InsightSection::title() const { return title_->text(); }

EmptyInsightView::EmptyInsightView(const QString& text, QWidget* parent)
    : QWidget(parent), text_(plainLabel(text)) {
  setObjectName(QStringLiteral("insight-empty"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 8, 0, 8);
  row->setSpacing(6);
  row->addWidget(iconLabel(QStringLiteral("info.circle"), 14));
  text_->setFont(insights::calloutFont(font()));
  text_->setWordWrap(true);
  setSecondary(text_);
  // Stretch 1 gives the wrapping text all the width after the icon.
  row->addWidget(text_, 1);
}

void EmptyInsightView::setText(const QString& text) { text_->setText(text); }
QString EmptyInsightView::text() const { return text_->text(); }

InsightsSkeletonView::InsightsSkeletonView(AppLanguage language, QWidget* parent)
    : QWidget(parent), label_(plainLabel()) {
  setObjectName(QStringLiteral("insights-skeleton"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(22);
  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  header->addWidget(iconLabel(QStringLiteral("line.3.horizontal.decrease.circle"), 16));
  label_->setFont(insights::headlineFont(font()));
  setSecondary(label_);
  header->addWidget(label_);
  header->addStretch();
  column->addLayout(header);
  column->addWidget(new SkeletonBlocks(false, this));
  column->addWidget(new SkeletonBlocks(true, this));
  setAccessibleDescription(QStringLiteral("placeholder"));
  // Called last so the label gets its text in the constructor and on each later language change.
  setLanguage(language);
}

void InsightsSkeletonView::setLanguage(AppLanguage language) {
  label_->setText(L10n::text(QStringLiteral("Filtering insights..."), language));
}

QString InsightsSkeletonView::labelText() const { return label_->text(); }

QList<QSize> InsightsSkeletonView::cardBars(int index) {
  // The middle bar alternates by index: 74 wide on even cards, 112 on odd.
  return {QSize(24, 20), QSize(index % 2 == 0 ? 74 : 112, 24), QSize(96, 12)};
}

QList<QSize> InsightsSkeletonView::rowBars(int index) {
  // The middle bar alternates 180 and 240 by parity; the bottom one is 120 on every third row,
  // else 180.
  return {QSize(18, 18), QSize(index % 2 == 0 ? 180 : 240, 14),
          QSize(index % 3 == 0 ? 120 : 180, 10)};
}

}  // namespace tamsel::app
