#include "Views/Detail/MessageListView.h"

#include <QApplication>
#include <QEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QStringTokenizer>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <algorithm>
#include <climits>
#include <cmath>

#include "Models/CoreSessionRules.h"
#include "Models/TextPreview.h"
#include "Platform/Executor.h"
#include "Support/L10n.h"
#include "Views/Detail/DetailWidgets.h"
#include "Views/Detail/MessageBubbleView.h"
#include "Views/Detail/MessageFilterBarModel.h"
#include "Views/Detail/MessagePresentation.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/AccessibleInterfaces.h"
#include "Views/Shared/Accessibility/Announcements.h"
#include "Views/Shared/Accessibility/InView.h"
#include "Views/Shared/Style/Motion.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

MessageListView::MessageListView(platform::Clipboard& clipboard, platform::Clock& clock,
                                 QWidget* parent)
    : QAbstractScrollArea(parent),
      clipboard_(clipboard),
      clock_(clock),
      footer_(new LoadMoreMessagesView(viewport())),
      captionMetrics_(detail::font(detail::TextStyle::caption)),
      bodyMetrics_(detail::font(detail::TextStyle::body)),
      monospacedMetrics_(detail::font(detail::TextStyle::body, QFont::Normal, true)) {
  setObjectName(QStringLiteral("detail-message-list"));
  a11y::installInterfaces();
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  style::showFocusRing(this);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  verticalScrollBar()->setSingleStep(40);
  footer_->hide();
  // A timer, not a queued call: a queued call runs in the same pass as the
  // layout that asked for it.
  restOfReach_ = new QTimer(this);
  restOfReach_->setSingleShot(true);
  restOfReach_->setInterval(0);
  connect(restOfReach_, &QTimer::timeout, this, [this] { layOutRestOfReach(); });
  for (auto* control : footer_->findChildren<QWidget*>())
    if (control->focusPolicy() & Qt::TabFocus) control->installEventFilter(this);
}

MessageListView::~MessageListView() = default;

void MessageListView::setContent(Content content) {
  // Not "Messages": that is the tab that shows it.
  a11y::setName(this, L10n::text(QStringLiteral("Message List"), content.language));
  const bool sameSession = content.sessionID == content_.sessionID;
  if (!sameSession) {
    if (scroll_) scroll_->stop();
    currentMessageID_.clear();
    expanded_.clear();
    wholeTexts_.clear();
    wholeFailures_.clear();
    wholeReading_.clear();
    ++wholeRequest_;
    copied_.clear();
    measuredHeights_.clear();
  }
  // What the pane did not work out already; only a list fed directly lacks it.
  if (content.shapes.size() != content.messages.size()) {
    content.shapes.clear();
    content.shapes.reserve(content.messages.size());
    for (const ConversationMessage& message : content.messages)
      content.shapes.append(messageShape(message, chatKind(message), content.language));
  }
  if (!content.positions) {
    auto positions = std::make_shared<QHash<QString, int>>();
    for (int i = 0; i < content.messages.size(); ++i) positions->insert(content.messages[i].id, i);
    content.positions = std::move(positions);
  }
  // The message read at the top of the view, so that the same session's new
  // rows (a refresh, another page, a filter) keep it where it was.
  std::optional<std::pair<QString, int>> anchor;
  if (sameSession) {
    const int scrollY = verticalScrollBar()->value();
    // The keyboard's message in view and still listed holds the view: a
    // search that hid the message at the top left the view at its old
    // place in a shorter list, and the keyboard on whatever showed there.
    if (const int current = currentRow();
        current >= 0 && content.positions->contains(currentMessageID_) &&
        top(current) < scrollY + viewport()->height() &&
        top(current) + rows_[size_t(current)].height > scrollY)
      anchor = {currentMessageID_, scrollY - top(current)};
    for (int i = rowAt(scrollY); !anchor && i < rowCount(); ++i) {
      const Row& row = rows_[size_t(i)];
      if (row.kind != RowKind::bubble || top(i) + row.height <= scrollY) continue;
      anchor = {messageOf(row).id, scrollY - top(i)};
      break;
    }
  }
  // The same rows: the same shared list of messages under the same runs,
  // focus and language. A list made anew builds the rows anew, which costs
  // the rows' count and keeps every bubble still drawing its row.
  const bool sameRows =
      sameSession && content.language == content_.language &&
      content.messages.size() == content_.messages.size() &&
      content.messages.constData() == content_.messages.constData() &&
      content.runs == content_.runs && content.focusedMessageIDs == content_.focusedMessageIDs &&
      content.footer.has_value() == content_.footer.has_value();
  content_ = std::move(content);
  if (content_.footer) footer_->setInputs(*content_.footer, content_.language);

  if (sameRows && !rows_.empty()) {
    relayout();
    return;
  }
  // Rows whose data may have changed are built anew; the list's own flags
  // and the measured heights are kept for as long as the session shows, so a
  // message filtered out or reloaded comes back as it was. A bubble drawing
  // exactly what its new row shows moves there: each keystroke of a search
  // hides or shows a few messages, and building every bubble on screen again
  // took most of the keystroke's time.
  QHash<QString, MessageBubbleView*> shownBubbles;
  for (const int i : std::vector<int>(built_)) {
    Row& row = rows_[size_t(i)];
    if (row.kind == RowKind::bubble && row.widget && sameSession) {
      auto* bubble = static_cast<MessageBubbleView*>(row.widget);
      shownBubbles.insert(bubble->message().id, bubble);
      row.widget = nullptr;
    }
    release(i);
  }
  built_.clear();
  ++estimateRequest_;
  bubbleCount_ = static_cast<int>(content_.messages.size());
  // The rows come estimated and summed at the width they were prepared for;
  // at another width they are estimated again, and fed directly the list
  // estimates them itself.
  std::optional<MessageRowMetrics> estimatedWith;
  if (content_.rows && content_.rows->rowOfIndex.size() == size_t(bubbleCount_)) {
    // The memory of the rows shown so far is kept for a later rebuild.
    spareRows_.rows = std::exchange(rows_, std::move(content_.rows->rows));
    spareRows_.rowOfIndex = std::exchange(rowOfIndex_, std::move(content_.rows->rowOfIndex));
    if (content_.rows->metrics && content_.rows->offsets.size() == rows_.size()) {
      offsets_ = std::move(content_.rows->offsets);
      estimatedWith = content_.rows->metrics;
    }
  } else {
    QList<int> runCounts;
    for (const Run& run : content_.runs) runCounts.append(run.count);
    fillMessageListRows(runCounts, bubbleCount_, spareRows_);
    std::swap(spareRows_.rows, rows_);
    std::swap(spareRows_.rowOfIndex, rowOfIndex_);
  }
  content_.rows.reset();
  // A bubble drawing exactly what its new row shows moves there, found by
  // its message's id: asking every row of a long session for its bubble
  // held each keystroke of a search for as long as the session is.
  for (auto it = shownBubbles.begin(); it != shownBubbles.end();) {
    MessageBubbleView* bubble = it.value();
    if (const int r = rowOfMessage(it.key()); r >= 0 && !rows_[size_t(r)].widget) {
      Row& row = rows_[size_t(r)];
      const ConversationMessage message = shownMessage(row);
      if (bubble->message() == message && bubble->language() == content_.language &&
          bubble->isFocused() == content_.focusedMessageIDs.contains(message.id) &&
          bubble->isExpanded() == expanded_.contains(message.id)) {
        bubble->setPlace(row.index + 1, bubbleCount_);
        row.widget = bubble;
        built_.push_back(r);
        it = shownBubbles.erase(it);
        continue;
      }
    }
    ++it;
  }
  if (content_.footer) rows_.push_back({RowKind::footer, 0, 0, -1});
  for (MessageBubbleView* bubble : std::as_const(shownBubbles)) discard(bubble);
  footer_->setVisible(false);
  if (estimatedWith) {
    if (content_.footer) {
      rows_.back().height = footerHeight();
      offsets_.append(rows_.back().height + rowSpacing);
    }
    applyOwnHeights(*estimatedWith);
    if (*estimatedWith != rowMetrics()) reestimate();
  } else {
    estimateHeights();
  }
  if (anchor) {
    if (const int r = rowOfMessage(anchor->first); r >= 0)
      setScrollValue(top(r) + anchor->second);
  }
  relayout();
  refreshCurrentMark();
}

