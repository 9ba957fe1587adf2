#pragma once

// The main window's state and logic, one per window over the one store: the
// window's stored selection, the preferences it reads, its transient state,
// the route it shows, the derived lists its columns read (rebuilt in the
// background) and the selection that stays valid across every rebuild.
// Qt Core only; ContentViewWidget presents it.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <memory>
#include <optional>

#include "Models/Filters.h"
#include "Models/SecurityReview.h"
#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Stores/ContentDerivedState.h"
#include "Stores/ConversationStore.h"
#include "Support/AppLanguage.h"
#include "Views/Main/ContentRoute.h"
#include "Views/Main/WindowValues.h"

namespace tamsel::app {

class Preferences;

// The stored filter values as stored, with the project search text: any
// change of it rebuilds the derived state.
struct ContentFilterChangeKey {
  QString agentFilterRawValue;
  QString sessionTimeFilterRawValue;
  QString sessionModelFilter;
  bool showFavoritesOnly = false;
  QString favoriteSessionIDsRawValue;
  QString pinnedSessionIDsRawValue;
  bool showArchivedOnly = false;
  QString archivedSessionIDsRawValue;
  QString sessionNotesRawValue;
  QString sessionSortOrderRawValue;
  QString projectQuery;

  friend bool operator==(const ContentFilterChangeKey&, const ContentFilterChangeKey&) = default;
};

class ContentView final : public QObject {
  Q_OBJECT

 public:
  using Completion = std::function<void()>;

  ContentView(ConversationStore& store, Preferences& preferences, WindowValues windowValues,
              platform::Executor& executor, platform::Clock& clock,
              QTimeZone calendar = QTimeZone::systemTimeZone(), QObject* parent = nullptr);
  ~ContentView() override;

  ConversationStore& store() const { return store_; }
  // Where the columns run work whose cost grows with the history.
  platform::Executor& executor() const { return executor_; }
  Preferences& preferences() const { return preferences_; }
  // The stored interface language; anything unknown reads as `system`.
  AppLanguage appLanguage() const;

  // Per-window stored values.
  std::optional<QString> selectedProjectID() const;
  void setSelectedProjectID(const std::optional<QString>& id);
  std::optional<QString> selectedSessionID() const;
  void setSelectedSessionID(const std::optional<QString>& id);

  // Typed views of the stored raw values: a stored text that names no case
  // reads as the default and is not rewritten by reading.
  AgentFilter agentFilter() const;
  void setAgentFilter(AgentFilter filter);
  SessionTimeFilter sessionTimeFilter() const;
  void setSessionTimeFilter(SessionTimeFilter filter);
  SessionSortOrder sessionSortOrder() const;
  void setSessionSortOrder(SessionSortOrder order);
  QString sessionModelFilter() const;
  void setSessionModelFilter(const QString& model);
  bool indexOnLaunch() const;
  bool showTokenStats() const;
  bool autoRefreshIndex() const;
  bool showFavoritesOnly() const;
  void setShowFavoritesOnly(bool on);
  bool showArchivedOnly() const;
  void setShowArchivedOnly(bool on);
  bool hasCompletedOnboarding() const;
  void setHasCompletedOnboarding(bool done);
  // The welcome sheet: shown while onboarding is not complete; hiding it
  // completes onboarding, showing it is ignored.
  bool onboardingSheetPresented() const { return !hasCompletedOnboarding(); }
  void setOnboardingSheetPresented(bool presented);

  // The decoded marks, notes and ignored findings.
  QSet<QString> favoriteSessionIDs() const;
  QSet<QString> pinnedSessionIDs() const;
  QSet<QString> archivedSessionIDs() const;
  QHash<QString, QString> sessionNotes() const;
  QSet<QString> ignoredSecurityFindingIDs() const;
  void togglePinned(const QString& sessionID);
  void toggleFavorite(const QString& sessionID);
  void toggleArchive(const QString& sessionID);
  void updateNote(const QString& sessionID, const QString& note);
  void ignoreSecurityFinding(const QString& findingID);

