#pragma once

// How the detail pane sorts a session's messages: each message gets a chat
// kind from its role and text, a kind filter narrows the list, the in-session
// search narrows it further, and what remains is grouped into runs of one
// calendar day. Qt Core only.

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <atomic>
#include <optional>
#include <vector>

#include "Models/ConversationMessage.h"
#include "Models/RawValueEnum.h"
#include "Support/AppLanguage.h"

namespace tamsel::app {

enum class ChatMessageKind { user, assistant, text, reasoning, tool, command, system };

template <>
struct EnumRawValues<ChatMessageKind> {
  static constexpr std::array<std::pair<ChatMessageKind, QStringView>, 7> cases{{
      {ChatMessageKind::user, u"user"},
      {ChatMessageKind::assistant, u"assistant"},
      {ChatMessageKind::text, u"text"},
      {ChatMessageKind::reasoning, u"reasoning"},
      {ChatMessageKind::tool, u"tool"},
      {ChatMessageKind::command, u"command"},
      {ChatMessageKind::system, u"system"},
  }};
};

// The kind from the trimmed, lower-cased text: tool messages are commands or
// tool calls; other roles are reasoning when they carry a thinking marker,
// else their role. No message is classified as `text`: no history format
// marks one, so its chip always counts 0.
ChatMessageKind chatKind(const ConversationMessage& message);

enum class DetailMessageKindFilter { all, user, assistant, text, reasoning, tool, command };

template <>
struct EnumRawValues<DetailMessageKindFilter> {
  static constexpr std::array<std::pair<DetailMessageKindFilter, QStringView>, 7> cases{{
      {DetailMessageKindFilter::all, u"all"},
      {DetailMessageKindFilter::user, u"user"},
      {DetailMessageKindFilter::assistant, u"assistant"},
      {DetailMessageKindFilter::text, u"text"},
      {DetailMessageKindFilter::reasoning, u"reasoning"},
      {DetailMessageKindFilter::tool, u"tool"},
      {DetailMessageKindFilter::command, u"command"},
  }};
};

// User and Assistant go by role, the other kind filters by chat kind; no
// filter but All shows a plain system message.
bool includes(DetailMessageKindFilter filter, const ConversationMessage& message);
// The same, with the message's chat kind already known.
bool includes(DetailMessageKindFilter filter, const ConversationMessage& message,
              ChatMessageKind kind);

// The chip's title and symbol ("Tool Calls", "wrench.and.screwdriver").
QString title(DetailMessageKindFilter filter);
QString systemImage(DetailMessageKindFilter filter);

// The messages the kind filter includes and, unless the trimmed query is
// empty, in whose text or tool name at least one search term occurs; in the
// given order.
QList<ConversationMessage> filteredMessages(const QList<ConversationMessage>& messages,
                                            DetailMessageKindFilter filter, QStringView query);
// The same with each message's chat kind known (`kinds` runs beside
// `messages`), adding each kept message's place in `messages` to `places`;
// absent once `stop` is raised on the way.
std::optional<QList<ConversationMessage>> filteredMessages(
    const QList<ConversationMessage>& messages, DetailMessageKindFilter filter, QStringView query,
    const std::vector<ChatMessageKind>& kinds, std::vector<int>& places,
    const std::atomic<bool>* stop);

struct MessageDaySection {
  QDateTime day;  // the start of the day in the pane's time zone
  // The run's messages: `count` from `first` in the list it was made from.
  qsizetype first = 0;
  qsizetype count = 0;
  // The run's position among the sections: two runs of one day keep apart.
  qsizetype position = 0;

  friend bool operator==(const MessageDaySection&, const MessageDaySection&) = default;

  // "Today", "Yesterday" (relative to `now` in the day's zone), or the medium
  // date in `locale`.
  QString title(const QDateTime& now, const QLocale& locale, AppLanguage language) const;
};

// The start of the calendar day of `time` in `zone`; on a day that begins
// in a time-zone gap, the first existing instant.
QDateTime startOfDay(const QDateTime& time, const QTimeZone& zone);

// Consecutive messages of one day form a section; a day that comes back
// after another day opens a new section. The sections name the messages by
// place and copy none.
QList<MessageDaySection> messageSections(const QList<ConversationMessage>& messages,
                                         const QTimeZone& zone);

}  // namespace tamsel::app
