#include "Views/Insights/ActivityHeatmapView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <functional>

#include "Platform/SystemLocale.h"
#include "Support/L10n.h"
#include "Views/Insights/InsightStyle.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/AccessibleInterfaces.h"
#include "Views/Shared/Widgets/ChoiceMenu.h"
#include "Views/Shared/Layout/PaintedLabels.h"
#include "Views/Shared/Widgets/PlainText.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

namespace {

constexpr double kMonthStripHeight = 18;
constexpr double kStripGap = 6;

// One day of the grid for assistive tools: its date and counts as its name.
class HeatmapCellAccessible final : public a11y::PartAccessible {
 public:
  HeatmapCellAccessible(HeatmapGrid* grid, int column, int row)
      : PartAccessible(grid), column_(column), row_(row) {}

  bool isValid() const override {
    return grid() && column_ < grid()->columnCount() && row_ < grid()->weeks()[column_].days.size();
  }
  QString text(QAccessible::Text t) const override {
    if (!isValid() || (t != QAccessible::Name && t != QAccessible::Description)) return {};
    return grid()->cellText(column_, row_);
  }
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect local = grid()->cellRect(column_, row_).toAlignedRect();
    return QRect(grid()->mapToGlobal(local.topLeft()), local.size());
  }
  QAccessible::Role role() const override { return QAccessible::Cell; }
  QAccessible::State state() const override { return {}; }

 private:
  HeatmapGrid* grid() const { return static_cast<HeatmapGrid*>(owner_.data()); }

  int column_;
  int row_;
};

class HeatmapGridAccessible final : public QAccessibleWidget {
 public:
  explicit HeatmapGridAccessible(HeatmapGrid* grid) : QAccessibleWidget(grid, QAccessible::Table) {}

  int childCount() const override { return grid()->columnCount() * 7; }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    return cells_.part(index,
                       [&] { return new HeatmapCellAccessible(grid(), index / 7, index % 7); });
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return cells_.indexOf(child);
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const auto cell = grid()->cellAt(grid()->mapFromGlobal(QPoint(x, y)));
    return cell ? child(cell->first * 7 + cell->second) : nullptr;
  }

 private:
  HeatmapGrid* grid() const { return static_cast<HeatmapGrid*>(widget()); }
  mutable a11y::PartCache cells_;
};

QAccessibleInterface* heatmapAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("tamsel::app::HeatmapGrid") && object && object->isWidgetType())
    return new HeatmapGridAccessible(static_cast<HeatmapGrid*>(object));
  return nullptr;
}

void installAccessibleFactoryOnce() {
  static const bool installed = [] {
    QAccessible::installFactory(heatmapAccessibleFactory);
    return true;
  }();
  Q_UNUSED(installed);
}

}  // namespace

ActivityHeatmapView::ActivityHeatmapView(HeatmapSizes sizes, QWidget* parent)
    : InsightCardFrame(parent),
      sizes_(sizes),
      subtitle_(plainLabel()),
      rangePicker_(new QComboBox),
      grid_(new HeatmapGrid(this, sizes)),
      less_(plainLabel()),
      more_(plainLabel()) {
  installAccessibleFactoryOnce();
  setObjectName(QStringLiteral("activity-heatmap"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(12);

  auto* header = new QHBoxLayout;
  subtitle_->setFont(insights::captionFont(font()));
  for (QLabel* label : {subtitle_, less_, more_}) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, insights::secondaryTextOnCard(p));
    label->setPalette(p);
    label->setFont(insights::captionFont(font()));
  }
  header->addWidget(subtitle_);
  header->addStretch(1);
  rangePicker_->setObjectName(QStringLiteral("activity-range-picker"));
  // As wide as its longest choice in the language shown now: sized once,
  // on first show, it cut a longer language's "Recent 12 Months" after a
  // switch.
  rangePicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  rangePicker_->setFont(insights::captionFont(font()));
  header->addWidget(rangePicker_);
  column->addLayout(header);
  column->addWidget(grid_);

  // The legend: "Less", the five shades, "More".
  auto* legend = new QHBoxLayout;
  legend->setSpacing(8);
  legend->addWidget(less_);
  for (int level = 0; level <= 4; ++level) {
    auto* swatch = new QLabel;
    // The shades come from the palette: drawn again with it.
    style::followPalette(swatch, [this, swatch, level] {
      QPixmap pixmap(12, 12);
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      paintDay(painter, QRectF(0, 0, 12, 12), 3, level);
      painter.end();
      swatch->setPixmap(pixmap);
    });
    legend->addWidget(swatch);
  }
  legend->addWidget(more_);
  legend->addStretch(1);
  column->addLayout(legend);

  connect(rangePicker_, &QComboBox::activated, this, [this](int index) {
    const QVariant data = rangePicker_->itemData(index);
    setSelectedRange(data.isValid() ? HeatmapRange::year(data.toInt())
                                    : HeatmapRange::recent12Months());
  });
  rebuild();
}