const ConversationMessage& MessageListView::messageOf(const Row& row) const {
  return content_.messages[row.index];
}

int MessageListView::rowOfMessage(const QString& messageID) const {
  if (!content_.positions) return -1;
  const int index = content_.positions->value(messageID, -1);
  return index >= 0 && size_t(index) < rowOfIndex_.size() ? rowOfIndex_[size_t(index)] : -1;
}

int MessageListView::contentWidth() const {
  return std::max(120, std::min(viewport()->width() - 2 * horizontalPadding, maximumContentWidth));
}

MessageRowMetrics MessageListView::rowMetrics() const {
  MessageRowMetrics e;
  e.separator = captionMetrics_.height() + 4;
  // Header, bubble padding, action row and the shadow's margin.
  e.bubble = captionMetrics_.height() + 6 + 24 + 8 + 26 + 8;
  e.spacing = rowSpacing;
  const int textWidth =
      std::max(40, std::min(MessageBubbleView::maximumBubbleWidth,
                            contentWidth() - MessageBubbleView::oppositeSideSpace) -
                       32);
  for (const auto& [font, metrics] : {std::pair{0, &bodyMetrics_}, {1, &monospacedMetrics_}}) {
    e.perLine[font] = std::max(1.0, textWidth / std::max(1.0, metrics->averageCharWidth() * 1.0));
    e.lineSpacing[font] = metrics->lineSpacing();
  }
  return e;
}

int MessageListView::footerHeight() const {
  return content_.footer ? footer_->sizeHint().height() : 0;
}

int MessageListView::top(int index) const {
  return verticalPadding + int(offsets_.before(size_t(index)));
}

int MessageListView::rowAt(int y) const {
  return int(offsets_.rowAt(qint64(y) - verticalPadding));
}

void MessageListView::setHeight(int index, int height) {
  Row& row = rows_[size_t(index)];
  offsets_.add(size_t(index), qint64(height) - row.height);
  row.height = height;
}

void MessageListView::estimateHeights() {
  ++estimateRequest_;
  // Every row by its shape, then the few measured or expanded by their ids:
  // looking each row's id up cost a long session's every new search or
  // filter its length in hash lookups.
  const MessageRowMetrics e = rowMetrics();
  std::vector<int> sizes;
  sizes.reserve(rows_.size() + 1);
  for (int i = 0; i < rowCount(); ++i) {
    Row& row = rows_[size_t(i)];
    row.height = estimateHeight(i, e, false);
    sizes.push_back(row.height + rowSpacing);
  }
  offsets_.assign(sizes);
  applyOwnHeights(e);
}

void MessageListView::reestimate() {
  if (rowCount() < estimatesOffThreadFrom) return estimateHeights();
  // A long list keeps its rows' heights until the new ones land: estimating
  // 168,000 rows took the window's thread 15 ms of every step of a resize.
  const quint64 request = ++estimateRequest_;
  QList<int> runCounts;
  for (const Run& run : content_.runs) runCounts.append(run.count);
  platform::runDetached([alive = std::weak_ptr<int>(alive_), this, request,
                         runCounts = std::move(runCounts), shapes = content_.shapes,
                         count = bubbleCount_, metrics = rowMetrics()] {
    auto rows = std::make_shared<MessageListRows>();
    fillMessageListRows(runCounts, count, *rows, &shapes, metrics);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive, this, request, rows] {
          if (!alive.expired()) takeEstimates(request, std::move(*rows));
        },
        Qt::QueuedConnection);
  });
}

