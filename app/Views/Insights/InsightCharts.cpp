/*
 * Builds the insight dashboard's charts: a segmented metric picker, a donut of agent usage with a
 * legend, a horizontal bar chart of model usage, and ranking cards with capsule bars for projects,
 * tools and skills. Each section widget owns one chart and one picker. A click on a segment runs
 * onChange, which sets the section's metric, syncs the picker and calls refresh; refresh sorts the
 * stored points for that metric and hands them to the chart. The chart then rebuilds its
 * accessible description, updates its geometry and repaints, working out all layout at paint time
 * from the current font with the same row formulas its sizeHint uses.
 */
#include "Views/Insights/InsightCharts.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "Models/CodeAgent.h"
#include "Platform/Qt/SymbolIcons.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Views/Insights/ChartPalette.h"
#include "Views/Insights/InsightStyle.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/AccessibleInterfaces.h"
#include "Views/Shared/Layout/FlowLayout.h"
#include "Views/Shared/Style/SegmentButton.h"

namespace tamsel::app {

namespace {

// Side of the square that holds the donut; it is also the least content height in the agent card's
// sizeHint, and the hole and the gap angle derive from it.
constexpr double kDonutSize = 230;
// Inset on every edge of the agent card; sizeHint adds it twice to the height.
constexpr double kCardPadding = 18;

// The desktop's fonts draw digits at one width already; the name keeps the intent.
QFont monospacedDigits(QFont font) { return font; }

// A section: the chart card above a row with the picker at its trailing edge.
QVBoxLayout* sectionLayout(QWidget* section, QWidget* chart, SegmentedPicker* picker) {
  // Installed as the section's layout; addWidget reparents the chart and the picker to the
  // section, so callers need not keep the returned pointer.
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(chart);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(picker);
  column->addLayout(row);
  return column;
}

// Titles in allCases order, so button id i is allCases()[i]: metricIndex and every section's
// onChange lambda depend on this.
template <class Metric>
QStringList metricTitles() {
  QStringList titles;
  for (Metric metric : allCases<Metric>()) titles.append(title(metric));
  return titles;
}

template <class Metric>
int metricIndex(Metric metric) {
  // A metric not in allCases yields cases.size(); no button has that id, so setCurrentIndex leaves
  // the picker as it is.
  const auto cases = allCases<Metric>();
  return static_cast<int>(std::find(cases.begin(), cases.end(), metric) - cases.begin());
}

// Round axis marks: a step of 1, 2 or 5 times a power of ten, about four of
// them, from 0 to the first mark at or past the largest value.
QList<qint64> roundTicks(qint64 largest) {
  // With no positive value the axis runs 0 to 1, so the bar chart's scale is never zero.
  if (largest <= 0) return {0, 1};
  // The step aims at four intervals. For largest 37: rough 9.25, magnitude 1, and 1, 2 and 5 fall
  // short, so the step is 10 and the marks are 0, 10, 20, 30, 40.
  const double rough = static_cast<double>(largest) / 4.0;
  // Clamping rough to 1 keeps the magnitude at least 1, so small counts get a whole step: largest
  // 3 gives rough 0.75, step 1, marks 0 to 3.
  const double magnitude = std::pow(10.0, std::floor(std::log10(std::max(rough, 1.0))));
  qint64 step = 1;
  // If no multiplier breaks early, the step ends at 10 times the magnitude, which always exceeds
  // rough.
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = std::max<qint64>(1, static_cast<qint64>(m * magnitude));
    if (m * magnitude >= rough) break;
  }
  QList<qint64> ticks{0};
  // The size cap bounds the loop at thirteen marks; a step of at least a quarter of the largest
  // value normally stops it after about five.
  while (ticks.last() < largest && ticks.size() <= 12) {
    qint64 next = 0;
    // Near the top of the range the last mark is the largest value itself.
    if (__builtin_add_overflow(ticks.last(), step, &next)) next = largest;
    ticks.append(next);
  }
  return ticks;
}

}  // namespace

// MARK: - Picker

