#pragma once

// Lets the keyboard reach the small buttons a delegate paints on the rows of
// a list (no widget per row). With a row current and the list focused, Right
// and Left move among the row's buttons (Left from the first goes back to the
// row itself), Space or Return presses the focused button, and a new current
// row leaves the buttons. The delegate asks focusedButton() where to draw the
// focus ring.

#include <QObject>
#include <QPersistentModelIndex>
#include <functional>

class QAbstractItemView;

namespace tamsel::app {

class RowButtonNavigator final : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<int(const QModelIndex&)> buttonCount;
    std::function<void(const QModelIndex&, int button)> press;
  };

  // Call after the view has its model: it follows the view's current index.
  RowButtonNavigator(QAbstractItemView* view, Hooks hooks);

  // The focused button of `index`'s row, or -1 when the row itself (or
  // another row) has the keyboard.
  int focusedButton(const QModelIndex& index) const;
  void setFocusedButton(int button);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAbstractItemView* view_;
  Hooks hooks_;
  QPersistentModelIndex row_;
  int button_ = -1;
};

}  // namespace tamsel::app
