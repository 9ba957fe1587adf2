#pragma once

// The activity heatmap card: a range menu, the calendar grid of days shaded by
// their session counts with month and weekday labels, and a legend. Each cell
// answers tooltips and assistive tools with its date and counts.

#include <QColor>
#include <QDate>
#include <QList>
#include <QWidget>

#include "Models/ConversationStats.h"
#include "Support/AppLanguage.h"
#include "Views/Insights/Heatmap.h"
#include "Views/Insights/InsightWidgets.h"

class QComboBox;
class QPainter;
class QRectF;
class QLabel;

namespace tamsel::app {

class HeatmapGrid;

class ActivityHeatmapView final : public InsightCardFrame {
  Q_OBJECT

 public:
  explicit ActivityHeatmapView(HeatmapSizes sizes = {}, QWidget* parent = nullptr);

  void setActivity(QList<BackendDailyActivityStats> activity, AppLanguage language);
  // The calendar and the day taken as today; the system's by default.
  void setCalendar(const HeatmapCalendar& calendar, const QDate& today);

  HeatmapRange selectedRange() const { return selectedRange_; }
  void setSelectedRange(const HeatmapRange& range);
  const QList<HeatmapWeek>& weeks() const { return weeks_; }
  QComboBox* rangePicker() const { return rangePicker_; }
  HeatmapGrid* grid() const { return grid_; }

  // The fill of a shade level: a faint neutral for 0, then greens.
  QColor color(int level) const;
  // The edge an empty day is drawn with.
  QColor emptyEdge() const;
  // A day of `level` drawn in `rect`: a filled shade, or an empty day's
  // faint fill inside its edge.
  void paintDay(QPainter& painter, const QRectF& rect, double radius, int level) const;

 private:
  void rebuild();

  HeatmapSizes sizes_;
  QList<BackendDailyActivityStats> activity_;
  AppLanguage language_ = AppLanguage::system;
  HeatmapCalendar calendar_ = HeatmapCalendar::current();
  std::optional<QDate> fixedToday_;
  HeatmapRange selectedRange_ = HeatmapRange::recent12Months();
  QList<HeatmapWeek> weeks_;

  QLabel* subtitle_;
  QComboBox* rangePicker_;
  HeatmapGrid* grid_;
  QLabel* less_;
  QLabel* more_;
};

// The painted grid; cells are found by position for tooltips and accessibility.
class HeatmapGrid final : public QWidget {
  Q_OBJECT

 public:
  HeatmapGrid(const ActivityHeatmapView* owner, HeatmapSizes sizes, QWidget* parent = nullptr);
  void setWeeks(QList<HeatmapWeek> weeks, Qt::DayOfWeek firstWeekday, AppLanguage language);

  HeatmapMetrics metrics() const;
  // The cell under `position`, as (column, row); none between cells.
  std::optional<std::pair<int, int>> cellAt(const QPointF& position) const;
  QRectF cellRect(int column, int row) const;
  QString cellText(int column, int row) const;
  int columnCount() const { return static_cast<int>(weeks_.size()); }
  const QList<HeatmapWeek>& weeks() const { return weeks_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  const ActivityHeatmapView* owner_;
  HeatmapSizes sizes_;
  QList<HeatmapWeek> weeks_;
  QList<HeatmapMonthMarker> markers_;
  QStringList weekdayLabels_;
  qint64 maxSessions_ = 1;
  AppLanguage language_ = AppLanguage::system;
};

}  // namespace tamsel::app