SegmentedPicker::SegmentedPicker(QStringList englishTitles, QString englishLabel, int maximumWidth,
                                 QWidget* parent)
    : QWidget(parent),
      englishTitles_(std::move(englishTitles)),
      englishLabel_(std::move(englishLabel)),
      maximumWidth_(maximumWidth),
      group_(new QButtonGroup(this)) {
  // The requested width applies first; fitWidth may raise it once the segments have their titles.
  setMaximumWidth(maximumWidth);
  // The segments keep their titles whole and wrap onto another line where
  // the dashboard is narrower than they are together (a large desktop scale
  // on a laptop).
  auto* row = new FlowLayout(this, 0);
  // Exclusive, so at most one segment is checked and checkedId names the current choice.
  group_->setExclusive(true);
  for (int i = 0; i < englishTitles_.size(); ++i) {
    auto* button = new SegmentButton(this);
    button->setFont(insights::captionFont(font()));
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    button->setObjectName(QStringLiteral("segment-%1").arg(i));
    row->addWidget(button);
    // Button id equals the title's index, which is also the metric's position in allCases.
    group_->addButton(button, i);
  }
  // Segment 0 starts checked, so currentIndex is 0 until a section sets it; with no titles nothing
  // is checked.
  if (QAbstractButton* first = group_->button(0)) first->setChecked(true);
  a11y::markAsChoiceOfOne(this, group_);
  // idClicked fires on clicks, not on setChecked, so setCurrentIndex from a section's
  // setSelectedMetric never calls onChange again.
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
    if (onChange) onChange(id);
  });
  // Titles start in the system language until the owning section passes the stored one.
  setLanguage(AppLanguage::system);
}

void SegmentedPicker::setLanguage(AppLanguage language) {
  // The translated picker label serves as the picker's accessible name and as the suffix of every
  // segment's name.
  const QString label = L10n::text(englishLabel_, language);
  for (int i = 0; i < englishTitles_.size(); ++i) {
    QAbstractButton* button = group_->button(i);
    // Ids 0 to n-1 all exist, since the constructor added one button per title.
    button->setText(L10n::text(englishTitles_[i], language));
    // The dashboard's pickers share their choices ("Sessions" in each): a
    // choice says its chart, so no two in the window read alike.
    a11y::setName(button,
                  L10n::text(QStringLiteral("%1 (%2)"), language).arg(button->text(), label));
  }
  a11y::setName(this, label);
  // New texts change the segments' size hints, so the width cap is worked out again.
  fitWidth();
}

// The width asked is a preference at the default font: a larger desktop
// font or longer titles take what their segments need, so none is shortened
// where the dashboard has the room.
void SegmentedPicker::fitWidth() {
  int natural = 0;
  // Sum of the segments' natural widths, not counting layout spacing.
  for (QAbstractButton* button : group_->buttons()) natural += button->sizeHint().width();
  // Never below the requested width: asked 420, segments summing to 480 give a cap of 480.
  setMaximumWidth(std::max(maximumWidth_, natural));
}

void SegmentedPicker::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A font change alters every segment's size hint.
  if (event->type() == QEvent::FontChange) fitWidth();
}

// -1 when no segment is checked.
int SegmentedPicker::currentIndex() const { return group_->checkedId(); }

void SegmentedPicker::setCurrentIndex(int index) {
  if (QAbstractButton* button = group_->button(index)) button->setChecked(true);
}

QStringList SegmentedPicker::titles() const {
  QStringList out;
  // Displayed texts, so these are translated, in the order the buttons were added.
  for (QAbstractButton* button : group_->buttons()) out.append(button->text());
  return out;
}

// MARK: - Agents

AgentUsageChart::AgentUsageChart(QWidget* parent) : InsightCardFrame(parent) {
  setObjectName(QStringLiteral("agent-usage-chart"));
  // Fixed vertically: the height comes from sizeHint, which grows with the legend.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AgentUsageChart::setPoints(QList<AgentChartPoint> sortedPoints, AgentChartMetric metric,
                                AppLanguage language) {
  // Kept in the given order: slice order and legend row i with palette colour i follow it.
  points_ = std::move(sortedPoints);
  metric_ = metric;
  language_ = language;
  QStringList description;
  // One description line per legend row: name, value and share.
  for (const QStringList& row : legendRows()) description.append(row.join(u' '));
  setAccessibleDescription(description.join(u'\n'));
  // The point count changes the legend height, and with it sizeHint.
  updateGeometry();
  update();
}

