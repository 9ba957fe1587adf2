#include "Views/Detail/MessagePreparation.h"

#include <climits>

#include "Views/Detail/DetailPaneState.h"
#include "Views/Detail/MessageFilterBarModel.h"
#include "Views/Detail/MessagePresentation.h"

namespace tamsel::app {

MessageShape messageShape(const ConversationMessage& message, ChatMessageKind kind,
                          AppLanguage language) {
  const QString text = shownMessageText(message, language);
  MessageShape shape;
  shape.kind = kind;
  shape.isLong = isLongMessage(text);
  shape.length = static_cast<int>(std::min<qsizetype>(text.size(), INT_MAX));
  shape.lineBreaks = static_cast<int>(std::min<qsizetype>(text.count(u'\n'), INT_MAX));
  return shape;
}

bool LoadedMessageTable::describes(const AgentSession& other, AppLanguage shownIn) const {
  // What the summary reads besides the messages: the tool calls and what the
  // session names (bounded lists, the core's).
  return other.id == session.id && other.toolCallCount == session.toolCallCount &&
         other.messages.size() == session.messages.size() &&
         other.messages.constData() == session.messages.constData() && language == shownIn &&
         other.mentions == session.mentions;
}

std::shared_ptr<const LoadedMessageTable> loadedMessageTable(const AgentSession& session,
                                                             AppLanguage language,
                                                             const std::atomic<bool>* stop) {
  auto table = std::make_shared<LoadedMessageTable>();
  table->session = session;
  table->language = language;
  const QList<ConversationMessage>& messages = session.messages;
  table->kinds.reserve(size_t(messages.size()));
  table->shapes.reserve(size_t(messages.size()));
  for (qsizetype i = 0; i < messages.size(); ++i) {
    if (stop && (i & 255) == 0 && stop->load(std::memory_order_relaxed)) return nullptr;
    const ConversationMessage& message = messages[i];
    const ChatMessageKind kind = chatKind(message);
    table->kinds.push_back(kind);
    table->shapes.push_back(messageShape(message, kind, language));
  }
  table->counts = countPerFilter(messages, table->kinds);
  if (stop && stop->load(std::memory_order_relaxed)) return nullptr;
  table->summary = LocalSessionSummary(session);
  return table;
}

void fillMessageListRows(const QList<int>& runCounts, int messageCount, MessageListRows& out) {
  // One more than the runs need: room for the footer without moving them.
  out.rows.reserve(size_t(messageCount + runCounts.size() + 1));
  out.rows.clear();
  out.rowOfIndex.assign(size_t(messageCount), -1);
  int index = 0;
  for (int r = 0; r < runCounts.size(); ++r) {
    out.rows.push_back({MessageListRow::Kind::separator, r, -1});
    for (const int end = std::min(messageCount, index + runCounts[r]); index < end; ++index) {
      out.rowOfIndex[size_t(index)] = static_cast<int>(out.rows.size());
      out.rows.push_back({MessageListRow::Kind::bubble, r, index});
    }
  }
}

bool MessagePreparationInputs::asksAsMuchAs(const MessagePreparationInputs& other) const {
  return session.id == other.session.id && session.toolCallCount == other.session.toolCallCount &&
         session.messages.size() == other.session.messages.size() &&
         session.messages.constData() == other.session.messages.constData() &&
         session.mentions == other.session.mentions && filter == other.filter &&
         query == other.query && focus == other.focus && zone == other.zone &&
         language == other.language;
}

std::optional<PreparedMessages> prepareMessages(const MessagePreparationInputs& inputs,
                                                const platform::SupersededFlag* superseded) {
  const std::atomic<bool>* stop = superseded ? superseded->get() : nullptr;
  const auto given = [stop] { return stop && stop->load(std::memory_order_relaxed); };
  PreparedMessages prepared;
  prepared.sessionID = inputs.session.id;
  prepared.table = inputs.table && inputs.table->describes(inputs.session, inputs.language)
                       ? inputs.table
                       : loadedMessageTable(inputs.session, inputs.language, stop);
  if (!prepared.table) return std::nullopt;
  std::vector<int> places;
  auto visible = filteredMessages(inputs.session.messages, inputs.filter, inputs.query,
                                  prepared.table->kinds, places, stop);
  if (!visible) return std::nullopt;
  prepared.visible = std::move(*visible);
  prepared.runs = messageSections(prepared.visible, inputs.zone);
  prepared.shapes.reserve(prepared.visible.size());
  auto positions = std::make_shared<QHash<QString, int>>();
  positions->reserve(prepared.visible.size());
  for (int i = 0; i < prepared.visible.size(); ++i) {
    if ((i & 255) == 0 && given()) return std::nullopt;
    const ConversationMessage& message = prepared.visible[i];
    prepared.shapes.append(prepared.table->shapes[size_t(places[size_t(i)])]);
    positions->insert(message.id, i);
    if (inputs.focus && inputs.focus->matches(message))
      prepared.focusedMessageIDs.insert(message.id);
  }
  prepared.positions = std::move(positions);
  if (given()) return std::nullopt;
  QList<int> runCounts;
  for (const MessageDaySection& run : prepared.runs) runCounts.append(int(run.count));
  prepared.rows = std::make_shared<MessageListRows>();
  fillMessageListRows(runCounts, int(prepared.visible.size()), *prepared.rows);
  prepared.scrollTarget = DetailPaneState::messagesTabScrollTarget(
      inputs.session, prepared.visible, inputs.query, inputs.focus);
  prepared.visibleKey = DetailPaneState::visibleMessagesKey(prepared.visible);
  return prepared;
}

}  // namespace tamsel::app
