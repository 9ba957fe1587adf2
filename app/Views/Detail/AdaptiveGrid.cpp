#include "Views/Detail/AdaptiveGrid.h"

#include <QLayout>
#include <algorithm>

#include "Views/Shared/Layout/TextFit.h"

namespace tamsel::app {

// The placing is a layout's, not the widget's own resize handler: Qt runs a
// layout again whenever its items change, its widget shows, or its width
// changes, so an item added while the grid keeps its size, or while a hidden
// tab holds it, is never left where it was made.
class AdaptiveGrid::Layout final : public QLayout {
 public:
  Layout(int minimum, int maximum, int spacing, QWidget* parent)
      : QLayout(parent), minimum_(minimum), maximum_(maximum) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
  }
  ~Layout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }

  // The column widths are for a usual font; a larger one widens them alike,
  // so a tile's figures keep their room.
  int scaled(int width) const {
    return parentWidget() ? int(width * fontScale(parentWidget()->font())) : width;
  }

  int columnCount(int width) const {
    return std::max(1, (width + spacing()) / (scaled(minimum_) + spacing()));
  }

  void addItem(QLayoutItem* item) override { items_.append(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  QSize sizeHint() const override {
    const int w = std::max(scaled(minimum_), 600);
    return {w, heightForWidth(w)};
  }
  QSize minimumSize() const override { return {scaled(minimum_), 0}; }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }

 private:
  int arrange(const QRect& rect, bool apply) const {
    // Each item is asked and placed as the widget it is: a tile's own
    // height for a width (which also fits its text to that width) is not
    // what a QWidgetItem would ask of the tile's inner layout.
    QList<QWidget*> shown;
    for (QLayoutItem* item : items_)
      if (QWidget* widget = item->widget(); widget && !item->isEmpty()) shown.append(widget);
    const int columns = columnCount(rect.width());
    int w = (rect.width() - (columns - 1) * spacing()) / columns;
    if (maximum_ > 0) w = std::min(w, scaled(maximum_));
    w = std::max(1, w);
    int y = rect.y();
    for (qsizetype start = 0; start < shown.size(); start += columns) {
      const qsizetype end = std::min<qsizetype>(start + columns, shown.size());
      int rowHeight = 0;
      for (qsizetype i = start; i < end; ++i) {
        QWidget* item = shown[i];
        rowHeight = std::max(rowHeight, item->hasHeightForWidth() ? item->heightForWidth(w)
                                                                  : item->sizeHint().height());
      }
      if (apply)
        for (qsizetype i = start; i < end; ++i)
          shown[i]->setGeometry(
              QRect(rect.x() + int(i - start) * (w + spacing()), y, w, rowHeight));
      y += rowHeight + spacing();
    }
    return shown.isEmpty() ? 0 : y - spacing() - rect.y();
  }

  int minimum_;
  int maximum_;
  QList<QLayoutItem*> items_;
};

AdaptiveGrid::AdaptiveGrid(int minimumColumnWidth, int maximumColumnWidth, int spacing,
                           QWidget* parent)
    : QWidget(parent), layout_(new Layout(minimumColumnWidth, maximumColumnWidth, spacing, this)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void AdaptiveGrid::addItem(QWidget* item) {
  layout_->addWidget(item);
  item->show();
  items_.append(item);
}

void AdaptiveGrid::clear() {
  while (QLayoutItem* item = layout_->takeAt(0)) delete item;
  qDeleteAll(items_);
  items_.clear();
  layout_->invalidate();
}

int AdaptiveGrid::columnCount(int width) const { return layout_->columnCount(width); }

}  // namespace tamsel::app
