#pragma once

// The dashboard's charts and rankings: the agent donut with its legend, the
// model bars, the project, tool and skill rankings, each chart with its
// metric picker. They draw the points the dashboard computed; the only state
// they keep is the picker's choice.

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "Support/AppLanguage.h"
#include "Views/Insights/ChartData.h"
#include "Views/Insights/InsightWidgets.h"
#include "Views/Insights/ToolUsage.h"

class QButtonGroup;

namespace tamsel::app {

// The least width of a chart card: a column of a narrow window.
inline constexpr int chartMinimumWidth = 280;


// Segmented buttons for one choice among a few metrics; titles are looked up.
class SegmentedPicker final : public QWidget {
  Q_OBJECT

 public:
  SegmentedPicker(QStringList englishTitles, QString englishLabel, int maximumWidth,
                  QWidget* parent = nullptr);
  void setLanguage(AppLanguage language);
  int currentIndex() const;
  void setCurrentIndex(int index);
  QStringList titles() const;
  std::function<void(int)> onChange;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void fitWidth();

  QStringList englishTitles_;
  QString englishLabel_;
  int maximumWidth_;
  QButtonGroup* group_;
};

// The donut, its centre label and the legend, on one card.
class AgentUsageChart final : public InsightCardFrame {
  Q_OBJECT

 public:
  explicit AgentUsageChart(QWidget* parent = nullptr);
  void setPoints(QList<AgentChartPoint> sortedPoints, AgentChartMetric metric,
                 AppLanguage language);
  // Whether the grey ring stands in for the sectors (a total below 1).
  bool showsEmptyRing() const;
  // The legend rows as drawn: name, value, share.
  QList<QStringList> legendRows() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<AgentChartPoint> points_;
  AgentChartMetric metric_ = AgentChartMetric::tokens;
  AppLanguage language_ = AppLanguage::system;
};

class AgentChartSection final : public QWidget {
  Q_OBJECT

 public:
  explicit AgentChartSection(QWidget* parent = nullptr);
  void setPoints(QList<AgentChartPoint> points, AppLanguage language);
  AgentChartMetric selectedMetric() const { return selectedMetric_; }
  void setSelectedMetric(AgentChartMetric metric);
  AgentUsageChart* chart() const { return chart_; }
  SegmentedPicker* picker() const { return picker_; }

 private:
  void refresh();
  QList<AgentChartPoint> points_;
  AppLanguage language_ = AppLanguage::system;
  AgentChartMetric selectedMetric_ = AgentChartMetric::tokens;
  AgentUsageChart* chart_;
  SegmentedPicker* picker_;
};

// Horizontal bars, one per model, with the value at each bar's end.
// The width of the model chart's name column: the widest name, up to a
// third of the chart; and the names as that column shows them.
double modelLabelColumnWidth(const QList<ModelChartPoint>& points, const QFont& axisFont,
                             double chartWidth);
QStringList modelAxisLabels(const QList<ModelChartPoint>& points, const QFont& axisFont,
                            double chartWidth);

class ModelUsageChart final : public InsightCardFrame {
  Q_OBJECT

 public:
  explicit ModelUsageChart(QWidget* parent = nullptr);
  void setPoints(QList<ModelChartPoint> points, ModelChartMetric metric);
  QSize sizeHint() const override;
  // As tall as its rows, and as narrow as a narrow column: its bars and
  // labels scale to the width, and a least width of its usual one pushed the
  // dashboard past the right of a small window.
  QSize minimumSizeHint() const override { return {chartMinimumWidth, sizeHint().height()}; }
  // The value-axis marks: round values from 0 past the largest value.
  QList<qint64> axisTicks() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<ModelChartPoint> points_;
  ModelChartMetric metric_ = ModelChartMetric::tokens;
};

class ModelChartSection final : public QWidget {
  Q_OBJECT

 public:
  explicit ModelChartSection(QWidget* parent = nullptr);
  void setPoints(QList<ModelChartPoint> points, AppLanguage language);
  ModelChartMetric selectedMetric() const { return selectedMetric_; }
  void setSelectedMetric(ModelChartMetric metric);
  ModelUsageChart* chart() const { return chart_; }
  SegmentedPicker* picker() const { return picker_; }

 private:
  void refresh();
  QList<ModelChartPoint> points_;
  ModelChartMetric selectedMetric_ = ModelChartMetric::tokens;
  ModelUsageChart* chart_;
  SegmentedPicker* picker_;
};

// One row of a ranking as drawn.
struct RankRow {
  int rank = 0;
  QString systemImage;  // empty: no icon column
  QString title;
  QString subtitle;  // empty: none
  QString value;
  qint64 rowValue = 0;
  qint64 maxValue = 1;
  QColor tint;
};

// Numbered rows with a title, a value and a bar scaled against the largest value.
class RankingCard final : public InsightCardFrame {
  Q_OBJECT

 public:
  explicit RankingCard(QWidget* parent = nullptr);
  void setRows(QList<RankRow> rows);
  const QList<RankRow>& rows() const { return rows_; }
  QSize sizeHint() const override;
  // As tall as its rows, and as narrow as a narrow column: its bars and
  // labels scale to the width, and a least width of its usual one pushed the
  // dashboard past the right of a small window.
  QSize minimumSizeHint() const override { return {chartMinimumWidth, sizeHint().height()}; }
  // The fill width of row `index` for the card's current width.
  double fillWidth(qsizetype index) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int rowHeight(const RankRow& row) const;
  QRectF barTrack(const RankRow& row, const QRectF& rowRect) const;
  QList<RankRow> rows_;
};

class ProjectChartSection final : public QWidget {
  Q_OBJECT

 public:
  explicit ProjectChartSection(QWidget* parent = nullptr);
  void setPoints(QList<ProjectChartPoint> points, AppLanguage language);
  ProjectChartMetric selectedMetric() const { return selectedMetric_; }
  void setSelectedMetric(ProjectChartMetric metric);
  RankingCard* card() const { return card_; }
  SegmentedPicker* picker() const { return picker_; }

 private:
  void refresh();
  QList<ProjectChartPoint> points_;
  ProjectChartMetric selectedMetric_ = ProjectChartMetric::sessions;
  RankingCard* card_;
  SegmentedPicker* picker_;
};

// The rows of the two usage rankings, in the order given, coloured by position.
QList<RankRow> toolUsageRows(const QList<ToolUsagePoint>& points, AppLanguage language);
QList<RankRow> skillUsageRows(const QList<SkillUsagePoint>& points, AppLanguage language);
QList<RankRow> projectRows(const QList<ProjectChartPoint>& sortedPoints, ProjectChartMetric metric);

}  // namespace tamsel::app
