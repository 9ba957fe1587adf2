/*
 * Pure helpers that decide what the session list pane shows: its title, which header controls
 * appear, whether the content area holds the list, an empty state or placeholder rows, where the
 * project memory card's data comes from, the empty-state wording and image, and the sizes of
 * placeholder rows. None of them keeps state; each maps its inputs straight to a value, and every
 * user-facing string goes through L10n::text for the given language.
 */
#include "Views/SessionList/SessionListPane.h"

#include <QSet>

#include "Support/L10n.h"

namespace tamsel::app {

QString navigationTitle(const std::optional<QString>& titleOverride, bool isSearchingGlobally,
                        AppLanguage language) {
  // An override title wins over the search state, so a global search under an override still shows
  // the override.
  if (titleOverride) return *titleOverride;
  return L10n::text(
      isSearchingGlobally ? QStringLiteral("Search Results") : QStringLiteral("Sessions"),
      language);
}

// A query of only whitespace counts as empty: "  " trims to nothing and shows no clear button.
bool showsClearButton(const QString& query) { return !query.trimmed().isEmpty(); }

bool showsBusyIndicator(bool isRefreshing, bool isSearching, bool isFiltering) {
  return isRefreshing || isSearching || isFiltering;
}

bool showsBackButton(const std::optional<QString>& backButtonTitle, bool hasNavigateBack) {
  return backButtonTitle.has_value() && hasNavigateBack;
}

SessionListContent sessionListContent(bool isFiltering, bool sessionsEmpty) {
  // Filtering is checked first, so placeholder rows show while filtering even when the current
  // list is empty.
  if (isFiltering) return SessionListContent::placeholderRows;
  return sessionsEmpty ? SessionListContent::emptyList : SessionListContent::list;
}

std::optional<ProjectMemorySource> projectMemory(const QList<AgentSession>& sessions,
                                                 bool isSearchingGlobally,
                                                 const std::optional<QString>& titleOverride,
                                                 const QHash<QString, AgentProject>& projectsByID) {
  // A card is offered only for the plain list: no global search, no override title and at least
  // one session.
  if (isSearchingGlobally || titleOverride || sessions.isEmpty()) return std::nullopt;
  // One pass; a second key ends it, so a long mixed list costs little.
  QString key;
  for (const AgentSession& session : sessions) {
    const QString sessionKey = AgentSession::canonicalProjectID(session.projectPath());
    // The first session sets the key; any later session with a different canonical project ID
    // returns no card at once.
    if (key.isNull())
      key = sessionKey;
    else if (sessionKey != key)
      return std::nullopt;
  }
  ProjectMemorySource source{key, sessions, std::nullopt};
  // A key missing from projectsByID still yields a source, with its project left unset.
  if (const auto it = projectsByID.constFind(key); it != projectsByID.cend()) source.project = *it;
  return source;
}

SessionEmptyStateForm sessionEmptyStateForm(bool hasError, bool isSearchingGlobally,
                                            AppLanguage language, EmptyListScope scope) {
  const auto form = [language](const char* image, SessionEmptyStateForm::ImageColor color,
                               const char* title, const char* message) {
    return SessionEmptyStateForm{QString::fromUtf8(image), color,
                                 L10n::text(QString::fromUtf8(title), language),
                                 L10n::text(QString::fromUtf8(message), language)};
  };
  using Color = SessionEmptyStateForm::ImageColor;
  // Error beats global search, and both beat the scope, which decides the form only after these
  // two are ruled out.
  if (hasError)
    return form("exclamationmark.triangle", Color::orange, "Index Needs Attention",
                "Check recent activity in Settings, then refresh after fixing the source.");
  if (isSearchingGlobally)
    return form("text.magnifyingglass", Color::secondary, "No Search Results",
                "Try another search, rebuild the index, or add the history location that "
                "contains this session.");
  switch (scope) {
    case EmptyListScope::archived:
      return form("archivebox", Color::secondary, "No Archived Sessions",
                  "Sessions you archive are listed here.");
    case EmptyListScope::favorites:
      return form("star", Color::secondary, "No Favorites",
                  "Sessions you mark as favorite are listed here.");
    case EmptyListScope::filtered:
      return form("line.3.horizontal.decrease.circle", Color::secondary, "No Matching Sessions",
                  "No session matches the filters in effect. Change or clear them to see more.");
    case EmptyListScope::library:
      // The library scope falls through to the general form below.
      break;
  }
  return form("tray", Color::secondary, "No Sessions Yet",
              "Refresh the local index or add a custom history location if your agent data is "
              "stored elsewhere.");
}

SkeletonRow skeletonRow(int index) {
  // The first number of each of the first four pairs varies with the index: 0 gives 170, 250, 180;
  // 1 gives 230, 310, 220; 3 gives 170, 310, 220. The pattern repeats every six rows.
  const bool even = index % 2 == 0;
  return SkeletonRow{{index % 3 == 0 ? 170 : 230, 16},
                     {44, 12},
                     {even ? 250 : 310, 13},
                     {even ? 180 : 220, 13},
                     {{{42, 11}, {96, 11}, {64, 11}}}};
}

}  // namespace tamsel::app