// The same test paintEvent uses to draw the empty ring instead of sectors.
bool AgentUsageChart::showsEmptyRing() const { return totalValue(points_, metric_) < 1; }

QList<QStringList> AgentUsageChart::legendRows() const {
  QList<QStringList> rows;
  for (const AgentChartPoint& point : points_)
    rows.append({displayName(point.agent), valueLabel(point, metric_),
                 percentageLabel(point, points_, metric_)});
  return rows;
}

QSize AgentUsageChart::sizeHint() const {
  // Legend row height: one callout line plus 18; paintEvent uses the same formula so the legend
  // fits.
  const int rowHeight = QFontMetrics(insights::calloutFont(font())).height() + 18;
  const int legend = static_cast<int>(points_.size()) * rowHeight;
  // Height is the taller of donut and legend plus padding: ten rows of 34 give 340, so 376. The
  // width of 620 is only a preference under the expanding policy.
  return QSize(620, static_cast<int>(std::max<double>(kDonutSize, legend) + 2 * kCardPadding));
}

void AgentUsageChart::paintEvent(QPaintEvent* event) {
  InsightCardFrame::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  // The donut is centred vertically within the padded content.
  const double contentHeight = height() - 2 * kCardPadding;
  const QRectF donut(kCardPadding, kCardPadding + (contentHeight - kDonutSize) / 2, kDonutSize,
                     kDonutSize);

  const qint64 total = totalValue(points_, metric_);
  // A total under 1 draws a plain ring, 22 wide and inset 18, and never divides by a zero sum.
  if (total < 1) {
    QPen ring(insights::quaternaryFill(pal), 22);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(donut.adjusted(18, 18, -18, -18));
  } else {
    // Sectors take their share from angleValue over the sum, so the values need not add up to 360.
    const QList<PieSlice> slices = piePoints(points_, metric_);
    double sum = 0;
    for (const PieSlice& s : slices) sum += s.angleValue;
    const QRectF outer = donut;
    const double innerRatio = 0.58;
    // The hole is 58% of the diameter: each side is inset 230 × 0.42 / 2 = 48.3.
    const double innerInset = kDonutSize * (1 - innerRatio) / 2;
    const QRectF inner = donut.adjusted(innerInset, innerInset, -innerInset, -innerInset);
    // A gap of 0.8 points between sectors, as an angle at the outer edge.
    const double gap = slices.size() > 1 ? 0.8 / (kDonutSize / 2) * 180 / std::numbers::pi : 0;
    double start = 90;  // clockwise from twelve o'clock
    for (const PieSlice& slice : slices) {
      // Qt angles run counterclockwise, so a negative sweep goes clockwise and start falls by each
      // span. Values 3 and 1 give spans of 270 and 90; with a gap of about 0.4°, the first sector
      // starts at 89.8 and sweeps −269.6.
      const double span = 360.0 * slice.angleValue / sum;
      const double from = start - gap / 2;
      // A sector smaller than the gap still sweeps 0.1° so it stays visible.
      const double sweep = -std::max(span - gap, 0.1);
      QPainterPath path;
      // The outer arc runs clockwise, then arcTo draws a radial edge in to the inner arc, which
      // runs back; closing adds the second radial edge.
      path.arcMoveTo(outer, from);
      path.arcTo(outer, from, sweep);
      path.arcTo(inner, from + sweep, -sweep);
      path.closeSubpath();
      const QColor color = ChartPalette::color(slice.index);
      // One vertical gradient across the whole donut gives all sectors the same light, lighter at
      // the top.
      QLinearGradient gradient(donut.topLeft(), donut.bottomLeft());
      gradient.setColorAt(0, color.lighter(115));
      gradient.setColorAt(1, color);
      painter.fillPath(path, gradient);
      start -= span;
    }
  }

  // The centre: the metric and the compact total, whatever the metric.
  const QFont caption = insights::scaledFont(font(), 0.85, QFont::Medium);
  const QFont headline = monospacedDigits(insights::headlineFont(font()));
  const QFontMetrics cm(caption), hm(headline);
  // Caption, a 4 point gap and the headline form one block centred on the donut's centre.
  const double blockHeight = cm.height() + 4 + hm.height();
  const double top = donut.center().y() - blockHeight / 2;
  painter.setFont(caption);
  painter.setPen(insights::secondaryText(pal));
  painter.drawText(QRectF(donut.left(), top, donut.width(), cm.height()), Qt::AlignCenter,
                   L10n::text(title(metric_), language_));
  painter.setFont(headline);
  painter.setPen(pal.color(QPalette::WindowText));
  painter.drawText(QRectF(donut.left(), top + cm.height() + 4, donut.width(), hm.height()),
                   Qt::AlignCenter, compactCount(total));

  // The legend lists every point, zeros included.
  const QFont name = insights::scaledFont(font(), 0.95, QFont::Medium);
  const QFont value = monospacedDigits(insights::scaledFont(font(), 0.95, QFont::DemiBold));
  const QFont share = monospacedDigits(insights::captionFont(font()));
  // Must match sizeHint's row height, or the legend would outgrow the card.
  const int rowHeight = QFontMetrics(insights::calloutFont(font())).height() + 18;
  const double left = donut.right() + 24;
  const double right = width() - kCardPadding;
  const double legendTop =
      kCardPadding + (contentHeight - rowHeight * static_cast<double>(points_.size())) / 2;
  for (qsizetype i = 0; i < points_.size(); ++i) {
    const AgentChartPoint& point = points_[i];
    const QRectF row(left, legendTop + i * rowHeight, right - left, rowHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ChartPalette::color(i));
    // The dot takes palette colour i, the row's position.
    painter.drawEllipse(QRectF(row.left(), row.center().y() - 4, 8, 8));
    // Wide enough for "100.0%" at any font.
    const double shareWidth =
        std::max(54.0, QFontMetricsF(share).horizontalAdvance(QStringLiteral("100.0%")) + 2);
    const QRectF shareRect(row.right() - shareWidth, row.top(), shareWidth, row.height());
    painter.setFont(share);
    painter.setPen(insights::secondaryText(pal));
    painter.drawText(shareRect, Qt::AlignRight | Qt::AlignVCenter,
                     percentageLabel(point, points_, metric_));
    const QString valueText = valueLabel(point, metric_);
    const double valueWidth = QFontMetrics(value).horizontalAdvance(valueText);
    // The value is measured exactly and ends 10 left of the share column.
    const QRectF valueRect(shareRect.left() - 10 - valueWidth, row.top(), valueWidth, row.height());
    painter.setFont(value);
    painter.setPen(pal.color(QPalette::WindowText));
    painter.drawText(valueRect, Qt::AlignRight | Qt::AlignVCenter, valueText);
    const double nameLeft = row.left() + 18;
    // The name takes what is left after the 18 point dot column and the gaps, at least 0,
    // shortened by fittedText.
    const double nameWidth = std::max(0.0, valueRect.left() - 12 - 10 - nameLeft);
    painter.setFont(name);
    painter.drawText(QRectF(nameLeft, row.top(), nameWidth, row.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     insights::fittedText(name, displayName(point.agent), nameWidth));
    // Dividers go between rows only, never under the last.
    if (i + 1 < points_.size()) {
      painter.setPen(QPen(insights::quaternaryFill(pal), 1));
      painter.drawLine(QPointF(row.left(), row.bottom()), QPointF(row.right(), row.bottom()));
    }
  }
}

AgentChartSection::AgentChartSection(QWidget* parent)
    : QWidget(parent),
      chart_(new AgentUsageChart),
      picker_(new SegmentedPicker(metricTitles<AgentChartMetric>(), QStringLiteral("Agents chart metric"),
                                  420)) {
  setObjectName(QStringLiteral("agent-chart-section"));
  picker_->setObjectName(QStringLiteral("agent-metric-picker"));
  // The picker checked segment 0, which need not be the default metric, so it is synced here.
  picker_->setCurrentIndex(metricIndex(selectedMetric_));
  picker_->onChange = [this](int index) {
    // The picker's index is the metric's position in allCases.
    setSelectedMetric(allCases<AgentChartMetric>()[static_cast<size_t>(index)]);
  };
  sectionLayout(this, chart_, picker_);
}

void AgentChartSection::setPoints(QList<AgentChartPoint> points, AppLanguage language) {
  points_ = std::move(points);
  language_ = language;
  // The picker is translated again on each data update.
  picker_->setLanguage(language);
  refresh();
}

void AgentChartSection::setSelectedMetric(AgentChartMetric metric) {
  selectedMetric_ = metric;
  // Checking a segment does not emit idClicked, so this does not loop back through onChange.
  picker_->setCurrentIndex(metricIndex(metric));
  refresh();
}

void AgentChartSection::refresh() {
  // The stored points are sorted again for the chosen metric on every refresh.
  chart_->setPoints(sortedPoints(points_, selectedMetric_), selectedMetric_, language_);
}

// MARK: - Models

ModelUsageChart::ModelUsageChart(QWidget* parent) : InsightCardFrame(parent) {
  setObjectName(QStringLiteral("model-usage-chart"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ModelUsageChart::setPoints(QList<ModelChartPoint> points, ModelChartMetric metric) {
  points_ = std::move(points);
  metric_ = metric;
  QStringList description;
  // One description line per model: its name and its label for the metric.
  for (const ModelChartPoint& p : points_) description.append(p.model + u' ' + label(p, metric_));
  setAccessibleDescription(description.join(u'\n'));
  updateGeometry();
  update();
}

QSize ModelUsageChart::sizeHint() const {
  // The 28 covers the 14 point top and bottom inset of the chart rect in paintEvent.
  return QSize(620, modelChartHeight(points_.size()) + 28);
}

QList<qint64> ModelUsageChart::axisTicks() const {
  qint64 largest = 0;
  // The largest value for the metric; with no points it stays 0 and the ticks are 0 and 1.
  for (const ModelChartPoint& p : points_) largest = std::max(largest, value(p, metric_));
  return roundTicks(largest);
}

double modelLabelColumnWidth(const QList<ModelChartPoint>& points, const QFont& axisFont,
                             double chartWidth) {
  const QFontMetricsF metrics(axisFont);
  double widest = 0;
  for (const ModelChartPoint& p : points)
    widest = std::max(widest, metrics.horizontalAdvance(p.model));
  // Widest model name, rounded up, capped at 35% of the chart: a 600 wide chart with a 250 wide
  // name gives 210.
  return std::min(std::ceil(widest), chartWidth * 0.35);
}

QStringList modelAxisLabels(const QList<ModelChartPoint>& points, const QFont& axisFont,
                            double chartWidth) {
  const double width = modelLabelColumnWidth(points, axisFont, chartWidth);
  QStringList names;
  for (const ModelChartPoint& p : points)
    names.append(insights::fittedText(axisFont, p.model, width, Qt::ElideMiddle));
  return names;
}

void ModelUsageChart::paintEvent(QPaintEvent* event) {
  InsightCardFrame::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  const QRectF chart(14, 14, width() - 28, modelChartHeight(points_.size()));
  const QFont axisFont = insights::captionFont(font());
  const QFont annotationFont =
      monospacedDigits(insights::scaledFont(font(), 0.85, QFont::DemiBold));
  const QFontMetrics am(axisFont), nm(annotationFont);
  // Room under the plot for one line of axis labels.
  const double axisHeight = am.height() + 8;

  double annotationWidth = 0;
  for (const ModelChartPoint& p : points_)
    annotationWidth = std::max<double>(annotationWidth, nm.horizontalAdvance(label(p, metric_)));
  // The extra 8 separates the names from the bars; the name rects drop it again.
  const double labelWidth = modelLabelColumnWidth(points_, axisFont, chart.width()) + 8;
  const QStringList names = modelAxisLabels(points_, axisFont, chart.width());
  const QList<qint64> ticks = axisTicks();
  // The scale runs to the last tick, at or past the largest value, so the longest bar ends at or
  // before the last grid line.
  const double scaleMax = static_cast<double>(std::max<qint64>(ticks.last(), 1));
  const double plotLeft = chart.left() + labelWidth;
  // Room at the right for the widest annotation plus 6.
  const double plotRight = chart.right() - annotationWidth - 6;
  // At least 1, so a narrow card never yields a zero or negative plot width.
  const double plotWidth = std::max(plotRight - plotLeft, 1.0);
  const double plotTop = chart.top();
  const double plotBottom = chart.bottom() - axisHeight;
  auto xFor = [&](double v) { return plotLeft + v / scaleMax * plotWidth; };

  // Grid lines and value labels at the round marks.
  painter.setFont(axisFont);
  for (qint64 tick : ticks) {
    const double x = xFor(static_cast<double>(tick));
    painter.setPen(QPen(insights::quaternaryFill(pal), 1));
    painter.drawLine(QPointF(x, plotTop), QPointF(x, plotBottom));
    painter.setPen(insights::secondaryText(pal));
    const QString text = axisLabel(tick, metric_);
    const double w = am.horizontalAdvance(text);
    // Each tick label is centred on its line, with 2 points of slack on each side.
    painter.drawText(QRectF(x - w / 2 - 2, plotBottom + 4, w + 4, am.height()), Qt::AlignCenter,
                     text);
  }

  // At least one band, so an empty chart still divides cleanly.
  const qsizetype rows = std::max<qsizetype>(points_.size(), 1);
  const double band = (plotBottom - plotTop) / static_cast<double>(rows);
  // Bars fill 62% of their band, capped at 22 points.
  const double barHeight = std::min(band * 0.62, 22.0);
  for (qsizetype i = 0; i < points_.size(); ++i) {
    const ModelChartPoint& point = points_[i];
    const double cy = plotTop + band * (static_cast<double>(i) + 0.5);
    painter.setFont(axisFont);
    painter.setPen(insights::secondaryText(pal));
    painter.drawText(QRectF(chart.left(), cy - am.height() / 2.0, labelWidth - 8, am.height()),
                     Qt::AlignRight | Qt::AlignVCenter, names[i]);
    const double end = xFor(static_cast<double>(value(point, metric_)));
    const QRectF bar(plotLeft, cy - barHeight / 2, end - plotLeft, barHeight);
    // A zero value draws no bar, but its annotation still shows.
    if (bar.width() > 0) {
      QLinearGradient gradient(bar.topLeft(), bar.bottomLeft());
      const QColor color = ChartPalette::color(i);
      gradient.setColorAt(0, color.lighter(115));
      gradient.setColorAt(1, color);
      painter.setPen(Qt::NoPen);
      painter.setBrush(gradient);
      painter.drawRoundedRect(bar, 2, 2);
    }
    painter.setFont(annotationFont);
    painter.setPen(insights::secondaryText(pal));
    // Annotations start 5 right of the bar's end; for zero that is 5 right of plotLeft.
    painter.drawText(QRectF(end + 5, cy - nm.height() / 2.0, annotationWidth + 2, nm.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, label(point, metric_));
  }
}

ModelChartSection::ModelChartSection(QWidget* parent)
    : QWidget(parent),
      chart_(new ModelUsageChart),
      picker_(new SegmentedPicker(metricTitles<ModelChartMetric>(), QStringLiteral("Models chart metric"),
                                  360)) {
  setObjectName(QStringLiteral("model-chart-section"));
  picker_->setObjectName(QStringLiteral("model-metric-picker"));
  picker_->setCurrentIndex(metricIndex(selectedMetric_));
  picker_->onChange = [this](int index) {
    setSelectedMetric(allCases<ModelChartMetric>()[static_cast<size_t>(index)]);
  };
  sectionLayout(this, chart_, picker_);
}

void ModelChartSection::setPoints(QList<ModelChartPoint> points, AppLanguage language) {
  points_ = std::move(points);
  picker_->setLanguage(language);
  refresh();
}

void ModelChartSection::setSelectedMetric(ModelChartMetric metric) {
  selectedMetric_ = metric;
  picker_->setCurrentIndex(metricIndex(metric));
  refresh();
}

void ModelChartSection::refresh() {
  chart_->setPoints(sortedPoints(points_, selectedMetric_), selectedMetric_);
}

// MARK: - Rankings

RankingCard::RankingCard(QWidget* parent) : InsightCardFrame(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RankingCard::setRows(QList<RankRow> rows) {
  rows_ = std::move(rows);
  QStringList description;
  for (const RankRow& row : rows_) {
    // One description line per row: rank, title, any subtitle, then value.
    QString line = QString::number(row.rank) + u' ' + row.title;
    if (!row.subtitle.isEmpty()) line += u' ' + row.subtitle;
    description.append(line + u' ' + row.value);
  }
  setAccessibleDescription(description.join(u'\n'));
  updateGeometry();
  update();
}

// Padding 10, the title line, an optional subtitle line after 2, 7 gap, the 7 point bar, padding
// 10. Title 17 and subtitle 14 give 67.
int RankingCard::rowHeight(const RankRow& row) const {
  int text = QFontMetrics(insights::calloutFont(font())).height();
  if (!row.subtitle.isEmpty()) text += 2 + QFontMetrics(insights::captionFont(font())).height();
  return 10 + text + 7 + 7 + 10;
}

QSize RankingCard::sizeHint() const {
  // 12 point margins top and bottom, plus 8 between each pair of rows as paintEvent spaces them.
  int height = 24;
  for (const RankRow& row : rows_) height += rowHeight(row);
  height += 8 * std::max<int>(0, static_cast<int>(rows_.size()) - 1);
  return QSize(620, height);
}

QRectF RankingCard::barTrack(const RankRow& row, const QRectF& rowRect) const {
  // Padding 10, a 26 point rank column and a 12 gap; an icon adds its 20 point slot and another
  // 12.
  double left = rowRect.left() + 10 + 26 + 12;
  if (!row.systemImage.isEmpty()) left += 20 + 12;
  const double right = rowRect.right() - 10;
  // The track is the 7 point strip 10 above the row's bottom; its width never goes below 0.
  return QRectF(left, rowRect.bottom() - 10 - 7, std::max(right - left, 0.0), 7);
}

double RankingCard::fillWidth(qsizetype index) const {
  const RankRow& row = rows_[index];
  // The same row geometry as paintEvent; y is 0 because only the track's width matters.
  const QRectF track = barTrack(row, QRectF(12, 0, width() - 24, rowHeight(row)));
  return barFillWidth(row.rowValue, row.maxValue, track.width());
}

void RankingCard::paintEvent(QPaintEvent* event) {
  InsightCardFrame::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  const QFont rankFont = monospacedDigits(insights::scaledFont(font(), 0.85, QFont::DemiBold));
  const QFont titleFont = insights::scaledFont(font(), 0.95, QFont::DemiBold);
  const QFont subtitleFont = insights::captionFont(font());
  const QFont valueFont = monospacedDigits(titleFont);
  const QFontMetrics tm(titleFont), sm(subtitleFont), vm(valueFont);
  double y = 12;
  for (const RankRow& row : rows_) {
    const QRectF rowRect(12, y, width() - 24, rowHeight(row));
    // Rows advance by their height plus 8, matching sizeHint.
    y += rowRect.height() + 8;
    insights::fillRounded(painter, rowRect, 8, insights::rowBackground(pal));
    const QRectF track = barTrack(row, rowRect);
    const double textTop = rowRect.top() + 10;
    // Rank and icon are centred vertically in the row.
    const double cy = (rowRect.top() + rowRect.bottom()) / 2;

    painter.setFont(rankFont);
    painter.setPen(insights::secondaryText(pal));
    painter.drawText(QRectF(rowRect.left() + 10, cy - 10, 26, 20),
                     Qt::AlignRight | Qt::AlignVCenter, QString::number(row.rank));
    if (!row.systemImage.isEmpty()) {
      // The tint colours the icon as it does the bar.
      QPixmap icon = platform::symbolIcon(row.systemImage).pixmap(16, 16);
      QPainter tint(&icon);
      // SourceIn keeps the icon's alpha and replaces its colour with the tint.
      tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
      tint.fillRect(icon.rect(), row.tint);
      tint.end();
      // The icon sits 2 into its 20 point slot after the rank column.
      painter.drawPixmap(QPointF(rowRect.left() + 10 + 26 + 12 + 2, cy - 8), icon);
    }

    const QString valueText = row.value;
    const double valueWidth = vm.horizontalAdvance(valueText);
    painter.setFont(valueFont);
    painter.setPen(pal.color(QPalette::WindowText));
    painter.drawText(QRectF(track.right() - valueWidth, textTop, valueWidth, tm.height()),
                     Qt::AlignRight | Qt::AlignVCenter, valueText);
    // Title and subtitle get the track width less the value and a 22 point gap, at least 0.
    const double textWidth = std::max(0.0, track.width() - valueWidth - 12 - 10);
    painter.setFont(titleFont);
    painter.drawText(QRectF(track.left(), textTop, textWidth, tm.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     insights::fittedText(titleFont, row.title, textWidth));
    if (!row.subtitle.isEmpty()) {
      painter.setFont(subtitleFont);
      painter.setPen(insights::secondaryText(pal));
      painter.drawText(QRectF(track.left(), textTop + tm.height() + 2, textWidth, sm.height()),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       insights::fittedText(subtitleFont, row.subtitle, textWidth));
    }

    insights::fillRounded(painter, track, 3.5, insights::quaternaryFill(pal));
    // barFillWidth scales the row's value against the shared maximum within the track width.
    const double fill = barFillWidth(row.rowValue, row.maxValue, track.width());
    insights::fillCapsuleGradient(painter, QRectF(track.left(), track.top(), fill, track.height()),
                                  row.tint);
  }
}

QList<RankRow> projectRows(const QList<ProjectChartPoint>& sortedPoints,
                           ProjectChartMetric metric) {
  QList<qint64> values;
  for (const ProjectChartPoint& p : sortedPoints) values.append(value(p, metric));
  // Every row carries the same largest value, so the bars compare across rows.
  const qint64 largest = maxValue(values);
  QList<RankRow> rows;
  for (qsizetype i = 0; i < sortedPoints.size(); ++i) {
    const ProjectChartPoint& p = sortedPoints[i];
    // Ranks are 1-based in the given order; project rows have no icon and take palette colour by
    // position.
    rows.append(RankRow{static_cast<int>(i + 1), QString(), p.title, p.subtitle,
                        valueLabel(p, metric), values[i], largest, ChartPalette::color(i)});
  }
  return rows;
}

QList<RankRow> toolUsageRows(const QList<ToolUsagePoint>& points, AppLanguage language) {
  QList<qint64> values;
  for (const ToolUsagePoint& p : points) values.append(p.count);
  const qint64 largest = maxValue(values);
  QList<RankRow> rows;
  for (qsizetype i = 0; i < points.size(); ++i) {
    const ToolUsagePoint& p = points[i];
    // Tool rows take the category's symbol and its title translated into the stored language.
    rows.append(RankRow{static_cast<int>(i + 1), p.category.systemImage,
                        L10n::text(p.category.titleKey, language), QString(),
                        groupedInteger(p.count), p.count, largest, ChartPalette::color(i)});
  }
  return rows;
}

QList<RankRow> skillUsageRows(const QList<SkillUsagePoint>& points, AppLanguage language) {
  QList<qint64> values;
  for (const SkillUsagePoint& p : points) values.append(p.evidenceCount);
  const qint64 largest = maxValue(values);
  QList<RankRow> rows;
  for (qsizetype i = 0; i < points.size(); ++i) {
    const SkillUsagePoint& p = points[i];
    // Every skill row uses the same symbol, with a localized subtitle.
    rows.append(RankRow{static_cast<int>(i + 1), QStringLiteral("sparkles"), p.title,
                        skillSubtitle(p, language), groupedInteger(p.evidenceCount),
                        p.evidenceCount, largest, ChartPalette::color(i)});
  }
  return rows;
}

ProjectChartSection::ProjectChartSection(QWidget* parent)
    : QWidget(parent),
      card_(new RankingCard),
      picker_(new SegmentedPicker(metricTitles<ProjectChartMetric>(),
                                  QStringLiteral("Projects chart metric"), 420)) {
  setObjectName(QStringLiteral("project-chart-section"));
  card_->setObjectName(QStringLiteral("project-usage-chart"));
  picker_->setObjectName(QStringLiteral("project-metric-picker"));
  picker_->setCurrentIndex(metricIndex(selectedMetric_));
  picker_->onChange = [this](int index) {
    setSelectedMetric(allCases<ProjectChartMetric>()[static_cast<size_t>(index)]);
  };
  sectionLayout(this, card_, picker_);
}

void ProjectChartSection::setPoints(QList<ProjectChartPoint> points, AppLanguage language) {
  points_ = std::move(points);
  picker_->setLanguage(language);
  refresh();
}

void ProjectChartSection::setSelectedMetric(ProjectChartMetric metric) {
  selectedMetric_ = metric;
  picker_->setCurrentIndex(metricIndex(metric));
  refresh();
}

void ProjectChartSection::refresh() {
  // Rows are rebuilt from freshly sorted points for the chosen metric on every refresh.
  card_->setRows(projectRows(sortedPoints(points_, selectedMetric_), selectedMetric_));
}

}  // namespace tamsel::app
