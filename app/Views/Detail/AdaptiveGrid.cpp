#include "Views/Detail/AdaptiveGrid.h"

namespace tamsel::app {

AdaptiveGrid::AdaptiveGrid(int minimumColumnWidth, int maximumColumnWidth, int spacing,
                           QWidget* parent)
    : QWidget(parent),
      minimum_(minimumColumnWidth),
      maximum_(maximumColumnWidth),
      spacing_(spacing) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void AdaptiveGrid::addItem(QWidget* item) {
  item->setParent(this);
  item->show();
  items_.append(item);
  updateGeometry();
}

void AdaptiveGrid::clear() {
  qDeleteAll(items_);
  items_.clear();
  updateGeometry();
}

int AdaptiveGrid::columnCount(int width) const {
  return std::max(1, (width + spacing_) / (minimum_ + spacing_));
}

int AdaptiveGrid::columnWidth(int width, int columns) const {
  const int w = (width - (columns - 1) * spacing_) / columns;
  return maximum_ > 0 ? std::min(w, maximum_) : w;
}

int AdaptiveGrid::arrange(int width, bool apply) {
  const int columns = columnCount(width);
  const int w = std::max(1, columnWidth(width, columns));
  int y = 0;
  for (int start = 0; start < items_.size(); start += columns) {
    int rowHeight = 0;
    for (int i = start; i < std::min<int>(start + columns, items_.size()); ++i) {
      QWidget* item = items_[i];
      const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
      rowHeight = std::max(rowHeight, h);
    }
    if (apply)
      for (int i = start; i < std::min<int>(start + columns, items_.size()); ++i)
        items_[i]->setGeometry((i - start) * (w + spacing_), y, w, rowHeight);
    y += rowHeight + spacing_;
  }
  return items_.isEmpty() ? 0 : y - spacing_;
}

int AdaptiveGrid::heightForWidth(int width) const {
  return const_cast<AdaptiveGrid*>(this)->arrange(width, false);
}

QSize AdaptiveGrid::sizeHint() const {
  const int w = std::max(minimum_, 600);
  return {w, heightForWidth(w)};
}

QSize AdaptiveGrid::minimumSizeHint() const { return {minimum_, 0}; }

void AdaptiveGrid::resizeEvent(QResizeEvent*) { arrange(width(), true); }

}  // namespace tamsel::app
