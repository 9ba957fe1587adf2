/*
 * Works out what the main window shows from one input snapshot, using only its arguments. `build`
 * first adds note matches to the store's list (`augmentedSessions`). It then either keeps just the
 * security scan's sessions, or runs the agent, time, model and mark filters, sorts with pinned
 * sessions first, narrows to the selected project and counts sessions per project. The helpers in
 * the anonymous namespace hold each filter's rule once, so `filtersHiding`, which names the
 * filters keeping one session out, tests the same way `build` does.
 */
#include "Stores/ContentDerivedState.h"

#include <algorithm>

#include "Models/CoreSessionRules.h"
#include "Platform/LocalizedText.h"
#include "Stores/SessionStatistics.h"

namespace tamsel::app {

namespace {

// Counts list elements rather than distinct ids: each session whose id is in the set adds one.
qint64 countIn(const QList<AgentSession>& sessions, const QSet<QString>& ids) {
  return std::count_if(sessions.begin(), sessions.end(),
                       [&ids](const AgentSession& s) { return ids.contains(s.id); });
}

// Non-blank model names, each once (exact text), in the locale's order
// ignoring case.
QStringList modelNames(const QList<AgentSession>& sessions) {
  QStringList names;
  QSet<QString> seen;
  for (const AgentSession& session : sessions) {
    // Blankness is judged on the trimmed name but repeats on the exact text, so "a" and "a " both
    // appear.
    if (session.model.trimmed().isEmpty() || seen.contains(session.model)) continue;
    seen.insert(session.model);
    names.append(session.model);
  }
  const QCollator collator = platform::localizedCaseInsensitiveCollator();
  // The stable sort keeps first-seen order among names the collator ranks equal, such as names
  // differing only in case.
  std::stable_sort(names.begin(), names.end(), [&collator](const QString& a, const QString& b) {
    return collator.compare(a, b) < 0;
  });
  return names;
}

// Duplicate ids in the list collapse to one entry.
QSet<QString> idsOf(const QList<AgentSession>& sessions) {
  QSet<QString> ids;
  ids.reserve(sessions.size());
  for (const AgentSession& session : sessions) ids.insert(session.id);
  return ids;
}

QHash<QString, AgentProject> projectsKeyedByID(const QList<AgentProject>& projects) {
  QHash<QString, AgentProject> byID;
  // With two projects sharing an id, the later one replaces the earlier.
  for (const AgentProject& project : projects) byID.insert(project.id, project);
  return byID;
}

// Each filter's rule, once: the lists are built by them and a session that
// must show is checked against them.
bool passesModel(const ContentDerivedStateInput& input, const AgentSession& session) {
  // An exact, case-sensitive comparison with no trimming; an empty filter passes only sessions
  // whose model is empty.
  return input.modelFilter == ContentDerivedState::allModels || session.model == input.modelFilter;
}

bool passesFavorites(const ContentDerivedStateInput& input, const AgentSession& session) {
  return !input.showFavoritesOnly || input.favoriteIDs.contains(session.id);
}

// An archived session shows only in the archive, any other only out of it.
bool passesArchive(const ContentDerivedStateInput& input, const AgentSession& session) {
  // For example, outside the archive (false) an unarchived session (false) passes, and an archived
  // one (true) does not.
  return input.showArchivedOnly == input.archivedIDs.contains(session.id);
}

bool passesMarks(const ContentDerivedStateInput& input, const AgentSession& session) {
  return passesFavorites(input, session) && passesArchive(input, session);
}

bool projectPassesSearch(const AgentProject& project, const QString& trimmedQuery) {
  // An empty query passes every project; otherwise the words may match either the name or the
  // path.
  return trimmedQuery.isEmpty() || containsWords(project.name, trimmedQuery) ||
         containsWords(project.path, trimmedQuery);
}

}  // namespace

bool ContentDerivedState::noteMatchesSearch(const QString& note, const QString& trimmedQuery) {
  return containsWords(note, trimmedQuery);
}

QList<AgentSession> ContentDerivedState::augmentedSessions(
    const QList<AgentSession>& sessions, const QList<AgentSession>& allSessionsForNotes,
    bool isSearchingGlobally, const QString& searchQuery, const QHash<QString, QString>& notes) {
  // The input list comes back unchanged unless a global search with a non-blank query finds at
  // least one matching note.
  if (!isSearchingGlobally) return sessions;
  const QString query = searchQuery.trimmed();
  if (query.isEmpty()) return sessions;
  QSet<QString> noteMatches;
  for (auto it = notes.begin(); it != notes.end(); ++it)
    if (noteMatchesSearch(it.value(), query)) noteMatches.insert(it.key());
  if (noteMatches.isEmpty()) return sessions;

  QList<AgentSession> base;
  QSet<QString> seen;
  // The store's results keep their order and copies, and note-only matches follow them.
  // Deduplicating by id lets a session that is both found and noted appear once, as the store's
  // copy.
  const auto add = [&](const AgentSession& session) {
    if (seen.contains(session.id)) return;
    seen.insert(session.id);
    base.append(session);
  };
  for (const AgentSession& session : sessions) add(session);
  for (const AgentSession& session : allSessionsForNotes)
    if (noteMatches.contains(session.id)) add(session);
  return base;
}

QList<AgentSession> ContentDerivedState::sortPinnedFirst(const QList<AgentSession>& sessions,
                                                         const QSet<QString>& pinnedIDs) {
  if (pinnedIDs.isEmpty()) return sessions;
  QList<AgentSession> result = sessions;
  // For example, [a, b, c] with only c pinned becomes [c, a, b].
  std::stable_partition(result.begin(), result.end(),
                        [&pinnedIDs](const AgentSession& s) { return pinnedIDs.contains(s.id); });
  return result;
}

ConversationStats ContentDerivedState::stats(const QList<AgentSession>& sessions) {
  return sessionStatistics(sessions);
}

// Counts distinct ids, since both operands are sets, whereas `countIn` counts list elements.
qint64 ContentDerivedState::markedCandidateCount(const QSet<QString>& markedIDs) const {
  qint64 count = 0;
  for (const QString& id : markedIDs)
    if (markCandidateIDs.contains(id)) ++count;
  return count;
}

ContentDerivedState ContentDerivedState::build(const ContentDerivedStateInput& input,
                                               const platform::Clock& clock,
                                               const QTimeZone& calendar) {
  // Computed before the route is chosen, so the security route also sees sessions joined through
  // notes.
  const QList<AgentSession> base =
      augmentedSessions(input.sessions, input.allSessionsForNotes, input.isSearchingGlobally,
                        input.searchQuery, input.notes);
  ContentDerivedState state;
  state.projectsByID = projectsKeyedByID(input.projects);

  // The security route ignores the agent, time, model and mark filters. A missing id set lists
  // nothing, and filtered and visible lists are identical.
  if (input.isSecuritySelected) {
    const QSet<QString> ids = input.securitySessionIDs.value_or(QSet<QString>{});
    QList<AgentSession> listed;
    for (const AgentSession& session : base)
      if (ids.contains(session.id)) listed.append(session);
    // Sorting first and partitioning second keeps the sort order inside both the pinned and the
    // unpinned group.
    listed = sortPinnedFirst(sort(input.sortOrder, std::move(listed)), input.pinnedIDs);
    state.filteredSessions = listed;
    state.visibleSessions = listed;
    state.filteredStats = stats(listed);
    state.visibleStats = state.filteredStats;
    state.favoriteCandidateCount = countIn(listed, input.favoriteIDs);
    state.archivedCandidateCount = countIn(listed, input.archivedIDs);
    state.markCandidateIDs = idsOf(listed);
    // Model choices here come from every base session, since no filter narrowed the list.
    state.modelFilterOptions = modelNames(base);
    return state;
  }

  const bool allModels = input.modelFilter == ContentDerivedState::allModels;
  const auto passesAgent = [&](const AgentSession& s) {
    return includes(input.agentFilter, s.agent);
  };
  // The current time is read anew for each session, as the time filter asks.
  const auto passesTime = [&](const AgentSession& s) {
    return includes(input.timeFilter, s.updatedAt, clock.now(), calendar);
  };

  // Candidates ignore the marks and pre-model sessions ignore the model filter. The mark counts
  // then tell how many sessions a mark toggle would show, and the model choices list what the
  // other filters leave.
  QList<AgentSession> candidates;
  QList<AgentSession> preModel;
  for (const AgentSession& session : base) {
    if (!passesAgent(session) || !passesTime(session)) continue;
    if (passesModel(input, session)) candidates.append(session);
    if (!passesMarks(input, session)) continue;
    preModel.append(session);
  }
  state.favoriteCandidateCount = countIn(candidates, input.favoriteIDs);
  state.archivedCandidateCount = countIn(candidates, input.archivedIDs);
  state.markCandidateIDs = idsOf(candidates);

  // The filtered list is the pre-model list narrowed by the model filter, which equals passing
  // every filter.
  QList<AgentSession> filtered;
  for (const AgentSession& session : preModel)
    if (passesModel(input, session)) filtered.append(session);
  state.filteredSessions =
      sortPinnedFirst(sort(input.sortOrder, std::move(filtered)), input.pinnedIDs);

  // One canonical key per filtered session serves both the project
  // restriction and the per-project counts.
  QList<QString> keys;
  keys.reserve(state.filteredSessions.size());
  QHash<QString, qint64> countsByProject;
  QHash<QString, QSet<CodeAgent>> countedAgentsByProject;
  for (const AgentSession& session : state.filteredSessions) {
    // Both the selected project id and each project's id are compared against this canonical key.
    keys.append(AgentSession::canonicalProjectID(session.projectPath()));
    countsByProject[keys.back()] += 1;
    countedAgentsByProject[keys.back()].insert(session.agent);
  }

  // Insights, all sessions, or no project selected each show the whole filtered list.
  if (input.isInsightsSelected || input.isAllSessionsSelected || !input.selectedProjectID) {
    state.visibleSessions = state.filteredSessions;
  } else {
    QList<AgentSession> inProject;
    for (qsizetype i = 0; i < state.filteredSessions.size(); ++i)
      if (keys.at(i) == *input.selectedProjectID) inProject.append(state.filteredSessions.at(i));
    state.visibleSessions = sortPinnedFirst(inProject, input.pinnedIDs);
  }

  for (const AgentProject& project : input.projects) {
    const qint64 count = countsByProject.value(project.id, 0);
    // A project is listed only if it has a filtered session and passes the agent filter. Sessions
    // whose key names no project in the input are counted but never listed.
    if (count < 1 || !matches(project, input.agentFilter)) continue;
    AgentProject shown = project;
    shown.sessionCount = count;
    // The row names an agent whose sessions it counts: under an agent filter
    // that agent, not the project's leading one across all its sessions.
    shown.agent = leadingAgent(countedAgentsByProject.value(project.id));
    // `listedProjects` keeps the input projects' order.
    state.listedProjects.append(shown);
  }
  state.visibleProjects = searchProjects(state.listedProjects, input.projectQuery);

  state.modelFilterOptions = modelNames(preModel);
  // The current model stays offered even when no session has it. For example, filter "x" with no
  // pre-model "x" session puts "x" first in the options.
  if (!allModels && !input.modelFilter.trimmed().isEmpty() &&
      !state.modelFilterOptions.contains(input.modelFilter))
    state.modelFilterOptions.prepend(input.modelFilter);

  state.filteredStats = stats(state.filteredSessions);
  // Visible statistics differ from filtered ones only when a project narrows the list.
  state.visibleStats = stats(state.visibleSessions);
  return state;
}

QList<AgentProject> ContentDerivedState::searchProjects(const QList<AgentProject>& listed,
                                                        const QString& query) {
  const QString trimmed = query.trimmed();
  // A blank query returns the list as given, without copying any element out.
  if (trimmed.isEmpty()) return listed;
  QList<AgentProject> passing;
  for (const AgentProject& project : listed)
    if (projectPassesSearch(project, trimmed)) passing.append(project);
  return passing;
}

QList<SessionFilterKind> ContentDerivedState::filtersHiding(const AgentSession& session,
                                                            const ContentDerivedStateInput& input,
                                                            const QDateTime& now,
                                                            const QTimeZone& calendar) {
  // Entries are appended in a fixed order, and a session may collect several of them.
  QList<SessionFilterKind> hiding;
  // The project row is listed only for an agent the filter passes: the
  // session's own agent passing is what lists both.
  if (!includes(input.agentFilter, session.agent)) hiding.append(SessionFilterKind::agent);
  // Takes `now` from the caller, whereas `build` asks the clock once per session.
  if (!includes(input.timeFilter, session.updatedAt, now, calendar))
    hiding.append(SessionFilterKind::time);
  if (!passesModel(input, session)) hiding.append(SessionFilterKind::model);
  if (!passesFavorites(input, session)) hiding.append(SessionFilterKind::favoritesOnly);
  if (!passesArchive(input, session)) hiding.append(SessionFilterKind::archived);

  const QString projectQuery = input.projectQuery.trimmed();
  if (!projectQuery.isEmpty()) {
    // When no input project has this id, a bare project holding only the session's path is
    // searched. When several share it, the last one is used.
    const QString id = AgentSession::canonicalProjectID(session.projectPath());
    AgentProject project;
    project.path = session.projectPath();
    for (const AgentProject& p : input.projects)
      if (p.id == id) project = p;
    if (!projectPassesSearch(project, projectQuery))
      hiding.append(SessionFilterKind::projectSearch);
  }

  const QString query = input.searchQuery.trimmed();
  if (input.isSearchingGlobally && !query.isEmpty()) {
    // Listed by the search's results, or by a note that holds its words.
    const bool found = std::any_of(input.sessions.begin(), input.sessions.end(),
                                   [&](const AgentSession& s) { return s.id == session.id; }) ||
                       noteMatchesSearch(input.notes.value(session.id), query);
    if (!found) hiding.append(SessionFilterKind::sessionSearch);
  }
  return hiding;
}

}  // namespace tamsel::app
