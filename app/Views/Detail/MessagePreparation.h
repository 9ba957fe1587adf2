#pragma once

// What the Messages tab shows of a session, worked out in one go off the GUI
// thread: the messages the kind filter and the search leave, their day runs,
// the chips' counts, the focused messages, the message to scroll to and what
// a row's height is estimated from. A session of 168,000 messages took the
// window seconds a keystroke when this ran on the GUI thread; the pane now
// hands the newest request to an executor and shows each result as it lands.
// Qt Core only.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "Models/AgentSession.h"
#include "Models/LocalSessionSummary.h"
#include "Models/SecurityReview.h"
#include "Platform/Executor.h"
#include "Support/AppLanguage.h"
#include "Views/Detail/MessageKinds.h"

class QWidget;

namespace tamsel::app {

// One row of the message list: a day's separator, a message or the paging
// footer, with its height and widget once built. Its place is kept apart, in
// the list's `RowOffsets`.
struct MessageListRow {
  enum class Kind : quint8 { separator, bubble, footer };
  Kind kind = Kind::separator;
  // The list's width it was measured at, as the list counts its widths; 0
  // while only estimated.
  quint32 measuredAt = 0;
  int run = 0;
  int index = 0;  // a message's place in the list's messages, from 0
  int height = 0;
  QWidget* widget = nullptr;
};

// Where each row starts, as sums of the sizes before it, in a Fenwick tree: a
// row's size changes, its start is read and the row at a given offset is
// found in steps of the logarithm of the rows' count. Summing the rows
// afresh held the window's thread for as long as a session is, on every
// keystroke of a search and every bubble measured.
class RowOffsets {
 public:
  void assign(const std::vector<int>& sizes);
  void clear() { tree_.clear(); }
  size_t size() const { return tree_.size(); }
  // The sizes of the rows before row `i` (i <= size()).
  qint64 before(size_t i) const;
  qint64 total() const { return before(tree_.size()); }
  void add(size_t i, qint64 delta);
  void append(qint64 size);
  void popBack() { tree_.pop_back(); }
  // The row that covers `offset`: the first with before(row + 1) > offset;
  // size() when the rows end before it.
  size_t rowAt(qint64 offset) const;

 private:
  std::vector<qint64> tree_;  // node i (from 1) at tree_[i - 1]
};

// What a message's height is estimated from before its bubble is built: the
// estimate then costs the same for a line as for a book.
struct MessageShape {
  ChatMessageKind kind = ChatMessageKind::user;
  bool isLong = false;  // collapsed until expanded
  int lineBreaks = 0;
  int length = 0;  // of the shown text, in code units

  friend bool operator==(const MessageShape&, const MessageShape&) = default;
};

MessageShape messageShape(const ConversationMessage& message, ChatMessageKind kind,
                          AppLanguage language);

// What every row's estimated height shares at the list's width: worked out
// by the list on the window's thread, used with each message's shape off it.
struct MessageRowMetrics {
  int separator = 0;
  int bubble = 0;  // a bubble's height besides its lines
  int spacing = 0;  // between rows
  double perLine[2] = {1, 1};  // characters a line holds: body, monospaced
  int lineSpacing[2] = {0, 0};

  friend bool operator==(const MessageRowMetrics&, const MessageRowMetrics&) = default;
};

// A message's height before its bubble is built, at the same cost for a line
// as for a book; a row coming into view is measured.
int estimatedBubbleHeight(const MessageShape& shape, const MessageRowMetrics& metrics,
                          bool expanded);

// The rows of day runs of `runCounts` messages each (a separator before each
// run), the row of each message by its place and, with `metrics` and the
// messages' shapes, every row's estimated height and offset. Made off the GUI
// thread for a long session: first touching the memory of 168,000 rows took
// the GUI thread 70 ms, and estimating and summing them tens of ms more.
struct MessageListRows {
  std::vector<MessageListRow> rows;
  std::vector<int> rowOfIndex;
  // What the heights and offsets were estimated with; absent when not.
  std::optional<MessageRowMetrics> metrics;
  RowOffsets offsets;  // each row's height and the spacing after it
};
void fillMessageListRows(const QList<int>& runCounts, int messageCount, MessageListRows& out,
                         const QList<MessageShape>* shapes = nullptr,
                         const std::optional<MessageRowMetrics>& metrics = std::nullopt);

// What the pane reads from every loaded message whatever the filter and the
// search: each one's chat kind and shape, the chips' counts and the
// overview's summary. Made once per loaded list.
struct LoadedMessageTable {
  AgentSession session;  // the session (and list) the table was made for
  AppLanguage language = AppLanguage::english;
  std::vector<ChatMessageKind> kinds;
  std::vector<MessageShape> shapes;
  std::array<int, 7> counts{};
  LocalSessionSummary summary;

  const QList<ConversationMessage>& messages() const { return session.messages; }
  bool describes(const AgentSession& other, AppLanguage shownIn) const;
};

// Absent once `stop` is raised on the way.
std::shared_ptr<const LoadedMessageTable> loadedMessageTable(const AgentSession& session,
                                                             AppLanguage language,
                                                             const std::atomic<bool>* stop = nullptr);

struct MessagePreparationInputs {
  AgentSession session;  // its messages are shared, not copied
  DetailMessageKindFilter filter = DetailMessageKindFilter::all;
  QString query;
  std::optional<SecurityNavigationTarget> focus;
  QTimeZone zone;
  AppLanguage language = AppLanguage::english;
  // The table of an earlier preparation; made anew when it describes another list.
  std::shared_ptr<const LoadedMessageTable> table;
  // The list's row metrics when asked: the rows' heights are estimated with
  // them. Not part of what is asked: a list at another width estimates again.
  std::optional<MessageRowMetrics> rowMetrics;

  // Whether both ask for the same preparation.
  bool asksAsMuchAs(const MessagePreparationInputs& other) const;
};

struct PreparedMessages {
  QString sessionID;
  QList<ConversationMessage> visible;
  // Consecutive visible messages of one calendar day.
  QList<MessageDaySection> runs;
  QList<MessageShape> shapes;  // one per visible message
  // Where each visible message stands in `visible`, by id.
  std::shared_ptr<const QHash<QString, int>> positions;
  // The list's rows, handed over once.
  std::shared_ptr<MessageListRows> rows;
  std::shared_ptr<const LoadedMessageTable> table;
  QSet<QString> focusedMessageIDs;
  // The message the Messages tab scrolls to for this search or focus.
  std::optional<QString> scrollTarget;
  // Tells one visible list from another without comparing them.
  quint64 visibleKey = 0;
};

// Absent when `superseded` was raised on the way: nobody waits for it.
std::optional<PreparedMessages> prepareMessages(const MessagePreparationInputs& inputs,
                                                const platform::SupersededFlag* superseded = nullptr);

}  // namespace tamsel::app