void MessageListView::takeEstimates(quint64 request, MessageListRows estimated) {
  const bool footer = content_.footer.has_value();
  if (request != estimateRequest_ || estimated.metrics != rowMetrics() ||
      estimated.rows.size() + (footer ? 1 : 0) != rows_.size())
    return;
  // The row at the view's top stays where it is.
  const int scrollY = verticalScrollBar()->value();
  const int anchor = rowAt(scrollY);
  const int anchorOffset = anchor < rowCount() ? scrollY - top(anchor) : 0;
  if (footer) {
    estimated.rows.push_back(rows_.back());
    estimated.offsets.append(rows_.back().height + rowSpacing);
  }
  // The built rows keep their widgets, and their heights where measured.
  std::vector<std::pair<int, int>> measured;
  for (const int i : built_) {
    const Row& row = rows_[size_t(i)];
    estimated.rows[size_t(i)].widget = row.widget;
    estimated.rows[size_t(i)].measuredAt = row.measuredAt;
    if (row.measuredAt == widthCount_) measured.emplace_back(i, row.height);
  }
  spareRows_.rows = std::exchange(rows_, std::move(estimated.rows));
  offsets_ = std::move(estimated.offsets);
  for (const auto& [i, height] : measured) setHeight(i, height);
  applyOwnHeights(*estimated.metrics);
  if (anchor < rowCount()) setScrollValue(top(anchor) + anchorOffset);
  relayout();
}

void MessageListView::applyOwnHeights(const MessageRowMetrics& e) {
  const auto own = [&](const QString& id) {
    if (const int r = rowOfMessage(id); r >= 0) setHeight(r, estimateHeight(r, e));
  };
  for (const QString& id : std::as_const(expanded_)) own(id);
  for (auto it = measuredHeights_.cbegin(); it != measuredHeights_.cend(); ++it) own(it.key());
}

int MessageListView::estimateHeight(int index, const MessageRowMetrics& e, bool ownHeights) const {
  const Row& row = rows_[size_t(index)];
  switch (row.kind) {
    case RowKind::separator:
      return e.separator;
    case RowKind::footer:
      return footerHeight();
    case RowKind::bubble:
      break;
  }
  const bool expanded =
      ownHeights && !expanded_.isEmpty() && expanded_.contains(messageOf(row).id);
  if (ownHeights && !measuredHeights_.isEmpty()) {
    if (const auto measured = measuredHeights_.constFind(messageOf(row).id);
        measured != measuredHeights_.constEnd()) {
      const int h = expanded ? measured->second : measured->first;
      if (h > 0) return h;
    }
  }
  // From the message's shape, at the same cost for every message: the rows
  // of a long session are estimated all at once, and reading each text here
  // held the window for seconds.
  return estimatedBubbleHeight(content_.shapes[row.index], e, expanded);
}

QWidget* MessageListView::build(int index) {
  Row& row = rows_[size_t(index)];
  if (row.widget) return row.widget;
  switch (row.kind) {
    case RowKind::separator:
      row.widget = new MessageDateSeparatorView(content_.runs[row.run].title, viewport());
      break;
    case RowKind::footer:
      row.widget = footer_;
      break;
    case RowKind::bubble: {
      const ConversationMessage message = shownMessage(row);
      const QString id = message.id;
      const auto copied = copied_.constFind(id);
      MessageBubbleView::Callbacks callbacks{
          [this, id] { toggleExpanded(id); },
          [this, id, text = shownMessageText(message, content_.language)] {
            clipboard_.setText(text);
            feedbackFor(id).show();
          },
          [this, id] { remeasure(id); },
          [this, id] { readWhole(id); }};
      auto* bubble = new MessageBubbleView(
          message, content_.focusedMessageIDs.contains(id), expanded_.contains(id),
          copied != copied_.constEnd() && (*copied)->isShowing(), clock_.now(), content_.language,
          std::move(callbacks), viewport());
      if (wholeReader_ && !wholeTexts_.contains(id) && outputWasCut(message.text)) {
        using Whole = MessageBubbleView::WholeOutput;
        if (wholeReading_ == id)
          bubble->setWholeOutput(Whole::reading);
        else if (const auto failed = wholeFailures_.constFind(id); failed != wholeFailures_.cend())
          bubble->setWholeOutput(Whole::failed, *failed);
        else
          bubble->setWholeOutput(Whole::offered);
      }
      for (QWidget* control : {static_cast<QWidget*>(bubble->expandButton()),
                               static_cast<QWidget*>(bubble->wholeButton()),
                               static_cast<QWidget*>(bubble->copyButton())})
        control->installEventFilter(this);
      if (auto* text = bubble->findChild<MessageBodyText*>()) text->installEventFilter(this);
      bubble->setKeyboardCurrent(hasFocus() && id == currentMessageID_);
      bubble->setPlace(row.index + 1, bubbleCount_);
      row.widget = bubble;
      break;
    }
  }
  built_.push_back(index);
  // Shown at its row's width: a widget shown unsized first lays itself out at
  // its own preferred size, a long text all over again.
  row.widget->resize(contentWidth(), std::max(1, row.height));
  row.widget->show();
  return row.widget;
}

