#pragma once

// Draws the session rows of a SessionListModel: no widget per row, so a list
// of tens of thousands scrolls as smoothly as a short one. The toggles on the
// title line are hit-tested here and reported through onToggle; the snippet's
// highlighted runs are drawn as text formats over the verbatim snippet.

#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <functional>

#include "Views/SessionList/SessionRow.h"

namespace tamsel::app {

class SessionRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  std::function<void(RowToggle::Kind, const QString& sessionID)> onToggle;
  // The toggle of the row that has the keyboard, or -1: it gets a focus ring.
  std::function<int(const QModelIndex&)> focusedToggle;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // Where the toggles of a row drawn in `rowRect` sit, pin first.
  static QList<QRect> toggleRects(const QRect& rowRect, const QFont& font);

  // The card in the first row changed what it holds or was replaced: its
  // height is measured again.
  void forgetCardHeight() { cardHeight_ = {}; }

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  QPixmap tinted(const QString& symbol, int size, const QColor& color, qreal ratio) const;
  // The row's height at `width`, from line counts remembered per text: a
  // list laid out again after a change shapes only texts it has not seen.
  int rememberedRowHeight(const SessionRowPresentation& row, const QFont& font, int width) const;

  mutable QHash<QString, QPixmap> pixmaps_;
  mutable QHash<QString, int> lineCounts_;
  // The list asks a row's size each time it places the row (its index
  // widget, a repaint, a selection): measuring the card, a tree of wrapped
  // labels, every time took a pick's time many times over.
  struct CardHeight {
    const QWidget* card = nullptr;
    int width = -1;
    int height = 0;
  };
  mutable CardHeight cardHeight_;
};

}  // namespace tamsel::app
