/*
 * Holds the detail pane's selected tab, message kind filter and message search query, and decides
 * when the message list should scroll. setInputs compares the session, suggestion and focus with
 * their last values and re-applies the suggested query when one of them changes. A non-empty
 * suggestion becomes a pending match. The caller takes it with takeSuggestionToMatch, checks it,
 * for example with suggestionMatches, and reports back through applySuggestionMatch, which
 * switches to the Messages tab only if no newer request or tab choice came in between.
 * pendingScroll remembers what it last scrolled for, so it returns a target only after a user
 * choice, or when new data arrives before any target was found.
 */
#include "Views/Detail/DetailPaneState.h"

#include "Models/DetailMessageNavigation.h"
#include "Models/SearchMatchReason.h"

#include <utility>

namespace tamsel::app {

// A security focus wins over the suggestion. It opens Messages with every kind shown and the
// navigation's own query, and leaves no match pending. A suggestion only sets the trimmed query;
// the tab changes later, once its match is confirmed.
void DetailPaneState::applySuggestedMessageSearchQuery(
    const AgentSession& session, const std::optional<SecurityNavigationTarget>& focus,
    const QString& suggestion) {
  if (focus) {
    const DetailMessageNavigationState navigation =
        DetailMessageNavigationState::make(session, *focus);
    selectedTab = DetailTab::messages;
    messageKindFilter = DetailMessageKindFilter::all;
    messageSearchQuery = navigation.query;
    toMatch_.reset();
    awaitedMatch_.reset();
    return;
  }
  const QString trimmed = suggestion.trimmed();
  messageSearchQuery = trimmed;
  if (trimmed.isEmpty()) {
    toMatch_.reset();
    awaitedMatch_.reset();
    return;
  }
  toMatch_ = SuggestionToMatch{session.id, trimmed};
  awaitedMatch_ = toMatch_;
}

// Hands out a pending suggestion once: a second call returns nothing until a new suggestion is
// applied.
std::optional<DetailPaneState::SuggestionToMatch> DetailPaneState::takeSuggestionToMatch() {
  return std::exchange(toMatch_, std::nullopt);
}

// Returns true when the session has at least one message for the query.
bool DetailPaneState::suggestionMatches(const AgentSession& session, const QString& query) {
  return session.firstMessageID(query).has_value();
}

void DetailPaneState::applySuggestionMatch(const SuggestionToMatch& asked, bool matches) {
  // A result is dropped when awaitedMatch_ no longer equals the request, for example after a newer
  // suggestion or after chooseTab cleared it.
  if (awaitedMatch_ != asked) return;
  awaitedMatch_.reset();
  if (matches) selectedTab = DetailTab::messages;
}

void DetailPaneState::chooseTab(DetailTab tab) {
  selectedTab = tab;
  // Clearing the awaited match keeps a late match result from overriding the tab the user chose.
  awaitedMatch_.reset();
}

void DetailPaneState::setInputs(const std::optional<AgentSession>& session,
                                const QString& suggestion,
                                const std::optional<SecurityNavigationTarget>& focus) {
  // Without a session, only the last suggestion and focus are recorded, so the next session starts
  // with a fresh layout and fresh scroll state.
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
      // The filter is reset here because applying a suggestion without a focus leaves the kind
      // filter as it was.
      messageKindFilter = DetailMessageKindFilter::all;
      // Another session is read from its own start or match.
      scrollSeen_ = false;
      scrolledToTarget_ = false;
    }
    // A changed suggestion or focus for the same session is re-applied as well.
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
  // Only the Messages tab scrolls to a message.
  if (selectedTab != DetailTab::messages) return std::nullopt;
  return messagesTabScrollTarget(session, visibleMessages, messageSearchQuery, focus);
}

std::optional<QString> DetailPaneState::messagesTabScrollTarget(
    const AgentSession& session, const QList<ConversationMessage>& visibleMessages,
    const QString& query, const std::optional<SecurityNavigationTarget>& focus) {
  // The focused message is the target only while the current filters still show it; otherwise the
  // query decides, and a query with no search terms gives no target.
  if (focus) {
    const auto own = DetailMessageNavigationState::make(session, *focus).focusedMessageID;
    if (own) {
      for (const ConversationMessage& message : visibleMessages)
        if (message.id == *own) return own;
    }
  }
  if (SearchMatchReason::searchTerms(query).isEmpty()) return std::nullopt;
  return DetailMessageNavigationState::scrollTargetMessageID(session, visibleMessages, query);
}

// The key changes when the visible list changes its ids, its order or its length, so pendingScroll
// can tell new data from the list it last saw.
quint64 DetailPaneState::visibleMessagesKey(const QList<ConversationMessage>& visibleMessages) {
  // Order matters: FNV-1a over the ids' hashes, with their count.
  quint64 key = 1469598103934665603ull ^ quint64(visibleMessages.size());
  for (const ConversationMessage& message : visibleMessages) {
    key ^= quint64(qHash(message.id));
    key *= 1099511628211ull;
  }
  return key;
}

std::optional<QString> DetailPaneState::pendingScroll(
    const AgentSession& session, const QList<ConversationMessage>& visibleMessages,
    const std::optional<SecurityNavigationTarget>& focus) {
  return pendingScroll(visibleMessagesKey(visibleMessages),
                       messagesTabScrollTarget(session, visibleMessages, messageSearchQuery, focus),
                       focus);
}

// A target is returned only after a user choice, or after new data arrives while no target was
// found yet. For example, typing a query changes scrolledQuery_, so a target is returned. A later
// refresh that changes the key returns nothing once a target was found. If the first try found
// none, the next changed key tries again.
std::optional<QString> DetailPaneState::pendingScroll(
    quint64 visibleKey, const std::optional<QString>& messagesTabTarget,
    const std::optional<SecurityNavigationTarget>& focus) {
  // What the user chose moves the list; new data moves it only while no
  // target was found yet (the messages the search is for still loading), so
  // a refresh of the session leaves the user where they read.
  const bool chosen = !scrollSeen_ || scrolledQuery_ != messageSearchQuery ||
                      scrolledTab_ != selectedTab || scrolledFilter_ != messageKindFilter ||
                      scrolledFocus_ != focus;
  const bool arrived = !scrolledToTarget_ && scrolledVisibleKey_ != visibleKey;
  scrollSeen_ = true;
  scrolledQuery_ = messageSearchQuery;
  scrolledTab_ = selectedTab;
  scrolledFilter_ = messageKindFilter;
  scrolledFocus_ = focus;
  scrolledVisibleKey_ = visibleKey;
  if (!chosen && !arrived) return std::nullopt;
  std::optional<QString> target =
      selectedTab == DetailTab::messages ? messagesTabTarget : std::nullopt;
  scrolledToTarget_ = target.has_value();
  return target;
}

// The visible messages are the loaded ones, filtered by the current kind filter and search query.
QList<ConversationMessage> DetailPaneState::visibleMessages(const AgentSession& session) const {
  return filteredMessages(session.messages, messageKindFilter, messageSearchQuery);
}

}  // namespace tamsel::app
