#pragma once

// One message in the Messages tab: a header with the kind's badge and the
// message's age, and a rounded bubble with the plain text, a collapse control
// for long messages and a copy button. User messages stand at the trailing
// edge in the accent colour; the rest at the leading edge, tinted by kind.
// The list owns the expanded and copied flags (keyed by message id), so a
// bubble rebuilt after scrolling away shows them unchanged.

#include <QDateTime>
#include <QHash>
#include <QLabel>
#include <QTextEdit>
#include <QWidget>
#include <functional>

#include "Models/ConversationMessage.h"
#include "Support/AppLanguage.h"
#include "Views/Detail/MessagePresentation.h"

class QToolButton;
class QVariantAnimation;

namespace tamsel::app {

namespace detail {
class SymbolLabel;
}

// A word-wrapped plain-text label that shows at most `lineLimit` lines
// (0: all), cutting the rest off at the bottom.
class LimitedTextLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit LimitedTextLabel(QWidget* parent = nullptr);
  void setLineLimit(int lineLimit);
  int lineLimit() const { return lineLimit_; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  int cap(int height) const;
  int lineLimit_ = 0;
};

// A message's plain text as the bubble shows it: wrapped at word boundaries,
// and inside a word where one word is wider than the bubble (URLs, hashes,
// base64, minified JSON), so every character stays in view. It shows at most
// `lineLimit` lines (0: all), cutting the rest off at the bottom. The text
// can be selected, and a copy of the selection is the text as written.
class MessageBodyText final : public QTextEdit {
  Q_OBJECT

 public:
  explicit MessageBodyText(QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return text_; }
  void setLineLimit(int lineLimit);
  int lineLimit() const { return lineLimit_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  // The message list scrolls, never the text inside a bubble.
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int cap(int height) const;
  int fullHeightForWidth(int width) const;

  QString text_;
  int lineLimit_ = 0;
  mutable QHash<int, int> heights_;
};

class MessageBubbleView final : public QWidget {
  Q_OBJECT

 public:
  struct Callbacks {
    std::function<void()> onToggleExpanded;
    std::function<void()> onCopy;
    // Each step of the expand or collapse motion changes the bubble's height.
    std::function<void()> onHeightChanged;
    // Asks for the message's outputs whole, read again from the session's file.
    std::function<void()> onReadWhole = {};
  };

  // Where the message stands with outputs cut from it: none cut, cut (the
  // action offered), being read whole, or the read failed (and why).
  enum class WholeOutput { none, offered, reading, failed };

  static constexpr int maximumBubbleWidth = 760;
  static constexpr int oppositeSideSpace = 72;

  MessageBubbleView(const ConversationMessage& message, bool isFocused, bool isExpanded,
                    bool didCopy, const QDateTime& now, AppLanguage language, Callbacks callbacks,
                    QWidget* parent = nullptr);

  const ConversationMessage& message() const { return message_; }
  ChatMessageKind kind() const { return kind_; }
  AppLanguage language() const { return language_; }
  bool isLongMessage() const { return isLong_; }
  bool isFocused() const { return isFocused_; }
  bool isExpanded() const { return isExpanded_; }
  bool didCopy() const { return didCopy_; }
  // The line limit in force: the kind's while a long message is collapsed, else 0.
  int shownLineLimit() const;
  QToolButton* copyButton() const { return copyButton_; }
  QToolButton* expandButton() const { return expandButton_; }
  QToolButton* wholeButton() const { return wholeButton_; }
  WholeOutput wholeOutput() const { return wholeOutput_; }
  QString wholeOutputNote() const;
  void setWholeOutput(WholeOutput state, const QString& failure = {});
  // The buttons the list's arrow keys reach, in the order they stand.
  QList<QToolButton*> keyboardButtons() const;
  // Where the message stands in its list (1-based, of `count`): its text
  // and buttons say it, so each message's read apart from the others'.
  void setPlace(int place, int count);
  // The message's text from the line shown at `y` (the bubble's own
  // coordinates) on: what a reader hears of a part of a long message.
  QString textShownFrom(int y) const;
  // Rings the bubble while the list's keyboard is on this message.
  void setKeyboardCurrent(bool current);
  bool isKeyboardCurrent() const { return keyboardCurrent_; }

  // Opens or closes a long message; with motion on, its height moves there.
  void setExpanded(bool expanded);
  void setDidCopy(bool didCopy);
  bool isAnimating() const;
  // Jumps to the end of a running motion.
  void finishAnimation();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int columnWidth(int width) const;
  void refreshActions();
  void refreshNames();
  // Shows `note` under the text, or where it is empty the bound's note.
  void showNote(QString note);
  QString expandLabel() const;
  // Shows all of the text, or what a bubble collapsed to `lineLimit` lines shows.
  void showText(int lineLimit);
  void relayoutColumn();
  void refreshExpandIcon();
  void applyColors();
  QColor shownColor(const NamedColor& color) const;
  QColor expandColor() const;

  ConversationMessage message_;
  QString shownText_;  // what the bubble says: a tool summary in words
  // Whether the message's text was too long to show whole: the beginning is
  // shown, with a note.
  bool isBounded_;
  ChatMessageKind kind_;
  AppLanguage language_;
  QString badgeKey_;
  bool isLong_;
  bool isFocused_;
  bool isExpanded_;
  bool didCopy_;
  bool keyboardCurrent_ = false;
  Callbacks callbacks_;
  BubbleColors colors_;
  int preferredWidth_ = 0;

  QWidget* column_;
  QWidget* bubbleFrame_;
  QLabel* time_;
  MessageBodyText* text_;
  QToolButton* expandButton_;
  QToolButton* wholeButton_;
  QLabel* wholeNote_;
  WholeOutput wholeOutput_ = WholeOutput::none;
  detail::SymbolLabel* copiedMark_;
  QToolButton* copyButton_;
  QVariantAnimation* resize_ = nullptr;
};

}  // namespace tamsel::app