void MessageListView::release(int index) {
  Row& row = rows_[size_t(index)];
  if (!row.widget) return;
  if (row.widget == footer_)
    footer_->hide();
  else
    discard(row.widget);
  row.widget = nullptr;
  if (const auto it = std::find(built_.begin(), built_.end(), index); it != built_.end()) {
    *it = built_.back();
    built_.pop_back();
  }
}

void MessageListView::discard(QWidget* widget) {
  // A control going away with the keyboard would hand it to the window's
  // next control; the list keeps it.
  if (widget->isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
  // deleteLater keeps it alive until the event loop; hide it meanwhile and
  // drop it from lookups now.
  widget->deleteLater();
  widget->hide();
  widget->setParent(nullptr);
}

CopyFeedback& MessageListView::feedbackFor(const QString& messageID) {
  auto& slot = copied_[messageID];
  if (!slot) {
    slot = std::make_shared<CopyFeedback>(clock_, CopyFeedback::Clearing::always);
    slot->onChange = [this, messageID] {
      const auto it = copied_.constFind(messageID);
      if (MessageBubbleView* b = bubble(messageID); b && it != copied_.constEnd())
        b->setDidCopy((*it)->isShowing());
    };
  }
  return *slot;
}

namespace {

// Room kept around what the keyboard shows: the ring outside a bubble.
constexpr int keyboardMargin = 8;

}  // namespace

void MessageListView::toggleExpanded(const QString& messageID) {
  const bool expanded = !expanded_.contains(messageID);
  if (expanded)
    expanded_.insert(messageID);
  else
    expanded_.remove(messageID);
  const int r = rowOfMessage(messageID);
  if (r < 0) return;
  Row& row = rows_[size_t(r)];
  if (auto* b = qobject_cast<MessageBubbleView*>(row.widget)) b->setExpanded(expanded);
  row.measuredAt = 0;
  setHeight(r, estimateHeight(r));
  relayout();
  keepKeyboardInView(r);
}

ConversationMessage MessageListView::shownMessage(const Row& row) const {
  ConversationMessage message = messageOf(row);
  if (!wholeTexts_.isEmpty())
    if (const auto whole = wholeTexts_.constFind(message.id); whole != wholeTexts_.cend())
      message.text = *whole;
  return message;
}

void MessageListView::readWhole(const QString& messageID) {
  if (!wholeReader_ || !content_.positions) return;
  const int index = content_.positions->value(messageID, -1);
  if (index < 0 || index >= content_.messages.size()) return;
  const QString previous = std::exchange(wholeReading_, messageID);
  wholeFailures_.remove(messageID);
  const quint64 request = ++wholeRequest_;
  // The read it replaces is no longer waited for.
  if (!previous.isEmpty() && previous != messageID) rebuildBubble(previous);
  rebuildBubble(messageID);
  a11y::announce(this, L10n::text(QStringLiteral("Reading whole output…"), content_.language));
  QPointer<MessageListView> self(this);
  wholeReader_(content_.messages[index], [self, messageID,
                                          request](ServiceResult<QString> whole) {
    if (!self || request != self->wholeRequest_) return;
    self->wholeReading_.clear();
    if (whole) {
      self->wholeTexts_.insert(messageID, *whole);
      self->expanded_.insert(messageID);
    } else {
      self->wholeFailures_.insert(messageID, whole.error().description);
    }
    self->rebuildBubble(messageID);
    a11y::announce(self, whole ? L10n::text(QStringLiteral("Whole output shown"),
                                            self->content_.language)
                               : whole.error().description);
  });
}

void MessageListView::rebuildBubble(const QString& messageID) {
  const int r = rowOfMessage(messageID);
  if (r < 0) return;
  Row& row = rows_[size_t(r)];
  // The keyboard in the message's controls goes back to the list, still on
  // this message, as the bubble is made again.
  release(r);
  measuredHeights_.remove(messageID);
  row.measuredAt = 0;
  setHeight(r, estimateHeight(r));
  relayout();
  keepKeyboardInView(r);
}

void MessageListView::remeasure(const QString& messageID) {
  const int r = rowOfMessage(messageID);
  if (r < 0) return;
  rows_[size_t(r)].measuredAt = 0;
  relayout();
  // Each step of a message opening or closing moves its button.
  keepKeyboardInView(r);
}

// The view follows the keyboard, never the keyboard the view: a message
// opened from its "Show full" grew its "Collapse" far below the view, and
// one closed left the view on messages after it, where the keyboard then
// went.
void MessageListView::keepKeyboardInView(int index) {
  if (index < 0 || size_t(index) >= rows_.size() || !rows_[size_t(index)].widget) return;
  QWidget* focused = QApplication::focusWidget();
  if (focused && focused != this && rows_[size_t(index)].widget->isAncestorOf(focused)) {
    QPointer<QWidget> control(focused);
    scrollSpanIntoView([this, control, index] {
      const Row& row = rows_[size_t(index)];
      const int rowTop = top(index);
      if (!control || !row.widget) return std::pair{rowTop, rowTop};
      const int at = rowTop + control->mapTo(row.widget, QPoint(0, 0)).y();
      return std::pair{at - keyboardMargin, at + control->height() + keyboardMargin};
    });
  } else if (focused == this && currentRow() == index) {
    scrollRowIntoView(index, false);
  }
}

void MessageListView::returnFromControl(Qt::FocusReason reason) {
  returningFromControl_ = true;
  setFocus(reason);
  returningFromControl_ = false;
}

int MessageListView::totalHeight() const {
  if (rows_.empty()) return 2 * verticalPadding;
  return int(std::min<qint64>(2 * verticalPadding + offsets_.total() - rowSpacing, INT_MAX));
}

void MessageListView::setScrollValue(int value) {
  QScrollBar* bar = verticalScrollBar();
  const bool blocked = bar->blockSignals(true);
  bar->setRange(0, std::max(0, totalHeight() - viewport()->height()));
  bar->setPageStep(viewport()->height());
  bar->setValue(value);
  bar->blockSignals(blocked);
}

void MessageListView::relayout() {
  if (inLayout_) return;
  inLayout_ = true;
  const int width = contentWidth();
  const int viewHeight = std::max(1, viewport()->height());
  int scrollY = verticalScrollBar()->value();

  // Keep the first row on screen where it is while heights above it settle,
  // those a new width estimates at once too: taken after them, the anchor
  // was whatever row the old offset now fell in.
  int anchor = rowAt(scrollY);
  int anchorOffset = 0;
  if (anchor < rowCount())
    anchorOffset = scrollY - top(anchor);
  else
    anchor = -1;
  bool widthChanged = false;
  if (width != lastWidth_) {
    // Every row is measured again, and estimated again at the new width.
    lastWidth_ = width;
    ++widthCount_;
    measuredHeights_.clear();
    reestimate();
    if (anchor >= 0)
      scrollY = std::clamp(top(anchor) + anchorOffset, 0,
                           std::max(0, totalHeight() - viewHeight));
    widthChanged = !built_.empty();
  }
  // A new width, or a jump to rows not built, lays out the rows on screen
  // now and the rest of the reach on a later turn: both at once held the
  // window's thread for two screens of bubbles laid out at a time.
  if (widthChanged || (!built_.empty() && !builtAt(scrollY))) {
    onScreenOnly_ = true;
    if (!restOfReach_->isActive()) restOfReach_->start();
  }

  // Rows are built within a reach of the view, at least a screenful however
  // short the view (before its first real resize it is tiny), and dropped
  // only well beyond it. Both come from the one reach: a drop measured by the
  // view alone fell inside the build reach of a short view (a large scale on
  // a small screen), and each pass built rows the next dropped, every build
  // and drop asking the list to lay out again, without end.
  const int reach = std::max(viewHeight, 600);
  for (int pass = 0; pass < 4; ++pass) {
    bool changed = false;
    const auto measure = [&](int i) {
      Row& row = rows_[size_t(i)];
      QWidget* widget = build(i);
      if (row.measuredAt == widthCount_) return;
      const int h =
          widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
      row.measuredAt = widthCount_;
      if (row.kind == RowKind::bubble) {
        const QString& id = messageOf(row).id;
        auto& cached = measuredHeights_[id];
        (expanded_.contains(id) ? cached.second : cached.first) = h;
      }
      if (h != row.height) {
        setHeight(i, h);
        changed = true;
      }
    };
    const int from = onScreenOnly_ ? scrollY : scrollY - reach / 2;
    const int to = onScreenOnly_ ? scrollY + viewHeight : scrollY + reach + reach / 2;
    // The rows in reach, placed as the pass found them. The rows kept built
    // beyond it keep their estimates, hidden until they come in reach (shown
    // at a stale height, their content ran over the rows below), but for one
    // holding the keyboard.
    const std::vector<int> builtBefore = built_;
    const int first = rowAt(from);
    int last = first;
    for (int y = first < rowCount() ? top(first) : 0; last < rowCount() && y <= to; ++last) {
      const int height = rows_[size_t(last)].height;
      if (y + height >= from) measure(last);
      y += height + rowSpacing;
    }
    QWidget* holder = QApplication::focusWidget();
    for (const int i : builtBefore)
      if ((i < first || i >= last) && rows_[size_t(i)].widget->isAncestorOf(holder)) measure(i);
    if (!changed) break;
    if (anchor >= 0) scrollY = top(anchor) + anchorOffset;
    scrollY = std::clamp(scrollY, 0, std::max(0, totalHeight() - viewHeight));
  }
  setScrollValue(scrollY);
  scrollY = verticalScrollBar()->value();

  // Widgets well outside the reach go; a margin keeps small scrolls cheap.
  const int keepFrom = scrollY - 2 * reach;
  const int keepTo = scrollY + 3 * reach;
  QWidget* focused = QApplication::focusWidget();
  for (const int i : std::vector<int>(built_)) {
    Row& row = rows_[size_t(i)];
    const int rowTop = top(i);
    if ((rowTop + row.height < keepFrom || rowTop > keepTo) &&
        !row.widget->isAncestorOf(focused)) {
      release(i);
      continue;
    }
    if (row.measuredAt != widthCount_) {
      if (!row.widget->isHidden()) row.widget->hide();
      continue;
    }
    const QRect geometry(horizontalPadding, rowTop - scrollY, width, row.height);
    if (row.widget->geometry() != geometry) row.widget->setGeometry(geometry);
    if (row.widget->isHidden()) row.widget->show();
  }
  inLayout_ = false;
}

bool MessageListView::builtAt(int y) const {
  const int r = rowAt(y);
  return r >= rowCount() || rows_[size_t(r)].widget;
}

void MessageListView::layOutRestOfReach() {
  if (!onScreenOnly_) return;
  onScreenOnly_ = false;
  relayout();
}

bool MessageListView::scrollToMessage(const QString& messageID) {
  const int r = rowOfMessage(messageID);
  if (r < 0) return false;
  if (scroll_) scroll_->stop();
  const int start = verticalScrollBar()->value();
  centreRow(r);
  const int target = verticalScrollBar()->value();
  if (!motion::enabled() || !isVisible() || start == target) return true;
  // The list glides the last stretch: from far away it would pass through
  // thousands of rows, built and dropped on every frame.
  const int reach = 2 * viewport()->height();
  const int from = std::clamp(start, target - reach, target + reach);
  if (!scroll_) {
    scroll_ = new QVariantAnimation(this);
    scroll_->setDuration(motion::scrollDuration);
    scroll_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(scroll_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });
    // Rows measured on the way may have moved the target a little.
    connect(scroll_, &QVariantAnimation::finished, this, [this] {
      if (const int row = rowOfMessage(scrollTarget_); row >= 0) centreRow(row);
    });
  }
  scrollTarget_ = messageID;
  scroll_->setStartValue(from);
  scroll_->setEndValue(target);
  verticalScrollBar()->setValue(from);
  scroll_->start();
  return true;
}

