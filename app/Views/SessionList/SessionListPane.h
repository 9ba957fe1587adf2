#pragma once

// The rules of the session list pane that need no window: its title, which
// of its parts show, what stands in its content area, the project memory
// gate, and the empty state and placeholder rows it may show. Qt Core only.

#include <QHash>
#include <QList>
#include <QString>
#include <array>
#include <optional>

#include "Models/AgentSession.h"
#include "Support/AppLanguage.h"

namespace tamsel::app {

// "Search Results" while a search is in effect, else "Sessions"; an override
// wins and is shown as given.
QString navigationTitle(const std::optional<QString>& titleOverride, bool isSearchingGlobally,
                        AppLanguage language);

// The clear button shows while the query holds more than white space.
bool showsClearButton(const QString& query);

bool showsBusyIndicator(bool isRefreshing, bool isSearching, bool isFiltering);

// The back button needs both its title and somewhere to go.
bool showsBackButton(const std::optional<QString>& backButtonTitle, bool hasNavigateBack);

enum class SessionListContent {
  placeholderRows,  // the main window is recomputing the list
  list,             // the card (when the gate opens) and the rows
  emptyList,        // an empty list under the empty state
};

SessionListContent sessionListContent(bool isFiltering, bool sessionsEmpty);

// What the project memory card is built from: every listed session, in order,
// and the one project they share (absent when the map has no entry for it).
struct ProjectMemorySource {
  QString projectKey;
  QList<AgentSession> sessions;
  std::optional<AgentProject> project;
};

// The card shows only over a plain listing (no search, no override) whose
// sessions all fall under one canonical project key.
std::optional<ProjectMemorySource> projectMemory(const QList<AgentSession>& sessions,
                                                 bool isSearchingGlobally,
                                                 const std::optional<QString>& titleOverride,
                                                 const QHash<QString, AgentProject>& projectsByID);

struct SessionEmptyStateForm {
  enum class ImageColor { orange, secondary };
  QString systemImage;
  ImageColor imageColor = ImageColor::secondary;
  QString title;
  QString message;
};

// What an empty list lists: the whole library, or the part of it that the
// choices in effect leave. An emptied list of archived sessions said "No
// Sessions Yet" over hundreds, and invited a needless rebuild.
enum class EmptyListScope { library, archived, favorites, filtered };

// Why the list is empty: a failed refresh or search first, then a search
// without results, then the part of the library the list shows, else no
// sessions at all.
SessionEmptyStateForm sessionEmptyStateForm(bool hasError, bool isSearchingGlobally,
                                            AppLanguage language,
                                            EmptyListScope scope = EmptyListScope::library);

// The placeholder rows: a fixed pattern of grey bars, sizes in points.
struct SkeletonBar {
  int width = 0;
  int height = 0;
  friend bool operator==(const SkeletonBar&, const SkeletonBar&) = default;
};

struct SkeletonRow {
  SkeletonBar title;
  SkeletonBar time;
  SkeletonBar summary;
  SkeletonBar detail;
  std::array<SkeletonBar, 3> metadata;
  friend bool operator==(const SkeletonRow&, const SkeletonRow&) = default;
};

inline constexpr int kSkeletonRowCount = 8;

SkeletonRow skeletonRow(int index);

}  // namespace tamsel::app
