#pragma once

// The main window's route and selection, one per window over the one store:
// the window's stored selection, its transient state, the route it shows, the
// derived lists its columns read (built in the background, newest request
// wins) and the selection that stays valid across every rebuild. It owns the
// window's other controllers: the filters and marks, the search scheduling
// and the auto-refresh loop. Each value has its own change signal, so a
// column redraws only for what it shows. Qt Core only; ContentViewWidget
// presents it.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Models/Filters.h"
#include "Models/SecurityReview.h"
#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Stores/ContentDerivedState.h"
#include "Stores/ConversationStore.h"
#include "Support/AppLanguage.h"
#include "Views/Main/AutoRefreshLoop.h"
#include "Views/Main/ContentRoute.h"
#include "Views/Main/FilterController.h"
#include "Views/Main/SearchScheduler.h"
#include "Views/Main/WindowValues.h"

namespace tamsel::app {

class Preferences;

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
  FilterController& filters() const { return *filters_; }
  SearchScheduler& searchScheduler() const { return *searchScheduler_; }
  AutoRefreshLoop& autoRefresh() const { return *autoRefresh_; }

  // Per-window stored values.
  std::optional<QString> selectedProjectID() const;
  void setSelectedProjectID(const std::optional<QString>& id);
  std::optional<QString> selectedSessionID() const;
  void setSelectedSessionID(const std::optional<QString>& id);

  // The welcome sheet: shown while onboarding is not complete; hiding it
  // completes onboarding, showing it is ignored.
  bool onboardingSheetPresented() const;
  void setOnboardingSheetPresented(bool presented);

  // Window state, not kept.
  const ContentDerivedState& derivedState() const { return derivedState_; }
  bool isFilteringDerivedState() const { return isFilteringDerivedState_; }
  // The sidebar's mark counts: the filtered candidates (every filter but the
  // two switches) that carry the mark now, so a mark changes them at once.
  qint64 favoriteCount() const;
  qint64 archivedCount() const;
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

  bool isSearchingGlobally() const;
  QString detailSearchQuery() const;
  // The session list's search field: exactly the query the list is narrowed
  // and highlighted by, the store's search. A result opened from the global
  // search hands its query to the message search only, so the field never
  // shows a query the rows do not apply. Typing there drops that override.
  QString sessionSearchText() const;
  // The trimmed query the session list applies (rows, notes, highlights).
  QString listSearchQuery() const;
  void setSessionSearchText(const QString& text);
  // Clear Filters' reach: the sidebar's filters and the session search.
  bool hasActiveFilters() const;
  void clearFilters();
  bool canLoadMoreSelectedSession() const;

  // Focused values for the menus: the selected session (absent on the
  // insights route) and the action that shows the global search panel.
  std::optional<QString> focusedSelectedSessionID() const;
  // Shows the panel, or, with it open already, asks for the keyboard in its
  // field again.
  void focusSessionSearch();
  // A pick in the global search panel: every filter that hides the session
  // gives way (filtersGivenWay), any transient list is left, the session's
  // project and the session are selected, the detail gets a message search
  // made from `query`, and the lists are rebuilt for that project without
  // reconciling the selection (the details load after). The panel closes as
  // those lists apply.
  // The session is the one the index holds now, read again when the
  // window's lists lack it; a session gone from the index opens nothing and
  // is told by globalSearchResultUnavailable.
  void openGlobalSearchResult(const AgentSession& session, const QString& query);
  // The filters the last opened result cleared or switched, in the window's
  // order; told by filtersGaveWay.
  const QList<SessionFilterKind>& filtersGivenWay() const { return filtersGivenWay_; }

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

  // Derived state. Every request goes to the executor; only the newest
  // request's result applies. An awaited request's completion runs once the
  // newest result has applied (its own, or a newer one).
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
  // `rebuild`: bring the index up to date first, rather than read it as it is.
  void refreshAndLoadSelection(Completion done, bool rebuild);
  void completeOnboardingAndRefresh();
  void openSettingsFromOnboarding();
  void loadMoreMessages(const QString& sessionID);
  void loadAllMessages(const QString& sessionID);