  // Window state, not kept.
  const QString& projectQuery() const { return projectQuery_; }
  void setProjectQuery(const QString& query);
  const ContentDerivedState& derivedState() const { return derivedState_; }
  bool isFilteringDerivedState() const { return isFilteringDerivedState_; }
  const std::optional<ContentRoute>& transientRoute() const { return transientRoute_; }
  const std::optional<ContentRoute>& routeBeforeTransientList() const {
    return routeBeforeTransientList_;
  }
  const std::optional<SecurityNavigationTarget>& focusedSecurityMessage() const {
    return focusedSecurityMessage_;
  }
  // Shows a transient security-results list in place of the current route.
  void presentTransientRoute(ContentRoute route, std::optional<ContentRoute> routeBefore,
                             std::optional<SecurityNavigationTarget> focus);
  bool isGlobalSearchPanelPresented() const { return isGlobalSearchPanelPresented_; }
  void setGlobalSearchPanelPresented(bool presented);
  const QString& detailSearchOverride() const { return detailSearchOverride_; }
  const std::optional<QString>& detailSearchOverrideSessionID() const {
    return detailSearchOverrideSessionID_;
  }
  void setDetailSearchOverride(const QString& query, const std::optional<QString>& sessionID);
  bool didApplyDefaultSelection() const { return didApplyDefaultSelection_; }
  bool isSessionSearchFocused() const { return isSessionSearchFocused_; }
  void setSessionSearchFocused(bool focused);

  bool hasActiveSidebarFilters() const;
  void clearSidebarFilters();
  bool isSearchingGlobally() const;
  QString detailSearchQuery() const;
  bool canLoadMoreSelectedSession() const;

  // Focused values for the menus: the selected session (absent on the
  // insights route) and the action that shows the global search panel.
  std::optional<QString> focusedSelectedSessionID() const;
  void focusSessionSearch() { setGlobalSearchPanelPresented(true); }
  // A pick in the global search panel: closes it, leaves any transient list,
  // selects the session's project and the session, hands the detail a
  // message search made from `query`, and rebuilds the lists for that
  // project without reconciling the selection (the details load after).
  void openGlobalSearchResult(const AgentSession& session, const QString& query);

  // Routes and selection.
  ContentRoute currentRoute() const;
  std::optional<QString> sidebarSelection() const { return selectedProjectID(); }
  void setSidebarSelection(const std::optional<QString>& selection);
  void reconcileSelection();
  void alignProjectToSelectedSession();
  std::optional<AgentSession> selectedSessionForDetail() const;
  void navigateBackFromTransientList();
  bool isInitialInsightsLoading() const;
  // The list shown for a security-results route, refreshed from the store,
  // narrowed by the detail search, sorted and pinned first; absent for the
  // other routes.
  std::optional<QList<AgentSession>> securityVisibleSessions() const;

  // Following security findings to their sessions.
  void showAffectedSessions(const QList<SecurityNavigationTarget>& targets);
  void presentAffectedSessions(const QList<AgentSession>& sessions,
                               const QList<SecurityNavigationTarget>& targets);
  static std::optional<SecurityNavigationTarget> focusTarget(
      const std::optional<AgentSession>& session, const QList<SecurityNavigationTarget>& targets);
  // The finding the detail focuses: only while its session is the one shown.
  std::optional<SecurityNavigationTarget> selectedSecurityMessageFocus() const;
  QList<AgentSession> refreshedSecuritySessions(const QList<AgentSession>& sessions) const;
  QList<AgentSession> locallyFilteredSessions(const QList<AgentSession>& sessions) const;
  QList<AgentSession> sortPinnedFirst(const QList<AgentSession>& sessions) const;

  // Derived state.
  ContentFilterChangeKey filterChangeKey() const;
  ContentDerivedStateInput makeDerivedStateInput(const ContentRoute& route) const;
  void updateDerivedState(ContentDerivedStateInput input, bool reconcileSelectionAfterUpdate,
                          bool loadDetailsAfterUpdate, bool showsLoadingIndicator);
  void updateDerivedState(bool reconcileSelectionAfterUpdate, bool loadDetailsAfterUpdate,
                          bool showsLoadingIndicator);
  void updateDerivedStateImmediately(bool reconcileSelectionAfterUpdate,
                                     bool loadDetailsAfterUpdate, Completion done = {});
  ContentDerivedState resolvedDerivedState() const;

