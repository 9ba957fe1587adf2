#include "Models/DetailMessageNavigation.h"

#include <QSet>

namespace tamsel::app {

DetailMessageNavigationState DetailMessageNavigationState::make(
    const AgentSession& session, const SecurityNavigationTarget& focusedMessage) {
  DetailMessageNavigationState state;
  state.query = focusedMessage.messageSearchQuery();
  state.opensMessagesTab = true;
  // The exact message id wins over a text hit in an earlier message; the text
  // only stands in when the id is absent or names no loaded message.
  if (focusedMessage.messageID) {
    for (const auto& message : session.messages) {
      if (message.id == *focusedMessage.messageID) {
        state.focusedMessageID = message.id;
        return state;
      }
    }
  }
  for (const auto& message : session.messages) {
    if (focusedMessage.matches(message)) {
      state.focusedMessageID = message.id;
      break;
    }
  }
  return state;
}

std::optional<QString> DetailMessageNavigationState::scrollTargetMessageID(
    const AgentSession& session, const QList<ConversationMessage>& visibleMessages,
    QStringView query) {
  QSet<QString> visibleIDs;
  for (const auto& message : visibleMessages) visibleIDs.insert(message.id);
  // Scored over every loaded message, so a filtered-out best match does not
  // promote a weaker visible one.
  const auto best = session.firstMessageID(query);
  if (best && visibleIDs.contains(*best)) return best;
  if (visibleMessages.isEmpty()) return std::nullopt;
  return visibleMessages.first().id;
}

}  // namespace tamsel::app
