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
// footer, with its height, place and widget once built.
struct MessageListRow {
  enum class Kind : quint8 { separator, bubble, footer };
  Kind kind = Kind::separator;
  int run = 0;
  int index = 0;  // a message's place in the list's messages, from 0
  int height = 0;
  bool measured = false;
  int top = 0;
  QWidget* widget = nullptr;
};

// The rows of day runs of `runCounts` messages each (a separator before each
// run), and the row of each message by its place. Made off the GUI thread
// for a long session: first touching the memory of 168,000 rows took the GUI
// thread 70 ms.
struct MessageListRows {
  std::vector<MessageListRow> rows;
  std::vector<int> rowOfIndex;
};
void fillMessageListRows(const QList<int>& runCounts, int messageCount, MessageListRows& out);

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