void ActivityHeatmapView::setActivity(QList<BackendDailyActivityStats> activity,
                                      AppLanguage language) {
  activity_ = std::move(activity);
  language_ = language;
  rebuild();
}

void ActivityHeatmapView::setCalendar(const HeatmapCalendar& calendar, const QDate& today) {
  calendar_ = calendar;
  fixedToday_ = today;
  rebuild();
}

void ActivityHeatmapView::setSelectedRange(const HeatmapRange& range) {
  selectedRange_ = range;
  rebuild();
}

namespace {

// Days are areas: a small margin over 3:1 keeps the 8-bit rounding of a
// colour from taking it under. An empty day's edge is a line one pixel wide,
// which a fractional scale paints across two: it keeps the margin of a
// stroke.
constexpr double apart = style::indicatorContrast * 1.04;
constexpr double edgeApart = style::indicatorContrast * style::strokeMargin;

struct Shades {
  QColor empty;
  QColor edge;
  QColor levels[4];
};

// How far `c` lies from `card` toward `far`, as a contrast ratio: below 1 on
// the other side of the card's lightness.
double towardFar(const QColor& c, const QColor& card, bool farIsDark) {
  const double apartNow = style::contrast(c, card);
  const bool darker = style::contrast(c, Qt::black) < style::contrast(card, Qt::black);
  return darker == farIsDark ? apartNow : 1 / apartNow;
}

// The shades of the days over `card` with `text` as the palette's text. An
// empty day is a faint fill inside an edge 3:1 apart from the card, so the
// grid of days shows; its hollow is what tells it from a day with activity.
// The levels lie on the side of the card's lightness with more room, from
// the card through the green to black or white: the first stands 3:1 apart
// from the card and from an empty day's fill, the last is the furthest the
// side allows, and those between are spread evenly by contrast ratio, so
// each level is the same visible step from the next. Nothing here is tuned
// to a scheme.
Shades shadesFor(const QColor& card, const QColor& text) {
  using style::contrast;
  Shades s;
  QColor faint = text;
  faint.setAlphaF(0.09);
  s.empty = style::paintedOver(faint, card);
  const QColor black(Qt::black), white(Qt::white);
  const QColor far = contrast(black, card) > contrast(white, card) ? black : white;
  const QColor near = far == black ? white : black;
  const QColor textSide = contrast(white, text) < contrast(white, card) ? white : black;
  const QColor green = style::paintedOver(style::green(), card);

  // The edge nearest the card that stands apart from it, on the text's side
  // (the text itself moved toward the card), else on the other; a card with
  // too little room on either side for a stroke's margin gives the edge the
  // margin of an area.
  const auto edgeOn = [&](const QColor& side, double aim) {
    const QColor start = side == textSide ? style::paintedOver(text, card) : side;
    QColor edge = start;
    for (int step = 0; step <= 256; ++step) {
      const QColor c = insights::mixed(start, card, step / 256.0);
      if (contrast(c, card) < aim) break;
      edge = c;
    }
    return edge;
  };
  s.edge = edgeOn(far, apart);
  [&] {
    for (const double aim : {edgeApart, apart})
      for (const QColor& side : {textSide, far, near})
        if (const QColor edge = edgeOn(side, aim); contrast(edge, card) >= aim) {
          s.edge = edge;
          return;
        }
  }();

  // The path out from the card: through the green where the green lies on
  // the far side, else from where the green's blend toward `far` crosses
  // the card's lightness.
  const bool farIsDark = far == black;
  const bool throughGreen = towardFar(green, card, farIsDark) > 1;
  constexpr int steps = 1024;
  const auto along = [&](int i) {
    if (throughGreen && i <= steps) return insights::mixed(card, green, double(i) / steps);
    const int past = throughGreen ? i - steps : i;
    return insights::mixed(green, far, double(past) / steps);
  };
  const int last = throughGreen ? 2 * steps : steps;
  const auto firstFrom = [&](int from, const auto& good) {
    for (int i = from; i <= last; ++i)
      if (good(along(i))) return i;
    return last;
  };
  int at = firstFrom(0, [&](const QColor& c) {
    return towardFar(c, card, farIsDark) >= apart && contrast(c, s.empty) >= apart;
  });
  s.levels[0] = along(at);
  const double least = towardFar(s.levels[0], card, farIsDark);
  const double most = std::max(least, towardFar(far, card, farIsDark));
  for (int level = 1; level < 4; ++level) {
    const double aim = least * std::pow(most / least, level / 3.0);
    at = level == 3
             ? last
             : firstFrom(at, [&](const QColor& c) { return towardFar(c, card, farIsDark) >= aim; });
    s.levels[level] = along(at);
  }
  return s;
}

const Shades& cachedShades(const QColor& card, const QColor& text) {
  // Asked for each painted day: derived once per palette.
  static thread_local struct {
    QRgb card = 0, text = 0;
    bool valid = false;
    Shades shades;
  } cache;
  if (!cache.valid || cache.card != card.rgba() || cache.text != text.rgba()) {
    cache.shades = shadesFor(card, text);
    cache.card = card.rgba();
    cache.text = text.rgba();
    cache.valid = true;
  }
  return cache.shades;
}

}  // namespace

