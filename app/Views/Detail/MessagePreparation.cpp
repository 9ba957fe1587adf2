/*
 * Turns a session plus the pane's filter, search, focus and time zone into PreparedMessages,
 * giving up whenever a shared stop flag is raised. Each message's kind and shape are worked out
 * once into a LoadedMessageTable, and that table is reused while describes() still matches the
 * session. The filtered list then picks shapes by each message's place in the session, records the
 * ids' positions and the focused messages, and fillMessageListRows lays out separator and bubble
 * rows with estimated heights. RowOffsets keeps those heights in a Fenwick tree, so a row's start,
 * a height change and the row at an offset each take logarithmic steps.
 */
#include "Views/Detail/MessagePreparation.h"

#include <algorithm>
#include <climits>
#include <cmath>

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
  // Clamped to INT_MAX so a text longer than an int can hold cannot wrap to a negative length.
  shape.length = static_cast<int>(std::min<qsizetype>(text.size(), INT_MAX));
  shape.lineBreaks = static_cast<int>(std::min<qsizetype>(text.count(u'\n'), INT_MAX));
  return shape;
}

// Comparing the messages' data pointer as well as their size tells two lists of equal length apart
// without comparing any element.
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
    // The flag is polled once every 256 messages, starting at the first; a raised flag discards
    // the partial table.
    if (stop && (i & 255) == 0 && stop->load(std::memory_order_relaxed)) return nullptr;
    const ConversationMessage& message = messages[i];
    const ChatMessageKind kind = chatKind(message);
    table->kinds.push_back(kind);
    table->shapes.push_back(messageShape(message, kind, language));
  }
  // The chips' counts come from the kinds already worked out, so chatKind runs once per message.
  table->counts = countPerFilter(messages, table->kinds);
  if (stop && stop->load(std::memory_order_relaxed)) return nullptr;
  table->summary = LocalSessionSummary(session);
  return table;
}

void RowOffsets::assign(const std::vector<int>& sizes) {
  // Each node sums its own span; built bottom-up in one pass.
  tree_.assign(sizes.begin(), sizes.end());
  // One linear pass: node i adds its sum to its parent i + lowbit(i), where ~i + 1 is i's
  // two's-complement negation. Sizes [3,5,2,4] give [3,8,2,4] after node 1, [3,8,2,12] after node
  // 2, then [3,8,2,14].
  const size_t n = tree_.size();
  for (size_t i = 1; i <= n; ++i)
    if (const size_t parent = i + (i & (~i + 1)); parent <= n) tree_[parent - 1] += tree_[i - 1];
}

qint64 RowOffsets::before(size_t i) const {
  qint64 sum = 0;
  // Each step clears the lowest set bit. With tree [3,8,2,14], before(3) adds node 3 (2) and node
  // 2 (8) for 10 = 3+5+2. An index past the end is clamped to size().
  for (i = std::min(i, tree_.size()); i > 0; i &= i - 1) sum += tree_[i - 1];
  return sum;
}

void RowOffsets::add(size_t i, qint64 delta) {
  if (delta == 0) return;
  // The 0-based row becomes a 1-based node, and the loop climbs through every node whose span
  // covers it; a row past the end changes nothing.
  for (++i; i <= tree_.size(); i += i & (~i + 1)) tree_[i - 1] += delta;
}

void RowOffsets::append(qint64 size) {
  // The new node sums its span: itself and the rows its lowest bit covers.
  const size_t i = tree_.size() + 1;
  // Node i spans rows i-lowbit(i)+1 to i, so it takes the new size plus the sizes of the earlier
  // rows in that span. Appending 4 to [3,5,2] gives 4 + before(3) - before(0) = 4 + 10 = 14.
  tree_.push_back(size + before(i - 1) - before(i - (i & (~i + 1))));
}

// Descends from the highest power of two not above size(), taking a node whenever its span fits in
// the remaining offset. With tree [3,8,2,14] and offset 9, node 4 (14) is skipped, node 2 (8) is
// taken leaving 1, and node 3 (2) is skipped. The result is row 2, which spans 8–9. A negative
// offset gives row 0.
size_t RowOffsets::rowAt(qint64 offset) const {
  if (offset < 0) return 0;
  size_t at = 0;
  size_t step = 1;
  while (step * 2 <= tree_.size()) step *= 2;
  for (; step > 0; step /= 2)
    if (at + step <= tree_.size() && tree_[at + step - 1] <= offset) {
      at += step;
      offset -= tree_[at - 1];
    }
  return at;
}