  // Launch and refresh.
  // The window's first task: loads data once onboarding is complete.
  void runFirstTask(Completion done = {});
  void applyDefaultSelectionIfNeeded();
  void refreshAndLoadSelection(Completion done = {});
  void normalizeAgentFilter();
  // Polls the history sources every 60 seconds while "autoRefreshIndex" is
  // on and refreshes when one changed; starting it again ends the running
  // loop. It follows the preference from then on, until stopped.
  void runAutoRefreshLoop();
  void stopAutoRefreshLoop();
  void scheduleSearch();
  void completeOnboardingAndRefresh();
  void openSettingsFromOnboarding();
  void loadMoreMessages(const QString& sessionID);
  void loadAllMessages(const QString& sessionID);

 signals:
  // Something several columns show may have changed; they redraw.
  void changed();
  // Only what the detail shows of the selected session changed: its file
  // edits, a load under way, whether more messages can be loaded.
  void detailChanged();
  // Only the index's statistics or its secret scan changed.
  void insightsChanged();
  // The user asked for the settings window.
  void settingsRequested();

 private:
  bool boolPreference(QStringView key, bool defaultValue) const;
  QString stringPreference(QStringView key, const QString& defaultValue) const;
  void preferenceChanged(const QString& key);
  void filterChangeKeyMayHaveChanged();
  void selectedProjectIDDidChange();
  void selectedSessionIDDidChange();
  // Keep-or-first over `candidates`.
  void keepOrFirst(const QList<AgentSession>& candidates);
  void applyDerivedState(ContentDerivedState state, quint64 sequence);
  void setIsFilteringDerivedState(bool on);
  QString rawPreference(QStringView key) const;

  ConversationStore& store_;
  Preferences& preferences_;
  WindowValues windowValues_;
  platform::Executor& executor_;
  platform::Clock& clock_;
  QTimeZone calendar_;

  QString projectQuery_;
  ContentDerivedState derivedState_;
  bool isFilteringDerivedState_ = false;
  std::optional<ContentRoute> transientRoute_;
  std::optional<ContentRoute> routeBeforeTransientList_;
  std::optional<SecurityNavigationTarget> focusedSecurityMessage_;
  bool isGlobalSearchPanelPresented_ = false;
  QString detailSearchOverride_;
  std::optional<QString> detailSearchOverrideSessionID_;
  bool didApplyDefaultSelection_ = false;
  bool isSessionSearchFocused_ = false;
  bool didRunFirstTask_ = false;

  // Changes of the two selection values made inside one operation (a
  // reconciliation, leaving a transient list) run their change handlers once
  // at its end, and only when the value differs from where it started: a
  // value moved away and back within one operation changes nothing.
  class SelectionBatch;
  int selectionBatchDepth_ = 0;
  std::optional<QString> projectBeforeBatch_;
  std::optional<QString> sessionBeforeBatch_;

  ContentFilterChangeKey lastFilterChangeKey_;
  std::unique_ptr<platform::ScheduledAction> searchTask_;
  quint64 searchGeneration_ = 0;

  // The loop's steps; each checks the generation it was started under, so a
  // restarted or stopped loop ends at its next check while a source check or
  // refresh already under way runs to its end.
  void autoRefreshSleep(quint64 generation);
  void autoRefreshCheck(quint64 generation);
  void autoRefreshContinue(quint64 generation);
  bool autoRefreshCancelled(quint64 generation) const {
    return generation != autoRefreshGeneration_;
  }
  bool autoRefreshFollowsPreference_ = false;
  bool lastAutoRefreshIndex_ = false;
  quint64 autoRefreshGeneration_ = 0;
  std::unique_ptr<platform::ScheduledAction> autoRefreshTimer_;

  // Every derived-state request takes the next number. The background
  // request stored last is the only one that may apply; an awaited request
  // cancels it. A result older than the one applied is never applied.
  quint64 nextDerivedStateRequest_ = 0;
  quint64 storedBackgroundRequest_ = 0;
  quint64 cancelledBackgroundRequest_ = 0;
  quint64 appliedDerivedStateRequest_ = 0;
};

}  // namespace tamsel::app