QColor ActivityHeatmapView::color(int level) const {
  const QPalette& p = palette();
  const Shades& s = cachedShades(insights::cardBackground(p), p.color(QPalette::WindowText));
  if (level <= 0) return s.empty;
  return s.levels[std::min(level, 4) - 1];
}

QColor ActivityHeatmapView::emptyEdge() const {
  // An empty day's fill lies close to the card, as it should; its edge is
  // what stands 3:1 apart from the card, so the grid of days shows.
  const QPalette& p = palette();
  return cachedShades(insights::cardBackground(p), p.color(QPalette::WindowText)).edge;
}

void ActivityHeatmapView::paintDay(QPainter& painter, const QRectF& rect, double radius,
                                   int level) const {
  if (level > 0) {
    insights::fillRounded(painter, rect, radius, color(level));
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(emptyEdge(), 1));
  painter.setBrush(color(0));
  painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.restore();
}

void ActivityHeatmapView::rebuild() {
  const QDate today = fixedToday_.value_or(calendar_.today());
  weeks_ = weekColumns(activity_, selectedRange_, calendar_, today);
  subtitle_->setText(selectedRange_.subtitle(language_));
  less_->setText(L10n::text(QStringLiteral("Less"), language_));
  more_->setText(L10n::text(QStringLiteral("More"), language_));

  // The menu offers the recent months and every year with activity; a chosen
  // year stays offered even when the activity no longer lists it.
  QList<int> years = availableYears(activity_, calendar_, today);
  if (const auto chosen = selectedRange_.yearNumber(); chosen && !years.contains(*chosen)) {
    years.append(*chosen);
    std::sort(years.begin(), years.end(), std::greater<>());
  }
  MenuChoices ranges{{L10n::text(QStringLiteral("Recent 12 Months"), language_), QVariant()}};
  for (int year : years) ranges.append({QString::number(year), year});
  const QSignalBlocker blocker(rangePicker_);
  setChoices(rangePicker_, ranges,
             selectedRange_.yearNumber() ? QVariant(*selectedRange_.yearNumber()) : QVariant());
  // No label shows beside it: this one is read beside its choice.
  a11y::setName(rangePicker_, L10n::text(QStringLiteral("Activity Range"), language_));

  grid_->setWeeks(weeks_, calendar_.firstWeekday, language_);
}

