#pragma once

// A grid that places as many equal columns side by side as fit its width,
// each at least `minimumColumnWidth` and, when a maximum is given, at most
// `maximumColumnWidth` wide; rows take the height of their tallest item.

#include <QList>
#include <QWidget>

namespace tamsel::app {

class AdaptiveGrid final : public QWidget {
  Q_OBJECT

 public:
  AdaptiveGrid(int minimumColumnWidth, int maximumColumnWidth, int spacing = 8,
               QWidget* parent = nullptr);

  // Takes ownership; items keep their order.
  void addItem(QWidget* item);
  void clear();
  const QList<QWidget*>& items() const { return items_; }
  int columnCount(int width) const;

 private:
  class Layout;

  Layout* layout_;
  QList<QWidget*> items_;
};

}  // namespace tamsel::app
