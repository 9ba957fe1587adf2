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

QColor color(const NamedColor& named, const QPalette& palette);
QColor color(NamedColor::Name name, double opacity = 1.0);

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
  QString text() const;
  QLabel* textLabel() const { return text_; }

 private:
  QLabel* icon_;
  QLabel* text_;
  void applyColor();

  QString systemImage_;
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