 signals:
  // The route shown changed (a transient list came or went, or the project
  // selection moved): which columns show, and what each lists.
  void routeChanged();
  void selectedProjectChanged();
  void selectedSessionChanged();
  // New derived lists applied; the filtering indicator went on or off.
  void derivedStateChanged();
  void isFilteringChanged();
  // The sidebar's project search gave the derived state new visible projects.
  void visibleProjectsChanged();
  // The mark counts the sidebar shows may have changed.
  void markCountsChanged();
  void globalSearchPanelChanged();
  // The user asked for the global search field (Ctrl+F, the sidebar).
  void globalSearchFieldRequested();
  void detailSearchOverrideChanged();
  // A result was opened; filtersGivenWay says what gave way for it.
  void filtersGaveWay();
  // A chosen result's session is no longer in the index.
  void globalSearchResultUnavailable(const QString& sessionID);
  void sessionSearchFocusChanged();
  // Only what the detail shows of the selected session changed: its file
  // edits, a load under way, whether more messages can be loaded.
  void detailChanged();
  // Only the index's secret scan changed.
  void insightsChanged();
  // The user asked for the settings window.
  void settingsRequested();

 private:
  void selectedProjectIDDidChange();
  void selectedSessionIDDidChange();
  void sessionsDidChange();
  void marksDidChange(bool listDependsOnThem);
  // The next reconciling follows a mark's change: the route's project stays
  // though the mark emptied its list.
  bool keepsRouteForMarks_ = false;
  // Keep-or-first over `candidates`.
  void keepOrFirst(const QList<AgentSession>& candidates);
  void applyDerivedState(ContentDerivedState state, bool reconcile, bool loadDetails);
  // The sidebar's project search, run over the listed projects on the
  // executor: a keystroke builds nothing else again.
  void searchProjects();
  void applyProjectSearch(QList<AgentProject> projects);
  void setIsFilteringDerivedState(bool on);
  void setTransientRoute(std::optional<ContentRoute> route);
  void openIndexedSearchResult(const AgentSession& session, const QString& query);
  void giveWay(SessionFilterKind kind, const AgentSession& session);

  ConversationStore& store_;
  WindowValues windowValues_;
  platform::Executor& executor_;
  platform::Clock& clock_;
  QTimeZone calendar_;
  std::unique_ptr<FilterController> filters_;
  std::unique_ptr<SearchScheduler> searchScheduler_;
  std::unique_ptr<AutoRefreshLoop> autoRefresh_;

  ContentDerivedState derivedState_;
  bool isFilteringDerivedState_ = false;
  std::optional<ContentRoute> transientRoute_;
  std::optional<ContentRoute> routeBeforeTransientList_;
  std::optional<SecurityNavigationTarget> focusedSecurityMessage_;
  bool isGlobalSearchPanelPresented_ = false;
  QString detailSearchOverride_;
  std::optional<QString> detailSearchOverrideSessionID_;
  QList<SessionFilterKind> filtersGivenWay_;
  bool closesPanelWhenListed_ = false;
  quint64 resultOpenings_ = 0;
  bool readingChosenResult_ = false;  // a chosen result is read from the index
  bool closesPanelAfterRead_ = false;
  bool didApplyDefaultSelection_ = false;
  bool isSessionSearchFocused_ = false;
  bool didRunFirstTask_ = false;
  // While this window's refresh runs, the store's list changes are that
  // refresh's: the lists are built once, when it ends.
  int refreshesRunning_ = 0;

  // Changes of the two selection values made inside one operation (a
  // reconciliation, leaving a transient list) run their change handlers once
  // at its end, and only when the value differs from where it started: a
  // value moved away and back within one operation changes nothing.
  class SelectionBatch;
  int selectionBatchDepth_ = 0;
  std::optional<QString> projectBeforeBatch_;
  std::optional<QString> sessionBeforeBatch_;

  // What the awaited requests still out ask of the result that applies:
  // a newer request supersedes their builds but not their reconciliation or
  // their completions.
  struct Awaited {
    bool reconcile = false;
    bool loadDetails = false;
    std::vector<Completion> completions;
  };
  Awaited awaited_;
  // While a build applies, a session the reconciliation selects has its
  // details loaded once, by the build, with the build's completions: a
  // second load of the same session sent it through the store twice.
  bool holdsDetailLoad_ = false;
  bool detailLoadHeld_ = false;
  platform::LatestResult<ContentDerivedState> derivedRequests_;
  platform::LatestResult<QList<AgentProject>> projectRequests_;
  // Counts the builds applied: a project search over the lists of an older
  // build is dropped.
  quint64 derivedGeneration_ = 0;
};

}  // namespace tamsel::app
