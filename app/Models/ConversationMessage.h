#pragma once

// One message of a session as the app shows it.

#include <QDateTime>
#include <QString>
#include <optional>

#include "Models/RawValueEnum.h"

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

}  // namespace tamsel::app
