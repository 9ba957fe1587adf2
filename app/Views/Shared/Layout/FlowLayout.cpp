#include "Views/Shared/Layout/FlowLayout.h"

#include <QWidget>
#include <algorithm>

namespace tamsel::app {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(spacing);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

QSize FlowLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    width += hint.width() + (width > 0 ? spacing() : 0);
    height = std::max(height, hint.height());
  }
  return {width, height};
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_)
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  return size;
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const int height = arrange(rect, true);
  // Nested layouts do not all ask for the height at the given width, and a
  // short window squeezed the wrapped lines into one line's room, the rest
  // drawn over what follows: the lines the width needs are the least height.
  // It follows the width alone, so the next pass at that width changes nothing.
  if (QWidget* owner = parentWidget(); owner && owner->layout() == this) {
    const QMargins margins = contentsMargins();
    const int least = height + margins.top() + margins.bottom();
    if (owner->minimumHeight() != least) owner->setMinimumHeight(least);
  }
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  int x = rect.x();
  int y = rect.y();
  int lineHeight = 0;
  QList<std::pair<QLayoutItem*, QRect>> line;
  const auto flush = [&] {
    // Centre the items of one line vertically.
    for (auto& [item, geometry] : line) {
      geometry.moveTop(y + (lineHeight - geometry.height()) / 2);
      if (apply) item->setGeometry(geometry);
    }
    line.clear();
  };
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    QSize hint = item->sizeHint().boundedTo(QSize(rect.width(), QWIDGETSIZE_MAX));
    if (x > rect.x() && x + hint.width() > rect.right() + 1) {
      flush();
      x = rect.x();
      y += lineHeight + spacing();
      lineHeight = 0;
    }
    line.append({item, QRect(QPoint(x, y), hint)});
    x += hint.width() + spacing();
    lineHeight = std::max(lineHeight, hint.height());
  }
  flush();
  return y + lineHeight - rect.y();
}

}  // namespace tamsel::app
