/*
 * Sorts messages into chat kinds from their role and their trimmed, lower-cased text. It decides
 * which filter includes which message, gives each filter its title and symbol name, filters a list
 * by kind and search query, and groups messages into day sections. One helper, filtered, serves
 * both public filteredMessages forms. The plain form passes nothing optional. The other takes
 * precomputed kinds, records each kept message's original index in `places`, and can be stopped
 * through an atomic flag. Day sections are runs of consecutive messages that share a calendar date
 * in the given zone.
 */
#include "Views/Detail/MessageKinds.h"

#include "Models/CoreSessionRules.h"
#include "Platform/Text.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"

namespace tamsel::app {

namespace {

// Trims a view from both ends with the platform's whitespace-or-newline test, so only the trimmed
// part is copied and lower-cased.
QString trimmedLower(const QString& text) {
  QStringView trimmed = text;
  while (!trimmed.isEmpty() && platform::isWhitespaceOrNewline(trimmed.front()))
    trimmed = trimmed.sliced(1);
  while (!trimmed.isEmpty() && platform::isWhitespaceOrNewline(trimmed.back())) trimmed.chop(1);
  return trimmed.toString().toLower();
}

// Plain substring test; the first needle found ends the search, and an empty list yields false.
bool containsAny(const QString& text, std::initializer_list<QStringView> needles) {
  for (QStringView needle : needles)
    if (text.contains(needle)) return true;
  return false;
}

}  // namespace

ChatMessageKind chatKind(const ConversationMessage& message) {
  const QString text = trimmedLower(message.text);
  // The tool role is checked first, so a tool message containing "thinking:" is still a tool or a
  // command. For example, "  $ ls" trims to "$ ls", which starts with '$', so it is a command.
  if (message.role == MessageRole::tool) {
    if (containsAny(text, {u"exec_command", u"local-command", u"shell", u"bash"}) ||
        text.startsWith(u'$'))
      return ChatMessageKind::command;
    return ChatMessageKind::tool;
  }
  // The reasoning markers apply to every other role: a user message beginning "Thinking: …"
  // becomes reasoning rather than user.
  if (containsAny(text, {u"<thinking", u"<reasoning", u"reasoning:", u"thinking:"}))
    return ChatMessageKind::reasoning;
  switch (message.role) {
    case MessageRole::user:
      return ChatMessageKind::user;
    case MessageRole::assistant:
      return ChatMessageKind::assistant;
    case MessageRole::system:
    // Tool has already returned above; it is listed so the switch names every role.
    case MessageRole::tool:
      break;
  }
  return ChatMessageKind::system;
}

bool includes(DetailMessageKindFilter filter, const ConversationMessage& message) {
  switch (filter) {
    case DetailMessageKindFilter::all:
    case DetailMessageKindFilter::user:
    case DetailMessageKindFilter::assistant:
      // These three filters read only the role, so a placeholder kind stands in and the message's
      // whole text is never classified.
      return includes(filter, message, ChatMessageKind::system);  // the kind is not read
    case DetailMessageKindFilter::text:
    case DetailMessageKindFilter::reasoning:
    case DetailMessageKindFilter::tool:
    case DetailMessageKindFilter::command:
      break;
  }
  return includes(filter, message, chatKind(message));
}

bool includes(DetailMessageKindFilter filter, const ConversationMessage& message,
              ChatMessageKind kind) {
  switch (filter) {
    case DetailMessageKindFilter::all:
      return true;
    case DetailMessageKindFilter::user:
      return message.role == MessageRole::user;
    case DetailMessageKindFilter::assistant:
      return message.role == MessageRole::assistant;
    case DetailMessageKindFilter::text:
      return kind == ChatMessageKind::text;
    case DetailMessageKindFilter::reasoning:
      return kind == ChatMessageKind::reasoning;
    case DetailMessageKindFilter::tool:
      return kind == ChatMessageKind::tool;
    case DetailMessageKindFilter::command:
      return kind == ChatMessageKind::command;
  }
  // Reached only by a value outside the enum's cases; titles and symbol names likewise fall back
  // to an empty string.
  return false;
}

QString title(DetailMessageKindFilter filter) {
  switch (filter) {
    case DetailMessageKindFilter::all:
      return QStringLiteral("All");
    case DetailMessageKindFilter::user:
      return QStringLiteral("User");
    case DetailMessageKindFilter::assistant:
      return QStringLiteral("Assistant");
    case DetailMessageKindFilter::text:
      return QStringLiteral("Text");
    case DetailMessageKindFilter::reasoning:
      return QStringLiteral("Thinking");
    case DetailMessageKindFilter::tool:
      return QStringLiteral("Tool Calls");
    case DetailMessageKindFilter::command:
      return QStringLiteral("Commands");
  }
  return {};
}

QString systemImage(DetailMessageKindFilter filter) {
  switch (filter) {
    case DetailMessageKindFilter::all:
      return QStringLiteral("line.3.horizontal.decrease.circle");
    case DetailMessageKindFilter::user:
      return QStringLiteral("person");
    case DetailMessageKindFilter::assistant:
      return QStringLiteral("sparkle");
    case DetailMessageKindFilter::text:
      return QStringLiteral("text.bubble");
    case DetailMessageKindFilter::reasoning:
      return QStringLiteral("brain");
    case DetailMessageKindFilter::tool:
      return QStringLiteral("wrench.and.screwdriver");
    case DetailMessageKindFilter::command:
      return QStringLiteral("terminal");
  }
  return {};
}

namespace {

std::optional<QList<ConversationMessage>> filtered(const QList<ConversationMessage>& messages,
                                                   DetailMessageKindFilter filter,
                                                   QStringView query,
                                                   const std::vector<ChatMessageKind>* kinds,
                                                   std::vector<int>* places,
                                                   const std::atomic<bool>* stop) {
  // A query of only whitespace counts as no search at all.
  const bool searching = !query.trimmed().isEmpty();
  // Nothing left out: the list itself, shared rather than copied.
  if (!searching && filter == DetailMessageKindFilter::all) {
    if (places) {
      // Every message is kept, so each place is its own index, 0 to n-1.
      places->resize(size_t(messages.size()));
      for (size_t i = 0; i < places->size(); ++i) (*places)[i] = int(i);
    }
    return messages;
  }
  const MessageSearchQuery search(searching ? query : QStringView());
  QList<ConversationMessage> visible;
  for (qsizetype i = 0; i < messages.size(); ++i) {
    // Polls the stop flag on indices 0, 256, 512 and so on. Returning nullopt signals that no
    // partial list should be used.
    if (stop && (i & 255) == 0 && stop->load(std::memory_order_relaxed)) return std::nullopt;
    const ConversationMessage& message = messages[i];
    if (!(kinds ? includes(filter, message, (*kinds)[size_t(i)]) : includes(filter, message)))
      continue;
    // A message stays only with a positive score. A missing tool name is searched as an empty
    // string.
    if (searching && search.score(message.text, message.toolName.value_or(QString())) <= 0)
      continue;
    visible.append(message);
    // Keeps `places` parallel to `visible`: entry k is the original index of the k-th kept
    // message.
    if (places) places->push_back(int(i));
  }
  return visible;
}

}  // namespace

QList<ConversationMessage> filteredMessages(const QList<ConversationMessage>& messages,
                                            DetailMessageKindFilter filter, QStringView query) {
  // Without a stop flag the helper cannot return nullopt, so the value is always there.
  return *filtered(messages, filter, query, nullptr, nullptr, nullptr);
}

std::optional<QList<ConversationMessage>> filteredMessages(
    const QList<ConversationMessage>& messages, DetailMessageKindFilter filter, QStringView query,
    const std::vector<ChatMessageKind>& kinds, std::vector<int>& places,
    const std::atomic<bool>* stop) {
  // Cleared so the push_back calls in the helper start from an empty list.
  places.clear();
  return filtered(messages, filter, query, &kinds, &places, stop);
}

QDateTime startOfDay(const QDateTime& time, const QTimeZone& zone) {
  return time.toTimeZone(zone).date().startOfDay(zone);
}

QList<MessageDaySection> messageSections(const QList<ConversationMessage>& messages,
                                         const QTimeZone& zone) {
  QList<MessageDaySection> sections;
  QDate lastDate;
  for (qsizetype i = 0; i < messages.size(); ++i) {
    // The date alone decides; the day's first instant is found once a run.
    const QDate date = messages[i].createdAt.toTimeZone(zone).date();
    // Only neighbouring messages merge. Dates A, A, B, A give three sections with counts 2, 1 and
    // 1.
    if (!sections.isEmpty() && date == lastDate) {
      ++sections.last().count;
      continue;
    }
    lastDate = date;
    // Records the day's first instant in `zone`, the index of the run's first message, a count of
    // one, and the section's own position in the list.
    sections.append({date.startOfDay(zone), i, 1, sections.size()});
  }
  return sections;
}

QString MessageDaySection::title(const QDateTime& now, const QLocale& locale,
                                 AppLanguage language) const {
  const QDate date = day.date();
  // `now` is moved into the section's zone so that "today" is judged in the same zone as the day.
  const QDate today = now.toTimeZone(day.timeZone()).date();
  if (date == today) return L10n::text(QStringLiteral("Today"), language);
  if (date == today.addDays(-1)) return L10n::text(QStringLiteral("Yesterday"), language);
  // Any other date, earlier or later, is shown as a medium-length date in the locale.
  return mediumDate(date, locale);
}

}  // namespace tamsel::app