void MessageListView::centreRow(int index) {
  // Each pass measures the rows around the estimate, which moves the target;
  // a few passes settle it.
  for (int pass = 0; pass < 4; ++pass) {
    const Row& row = rows_[index];
    const int viewHeight = viewport()->height();
    const int target = std::clamp(top(index) + row.height / 2 - viewHeight / 2, 0,
                                  std::max(0, totalHeight() - viewHeight));
    if (pass > 0 && target == verticalScrollBar()->value()) break;
    setScrollValue(target);
    relayout();
  }
}

bool MessageListView::isScrolling() const {
  return scroll_ && scroll_->state() == QAbstractAnimation::Running;
}

void MessageListView::finishScrolling() {
  if (isScrolling()) scroll_->setCurrentTime(scroll_->duration());
}

MessageBubbleView* MessageListView::bubble(const QString& messageID) const {
  const int r = rowOfMessage(messageID);
  if (r < 0) return nullptr;
  return qobject_cast<MessageBubbleView*>(rows_[size_t(r)].widget);
}

QList<MessageBubbleView*> MessageListView::builtBubbles() const {
  std::vector<int> built = built_;
  std::sort(built.begin(), built.end());
  QList<MessageBubbleView*> out;
  for (const int i : built)
    if (auto* b = qobject_cast<MessageBubbleView*>(rows_[size_t(i)].widget)) out.append(b);
  return out;
}

