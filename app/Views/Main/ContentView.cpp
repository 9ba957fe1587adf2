#include "Views/Main/ContentView.h"

#include <QLoggingCategory>
#include <algorithm>
#include <utility>

#include "Models/CoreSessionRules.h"
#include "Models/GlobalSearchNavigationState.h"
#include "Models/SearchMatchReason.h"
#include "Support/Preferences.h"
#include "Views/Main/AutoRefreshLoop.h"
#include "Views/Main/FilterController.h"
#include "Views/Main/SearchScheduler.h"

namespace tamsel::app {

Q_LOGGING_CATEGORY(contentNavigationLog, "tamsel.navigation")

namespace {

QString joinedSessionIDs(const QList<SecurityNavigationTarget>& targets) {
  QStringList ids;
  for (const SecurityNavigationTarget& t : targets) ids.append(t.sessionID);
  return ids.join(u',');
}

bool namesSession(const SecurityNavigationTarget& target, const AgentSession& session) {
  return target.sessionID == session.id || target.sessionID == session.rawID;
}

bool sameOptional(const std::optional<QString>& a, const std::optional<QString>& b) {
  return a == b;  // two absent values are equal
}

bool isBlank(const ContentDerivedState& state) {
  return state.filteredSessions.isEmpty() && state.visibleSessions.isEmpty() &&
         state.visibleProjects.isEmpty() && state.filteredStats.sessionCount == 0 &&
         state.visibleStats.sessionCount == 0;
}

bool noteMatches(const QHash<QString, QString>& notes, const QSet<QString>& ids,
                 const QString& query) {
  for (const QString& id : ids)
    if (ContentDerivedState::noteMatchesSearch(notes.value(id), query)) return true;
  return false;
}

}  // namespace

class ContentView::SelectionBatch {
 public:
  explicit SelectionBatch(ContentView& view) : view_(view) {
    if (view_.selectionBatchDepth_++ == 0) {
      view_.projectBeforeBatch_ = view_.selectedProjectID();
      view_.sessionBeforeBatch_ = view_.selectedSessionID();
    }
  }
  ~SelectionBatch() {
    if (--view_.selectionBatchDepth_ != 0) return;
    if (view_.selectedProjectID() != view_.projectBeforeBatch_) view_.selectedProjectIDDidChange();
    if (view_.selectedSessionID() != view_.sessionBeforeBatch_) view_.selectedSessionIDDidChange();
  }

