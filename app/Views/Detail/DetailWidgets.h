#pragma once

// Small widgets and styles the detail pane's views share: named colours,
// the text styles (caption, callout, headline), a label with a symbol in
// front, bordered small buttons and the "content unavailable" block.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QToolButton>
#include <QWidget>
#include <optional>

#include "Support/AppLanguage.h"
#include "Views/Detail/MessagePresentation.h"

class QHBoxLayout;

namespace tamsel::app::detail {

// The named colour in `palette`. `accentText` is text on `accentFill`: below
// full opacity it is blended toward that fill no further than keeps it
// readable there, opaque.
QColor color(const NamedColor& named, const QPalette& palette);
QColor color(NamedColor::Name name, double opacity = 1.0);

// The accent as a fill under `accentText`: moved away from the text until a
// paragraph on it reads (the desktop's selection pair is made for a
// selected row's title: white on Breeze's blue reads at 2.4:1).
QColor accentFill(const QPalette& palette);

enum class TextStyle { caption, caption2, callout, body, headline };
QFont font(TextStyle style, QFont::Weight weight = QFont::Normal, bool monospaced = false);

// A symbol and a plain-text label in one row; the text can be selectable.
class SymbolLabel final : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText)

 public:
  SymbolLabel(const QString& systemImage, const QString& text, QWidget* parent = nullptr);

  void setText(const QString& text);
  void setSystemImage(const QString& systemImage);
  // The text and the symbol in one colour.
  void setColor(const QColor& color);
  // The same by name, resolved again when the application's palette changes.
  void setColor(const NamedColor& color);
  void setTextFont(const QFont& font);
  // Standing on a fill of its own (a user's bubble), the label takes its
  // colour as given, made to read there; on the window it is made legible.
  void setOnFill(bool onFill);
  QString text() const;
  QLabel* textLabel() const { return text_; }

 private:
  QLabel* icon_;
  QLabel* text_;
  void applyColor();
  QColor shownColor() const;

  QString systemImage_;
  bool onFill_ = false;
  QColor color_;
  std::optional<NamedColor> namedColor_;
  bool followsPalette_ = false;
};

// A bordered, small push button with a symbol and a title.
QPushButton* smallButton(const QString& systemImage, const QString& title,
                         QWidget* parent = nullptr);
// A borderless button that shows only its symbol; the title stays its
// accessible name.
QToolButton* iconButton(const QString& systemImage, const QString& title, const QString& help,
                        QWidget* parent = nullptr);

// The "nothing here" block: a large symbol, a title and a description, given
// in English and shown in `language` (relabelled with its view).
QWidget* contentUnavailable(const QString& systemImage, const QString& title,
                            const QString& description, AppLanguage language,
                            QWidget* parent = nullptr);

}  // namespace tamsel::app::detail