void MessageListView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout();
}

void MessageListView::scrollContentsBy(int dx, int dy) {
  // Moving the built rows by blitting repaints only the strip scrolled in.
  if (!inLayout_) viewport()->scroll(dx, dy);
  relayout();
}

bool MessageListView::viewportEvent(QEvent* event) {
  // The user's own scrolling takes over from a glide.
  if (event->type() == QEvent::Wheel && scroll_) scroll_->stop();
  // A bubble that changed its own size (a wrapped label settling) asks again.
  if (event->type() == QEvent::LayoutRequest) {
    for (const int i : built_) rows_[size_t(i)].measuredAt = 0;
    relayout();
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// --- the keyboard ------------------------------------------------------------


int MessageListView::currentRow() const {
  if (currentMessageID_.isEmpty()) return -1;
  return rowOfMessage(currentMessageID_);
}

// The first message the reader sees: one starting in the view, or one
// filling its middle.
int MessageListView::firstVisibleBubbleRow() const {
  // Rows above the one at the view's top end above it: none is looked at.
  const int viewTop = verticalScrollBar()->value();
  const int middle = viewTop + viewport()->height() / 2;
  for (int i = rowAt(viewTop); i < rowCount(); ++i) {
    const Row& row = rows_[size_t(i)];
    if (row.kind != RowKind::bubble) continue;
    if (top(i) >= viewTop || top(i) + row.height > middle) return i;
  }
  return neighbourBubbleRow(static_cast<int>(rows_.size()), -1);
}

int MessageListView::neighbourBubbleRow(int from, int step) const {
  for (int i = from + step; i >= 0 && i < static_cast<int>(rows_.size()); i += step)
    if (rows_[i].kind == RowKind::bubble) return i;
  return -1;
}

void MessageListView::setCurrentRow(int index) {
  if (index < 0 || rows_[index].kind != RowKind::bubble) return;
  currentMessageID_ = messageOf(rows_[index]).id;
  refreshCurrentMark();
}

void MessageListView::refreshCurrentMark() {
  // A screen reader hears the message the keyboard is on.
  const int keyboardRow = currentRow();
  QString description;
  if (keyboardRow >= 0 && rows_[keyboardRow].kind == RowKind::bubble) {
    const Row& row = rows_[keyboardRow];
    const ConversationMessage& message = messageOf(row);
    // Where the reader is comes first: the message's place, and within one
    // taller than the view the part of it in view, so each arrow is heard.
    QStringList where{L10n::text(QStringLiteral("Message %1 of %2"), content_.language)
                          .arg(row.index + 1)
                          .arg(bubbleCount_)};
    QString heard = shownMessageText(message, content_.language);
    const int viewHeight = viewport()->height();
    if (const int step = readingStep(); viewHeight > 0 && row.height > viewHeight) {
      const int parts = 1 + (row.height - viewHeight + step - 1) / step;
      const int into = verticalScrollBar()->value() - top(keyboardRow);
      const int part = std::clamp(1 + (into + step - 1) / step, 1, parts);
      where << L10n::text(QStringLiteral("Part %1 of %2"), content_.language).arg(part).arg(parts);
      // The part is heard from its first line in view, not from the top.
      if (auto* bubble = qobject_cast<MessageBubbleView*>(row.widget); bubble && part > 1)
        heard = bubble->textShownFrom(verticalScrollBar()->value() - top(keyboardRow));
    }
    description = a11y::spokenLine(where) + QStringLiteral(", ") +
                  L10n::text(roleTitle(message.role), content_.language) + QStringLiteral(": ") +
                  singleLinePreview(heard, 300);
  }
  if (accessibleDescription() != description) setAccessibleDescription(description);
  const int current = hasFocus() ? keyboardRow : -1;
  for (const int i : built_)
    if (auto* bubble = qobject_cast<MessageBubbleView*>(rows_[size_t(i)].widget))
      bubble->setKeyboardCurrent(i == current);
}

void MessageListView::scrollSpanIntoView(const std::function<std::pair<int, int>()>& span) {
  if (scroll_) scroll_->stop();
  // Each pass measures the rows the scroll reaches, which moves the span.
  for (int pass = 0; pass < 4; ++pass) {
    const auto [top, bottom] = span();
    const int viewHeight = viewport()->height();
    const int value = verticalScrollBar()->value();
    int target = value;
    if (bottom - top > viewHeight) {
      if (value < top || value + viewHeight > bottom) target = top;
    } else if (top < value) {
      target = top;
    } else if (bottom > value + viewHeight) {
      target = bottom - viewHeight;
    }
    target = std::clamp(target, 0, std::max(0, totalHeight() - viewHeight));
    if (target == value) break;
    setScrollValue(target);
    relayout();
  }
  viewport()->update();
}

void MessageListView::scrollRowIntoView(int index, bool showEnd) {
  scrollSpanIntoView([this, index, showEnd] {
    const int rowTop = top(index) - keyboardMargin;
    const int bottom = top(index) + rows_[index].height + keyboardMargin;
    return std::pair{showEnd ? std::max(rowTop, bottom - viewport()->height()) : rowTop, bottom};
  });
}

int MessageListView::rowOfWidget(const QWidget* widget) const {
  // The row's own widget is the viewport's child the widget lies in; a
  // bubble names its row by its message, so no row is searched for.
  const QWidget* own = widget;
  while (own && own->parentWidget() != viewport()) own = own->parentWidget();
  if (!own) return -1;
  if (const auto* bubble = qobject_cast<const MessageBubbleView*>(own)) {
    const int r = rowOfMessage(bubble->message().id);
    return r >= 0 && rows_[size_t(r)].widget == own ? r : -1;
  }
  for (const int i : built_)
    if (rows_[size_t(i)].widget == own) return i;
  return -1;
}

// A control inside a message took the keyboard: the message becomes the
// current one, and a control reached by key scrolls into view.
void MessageListView::revealFocusedChild(QWidget* focused) {
  const int index = rowOfWidget(focused);
  if (index < 0) return;
  if (rows_[index].kind == RowKind::bubble) currentMessageID_ = messageOf(rows_[index]).id;
  refreshCurrentMark();
  QPointer<QWidget> control(focused);
  scrollSpanIntoView([this, control, index] {
    const Row& row = rows_[index];
    const int rowTop = top(index);
    if (!control || !row.widget) return std::pair{rowTop, rowTop};
    const int at = rowTop + control->mapTo(row.widget, QPoint(0, 0)).y();
    return std::pair{at - keyboardMargin, at + control->height() + keyboardMargin};
  });
}

// Ctrl+Home and Ctrl+End go to the first and last message as Home and End
// do, as in every other list.
static bool isListEndKey(Qt::KeyboardModifiers modifiers, int key) {
  return modifiers == Qt::ControlModifier && (key == Qt::Key_Home || key == Qt::Key_End);
}

void MessageListView::pageFrom(int current, bool down) {
  QScrollBar* bar = verticalScrollBar();
  const int viewTop = bar->value();
  // The part of the view the eye sees: a column that scrolls the list with
  // what is above it can show less than the list's own height.
  QRect shown = a11y::shownPart(viewport(), viewport()->rect());
  if (shown.isEmpty()) shown = viewport()->rect();
  const int shownTop = viewTop + shown.top();
  const int bottom = viewTop + shown.bottom() + 1;
  // A message running on beyond what shows is paged through first.
  const Row& row = rows_[current];
  const int rowTop = top(current);
  const int page = std::max(readingStep(), shown.height() - bar->singleStep());
  if (down && rowTop < bottom && rowTop + row.height + keyboardMargin > bottom) {
    bar->setValue(viewTop + std::min(rowTop + row.height + keyboardMargin - bottom, page));
    return;
  }
  if (!down && rowTop + row.height > shownTop && rowTop - keyboardMargin < shownTop) {
    bar->setValue(viewTop - std::min(shownTop - (rowTop - keyboardMargin), page));
    return;
  }
  // A page as in every list; only the rows about the view are looked at,
  // the list may hold a hundred thousand.
  QList<QRect> places;
  for (int r = rowAt(shownTop); r < rowCount() && top(r) < bottom; ++r) {
    const Row& at = rows_[size_t(r)];
    if (at.kind == RowKind::bubble && top(r) + at.height > shownTop)
      places << QRect(0, top(r), 1, at.height);
  }
  const int step = a11y::rowsInAPage(places, QRect(0, shownTop, 1, bottom - shownTop));
  int target = current;
  for (int moved = 0; moved < step; ++moved) {
    const int next = neighbourBubbleRow(target, down ? 1 : -1);
    if (next < 0) break;
    target = next;
  }
  if (target == current) {
    bar->setValue(down ? bar->maximum() : 0);
    return;
  }
  setCurrentRow(target);
  scrollRowIntoView(target, !down);
}

void MessageListView::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if ((modifiers != Qt::NoModifier && !isListEndKey(modifiers, event->key())) || rows_.empty()) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  int current = currentRow();
  if (current < 0) {
    current = firstVisibleBubbleRow();
    setCurrentRow(current);
  }
  QScrollBar* bar = verticalScrollBar();
  const int viewTop = bar->value();
  const int viewHeight = viewport()->height();
  const int step = readingStep();
  switch (event->key()) {
    case Qt::Key_Down: {
      if (current < 0) break;
      const Row& row = rows_[current];
      const int hidden = top(current) + row.height + keyboardMargin - (viewTop + viewHeight);
      if (hidden > 0) {
        bar->setValue(viewTop + std::min(hidden, step));
      } else if (const int next = neighbourBubbleRow(current, 1); next >= 0) {
        setCurrentRow(next);
        scrollRowIntoView(next, false);
      } else {
        bar->setValue(bar->maximum());
      }
      break;
    }
    case Qt::Key_Up: {
      if (current < 0) break;
      const int hidden = viewTop - (top(current) - keyboardMargin);
      if (hidden > 0) {
        bar->setValue(viewTop - std::min(hidden, step));
      } else if (const int previous = neighbourBubbleRow(current, -1); previous >= 0) {
        setCurrentRow(previous);
        scrollRowIntoView(previous, true);
      } else {
        bar->setValue(0);
      }
      break;
    }
    case Qt::Key_Home:
      if (const int first = neighbourBubbleRow(-1, 1); first >= 0) {
        setCurrentRow(first);
        bar->setValue(0);
        scrollRowIntoView(first, false);
      }
      break;
    case Qt::Key_End:
      if (const int last = neighbourBubbleRow(static_cast<int>(rows_.size()), -1); last >= 0) {
        setCurrentRow(last);
        scrollRowIntoView(last, true);
      }
      break;
    case Qt::Key_PageDown:
    case Qt::Key_PageUp:
      if (current >= 0) pageFrom(current, event->key() == Qt::Key_PageDown);
      break;
    case Qt::Key_Right: {
      if (current < 0) break;
      build(current);
      if (auto* bubble = qobject_cast<MessageBubbleView*>(rows_[current].widget))
        if (const auto buttons = bubble->keyboardButtons(); !buttons.isEmpty())
          buttons.first()->setFocus(Qt::TabFocusReason);
      break;
    }
    default:
      QAbstractScrollArea::keyPressEvent(event);
      return;
  }
  // A step inside a long message moves no message: it is told as well.
  refreshCurrentMark();
  event->accept();
}

// A message taller than the view is read through a half view at a time.
int MessageListView::readingStep() const {
  return std::max(verticalScrollBar()->singleStep(), viewport()->height() / 2);
}

void MessageListView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // The keyboard starts where the reader is: a current message scrolled away
  // gives way to the first one in view.
  const int current = currentRow();
  const int viewTop = verticalScrollBar()->value();
  const bool inView = current >= 0 && top(current) < viewTop + viewport()->height() &&
                      top(current) + rows_[current].height > viewTop;
  // Back from a control of the current message: that message keeps it, and
  // the view comes to it.
  if (returningFromControl_ && current >= 0) {
    if (!inView) scrollRowIntoView(current, false);
    refreshCurrentMark();
    return;
  }
  if (!inView) currentMessageID_.clear();
  if (currentRow() < 0) {
    const int first = firstVisibleBubbleRow();
    if (first >= 0) currentMessageID_ = messageOf(rows_[first]).id;
  }
  refreshCurrentMark();
}

