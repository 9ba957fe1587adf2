#pragma once

// What a main window shows of the store's sessions: the filtered and sorted
// lists, the projects with matching sessions, their statistics, the mark
// counts and the model choices. One pure function computes all of it from a
// copy of its inputs, so it can run on any thread.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/ConversationStats.h"
#include "Models/Filters.h"
#include "Platform/Clock.h"

namespace tamsel::app {

struct ContentDerivedStateInput {
  QList<AgentSession> sessions;             // the store's list: the index, or search results
  QList<AgentSession> allSessionsForNotes;  // the store's sessions that carry a note
  QList<AgentProject> projects;
  std::optional<QString> selectedProjectID;
  bool isInsightsSelected = false;
  bool isAllSessionsSelected = false;
  bool isSecuritySelected = false;
  std::optional<QSet<QString>> securitySessionIDs;
  bool isSearchingGlobally = false;
  QString searchQuery;  // already trimmed by whoever fills the input
  AgentFilter agentFilter = AgentFilter::all;
  SessionTimeFilter timeFilter = SessionTimeFilter::allTime;
  QString modelFilter;  // a model name, or ContentDerivedState::allModels
  SessionSortOrder sortOrder = SessionSortOrder::newest;
  QSet<QString> favoriteIDs;
  QSet<QString> pinnedIDs;
  QSet<QString> archivedIDs;
  bool showFavoritesOnly = false;
  bool showArchivedOnly = false;
  QHash<QString, QString> notes;
  QString projectQuery;  // the sidebar's project search, untrimmed

  friend bool operator==(const ContentDerivedStateInput&,
                         const ContentDerivedStateInput&) = default;
};

struct ContentDerivedState {
  // The model filter's value for "every model".
  static constexpr QStringView allModels = u"__all_models__";

  QList<AgentSession> filteredSessions;  // not restricted to the selected project
  QList<AgentSession> visibleSessions;
  // The projects with filtered sessions (sessionCount = their count), and
  // those of them the sidebar's project search passes.
  QList<AgentProject> listedProjects;
  QList<AgentProject> visibleProjects;
  ConversationStats filteredStats;
  ConversationStats visibleStats;
  qint64 favoriteCandidateCount = 0;
  qint64 archivedCandidateCount = 0;
  // The sessions the two counts above are taken over, so a mark changed
  // afterwards can be counted without building everything again.
  QSet<QString> markCandidateIDs;
  QStringList modelFilterOptions;
  QHash<QString, AgentProject> projectsByID;

  friend bool operator==(const ContentDerivedState&, const ContentDerivedState&) = default;

  static ContentDerivedState empty() { return {}; }

  // Reads nothing but its arguments: `clock` for the current time and
  // `calendar` for the time filter's days; text comparisons follow the
  // current locale.
  static ContentDerivedState build(const ContentDerivedStateInput& input,
                                   const platform::Clock& clock, const QTimeZone& calendar);

  // Whether a private note matches the list's search: it holds the trimmed
  // query. The one rule for a note joining the lists, wherever it is asked.
  static bool noteMatchesSearch(const QString& note, const QString& trimmedQuery);

  // The sessions `build` works on: while a search is active, the sessions
  // whose private note contains the query follow the store's results.
  static QList<AgentSession> augmentedSessions(const QList<AgentSession>& sessions,
                                               const QList<AgentSession>& allSessionsForNotes,
                                               bool isSearchingGlobally, const QString& searchQuery,
                                               const QHash<QString, QString>& notes);

  // A stable partition: pinned sessions first, each group in input order.
  static QList<AgentSession> sortPinnedFirst(const QList<AgentSession>& sessions,
                                             const QSet<QString>& pinnedIDs);

  static ConversationStats stats(const QList<AgentSession>& sessions);

  // The filters of `input` that keep `session` out of the lists built from
  // it, in the window's order; none when it is listed (in its project, on a
  // project route). The rules are the ones `build` applies, at `now`.
  static QList<SessionFilterKind> filtersHiding(const AgentSession& session,
                                                const ContentDerivedStateInput& input,
                                                const QDateTime& now, const QTimeZone& calendar);

  // The projects of `listed` the sidebar's search `query` (untrimmed)
  // passes, in their order: the one rule for `visibleProjects`.
  static QList<AgentProject> searchProjects(const QList<AgentProject>& listed,
                                            const QString& query);

  // How many of the mark candidates carry one of `markedIDs`.
  qint64 markedCandidateCount(const QSet<QString>& markedIDs) const;
};

}  // namespace tamsel::app
