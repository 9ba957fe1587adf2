#include "Views/Detail/DetailPaneState.h"

#include "Models/DetailMessageNavigation.h"
#include "Models/SearchMatchReason.h"

namespace tamsel::app {

void DetailPaneState::applySuggestedMessageSearchQuery(
    const AgentSession& session, const std::optional<SecurityNavigationTarget>& focus,
    const QString& suggestion) {
  if (focus) {
    const DetailMessageNavigationState navigation =
        DetailMessageNavigationState::make(session, *focus);
    selectedTab = DetailTab::messages;
    messageKindFilter = DetailMessageKindFilter::all;
    messageSearchQuery = navigation.query;
    return;
  }
  const QString trimmed = suggestion.trimmed();
  const bool matches = session.firstMessageID(trimmed).has_value();
  messageSearchQuery = trimmed;
  if (matches) selectedTab = DetailTab::messages;
}

void DetailPaneState::setInputs(const std::optional<AgentSession>& session,
                                const QString& suggestion,
                                const std::optional<SecurityNavigationTarget>& focus) {
  if (!session) {
    // The empty state replaces the layout; it comes on screen again later.
    layoutShown_ = false;
    scrollSeen_ = false;
    scrolledToTarget_ = false;
    lastSuggestion_ = suggestion;
    lastFocus_ = focus;
    return;
  }
  if (!layoutShown_) {
    layoutShown_ = true;
    applySuggestedMessageSearchQuery(*session, focus, suggestion);
  } else {
    if (session->id != lastSessionID_) {
      applySuggestedMessageSearchQuery(*session, focus, suggestion);
      messageKindFilter = DetailMessageKindFilter::all;
      // Another session is read from its own start or match.
      scrollSeen_ = false;
      scrolledToTarget_ = false;
    }
    if (suggestion != lastSuggestion_)
      applySuggestedMessageSearchQuery(*session, focus, suggestion);
    if (focus != lastFocus_) applySuggestedMessageSearchQuery(*session, focus, suggestion);
  }
  lastSessionID_ = session->id;
  lastSuggestion_ = suggestion;
  lastFocus_ = focus;
}

std::optional<QString> DetailPaneState::scrollTarget(
    const AgentSession& session, const QList<ConversationMessage>& visibleMessages,
    const std::optional<SecurityNavigationTarget>& focus) const {
  if (selectedTab != DetailTab::messages) return std::nullopt;
  if (focus) {
    const auto own = DetailMessageNavigationState::make(session, *focus).focusedMessageID;
    if (own) {
      for (const ConversationMessage& message : visibleMessages)
        if (message.id == *own) return own;
    }
  }
  if (SearchMatchReason::searchTerms(messageSearchQuery).isEmpty()) return std::nullopt;
  return DetailMessageNavigationState::scrollTargetMessageID(session, visibleMessages,
                                                             messageSearchQuery);
}

std::optional<QString> DetailPaneState::pendingScroll(
    const AgentSession& session, const QList<ConversationMessage>& visibleMessages,
    const std::optional<SecurityNavigationTarget>& focus) {
  QStringList ids;
  ids.reserve(visibleMessages.size());
  for (const ConversationMessage& message : visibleMessages) ids.append(message.id);
  // What the user chose moves the list; new data moves it only while no
  // target was found yet (the messages the search is for still loading), so
  // a refresh of the session leaves the user where they read.
  const bool chosen = !scrollSeen_ || scrolledQuery_ != messageSearchQuery ||
                      scrolledTab_ != selectedTab || scrolledFilter_ != messageKindFilter ||
                      scrolledFocus_ != focus;
  const bool arrived = !scrolledToTarget_ && scrolledVisibleIDs_ != ids;
  scrollSeen_ = true;
  scrolledQuery_ = messageSearchQuery;
  scrolledTab_ = selectedTab;
  scrolledFilter_ = messageKindFilter;
  scrolledFocus_ = focus;
  scrolledVisibleIDs_ = std::move(ids);
  if (!chosen && !arrived) return std::nullopt;
  std::optional<QString> target = scrollTarget(session, visibleMessages, focus);
  scrolledToTarget_ = target.has_value();
  return target;
}

QList<ConversationMessage> DetailPaneState::visibleMessages(const AgentSession& session) const {
  return filteredMessages(session.messages, messageKindFilter, messageSearchQuery);
}

}  // namespace tamsel::app
