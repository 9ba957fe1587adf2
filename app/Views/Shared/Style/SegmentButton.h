#pragma once

// A button of a segmented choice (the detail tabs, the dashboard's metric
// pickers, the language) whose checked state shows in every palette: a
// style's checked bevel is a slightly darker face, which a high-contrast
// scheme paints black like the rest.

#include <QPushButton>
#include <QString>
#include <QStringView>

namespace tamsel::app {

class SegmentButton final : public QPushButton {
 public:
  explicit SegmentButton(QWidget* parent = nullptr);

  // The symbol shown before the text, drawn in the colour of the text it
  // stands beside, checked or not.
  void setSymbol(QStringView symbol);

  // Room for the whole text as the checked button paints it, and that text
  // (cut with "…" only when given less).
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QString shownText() const;

 protected:
  // Unchecked the style draws the button; checked it is filled as
  // style::selectedColors says against the unselected face.
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
};

}  // namespace tamsel::app