void MessageListView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  refreshCurrentMark();
}

bool MessageListView::eventFilter(QObject* watched, QEvent* event) {
  auto* control = qobject_cast<QWidget*>(watched);
  if (!control || !viewport()->isAncestorOf(control))
    return QAbstractScrollArea::eventFilter(watched, event);
  if (event->type() == QEvent::FocusIn) {
    // A click leaves the scroll where it is; a key shows what it reached.
    if (static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason) {
      if (const int index = rowOfWidget(control);
          index >= 0 && rows_[index].kind == RowKind::bubble)
        currentMessageID_ = messageOf(rows_[index]).id;
    } else {
      revealFocusedChild(control);
    }
    return false;
  }
  // The footer stands after the list in the window's Tab order already.
  if (event->type() != QEvent::KeyPress) return false;
  const int index = rowOfWidget(control);
  if (index < 0 || rows_[index].kind != RowKind::bubble) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  // Inside a message Tab leaves the list, as from the list itself; the
  // bubbles are built as the list scrolls, so the window's own order of
  // them is no order at all. Shift+Tab goes back to the message.
  if (key->key() == Qt::Key_Backtab ||
      (key->key() == Qt::Key_Tab && modifiers == Qt::ShiftModifier)) {
    returnFromControl(Qt::BacktabFocusReason);
    return true;
  }
  if (key->key() == Qt::Key_Tab && modifiers == Qt::NoModifier) {
    setFocus(Qt::TabFocusReason);
    focusNextPrevChild(true);
    return true;
  }
  if (key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
    returnFromControl(Qt::OtherFocusReason);
    return true;
  }
  if (isListEndKey(modifiers, key->key())) {
    returnFromControl(Qt::OtherFocusReason);
    keyPressEvent(key);
    return true;
  }
  if (auto* button = qobject_cast<QToolButton*>(control); button && modifiers == Qt::NoModifier)
    return handleButtonKey(button, key);
  return false;
}

bool MessageListView::handleButtonKey(QToolButton* button, QKeyEvent* event) {
  const int index = rowOfWidget(button);
  auto* bubble = index >= 0 ? qobject_cast<MessageBubbleView*>(rows_[index].widget) : nullptr;
  if (!bubble) return false;
  const QList<QToolButton*> buttons = bubble->keyboardButtons();
  const qsizetype at = buttons.indexOf(button);
  switch (event->key()) {
    case Qt::Key_Right:
      if (at >= 0 && at + 1 < buttons.size()) buttons[at + 1]->setFocus(Qt::TabFocusReason);
      return true;
    case Qt::Key_Left:
      if (at > 0)
        buttons[at - 1]->setFocus(Qt::BacktabFocusReason);
      else
        returnFromControl(Qt::BacktabFocusReason);
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      // Back to the messages, and on from this one.
      returnFromControl(Qt::OtherFocusReason);
      keyPressEvent(event);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!event->isAutoRepeat()) button->click();
      return true;
    default:
      return false;
  }
}

}  // namespace tamsel::app
