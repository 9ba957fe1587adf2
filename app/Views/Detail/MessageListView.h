#pragma once

// The scrolling list of the Messages tab: for each day run a separator and
// the run's bubbles, then the paging footer. Bubbles exist only near the
// viewport: the list keeps every row's height (measured once built,
// estimated before) and builds and drops row widgets as the user scrolls, so
// a session of thousands of messages opens at once and holds only a few
// screens of widgets. A bubble's expanded and copied flags live here, keyed
// by message id, and survive its widget.
//
// The keyboard, as in Qt's item views: the list is one Tab stop with a
// current message, ringed while the list has the keyboard. Up and Down move
// to the message before or after (a message taller than the view is scrolled
// through first), Home and End to the first and last, the page keys by a
// page; Right enters the message's buttons (show more, copy) and Left leaves
// them. Whatever has the keyboard is scrolled into view and kept built.

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QToolButton;
class QVariantAnimation;

#include "Platform/Clipboard.h"
#include "Platform/Clock.h"
#include "Views/Detail/CopyFeedback.h"
#include "Views/Detail/MessageKinds.h"
#include "Views/Detail/MessagePagingViews.h"

namespace tamsel::app {

class MessageBubbleView;

class MessageListView final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int horizontalPadding = 28;
  static constexpr int verticalPadding = 20;
  static constexpr int rowSpacing = 18;
  static constexpr int maximumContentWidth = 1180;

  struct Section {
    QString title;
    QList<ConversationMessage> messages;
  };
  struct Content {
    // Message ids are unique only within a session: another session starts
    // the rows, flags and measured heights over.
    QString sessionID;
    QList<Section> sections;
    QSet<QString> focusedMessageIDs;
    // The paging footer after the last run, while more can be loaded.
    std::optional<LoadMoreMessagesView::Inputs> footer;
    // The bubbles' own texts (badges, buttons, times) and the footer's.
    AppLanguage language = AppLanguage::english;
  };

  MessageListView(platform::Clipboard& clipboard, platform::Clock& clock,
                  QWidget* parent = nullptr);
  ~MessageListView() override;

  // Rebuilds the rows when the runs, titles or focus changed; otherwise only
  // the footer is updated and the built bubbles stay.
  void setContent(Content content);

  // Scrolls so that the message's bubble sits in the middle of the view,
  // building the bubbles around it first. False when the message is not listed.
  bool scrollToMessage(const QString& messageID);
  // With motion on, the scroll glides there; these say whether it still moves
  // and jump to its end.
  bool isScrolling() const;
  void finishScrolling();

  // The built bubble of a message, or null when it is not near the viewport.
  MessageBubbleView* bubble(const QString& messageID) const;
  QList<MessageBubbleView*> builtBubbles() const;
  int rowCount() const { return static_cast<int>(rows_.size()); }
  int builtRowCount() const;
  LoadMoreMessagesView* footer() const { return footer_; }
  // The message the keyboard is on; empty before the list had the keyboard.
  const QString& currentMessageID() const { return currentMessageID_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class RowKind { separator, bubble, footer };
  struct Row {
    RowKind kind;
    int section = 0;
    int index = 0;  // the message's position in its run
    int place = 0;  // the message's number in the whole list, from 1
    int height = 0;
    bool measured = false;
    int top = 0;
    QWidget* widget = nullptr;
  };

  int bubbleCount_ = 0;
  int readingStep() const;
  void relayout();
  int contentWidth() const;
  void computeTops();
  int totalHeight() const;
  int estimateHeight(const Row& row) const;
  QWidget* build(Row& row);
  void release(Row& row);
  void discard(QWidget* widget);
  const ConversationMessage& messageOf(const Row& row) const;
  void setScrollValue(int value);
  CopyFeedback& feedbackFor(const QString& messageID);
  void toggleExpanded(const QString& messageID);
  void remeasure(const QString& messageID);
  void centreRow(int index);

  // The keyboard's current message.
  int currentRow() const;
  int firstVisibleBubbleRow() const;
  int neighbourBubbleRow(int from, int step) const;
  void setCurrentRow(int index);
  void refreshCurrentMark();
  // Scrolls the least that shows the content span [top(), bottom()) (its
  // top where it is taller than the view); the span is asked again as rows
  // are measured on the way.
  void scrollSpanIntoView(const std::function<std::pair<int, int>()>& span);
  void scrollRowIntoView(int index, bool showEnd);
  void revealFocusedChild(QWidget* focused);
  int rowOfWidget(const QWidget* widget) const;
  bool handleButtonKey(QToolButton* button, QKeyEvent* event);

  platform::Clipboard& clipboard_;
  platform::Clock& clock_;
  Content content_;
  QStringList signature_;
  std::vector<Row> rows_;
  QHash<QString, int> rowOfMessage_;
  QSet<QString> expanded_;
  QHash<QString, std::shared_ptr<CopyFeedback>> copied_;
  // Measured heights by message id at the current width (collapsed, expanded),
  // and the estimates made for rows not measured yet.
  QHash<QString, std::pair<int, int>> measuredHeights_;
  mutable QHash<QString, std::pair<int, int>> estimatedHeights_;
  LoadMoreMessagesView* footer_;
  // Height estimates run for every row; the metrics are made once.
  QFontMetrics captionMetrics_;
  QFontMetrics bodyMetrics_;
  QFontMetrics monospacedMetrics_;
  int lastWidth_ = -1;
  bool inLayout_ = false;
  QVariantAnimation* scroll_ = nullptr;
  QString scrollTarget_;
  QString currentMessageID_;
};

}  // namespace tamsel::app
