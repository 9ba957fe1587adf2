#pragma once

// One message of a session as the app shows it.

#include <QDateTime>
#include <QString>
#include <optional>

#include "Models/RawValueEnum.h"
#include "Support/AppLanguage.h"

namespace tamsel::app {

enum class MessageRole { user, assistant, tool, system };

template <>
struct EnumRawValues<MessageRole> {
  static constexpr std::array<std::pair<MessageRole, QStringView>, 4> cases{{
      {MessageRole::user, u"user"},
      {MessageRole::assistant, u"assistant"},
      {MessageRole::tool, u"tool"},
      {MessageRole::system, u"system"},
  }};
};

struct ConversationMessage {
  QString id;  // unique within its session
  MessageRole role = MessageRole::user;
  std::optional<QString> toolName;  // only for tool messages
  QString text;
  QDateTime createdAt;

  friend bool operator==(const ConversationMessage&, const ConversationMessage&) = default;
};

size_t qHash(const ConversationMessage& message, size_t seed = 0);

// A reader that only summarises a session (Codex) records each tool once,
// with the text "toolSummaryCount=" and how often it was called; the index
// keeps that form. The count such a text carries, 0 for a negative one; none
// when the text is not of that form (a whole base-10 number, sign allowed).
std::optional<qint64> toolSummaryCount(const QString& text);

// The text a message shows in `language`: its own, except that a tool
// summary says which tool was called and how often, in words.
QString shownMessageText(const ConversationMessage& message, AppLanguage language);

}  // namespace tamsel::app