HeatmapGrid::HeatmapGrid(const ActivityHeatmapView* owner, HeatmapSizes sizes, QWidget* parent)
    : QWidget(parent), owner_(owner), sizes_(sizes) {
  setObjectName(QStringLiteral("activity-heatmap-grid"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMouseTracking(true);
}

void HeatmapGrid::setWeeks(QList<HeatmapWeek> weeks, Qt::DayOfWeek firstWeekday,
                           AppLanguage language) {
  weeks_ = std::move(weeks);
  // The month names are the new language's: taken before they are made.
  language_ = language;
  markers_ = monthMarkers(weeks_, language_);
  weekdayLabels_ = weekdayLabels(firstWeekday, language_);
  // The weekdays' column holds the widest of them at the font they are
  // drawn in, however large the desktop's.
  const QFontMetricsF caption(insights::captionFont(font()));
  for (const QString& label : weekdayLabels_)
    sizes_.weekdayLabelWidth = std::max(sizes_.weekdayLabelWidth, caption.horizontalAdvance(label));
  maxSessions_ = maxSessionCount(weeks_);
  // Assistive tools rebuild their view of the cells from the new grid.
  if (QAccessible::isActive()) {
    QAccessibleEvent change(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&change);
  }
  updateGeometry();
  update();
}

HeatmapMetrics HeatmapGrid::metrics() const {
  return heatmapMetrics(width(), weeks_.size(), sizes_);
}

QSize HeatmapGrid::sizeHint() const {
  // The height is that of the grid at the dashboard's full width.
  const HeatmapMetrics m = heatmapMetrics(940, weeks_.size(), sizes_);
  return QSize(886, static_cast<int>(std::ceil(6 * m.spacing + 7 * m.cellSize + 24)));
}

QSize HeatmapGrid::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

QRectF HeatmapGrid::cellRect(int column, int row) const {
  const HeatmapMetrics m = metrics();
  const double left = sizes_.weekdayLabelWidth + 8;
  const double top = kMonthStripHeight + kStripGap;
  return QRectF(left + column * (m.cellSize + m.spacing), top + row * (m.cellSize + m.spacing),
                m.cellSize, m.cellSize);
}

std::optional<std::pair<int, int>> HeatmapGrid::cellAt(const QPointF& position) const {
  const HeatmapMetrics m = metrics();
  const double pitch = m.cellSize + m.spacing;
  const double x = position.x() - (sizes_.weekdayLabelWidth + 8);
  const double y = position.y() - (kMonthStripHeight + kStripGap);
  if (x < 0 || y < 0) return std::nullopt;
  const int column = static_cast<int>(x / pitch);
  const int row = static_cast<int>(y / pitch);
  if (column >= weeks_.size() || row >= weeks_[column].days.size()) return std::nullopt;
  if (!cellRect(column, row).contains(position)) return std::nullopt;
  return std::make_pair(column, row);
}

QString HeatmapGrid::cellText(int column, int row) const {
  return helpText(weeks_[column].days[row], language_, tamsel::app::locale(language_));
}

bool HeatmapGrid::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (const auto cell = cellAt(help->pos())) {
      QToolTip::showText(help->globalPos(), cellText(cell->first, cell->second), this,
                         cellRect(cell->first, cell->second).toAlignedRect());
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

void HeatmapGrid::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const HeatmapMetrics m = metrics();
  const QColor secondary = insights::secondaryTextOnCard(palette());

  clearPaintedLabels(this);
  QFont monthFont = insights::scaledFont(font(), 0.78);
  painter.setFont(monthFont);
  painter.setPen(secondary);
  const QFontMetricsF monthMetrics(monthFont);
  QList<double> starts, widths;
  for (const HeatmapMonthMarker& marker : markers_) {
    starts.append((m.cellSize + m.spacing) * marker.weekIndex + sizes_.weekdayLabelWidth + 8);
    widths.append(monthMetrics.horizontalAdvance(marker.title));
  }
  const QList<bool> shown =
      fittingMonthLabels(starts, widths, width(), monthMetrics.averageCharWidth());
  for (qsizetype i = 0; i < markers_.size(); ++i) {
    if (!shown[i]) continue;
    QRectF painted;
    painter.drawText(QRectF(starts[i], 0, widths[i] + 1, kMonthStripHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, markers_[i].title, &painted);
    notePaintedLabel(this, markers_[i].title, painted);
  }

  painter.setFont(insights::captionFont(font()));
  for (int row = 0; row < 7; ++row) {
    const QRectF cell = cellRect(0, row);
    QRectF painted;
    painter.drawText(QRectF(0, cell.top() - 4, sizes_.weekdayLabelWidth, cell.height() + 8),
                     Qt::AlignRight | Qt::AlignVCenter, weekdayLabels_.value(row), &painted);
    if (!weekdayLabels_.value(row).isEmpty())
      notePaintedLabel(this, weekdayLabels_.value(row), painted);
  }

  const double radius = std::max(m.cellSize * 0.22, 2.0);
  for (int column = 0; column < weeks_.size(); ++column) {
    const QList<HeatmapDay>& days = weeks_[column].days;
    for (int row = 0; row < days.size(); ++row) {
      const int level = heatmapLevel(days[row].sessionCount, maxSessions_);
      owner_->paintDay(painter, cellRect(column, row), radius, level);
    }
  }
}

}  // namespace tamsel::app
