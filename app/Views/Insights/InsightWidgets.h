#pragma once

// The dashboard's building blocks: the adaptive grid of cards, the metric
// card, the titled section, the one-line empty state and the placeholder
// shown while the window filters. Texts arrive ready to show.

#include <QFont>
#include <QLayout>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>

#include "Support/AppLanguage.h"

class QLabel;

namespace tamsel::app {

// Lays its items out in as many columns of at least `minimumColumnWidth`
// (or the widest item's least width) as fit, sharing the width equally;
// each row is as high as its tallest item.
class AdaptiveGridLayout final : public QLayout {
 public:
  AdaptiveGridLayout(int minimumColumnWidth, int spacing, QWidget* parent = nullptr);
  ~AdaptiveGridLayout() override;

  int columnCount(int width) const;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

 private:
  int columnWidth() const;
  int layoutItems(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
  int minimumColumnWidth_;
  int gap_;
};

// A rounded panel in the secondary background; the base of cards and charts.
class InsightCardFrame : public QWidget {
  Q_OBJECT

 public:
  explicit InsightCardFrame(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// One line of text that shrinks to three quarters of its size before it is
// cut with an ellipsis; its least width keeps it whole at that size.
class ShrinkingLabel final : public QWidget {
 public:
  explicit ShrinkingLabel(QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return text_; }
  // The font and text as painted at the current width.
  std::pair<QFont, QString> shown() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

class InsightMetricCard final : public InsightCardFrame {
  Q_OBJECT

 public:
  InsightMetricCard(const QString& title, const QString& value, const QString& systemImage,
                    const std::optional<QString>& footnote, QWidget* parent = nullptr);

  QString title() const;
  QString value() const { return value_->text(); }
  // The footnote mark, present whenever a footnote (even an empty one) is given.
  QLabel* footnoteMark() const { return footnoteMark_; }

 private:
  ShrinkingLabel* value_;
  QLabel* title_;
  QLabel* footnoteMark_ = nullptr;
};

class InsightSection final : public QWidget {
  Q_OBJECT

 public:
  InsightSection(const QString& title, const QString& systemImage, QWidget* content,
                 QWidget* parent = nullptr);

  void setTitle(const QString& title);
  QString title() const;
  QWidget* content() const { return content_; }

 private:
  QLabel* title_;
  QWidget* content_;
};

class EmptyInsightView final : public QWidget {
  Q_OBJECT

 public:
  explicit EmptyInsightView(const QString& text, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const;

 private:
  QLabel* text_;
};

// The placeholder: a label, four card blocks and six row blocks, their bars
// at fixed widths whatever the data.
class InsightsSkeletonView final : public QWidget {
  Q_OBJECT

 public:
  explicit InsightsSkeletonView(AppLanguage language, QWidget* parent = nullptr);
  void setLanguage(AppLanguage language);
  QString labelText() const;

  // The bars of card `index` and row `index` as (width, height) pairs.
  static QList<QSize> cardBars(int index);
  static QList<QSize> rowBars(int index);

 private:
  QLabel* label_;
};

}  // namespace tamsel::app