int estimatedBubbleHeight(const MessageShape& shape, const MessageRowMetrics& e, bool expanded) {
  // 0 selects the body column of perLine and lineSpacing, 1 the monospaced one.
  const int font = usesMonospacedFont(shape.kind) ? 1 : 0;
  // Each line break starts a line; the characters wrap over the width.
  const qint64 wrapped = qint64(std::ceil(shape.length / e.perLine[font]));
  qint64 lines = std::max<qint64>(1, std::max<qint64>(shape.lineBreaks + 1, wrapped));
  // A collapsed long message shows at most its kind's limit, whatever its length.
  if (shape.isLong && !expanded) lines = std::min<qint64>(lines, collapsedLineLimit(shape.kind));
  // For example, bubble 20 + 4 lines × 16 gives 84; the cap at 1 << 24 keeps the result inside an
  // int.
  return int(std::min<qint64>(e.bubble + lines * e.lineSpacing[font], 1 << 24));
}

void fillMessageListRows(const QList<int>& runCounts, int messageCount, MessageListRows& out,
                         const QList<MessageShape>* shapes,
                         const std::optional<MessageRowMetrics>& metrics) {
  // One more than the runs need: room for the footer without moving them.
  out.rows.reserve(size_t(messageCount + runCounts.size() + 1));
  out.rows.clear();
  // A message left past the runs' total keeps -1, meaning it has no row.
  out.rowOfIndex.assign(size_t(messageCount), -1);
  // Without metrics, or without exactly one shape per message, every height stays 0 and the
  // offsets stay empty.
  const bool estimates = metrics && shapes && shapes->size() == messageCount;
  int index = 0;
  for (int r = 0; r < runCounts.size(); ++r) {
    out.rows.push_back({MessageListRow::Kind::separator, 0, r, -1,
                        estimates ? metrics->separator : 0});
    // Clamped to messageCount, so runs that claim more messages than exist never index past the
    // list.
    for (const int end = std::min(messageCount, index + runCounts[r]); index < end; ++index) {
      out.rowOfIndex[size_t(index)] = static_cast<int>(out.rows.size());
      out.rows.push_back({MessageListRow::Kind::bubble, 0, r, index,
                          estimates ? estimatedBubbleHeight((*shapes)[index], *metrics, false)
                                    : 0});
    }
  }
  out.metrics.reset();
  out.offsets.clear();
  if (!estimates) return;
  std::vector<int> sizes;
  sizes.reserve(out.rows.size() + 1);
  // Each size includes the spacing after its row, so before(r) is row r's top.
  for (const MessageListRow& row : out.rows) sizes.push_back(row.height + metrics->spacing);
  out.offsets.assign(sizes);
  // Metrics are recorded only when the offsets were actually filled from them.
  out.metrics = metrics;
}

// Compares the same session fields as describes(), plus the filter, query, focus, zone and
// language; the table is not compared.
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
  // An earlier table is reused only if it still describes this session in this language; otherwise
  // a new one is built, honouring the same stop flag.
  prepared.table = inputs.table && inputs.table->describes(inputs.session, inputs.language)
                       ? inputs.table
                       : loadedMessageTable(inputs.session, inputs.language, stop);
  if (!prepared.table) return std::nullopt;
  std::vector<int> places;
  // places receives, for each visible message, its index in the session's list; that index picks
  // its shape from the table below.
  auto visible = filteredMessages(inputs.session.messages, inputs.filter, inputs.query,
                                  prepared.table->kinds, places, stop);
  if (!visible) return std::nullopt;
  prepared.visible = std::move(*visible);
  prepared.runs = messageSections(prepared.visible, inputs.zone);
  prepared.shapes.reserve(prepared.visible.size());
  auto positions = std::make_shared<QHash<QString, int>>();
  positions->reserve(prepared.visible.size());
  for (int i = 0; i < prepared.visible.size(); ++i) {
    // The flag is polled every 256 messages, the same rhythm the table uses.
    if ((i & 255) == 0 && given()) return std::nullopt;
    const ConversationMessage& message = prepared.visible[i];
    prepared.shapes.append(prepared.table->shapes[size_t(places[size_t(i)])]);
    // If two messages share an id, QHash::insert keeps the later position.
    positions->insert(message.id, i);
    if (inputs.focus && inputs.focus->matches(message))
      prepared.focusedMessageIDs.insert(message.id);
  }
  prepared.positions = std::move(positions);
  // Checked once more before the row layout, the last costly step.
  if (given()) return std::nullopt;
  QList<int> runCounts;
  for (const MessageDaySection& run : prepared.runs) runCounts.append(int(run.count));
  prepared.rows = std::make_shared<MessageListRows>();
  fillMessageListRows(runCounts, int(prepared.visible.size()), *prepared.rows, &prepared.shapes,
                      inputs.rowMetrics);
  prepared.scrollTarget = DetailPaneState::messagesTabScrollTarget(
      inputs.session, prepared.visible, inputs.query, inputs.focus);
  prepared.visibleKey = DetailPaneState::visibleMessagesKey(prepared.visible);
  return prepared;
}

}  // namespace tamsel::app
