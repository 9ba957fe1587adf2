#pragma once

// Where the session detail lands when opened from a security finding or a
// search result: the Messages tab, a prefilled search and the message to show.

#include <QList>
#include <QString>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/SecurityReview.h"

namespace tamsel::app {

struct DetailMessageNavigationState {
  QString query;
  bool opensMessagesTab = true;
  std::optional<QString> focusedMessageID;  // a loaded message the target points to

  friend bool operator==(const DetailMessageNavigationState&,
                         const DetailMessageNavigationState&) = default;

  static DetailMessageNavigationState make(const AgentSession& session,
                                           const SecurityNavigationTarget& focusedMessage);

  // The best-scoring loaded message when it is visible, else the first
  // visible message; absent when nothing is visible.
  static std::optional<QString> scrollTargetMessageID(
      const AgentSession& session, const QList<ConversationMessage>& visibleMessages,
      QStringView query);
};

}  // namespace tamsel::app
