#pragma once

// The scrolling list of the Messages tab: for each day run a separator and
// the run's bubbles, then the paging footer. Bubbles exist only near the
// viewport: the list keeps every row's height (measured once built,
// estimated before) and builds and drops row widgets as the user scrolls, so
// a session of thousands of messages opens at once and holds only a few
// screens of widgets. A bubble's expanded and copied flags live here, keyed
// by message id, and survive its widget.
//
// Nothing here walks every row on the window's thread for a long list: the
// rows' places are running sums in a tree, the rows come estimated with
// them, and a new width estimates a long list again off the thread.
//
// The keyboard, as in Qt's item views: the list is one Tab stop with a
// current message, ringed while the list has the keyboard. Up and Down move
// to the message before or after (a message taller than the view is scrolled
// through first), Home and End to the first and last, the page keys by a
// page; Right enters the message's buttons (show more, copy) and Left leaves
// them. Whatever has the keyboard is scrolled into view and kept built. A
// page is the messages wholly in view less one (at least one); a message
// running on beyond the view is paged through first. Ctrl+Home and Ctrl+End
// are Home and End.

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

class QTimer;
class QToolButton;
class QVariantAnimation;

#include "Platform/Clipboard.h"
#include "Services/ServiceResult.h"
#include "Platform/Clock.h"
#include "Views/Detail/CopyFeedback.h"
#include "Views/Detail/MessageKinds.h"
#include "Views/Detail/MessagePreparation.h"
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

  // A day's run of consecutive messages under its separator.
  struct Run {
    QString title;
    int count = 0;
    friend bool operator==(const Run&, const Run&) = default;
  };
  struct Content {
    // Message ids are unique only within a session: another session starts
    // the rows, flags and measured heights over.
    QString sessionID;
    QList<ConversationMessage> messages;
    QList<Run> runs;  // over `messages`, in order
    QSet<QString> focusedMessageIDs;
    // The paging footer after the last run, while more can be loaded.
    std::optional<LoadMoreMessagesView::Inputs> footer;
    // The bubbles' own texts (badges, buttons, times) and the footer's.
    AppLanguage language = AppLanguage::english;
    // Beside `messages`: each one's shape and each id's place. Made off the
    // GUI thread by the pane; the list makes them itself where absent.
    QList<MessageShape> shapes;
    std::shared_ptr<const QHash<QString, int>> positions;
    // The rows, made off the GUI thread with their estimated heights and
    // places; taken when the rows are built anew.
    std::shared_ptr<MessageListRows> rows;
  };

  MessageListView(platform::Clipboard& clipboard, platform::Clock& clock,
                  QWidget* parent = nullptr);
  ~MessageListView() override;

  // Rebuilds the rows when the runs, titles or focus changed; otherwise only
  // the footer is updated and the built bubbles stay.
  void setContent(Content content);

  // Reads a message's outputs whole from its session's file, off the
  // window's thread, and answers on it. With none, no output is offered
  // whole.
  using WholeTextReader = std::function<void(const ConversationMessage& message,
                                             std::function<void(ServiceResult<QString>)> done)>;
  void setWholeTextReader(WholeTextReader reader) { wholeReader_ = std::move(reader); }
  // Asks for the message's outputs whole, as its button does; the newest
  // request wins, and the whole text shows in place, opened.
  void readWhole(const QString& messageID);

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
  // What every row's estimate shares at the list's present width, for the
  // rows prepared off the window's thread.
  MessageRowMetrics rowMetrics() const;
  int builtRowCount() const { return static_cast<int>(built_.size()); }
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
  using RowKind = MessageListRow::Kind;
  using Row = MessageListRow;

  int bubbleCount_ = 0;
  int readingStep() const;
  void relayout();
  int contentWidth() const;
  int totalHeight() const;
  // Where row `index` starts, and the first row whose bottom (with the
  // spacing after it) is below `y`, from the rows' offsets.
  int top(int index) const;
  int rowAt(int y) const;
  void setHeight(int index, int height);
  int footerHeight() const;
  // `ownHeights`: a height measured or expanded counts, looked up by the
  // row's message id.
  int estimateHeight(int index, const MessageRowMetrics& e, bool ownHeights = true) const;
  int estimateHeight(int index) const { return estimateHeight(index, rowMetrics()); }
  // Every row from its shape, then the few measured or expanded.
  void estimateHeights();
  // The same at a new width: a long list's rows off the window's thread,
  // taken when they land if nothing changed meanwhile.
  void reestimate();
  void takeEstimates(quint64 request, MessageListRows estimated);
  static constexpr int estimatesOffThreadFrom = 2000;
  void applyOwnHeights(const MessageRowMetrics& e);
  QWidget* build(int index);
  void release(int index);
  void discard(QWidget* widget);
  const ConversationMessage& messageOf(const Row& row) const;
  void setScrollValue(int value);
  CopyFeedback& feedbackFor(const QString& messageID);
  void toggleExpanded(const QString& messageID);
  void remeasure(const QString& messageID);
  void centreRow(int index);
  // The row of a message, or -1 when it is not listed.
  int rowOfMessage(const QString& messageID) const;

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
  // Page Down or Up from the current row.
  void pageFrom(int current, bool down);
  void revealFocusedChild(QWidget* focused);
  // Scrolls to what the keyboard is on in row `index` (a control of its
  // message, or the message itself), if it is there: the row's height
  // changed under it.
  void keepKeyboardInView(int index);
  // Gives the keyboard back to the list from a control of a message, which
  // stays the current one however the view lies.
  void returnFromControl(Qt::FocusReason reason);
  int rowOfWidget(const QWidget* widget) const;
  bool handleButtonKey(QToolButton* button, QKeyEvent* event);

  platform::Clipboard& clipboard_;
  platform::Clock& clock_;
  Content content_;
  std::vector<Row> rows_;
  std::vector<int> rowOfIndex_;  // the row of each message, by its place
  RowOffsets offsets_;  // each row's height and the spacing after it
  // The rows with a widget, a few screens' worth: what walks the widgets
  // walks these, never every row.
  std::vector<int> built_;
  MessageListRows spareRows_;  // the memory of rows no longer shown, for the next
  QSet<QString> expanded_;
  // Messages read whole on request: their whole texts, why a read failed,
  // and the one read under way (the newest asked).
  QHash<QString, QString> wholeTexts_;
  QHash<QString, QString> wholeFailures_;
  QString wholeReading_;
  quint64 wholeRequest_ = 0;
  WholeTextReader wholeReader_;
  // The message as its bubble shows it: its whole text once read.
  ConversationMessage shownMessage(const Row& row) const;
  void rebuildBubble(const QString& messageID);
  QHash<QString, std::shared_ptr<CopyFeedback>> copied_;
  // Measured heights by message id at the current width (collapsed, expanded);
  // rows not measured yet are estimated from their message's shape.
  QHash<QString, std::pair<int, int>> measuredHeights_;
  LoadMoreMessagesView* footer_;
  // Height estimates run for every row; the metrics are made once.
  QFontMetrics captionMetrics_;
  QFontMetrics bodyMetrics_;
  QFontMetrics monospacedMetrics_;
  int lastWidth_ = -1;
  quint32 widthCount_ = 1;  // counts the widths laid out at, for rows' measuredAt
  quint64 estimateRequest_ = 0;  // the newest estimate asked, the one taken
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // After a new width or a jump, only the rows on screen are laid out until
  // the timer lays out the rest of the reach on a later turn.
  bool builtAt(int y) const;
  void layOutRestOfReach();
  bool onScreenOnly_ = false;
  QTimer* restOfReach_;
  bool inLayout_ = false;
  bool returningFromControl_ = false;
  QVariantAnimation* scroll_ = nullptr;
  QString scrollTarget_;
  QString currentMessageID_;
};

}  // namespace tamsel::app
