#pragma once

// A closed choice menu that, given less room than its current entry needs,
// shows the entry shortened with "…" (the whole entry its tooltip then)
// instead of cutting it mid-letter. It asks for the width of its widest
// entry and makes do with a few letters.

#include <QComboBox>

namespace tamsel::app {

class ElidedComboBox final : public QComboBox {
  Q_OBJECT

 public:
  explicit ElidedComboBox(QWidget* parent = nullptr);

  // The current entry as it is painted at the present width.
  QString shownText() const;

  QSize minimumSizeHint() const override;
  // The tooltip follows the entries of whichever model it shows.
  void setModel(QAbstractItemModel* model) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int textRoom() const;
  void updateToolTip();
  void watchModel();

  QMetaObject::Connection modelChanged_;
};

}  // namespace tamsel::app
