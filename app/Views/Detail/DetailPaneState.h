#pragma once

// The detail pane's own state (search text, kind filter, tab) and the rules
// that move it: a focused finding or a suggested search carried into the
// Messages tab, and when and where the message list scrolls. Qt Core only;
// the widget feeds it the pane's inputs and asks what to show.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/SecurityReview.h"
#include "Views/Detail/DetailTab.h"
#include "Views/Detail/MessageKinds.h"

namespace tamsel::app {

class DetailPaneState {
 public:
  QString messageSearchQuery;
  DetailMessageKindFilter messageKindFilter = DetailMessageKindFilter::all;
  DetailTab selectedTab = DetailTab::messages;

  // A focus selects Messages and All and searches for the finding's hint;
  // otherwise the trimmed suggestion replaces the search, and Messages is
  // selected once some loaded message is found to match it: whether one
  // does reads every message, so it is asked apart (takeSuggestionToMatch)
  // and answered later (applySuggestionMatch).
  void applySuggestedMessageSearchQuery(const AgentSession& session,
                                        const std::optional<SecurityNavigationTarget>& focus,
                                        const QString& suggestion);

  // A suggestion whose match is still to be found, in the session it was
  // made for.
  struct SuggestionToMatch {
    QString sessionID;
    QString query;
    friend bool operator==(const SuggestionToMatch&, const SuggestionToMatch&) = default;
  };
  // The suggestion to look for a match of, once: none when there is none.
  std::optional<SuggestionToMatch> takeSuggestionToMatch();
  // Whether some message of `session` matches `query`: it reads every
  // message, for a thread other than the window's.
  static bool suggestionMatches(const AgentSession& session, const QString& query);
  // Selects Messages when `matches` and `asked` is still the suggestion in
  // force (the same session and suggestion, no tab chosen since).
  void applySuggestionMatch(const SuggestionToMatch& asked, bool matches);
  // A tab the user chose: a match found later no longer moves it.
  void chooseTab(DetailTab tab);

  // The pane's change handlers, run with every new set of inputs: a session
  // coming on screen, another session (which also resets the kind filter),
  // a new suggestion or a new focus apply the suggestion again. A handler
  // fires only on a change, never for values already seen.
  void setInputs(const std::optional<AgentSession>& session, const QString& suggestion,
                 const std::optional<SecurityNavigationTarget>& focus);

  // The message to centre: on the Messages tab, the finding's own message
  // when it is visible; else, for a non-blank search, the best match when
  // visible or the first visible message. Absent means do not scroll.
  std::optional<QString> scrollTarget(const AgentSession& session,
                                      const QList<ConversationMessage>& visibleMessages,
                                      const std::optional<SecurityNavigationTarget>& focus) const;
  // The same on the Messages tab for `query`: it reads every message, so the
  // pane asks it off the GUI thread.
  static std::optional<QString> messagesTabScrollTarget(
      const AgentSession& session, const QList<ConversationMessage>& visibleMessages,
      const QString& query, const std::optional<SecurityNavigationTarget>& focus);

  // The scroll to queue after this evaluation: a target only when the list
  // has just come on screen, the session, search, tab, kind filter or focus
  // changed since the last call, or the visible messages changed while no
  // target had been found yet.
  std::optional<QString> pendingScroll(const AgentSession& session,
                                       const QList<ConversationMessage>& visibleMessages,
                                       const std::optional<SecurityNavigationTarget>& focus);
  // The same with the visible list known by its key (visibleMessagesKey) and
  // its Messages-tab target worked out already.
  std::optional<QString> pendingScroll(quint64 visibleKey,
                                       const std::optional<QString>& messagesTabTarget,
                                       const std::optional<SecurityNavigationTarget>& focus);
  // Tells one list of visible messages from another by their ids.
  static quint64 visibleMessagesKey(const QList<ConversationMessage>& visibleMessages);

  // The messages visible under the current filter and search.
  QList<ConversationMessage> visibleMessages(const AgentSession& session) const;

 private:
  bool layoutShown_ = false;
  QString lastSessionID_;
  QString lastSuggestion_;
  std::optional<SecurityNavigationTarget> lastFocus_;
  // The suggestion to look for a match of, and the one whose answer is awaited.
  std::optional<SuggestionToMatch> toMatch_;
  std::optional<SuggestionToMatch> awaitedMatch_;

  bool scrollSeen_ = false;
  QString scrolledQuery_;
  DetailTab scrolledTab_ = DetailTab::messages;
  DetailMessageKindFilter scrolledFilter_ = DetailMessageKindFilter::all;
  std::optional<SecurityNavigationTarget> scrolledFocus_;
  quint64 scrolledVisibleKey_ = 0;
  bool scrolledToTarget_ = false;
};

}  // namespace tamsel::app
