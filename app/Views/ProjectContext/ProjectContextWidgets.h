#pragma once

// Small pieces the project-context widgets share: text styles, the status
// colours, a label with a symbol, and a flat button that hosts a layout.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QString>
#include <QWidget>

#include "Views/Shared/Layout/FlowLayout.h"

namespace tamsel::app::views {

using tamsel::app::FlowLayout;

enum class TextStyle { headline, subheadline, callout, body, caption, caption2 };
enum class TextTone { primary, secondary, tertiary, green, red, orange };

QFont styledFont(TextStyle style, bool semibold = false);
QColor toneColor(TextTone tone, const QWidget* widget);

// A label for outside text: plain text only, never markup.
QLabel* plainLabel(const QString& text, TextStyle style, TextTone tone, QWidget* parent = nullptr,
                   bool semibold = false);

// The same kept to at most `lines` lines: a longer text ends in "…" instead
// of being cut at the card's edge or widening the card.
QLabel* elidedLabel(const QString& text, int lines, TextStyle style, TextTone tone,
                    QWidget* parent = nullptr, bool semibold = false);

// A symbol followed by a plain-text label, as one widget; the text label is
// reachable as `findChild<QLabel*>("text")`. With `elidedLines` above 0 the
// text keeps to that many lines, as `elidedLabel`.
QWidget* symbolLabel(const QString& symbol, const QString& text, TextStyle style, TextTone tone,
                     QWidget* parent = nullptr, bool semibold = false, int elidedLines = 0);

// A borderless button whose face is the layout set on it (rows of the card).
// Its children take no mouse input, so a click anywhere presses the button.
class RowButton final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit RowButton(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Makes the children added since the last call transparent to the mouse,
  // and names the button by its labels' texts.
  void finishChildren();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool hovered_ = false;
};

}  // namespace tamsel::app::views