 private:
  ContentView& view_;
};

ContentView::ContentView(ConversationStore& store, Preferences& preferences,
                         WindowValues windowValues, platform::Executor& executor,
                         platform::Clock& clock, QTimeZone calendar, QObject* parent)
    : QObject(parent),
      store_(store),
      windowValues_(std::move(windowValues)),
      executor_(executor),
      clock_(clock),
      calendar_(std::move(calendar)),
      filters_(std::make_unique<FilterController>(preferences)),
      searchScheduler_(std::make_unique<SearchScheduler>(store, clock)),
      derivedRequests_(executor),
      projectRequests_(executor) {
  autoRefresh_ = std::make_unique<AutoRefreshLoop>(
      store, *filters_, executor, clock,
      [this](AutoRefreshLoop::Cause cause, std::function<void()> done) {
        using Cause = AutoRefreshLoop::Cause;
        // A found change is taken in even where launches only read the index:
        // the refresh reads just the files that changed, and reading the
        // index as it stands would show nothing new. An index another
        // process refreshed is read as it stands: it holds the change.
        const bool rebuild = cause == Cause::sourcesChanged ||
                             (cause == Cause::checkFailed && filters_->indexOnLaunch());
        refreshAndLoadSelection(std::move(done), rebuild);
      });

  connect(&preferences, &Preferences::changed, this, [this](const QString& key) {
    // Another window's own values are none of this window's business.
    if (key == windowValues_.key(WindowValues::selectedProjectIDKey)) emit selectedProjectChanged();
    if (key == windowValues_.key(WindowValues::selectedSessionIDKey)) emit selectedSessionChanged();
  });
  connect(filters_.get(), &FilterController::filtersChanged, this,
          [this] { updateDerivedState(true, false, true); });
  connect(filters_.get(), &FilterController::projectQueryChanged, this,
          &ContentView::searchProjects);
  // A mark redraws its rows in place; the lists are built again only where
  // they depend on it, and never behind the filtering indicator.
  connect(filters_.get(), &FilterController::favoritesChanged, this,
          [this] { marksDidChange(filters_->showFavoritesOnly()); });
  // The archive hides archived sessions, or shows only them: the lists
  // always depend on it. Pinned sessions lead the lists.
  connect(filters_.get(), &FilterController::archivedChanged, this,
          [this] { marksDidChange(true); });
  connect(filters_.get(), &FilterController::pinnedChanged, this, [this] { marksDidChange(true); });
  connect(filters_.get(), &FilterController::notesChanged, this, [this](const QSet<QString>& ids) {
    // A note joins the lists only through a search that matches it (before
    // or after the edit: the session may have to leave).
    const QString query = listSearchQuery();
    const bool listed =
        isSearchingGlobally() && (noteMatches(filters_->sessionNotes(), ids, query) ||
                                  std::any_of(ids.begin(), ids.end(), [this](const QString& id) {
                                    for (const AgentSession& s : derivedState_.filteredSessions)
                                      if (s.id == id) return true;
                                    return false;
                                  }));
    marksDidChange(listed);
  });
  connect(filters_.get(), &FilterController::ignoredFindingsChanged, this,
          &ContentView::insightsChanged);

  connect(&store_, &ConversationStore::sessionsChanged, this, &ContentView::sessionsDidChange);
  // The index as it is, shown while a long refresh runs on: the lists are
  // built for it now, and again when the refresh ends.
  connect(&store_, &ConversationStore::indexShown, this,
          [this] { updateDerivedState(true, true, false); });
  // A new session search (the field, a menu, another window) is the query
  // the user wants now: a global search result's query gives way to it.
  connect(&store_, &ConversationStore::searchQueryChanged, this, [this] {
    if (!detailSearchOverride_.isEmpty() || detailSearchOverrideSessionID_)
      setDetailSearchOverride(QString(), std::nullopt);
  });
  connect(searchScheduler_.get(), &SearchScheduler::searchLanded, this,
          [this] { updateDerivedState(true, false, true); });
  for (auto signal : {&ConversationStore::loadingDetailSessionIDChanged,
                      &ConversationStore::sessionFileEditsChanged,
                      &ConversationStore::loadingMoreDetailSessionIDChanged,
                      &ConversationStore::loadingAllDetailSessionIDChanged,
                      &ConversationStore::fullyLoadedDetailSessionIDsChanged})
    connect(&store_, signal, this, &ContentView::detailChanged);
  connect(&store_, &ConversationStore::securitySummaryChanged, this, &ContentView::insightsChanged);
}

ContentView::~ContentView() = default;

void ContentView::sessionsDidChange() {
  // A refresh or a search of this window builds the lists once, when it ends.
  if (refreshesRunning_ > 0 || searchScheduler_->isSearchRunning()) return;
  updateDerivedState(true, true, false);
}

void ContentView::marksDidChange(bool listDependsOnThem) {
  emit markCountsChanged();
  if (!listDependsOnThem) return;
  // A mark that takes the list's last session out of it (Restore Session
  // among the archived, Remove Favorite among the favourites) leaves the
  // user on that list, now empty and saying so, with the keyboard there;
  // given way to Insights, the list went and took the keyboard with it.
  keepsRouteForMarks_ = true;
  updateDerivedState(true, false, false);
}

qint64 ContentView::favoriteCount() const {
  return derivedState_.markedCandidateCount(filters_->favoriteSessionIDs());
}

qint64 ContentView::archivedCount() const {
  return derivedState_.markedCandidateCount(filters_->archivedSessionIDs());
}

// --- stored values ---------------------------------------------------------

std::optional<QString> ContentView::selectedProjectID() const {
  return windowValues_.value(WindowValues::selectedProjectIDKey);
}

void ContentView::setSelectedProjectID(const std::optional<QString>& id) {
  if (sameOptional(selectedProjectID(), id)) return;
  windowValues_.setValue(WindowValues::selectedProjectIDKey, id);
  if (selectionBatchDepth_ == 0) selectedProjectIDDidChange();
}

std::optional<QString> ContentView::selectedSessionID() const {
  return windowValues_.value(WindowValues::selectedSessionIDKey);
}

void ContentView::setSelectedSessionID(const std::optional<QString>& id) {
  if (sameOptional(selectedSessionID(), id)) return;
  windowValues_.setValue(WindowValues::selectedSessionIDKey, id);
  if (selectionBatchDepth_ == 0) selectedSessionIDDidChange();
}

bool ContentView::onboardingSheetPresented() const { return !filters_->hasCompletedOnboarding(); }

void ContentView::setOnboardingSheetPresented(bool presented) {
  if (!presented) filters_->setHasCompletedOnboarding(true);
}

// --- window state ----------------------------------------------------------

void ContentView::setTransientRoute(std::optional<ContentRoute> route) {
  if (transientRoute_ == route) return;
  transientRoute_ = std::move(route);
  emit routeChanged();
}

void ContentView::presentTransientRoute(ContentRoute route, std::optional<ContentRoute> routeBefore,
                                        std::optional<SecurityNavigationTarget> focus) {
  routeBeforeTransientList_ = std::move(routeBefore);
  focusedSecurityMessage_ = std::move(focus);
  transientRoute_ = std::move(route);
  emit routeChanged();
}

void ContentView::setGlobalSearchPanelPresented(bool presented) {
  if (isGlobalSearchPanelPresented_ == presented) return;
  // Closed (Escape, the close button) while a chosen result opens: it closes
  // as that ends, so the keyboard goes once, to the opened row, or back to
  // where it was when the result could not open; never first to a list still
  // showing the route before.
  if (!presented && closesPanelWhenListed_) return;
  if (!presented && readingChosenResult_) {
    closesPanelAfterRead_ = true;
    return;
  }
  isGlobalSearchPanelPresented_ = presented;
  if (presented) filtersGivenWay_.clear();
  emit globalSearchPanelChanged();
}

void ContentView::openGlobalSearchResult(const AgentSession& session, const QString& query) {
  // The result is as the search found it: the index is asked whether it
  // still lists the session (another process's refresh may have removed it
  // while this window's lists still hold it), and the window opens the
  // session the index holds now, read again when its lists lack it. The
  // newest choice wins.
  const quint64 opening = ++resultOpenings_;
  readingChosenResult_ = true;
  QPointer<ContentView> self(this);
  const auto current = [self, opening] { return self && opening == self->resultOpenings_; };
  const auto unavailable = [self](const QString& id) {
    self->readingChosenResult_ = false;
    const bool closes = std::exchange(self->closesPanelAfterRead_, false);
    // Gone from the index: nothing moves, the panel stays for another
    // choice (unless it was closed meanwhile), and the window says why.
    emit self->globalSearchResultUnavailable(id);
    if (closes) self->setGlobalSearchPanelPresented(false);
  };
  store_.askSessionIndexed(
      session, [self, current, unavailable, chosen = session, query](bool indexed) {
        if (!current()) return;
        if (!indexed) return unavailable(chosen.id);
        self->store_.loadSessionsFromExistingIndex(
            {chosen.id}, [self, current, unavailable, chosen, query](QList<AgentSession> found) {
              if (!current()) return;
              for (const AgentSession& held : found)
                if (held.id == chosen.id || held.rawID == chosen.id) {
                  self->readingChosenResult_ = false;
                  self->closesPanelAfterRead_ = false;
                  return self->openIndexedSearchResult(held, query);
                }
              unavailable(chosen.id);
            });
      });
}

void ContentView::openIndexedSearchResult(const AgentSession& session, const QString& query) {
  const GlobalSearchNavigationState pick = GlobalSearchNavigationState::picking(session, query);
  const ContentRoute route = ContentRoute::project(pick.selectedProjectID);
  // The user chose this session: every filter that would keep it out of its
  // project's list gives way first, so the list, the selection and the
  // detail all hold it (a filter left hiding it let the list pick another
  // session, or the route give way to Insights). What is told is all that
  // gave way since the panel opened: a choice made before an earlier one's
  // lists came moved filters too, and the user has not heard it yet.
  if (!isGlobalSearchPanelPresented_) filtersGivenWay_.clear();
  for (SessionFilterKind kind : ContentDerivedState::filtersHiding(
           session, makeDerivedStateInput(route), clock_.now(), calendar_)) {
    giveWay(kind, session);
    if (!filtersGivenWay_.contains(kind)) filtersGivenWay_.append(kind);
  }
  std::sort(filtersGivenWay_.begin(), filtersGivenWay_.end());
  {
    // The selection handlers run when the batch ends, so the rebuild below,
    // started last, is the one that applies.
    SelectionBatch batch(*this);
    routeBeforeTransientList_.reset();
    focusedSecurityMessage_.reset();
    setTransientRoute(std::nullopt);
    detailSearchOverride_ = pick.detailSearchQuery;
    detailSearchOverrideSessionID_ = pick.selectedSessionID;
    emit detailSearchOverrideChanged();
    setSelectedProjectID(pick.selectedProjectID);
    setSelectedSessionID(pick.selectedSessionID);
  }
  emit filtersGaveWay();
  // The panel goes once the lists hold the session: the keyboard it hands
  // back then lands on the session's row, never on a list still showing the
  // route before.
  closesPanelWhenListed_ = true;
  // The route is the picked project even if the selection moved meanwhile.
  updateDerivedState(makeDerivedStateInput(route), false, true, false);
}

void ContentView::giveWay(SessionFilterKind kind, const AgentSession& session) {
  switch (kind) {
    case SessionFilterKind::agent:
      filters_->setAgentFilter(AgentFilter::all);
      return;
    case SessionFilterKind::time:
      filters_->setSessionTimeFilter(SessionTimeFilter::allTime);
      return;
    case SessionFilterKind::model:
      filters_->setSessionModelFilter(ContentDerivedState::allModels.toString());
      return;
    case SessionFilterKind::favoritesOnly:
      filters_->setShowFavoritesOnly(false);
      return;
    case SessionFilterKind::archived:
      // An archived session shows only in the archive, any other only out of it.
      filters_->setShowArchivedOnly(filters_->archivedSessionIDs().contains(session.id));
      return;
    case SessionFilterKind::projectSearch:
      filters_->setProjectQuery(QString());
      return;
    case SessionFilterKind::sessionSearch:
      setSessionSearchText(QString());
      // A blank search shows the whole library at once; the lists built next
      // must already hold the session.
      store_.search();
      return;
  }
}

void ContentView::setDetailSearchOverride(const QString& query,
                                          const std::optional<QString>& sessionID) {
  detailSearchOverride_ = query;
  detailSearchOverrideSessionID_ = sessionID;
  emit detailSearchOverrideChanged();
}

void ContentView::setSessionSearchFocused(bool focused) {
  if (isSessionSearchFocused_ == focused) return;
  isSessionSearchFocused_ = focused;
  emit sessionSearchFocusChanged();
}

bool ContentView::isSearchingGlobally() const { return !store_.searchQuery().trimmed().isEmpty(); }

QString ContentView::sessionSearchText() const { return store_.searchQuery(); }

QString ContentView::listSearchQuery() const { return store_.searchQuery().trimmed(); }

bool ContentView::hasActiveFilters() const {
  return filters_->hasActiveFilters() || isSearchingGlobally();
}

void ContentView::clearFilters() {
  filters_->clearFilters();
  if (!store_.searchQuery().isEmpty()) setSessionSearchText(QString());
}

void ContentView::focusSessionSearch() {
  // Asked for again before a result's lists came: the panel stays.
  closesPanelWhenListed_ = false;
  closesPanelAfterRead_ = false;
  setGlobalSearchPanelPresented(true);
  emit globalSearchFieldRequested();
}

void ContentView::setSessionSearchText(const QString& text) {
  if (!detailSearchOverride_.isEmpty() || detailSearchOverrideSessionID_)
    setDetailSearchOverride(QString(), std::nullopt);
  store_.setSearchQuery(text);
}

QString ContentView::detailSearchQuery() const {
  if (sameOptional(selectedSessionID(), detailSearchOverrideSessionID_))
    return detailSearchOverride_.trimmed();
  // The list's search asks of the messages what a global one asks: its free
  // words; its filters only chose the sessions listed.
  return SearchMatchReason::messageSearchQuery(store_.searchQuery());
}

bool ContentView::canLoadMoreSelectedSession() const {
  const auto id = selectedSessionID();
  if (!store_.session(id)) return false;
  return store_.canLoadMoreMessages(id);
}

std::optional<QString> ContentView::focusedSelectedSessionID() const {
  if (currentRoute().kind() == ContentRoute::Kind::insights) return std::nullopt;
  return selectedSessionID();
}

// --- routes and selection --------------------------------------------------

ContentRoute ContentView::currentRoute() const {
  if (transientRoute_) return *transientRoute_;
  return ContentRoute(selectedProjectID());
}

void ContentView::setSidebarSelection(const std::optional<QString>& selection) {
  // Writing the selection leaves a transient list even when the same entry
  // is written again; the route then changed though the value did not, and
  // its lists are built again all the same.
  const bool leftTransientList = transientRoute_.has_value();
  setTransientRoute(std::nullopt);
  if (leftTransientList && sameOptional(selectedProjectID(), selection)) {
    updateDerivedState(true, true, false);
    return;
  }
  setSelectedProjectID(selection);
}

std::optional<QList<AgentSession>> ContentView::securityVisibleSessions() const {
  const ContentRoute route = currentRoute();
  if (route.kind() != ContentRoute::Kind::securityResults) return std::nullopt;
  QList<AgentSession> shown = refreshedSecuritySessions(route.sessions());
  if (!listSearchQuery().isEmpty()) shown = locallyFilteredSessions(shown);
  return sortPinnedFirst(sort(filters_->sessionSortOrder(), std::move(shown)));
}

QList<AgentSession> ContentView::refreshedSecuritySessions(
    const QList<AgentSession>& sessions) const {
  // A session the store no longer holds stays listed as it was carried.
  QList<AgentSession> out;
  out.reserve(sessions.size());
  for (const AgentSession& s : sessions) out.append(store_.session(s.id).value_or(s));
  return out;
}

QList<AgentSession> ContentView::locallyFilteredSessions(
    const QList<AgentSession>& sessions) const {
  const QString query = listSearchQuery();
  const QHash<QString, QString> notes = filters_->sessionNotes();
  QList<AgentSession> out;
  for (const AgentSession& s : sessions) {
    if (s.matchesLocalSearch(query) ||
        ContentDerivedState::noteMatchesSearch(notes.value(s.id), query))
      out.append(s);
  }
  return out;
}

QList<AgentSession> ContentView::sortPinnedFirst(const QList<AgentSession>& sessions) const {
  return ContentDerivedState::sortPinnedFirst(sessions, filters_->pinnedSessionIDs());
}

// --- security navigation ---------------------------------------------------

void ContentView::showAffectedSessions(const QList<SecurityNavigationTarget>& targets) {
  QSet<QString> requested;
  for (const SecurityNavigationTarget& t : targets) requested.insert(t.sessionID);
  const QList<AgentSession> matched =
      sortPinnedFirst(sort(filters_->sessionSortOrder(), store_.sessions(requested)));
  qCInfo(contentNavigationLog).noquote()
      << QStringLiteral("showAffectedSessions requested=%1 matched=%2 ids=%3")
             .arg(targets.size())
             .arg(matched.size())
             .arg(joinedSessionIDs(targets));
  if (!matched.isEmpty()) {
    presentAffectedSessions(matched, targets);
    return;
  }

  qCCritical(contentNavigationLog).noquote()
      << "showAffectedSessions did not find a memory match; reloading existing index";
  const SessionSortOrder order = filters_->sessionSortOrder();
  QPointer<ContentView> self(this);
  // Presented whatever the user did meanwhile.
  store_.loadSessionsFromExistingIndex(requested, [self, order,
                                                   targets](QList<AgentSession> found) {
    if (!self) return;
    const QList<AgentSession> sorted = self->sortPinnedFirst(sort(order, std::move(found)));
    qCInfo(contentNavigationLog).noquote()
        << QStringLiteral("showAffectedSessions after index reload matched=%1").arg(sorted.size());
    self->presentAffectedSessions(sorted, targets);
  });
}

void ContentView::presentAffectedSessions(const QList<AgentSession>& sessions,
                                          const QList<SecurityNavigationTarget>& targets) {
  if (sessions.isEmpty()) {
    qCCritical(contentNavigationLog).noquote()
        << QStringLiteral(
               "showAffectedSessions aborted because no indexed session matched the requested "
               "IDs after reload ids=%1")
               .arg(joinedSessionIDs(targets));
    return;
  }
  const ContentRoute route = ContentRoute::securityResults(sessions);
  {
    // The selection handlers run once the route and the focus are in place.
    SelectionBatch batch(*this);
    // A list over a list still returns to the route shown before the first.
    if (currentRoute().kind() != ContentRoute::Kind::securityResults)
      routeBeforeTransientList_ = currentRoute();
    transientRoute_ = route;
    setSelectedSessionID(sessions.first().id);
    focusedSecurityMessage_ = focusTarget(sessions.first(), targets);
    emit routeChanged();
  }
  qCInfo(contentNavigationLog).noquote()
      << QStringLiteral("showAffectedSessions route set firstSessionID=%1")
             .arg(sessions.first().id);
  updateDerivedState(makeDerivedStateInput(route), false, true, false);
}

std::optional<SecurityNavigationTarget> ContentView::focusTarget(
    const std::optional<AgentSession>& session, const QList<SecurityNavigationTarget>& targets) {
  if (!session) return std::nullopt;
  for (const SecurityNavigationTarget& t : targets) {
    if (!namesSession(t, *session)) continue;
    if (t.messageID || !t.messageSearchQuery().isEmpty()) return t;
  }
  return std::nullopt;
}

std::optional<SecurityNavigationTarget> ContentView::selectedSecurityMessageFocus() const {
  if (!focusedSecurityMessage_) return std::nullopt;
  const auto shown = selectedSessionForDetail();
  if (!shown || !namesSession(*focusedSecurityMessage_, *shown)) return std::nullopt;
  return focusedSecurityMessage_;
}

void ContentView::keepOrFirst(const QList<AgentSession>& candidates) {
  const auto selected = selectedSessionID();
  if (selected) {
    for (const AgentSession& s : candidates)
      if (s.id == *selected) return;
  }
  setSelectedSessionID(candidates.isEmpty() ? std::nullopt
                                            : std::optional<QString>(candidates.first().id));
}

void ContentView::reconcileSelection() {
  SelectionBatch batch(*this);
  const bool keepsRoute = std::exchange(keepsRouteForMarks_, false);
  if (!selectedProjectID()) setSelectedProjectID(ContentRoute::insightsSelectionID.toString());

  const ContentRoute route = currentRoute();
  switch (route.kind()) {
    case ContentRoute::Kind::insights:
      setSelectedSessionID(std::nullopt);
      return;
    case ContentRoute::Kind::allSessions:
      keepOrFirst(resolvedDerivedState().visibleSessions);
      return;
    case ContentRoute::Kind::securityResults:
      keepOrFirst(securityVisibleSessions().value_or(QList<AgentSession>{}));
      return;
    case ContentRoute::Kind::project: {
      const ContentDerivedState resolved = resolvedDerivedState();
      const QList<AgentProject>& visible = resolved.visibleProjects;
      const bool listed = std::any_of(visible.begin(), visible.end(), [&](const AgentProject& p) {
        return p.id == route.projectID();
      });
      // A session search that finds nothing under the filters stays where
      // it was typed: the list says so and its field can clear it. Nor does
      // a list that a pending search is about to replace move the route
      // (Clear Filters clears the filters before the search lands). Any
      // other unlisted project gives way to the first listed, or to Insights.
      const bool searchFoundNothing = isSearchingGlobally() && resolved.filteredSessions.isEmpty();
      if (!listed && !searchFoundNothing && !searchScheduler_->isSearchPending() && !keepsRoute)
        setSelectedProjectID(visible.isEmpty() ? ContentRoute::insightsSelectionID.toString()
                                               : visible.first().id);
      keepOrFirst(resolved.visibleSessions);
      if (currentRoute().kind() != ContentRoute::Kind::insights) alignProjectToSelectedSession();
      return;
    }
  }
}

void ContentView::alignProjectToSelectedSession() {
  if (currentRoute().kind() != ContentRoute::Kind::project) return;
  const auto found = store_.session(selectedSessionID());
  if (!found) return;
  const QString target = AgentSession::canonicalProjectID(found->projectPath());
  if (selectedProjectID() == target) return;
  setSelectedProjectID(target);
}

std::optional<AgentSession> ContentView::selectedSessionForDetail() const {
  const auto selected = selectedSessionID();
  if (auto found = store_.session(selected)) return found;
  const auto security = securityVisibleSessions();
  if (!selected || !security) return std::nullopt;
  for (const AgentSession& s : *security)
    if (s.id == *selected) return s;
  return std::nullopt;
}

void ContentView::navigateBackFromTransientList() {
  const ContentRoute previous = routeBeforeTransientList_.value_or(ContentRoute::insights());
  {
    SelectionBatch batch(*this);
    routeBeforeTransientList_.reset();
    focusedSecurityMessage_.reset();
    setTransientRoute(std::nullopt);
    if (previous.kind() == ContentRoute::Kind::insights) setSelectedSessionID(std::nullopt);
    setSelectedProjectID(previous.selectionID());
  }
  updateDerivedState(true, false, false);
}

bool ContentView::isInitialInsightsLoading() const {
  return currentRoute().kind() == ContentRoute::Kind::insights && store_.isRefreshing() &&
         store_.sessions().isEmpty();
}

void ContentView::selectedProjectIDDidChange() {
  setTransientRoute(std::nullopt);
  emit selectedProjectChanged();
  emit routeChanged();
  updateDerivedState(true, true, false);
}

void ContentView::selectedSessionIDDidChange() {
  alignProjectToSelectedSession();
  if (holdsDetailLoad_)
    detailLoadHeld_ = true;
  else
    store_.loadDetailsIfNeeded(selectedSessionID());
  emit selectedSessionChanged();
}

// --- derived state ---------------------------------------------------------

ContentDerivedStateInput ContentView::makeDerivedStateInput(const ContentRoute& route) const {
  ContentDerivedStateInput input;
  const FilterController& f = *filters_;
  input.notes = f.sessionNotes();
  QSet<QString> noted;
  for (auto it = input.notes.begin(); it != input.notes.end(); ++it) noted.insert(it.key());
  input.sessions = store_.sessions();
  input.allSessionsForNotes = store_.sessions(noted);
  input.projects = store_.projects();
  input.selectedProjectID = selectedProjectID();
  input.isInsightsSelected = route.kind() == ContentRoute::Kind::insights;
  input.isAllSessionsSelected = route.kind() == ContentRoute::Kind::allSessions;
  input.isSecuritySelected = route.kind() == ContentRoute::Kind::securityResults;
  input.securitySessionIDs = route.securitySessionIDs();
  input.isSearchingGlobally = isSearchingGlobally();
  input.searchQuery = listSearchQuery();
  input.agentFilter = f.agentFilter();
  input.timeFilter = f.sessionTimeFilter();
  input.modelFilter = f.sessionModelFilter();
  input.sortOrder = f.sessionSortOrder();
  input.favoriteIDs = f.favoriteSessionIDs();
  input.pinnedIDs = f.pinnedSessionIDs();
  input.archivedIDs = f.archivedSessionIDs();
  input.showFavoritesOnly = f.showFavoritesOnly();
  input.showArchivedOnly = f.showArchivedOnly();
  input.projectQuery = f.projectQuery();
  return input;
}

void ContentView::setIsFilteringDerivedState(bool on) {
  if (isFilteringDerivedState_ == on) return;
  isFilteringDerivedState_ = on;
  emit isFilteringChanged();
}

void ContentView::applyDerivedState(ContentDerivedState state, bool reconcile, bool loadDetails) {
  Awaited awaited = std::exchange(awaited_, {});
  derivedState_ = std::move(state);
  ++derivedGeneration_;
  setIsFilteringDerivedState(false);
  emit derivedStateChanged();
  emit markCountsChanged();
  if (std::exchange(closesPanelWhenListed_, false)) setGlobalSearchPanelPresented(false);
  if (reconcile || awaited.reconcile) {
    holdsDetailLoad_ = true;
    detailLoadHeld_ = false;
    reconcileSelection();
    holdsDetailLoad_ = false;
  }
  auto completions = [completions = std::move(awaited.completions)] {
    for (const Completion& done : completions)
      if (done) done();
  };
  if (loadDetails || awaited.loadDetails || std::exchange(detailLoadHeld_, false))
    store_.loadDetailsIfNeeded(selectedSessionID(), std::move(completions));
  else
    completions();
}

void ContentView::updateDerivedState(ContentDerivedStateInput input,
                                     bool reconcileSelectionAfterUpdate,
                                     bool loadDetailsAfterUpdate, bool showsLoadingIndicator) {
  setIsFilteringDerivedState(showsLoadingIndicator);
  // The build searches the projects too, with the query as it is now.
  projectRequests_.cancel();
  // The build reads the clock until it ends, after this view may be gone:
  // the clock is the app's, which waits for its pool's work before freeing it.
  const platform::Clock* clock = &clock_;
  QString projectQuery = input.projectQuery;
  derivedRequests_.request(
      [input = std::move(input), clock, calendar = calendar_] {
        return ContentDerivedState::build(input, *clock, calendar);
      },
      [this, reconcileSelectionAfterUpdate, loadDetailsAfterUpdate,
       projectQuery = std::move(projectQuery)](ContentDerivedState state) {
        applyDerivedState(std::move(state), reconcileSelectionAfterUpdate, loadDetailsAfterUpdate);
        // Typed while it was built: the new lists are searched once more.
        if (projectQuery != filters_->projectQuery()) searchProjects();
      });
}

void ContentView::searchProjects() {
  // A build on its way searches with the query it was given, and then
  // again if that has changed since.
  if (derivedRequests_.isPending()) return;
  const quint64 generation = derivedGeneration_;
  projectRequests_.request(
      [listed = derivedState_.listedProjects, query = filters_->projectQuery()] {
        return ContentDerivedState::searchProjects(listed, query);
      },
      [this, generation](QList<AgentProject> projects) {
        if (generation == derivedGeneration_) applyProjectSearch(std::move(projects));
      });
}

void ContentView::applyProjectSearch(QList<AgentProject> projects) {
  if (projects == derivedState_.visibleProjects) return;
  derivedState_.visibleProjects = std::move(projects);
  emit visibleProjectsChanged();
  // A project the search hides gives way as after any build.
  holdsDetailLoad_ = true;
  detailLoadHeld_ = false;
  reconcileSelection();
  holdsDetailLoad_ = false;
  if (std::exchange(detailLoadHeld_, false)) store_.loadDetailsIfNeeded(selectedSessionID());
}

void ContentView::updateDerivedState(bool reconcileSelectionAfterUpdate,
                                     bool loadDetailsAfterUpdate, bool showsLoadingIndicator) {
  updateDerivedState(makeDerivedStateInput(currentRoute()), reconcileSelectionAfterUpdate,
                     loadDetailsAfterUpdate, showsLoadingIndicator);
}

void ContentView::updateDerivedStateImmediately(bool reconcileSelectionAfterUpdate,
                                                bool loadDetailsAfterUpdate, Completion done) {
  awaited_.reconcile = awaited_.reconcile || reconcileSelectionAfterUpdate;
  awaited_.loadDetails = awaited_.loadDetails || loadDetailsAfterUpdate;
  awaited_.completions.push_back(std::move(done));
  // Builds over the latest input: it supersedes any build still out, whose
  // indicator stays until this one applies.
  updateDerivedState(false, false, isFilteringDerivedState_);
}

ContentDerivedState ContentView::resolvedDerivedState() const {
  if (isBlank(derivedState_) && !store_.sessions().isEmpty())
    return ContentDerivedState::build(makeDerivedStateInput(currentRoute()), clock_, calendar_);
  return derivedState_;
}

// --- launch and refresh ----------------------------------------------------

void ContentView::runFirstTask(Completion done) {
  if (didRunFirstTask_) {
    if (done) done();
    return;
  }
  didRunFirstTask_ = true;
  if (!filters_->hasCompletedOnboarding()) {
    if (done) done();
    return;
  }
  applyDefaultSelectionIfNeeded();
  refreshAndLoadSelection(std::move(done));
}

void ContentView::applyDefaultSelectionIfNeeded() {
  if (didApplyDefaultSelection_) return;
  SelectionBatch batch(*this);
  setSelectedProjectID(ContentRoute::insightsSelectionID.toString());
  setSelectedSessionID(std::nullopt);
  didApplyDefaultSelection_ = true;
}

void ContentView::refreshAndLoadSelection(Completion done) {
  refreshAndLoadSelection(std::move(done), filters_->indexOnLaunch());
}

void ContentView::refreshAndLoadSelection(Completion done, bool rebuild) {
  filters_->normalizeStoredFilters();
  ++refreshesRunning_;
  QPointer<ContentView> self(this);
  store_.refresh(rebuild, [self, done = std::move(done)]() mutable {
    if (!self) return;
    self->store_.search([self, done = std::move(done)]() mutable {
      if (!self) return;
      --self->refreshesRunning_;
      self->updateDerivedStateImmediately(true, true, std::move(done));
    });
  });
}

void ContentView::completeOnboardingAndRefresh() {
  filters_->setHasCompletedOnboarding(true);
  refreshAndLoadSelection();
}

void ContentView::openSettingsFromOnboarding() {
  // Settings first: the sheet then closes under a window that is taking the
  // keyboard already, and the window under the sheet is not handed it on
  // the way (the keyboard went Settings, main window, Settings).
  emit settingsRequested();
  filters_->setHasCompletedOnboarding(true);
}

void ContentView::loadMoreMessages(const QString& sessionID) { store_.loadMoreMessages(sessionID); }

void ContentView::loadAllMessages(const QString& sessionID) { store_.loadAllMessages(sessionID); }

}  // namespace tamsel::app
