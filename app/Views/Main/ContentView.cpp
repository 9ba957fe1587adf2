#include "Views/Main/ContentView.h"

#include <QLoggingCategory>

#include "Platform/LocalizedText.h"
#include "Models/GlobalSearchNavigationState.h"
#include "Stores/SessionMarks.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"

namespace tamsel::app {

Q_LOGGING_CATEGORY(contentNavigationLog, "tamsel.navigation")

namespace {

constexpr std::chrono::seconds autoRefreshInterval{60};
constexpr std::chrono::milliseconds searchDebounce{200};

QString joinedSessionIDs(const QList<SecurityNavigationTarget>& targets) {
  QStringList ids;
  for (const SecurityNavigationTarget& t : targets) ids.append(t.sessionID);
  return ids.join(u',');
}

bool namesSession(const SecurityNavigationTarget& target, const AgentSession& session) {
  return target.sessionID == session.id || target.sessionID == session.rawID;
}

const QString allModels = ContentDerivedState::allModels.toString();

bool sameOptional(const std::optional<QString>& a, const std::optional<QString>& b) {
  return a == b;  // two absent values are equal
}

bool isBlank(const ContentDerivedState& state) {
  return state.filteredSessions.isEmpty() && state.visibleSessions.isEmpty() &&
         state.visibleProjects.isEmpty() && state.filteredStats.sessionCount == 0 &&
         state.visibleStats.sessionCount == 0;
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
      preferences_(preferences),
      windowValues_(std::move(windowValues)),
      executor_(executor),
      clock_(clock),
      calendar_(std::move(calendar)) {
  lastFilterChangeKey_ = filterChangeKey();

  connect(&preferences_, &Preferences::changed, this, &ContentView::preferenceChanged);
  connect(&store_, &ConversationStore::sessionsChanged, this, [this] {
    updateDerivedState(true, true, false);
    emit changed();
  });
  // A keystroke reaches its field at once; the columns that read the query
  // (the rows' match reasons, the detail's suggested search) are redrawn
  // when the debounce ends, not on every key.
  connect(&store_, &ConversationStore::searchQueryChanged, this, &ContentView::scheduleSearch);
  // Everything else the columns read from the store only redraws the
  // columns that show it.
  for (auto signal :
       {&ConversationStore::projectsChanged, &ConversationStore::isRefreshingChanged,
        &ConversationStore::refreshErrorChanged, &ConversationStore::isSearchingChanged,
        &ConversationStore::allSessionsChanged})
    connect(&store_, signal, this, &ContentView::changed);
  for (auto signal : {&ConversationStore::loadingDetailSessionIDChanged,
                      &ConversationStore::sessionFileEditsChanged,
                      &ConversationStore::loadingMoreDetailSessionIDChanged,
                      &ConversationStore::loadingAllDetailSessionIDChanged,
                      &ConversationStore::fullyLoadedDetailSessionIDsChanged})
    connect(&store_, signal, this, &ContentView::detailChanged);
  for (auto signal :
       {&ConversationStore::backendStatsChanged, &ConversationStore::securitySummaryChanged})
    connect(&store_, signal, this, &ContentView::insightsChanged);
}

ContentView::~ContentView() = default;

AppLanguage ContentView::appLanguage() const { return storedAppLanguage(preferences_); }

// --- stored values ---------------------------------------------------------

// The stored text of a filter key; nothing stored reads as its default.
QString ContentView::rawPreference(QStringView key) const {
  if (key == PreferenceKeys::agentFilter) return stringPreference(key, QStringLiteral("all"));
  if (key == PreferenceKeys::sessionTimeFilter)
    return stringPreference(key, QStringLiteral("allTime"));
  if (key == PreferenceKeys::sessionSortOrder)
    return stringPreference(key, QStringLiteral("newest"));
  return preferences_.string(key).value_or(QString());
}

QString ContentView::stringPreference(QStringView key, const QString& defaultValue) const {
  return preferences_.string(key).value_or(defaultValue);
}

bool ContentView::boolPreference(QStringView key, bool defaultValue) const {
  const QVariant stored = preferences_.value(key);
  if (!stored.isValid()) return defaultValue;
  return stored.toBool();
}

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

AgentFilter ContentView::agentFilter() const {
  return fromRawValue<AgentFilter>(
             stringPreference(PreferenceKeys::agentFilter, QStringLiteral("all")))
      .value_or(AgentFilter::all);
}

void ContentView::setAgentFilter(AgentFilter filter) {
  preferences_.setString(PreferenceKeys::agentFilter, rawValue(filter));
}

SessionTimeFilter ContentView::sessionTimeFilter() const {
  return fromRawValue<SessionTimeFilter>(
             stringPreference(PreferenceKeys::sessionTimeFilter, QStringLiteral("allTime")))
      .value_or(SessionTimeFilter::allTime);
}

void ContentView::setSessionTimeFilter(SessionTimeFilter filter) {
  preferences_.setString(PreferenceKeys::sessionTimeFilter, rawValue(filter));
}

SessionSortOrder ContentView::sessionSortOrder() const {
  return fromRawValue<SessionSortOrder>(
             stringPreference(PreferenceKeys::sessionSortOrder, QStringLiteral("newest")))
      .value_or(SessionSortOrder::newest);
}

void ContentView::setSessionSortOrder(SessionSortOrder order) {
  preferences_.setString(PreferenceKeys::sessionSortOrder, rawValue(order));
}

QString ContentView::sessionModelFilter() const {
  return stringPreference(PreferenceKeys::sessionModelFilter, allModels);
}

void ContentView::setSessionModelFilter(const QString& model) {
  preferences_.setString(PreferenceKeys::sessionModelFilter, model);
}

bool ContentView::indexOnLaunch() const {
  return boolPreference(PreferenceKeys::indexOnLaunch, true);
}
bool ContentView::showTokenStats() const {
  return boolPreference(PreferenceKeys::showTokenStats, true);
}
bool ContentView::autoRefreshIndex() const {
  return boolPreference(PreferenceKeys::autoRefreshIndex, true);
}
bool ContentView::showFavoritesOnly() const {
  return boolPreference(PreferenceKeys::showFavoritesOnly, false);
}
void ContentView::setShowFavoritesOnly(bool on) {
  preferences_.setValue(PreferenceKeys::showFavoritesOnly, on);
}
bool ContentView::showArchivedOnly() const {
  return boolPreference(PreferenceKeys::showArchivedOnly, false);
}
void ContentView::setShowArchivedOnly(bool on) {
  preferences_.setValue(PreferenceKeys::showArchivedOnly, on);
}
bool ContentView::hasCompletedOnboarding() const {
  return boolPreference(PreferenceKeys::hasCompletedOnboarding, false);
}
void ContentView::setHasCompletedOnboarding(bool done) {
  preferences_.setValue(PreferenceKeys::hasCompletedOnboarding, done);
}

void ContentView::setOnboardingSheetPresented(bool presented) {
  if (!presented) setHasCompletedOnboarding(true);
}

QSet<QString> ContentView::favoriteSessionIDs() const {
  return app::favoriteSessionIDs(preferences_);
}
QSet<QString> ContentView::pinnedSessionIDs() const { return app::pinnedSessionIDs(preferences_); }
QSet<QString> ContentView::archivedSessionIDs() const {
  return app::archivedSessionIDs(preferences_);
}
QHash<QString, QString> ContentView::sessionNotes() const {
  return app::sessionNotes(preferences_);
}
QSet<QString> ContentView::ignoredSecurityFindingIDs() const {
  return app::ignoredSecurityFindingIDs(preferences_);
}
void ContentView::togglePinned(const QString& id) { app::togglePinned(preferences_, id); }
void ContentView::toggleFavorite(const QString& id) { app::toggleFavorite(preferences_, id); }
void ContentView::toggleArchive(const QString& id) { app::toggleArchive(preferences_, id); }
void ContentView::updateNote(const QString& id, const QString& note) {
  app::updateNote(preferences_, id, note);
}
void ContentView::ignoreSecurityFinding(const QString& id) {
  app::ignoreSecurityFinding(preferences_, id);
}

void ContentView::preferenceChanged(const QString& key) {
  // Another window's own values are none of this window's business.
  if (key.startsWith(u"windows/")) {
    if (key == windowValues_.key(WindowValues::selectedProjectIDKey) ||
        key == windowValues_.key(WindowValues::selectedSessionIDKey))
      emit changed();
    return;
  }
  if (key == PreferenceKeys::autoRefreshIndex && autoRefreshFollowsPreference_ &&
      autoRefreshIndex() != lastAutoRefreshIndex_)
    runAutoRefreshLoop();
  filterChangeKeyMayHaveChanged();
  emit changed();
}

// --- window state ----------------------------------------------------------

void ContentView::setProjectQuery(const QString& query) {
  if (projectQuery_ == query) return;
  projectQuery_ = query;
  filterChangeKeyMayHaveChanged();
  emit changed();
}

void ContentView::presentTransientRoute(ContentRoute route, std::optional<ContentRoute> routeBefore,
                                        std::optional<SecurityNavigationTarget> focus) {
  transientRoute_ = std::move(route);
  routeBeforeTransientList_ = std::move(routeBefore);
  focusedSecurityMessage_ = std::move(focus);
  emit changed();
}

void ContentView::setGlobalSearchPanelPresented(bool presented) {
  if (isGlobalSearchPanelPresented_ == presented) return;
  isGlobalSearchPanelPresented_ = presented;
  emit changed();
}

void ContentView::openGlobalSearchResult(const AgentSession& session, const QString& query) {
  const GlobalSearchNavigationState pick = GlobalSearchNavigationState::picking(session, query);
  {
    // The selection handlers run when the batch ends, so the rebuild below,
    // started last, is the one that applies.
    SelectionBatch batch(*this);
    isGlobalSearchPanelPresented_ = false;
    transientRoute_.reset();
    routeBeforeTransientList_.reset();
    focusedSecurityMessage_.reset();
    detailSearchOverride_ = pick.detailSearchQuery;
    detailSearchOverrideSessionID_ = pick.selectedSessionID;
    setSelectedProjectID(pick.selectedProjectID);
    setSelectedSessionID(pick.selectedSessionID);
  }
  // The route is the picked project even if the selection moved meanwhile.
  updateDerivedState(makeDerivedStateInput(ContentRoute::project(pick.selectedProjectID)), false,
                     true, false);
  emit changed();
}

void ContentView::setDetailSearchOverride(const QString& query,
                                          const std::optional<QString>& sessionID) {
  detailSearchOverride_ = query;
  detailSearchOverrideSessionID_ = sessionID;
  emit changed();
}

void ContentView::setSessionSearchFocused(bool focused) {
  if (isSessionSearchFocused_ == focused) return;
  isSessionSearchFocused_ = focused;
  emit changed();
}

bool ContentView::hasActiveSidebarFilters() const {
  return agentFilter() != AgentFilter::all || sessionTimeFilter() != SessionTimeFilter::allTime ||
         sessionModelFilter() != allModels || showFavoritesOnly() || showArchivedOnly() ||
         !projectQuery_.trimmed().isEmpty();
}

void ContentView::clearSidebarFilters() {
  preferences_.setString(PreferenceKeys::agentFilter, QStringLiteral("all"));
  preferences_.setString(PreferenceKeys::sessionTimeFilter, QStringLiteral("allTime"));
  preferences_.setString(PreferenceKeys::sessionModelFilter, allModels);
  setShowFavoritesOnly(false);
  setShowArchivedOnly(false);
  setProjectQuery(QString());
}

bool ContentView::isSearchingGlobally() const { return !store_.searchQuery().trimmed().isEmpty(); }

QString ContentView::detailSearchQuery() const {
  if (sameOptional(selectedSessionID(), detailSearchOverrideSessionID_))
    return detailSearchOverride_.trimmed();
  return store_.searchQuery().trimmed();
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
  if (leftTransientList) {
    transientRoute_.reset();
    emit changed();
  }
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
  if (!detailSearchQuery().isEmpty()) shown = locallyFilteredSessions(shown);
  return sortPinnedFirst(sort(sessionSortOrder(), std::move(shown)));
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
  const QString query = detailSearchQuery();
  const QHash<QString, QString> notes = sessionNotes();
  QList<AgentSession> out;
  for (const AgentSession& s : sessions) {
    if (s.matchesLocalSearch(query) ||
        platform::localizedCaseInsensitiveContains(notes.value(s.id), query))
      out.append(s);
  }
  return out;
}

QList<AgentSession> ContentView::sortPinnedFirst(const QList<AgentSession>& sessions) const {
  return ContentDerivedState::sortPinnedFirst(sessions, pinnedSessionIDs());
}

// --- security navigation ---------------------------------------------------

void ContentView::showAffectedSessions(const QList<SecurityNavigationTarget>& targets) {
  QSet<QString> requested;
  for (const SecurityNavigationTarget& t : targets) requested.insert(t.sessionID);
  const QList<AgentSession> matched =
      sortPinnedFirst(sort(sessionSortOrder(), store_.sessions(requested)));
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
  const SessionSortOrder order = sessionSortOrder();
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
    emit changed();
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
      const QList<AgentProject> visible = resolvedDerivedState().visibleProjects;
      const bool listed = std::any_of(visible.begin(), visible.end(), [&](const AgentProject& p) {
        return p.id == route.projectID();
      });
      if (!listed)
        setSelectedProjectID(visible.isEmpty() ? ContentRoute::insightsSelectionID.toString()
                                               : visible.first().id);
      keepOrFirst(resolvedDerivedState().visibleSessions);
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
    transientRoute_.reset();
    focusedSecurityMessage_.reset();
    emit changed();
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
  transientRoute_.reset();
  updateDerivedState(true, true, false);
  emit changed();
}

void ContentView::selectedSessionIDDidChange() {
  alignProjectToSelectedSession();
  store_.loadDetailsIfNeeded(selectedSessionID());
  emit changed();
}

// --- derived state ---------------------------------------------------------

ContentFilterChangeKey ContentView::filterChangeKey() const {
  return ContentFilterChangeKey{
      rawPreference(PreferenceKeys::agentFilter),
      rawPreference(PreferenceKeys::sessionTimeFilter),
      sessionModelFilter(),
      showFavoritesOnly(),
      stringPreference(PreferenceKeys::favoriteSessionIDs, QStringLiteral("[]")),
      stringPreference(PreferenceKeys::pinnedSessionIDs, QStringLiteral("[]")),
      showArchivedOnly(),
      stringPreference(PreferenceKeys::archivedSessionIDs, QStringLiteral("[]")),
      stringPreference(PreferenceKeys::sessionNotes, QStringLiteral("{}")),
      rawPreference(PreferenceKeys::sessionSortOrder),
      projectQuery_,
  };
}

void ContentView::filterChangeKeyMayHaveChanged() {
  ContentFilterChangeKey key = filterChangeKey();
  if (key == lastFilterChangeKey_) return;
  lastFilterChangeKey_ = std::move(key);
  updateDerivedState(true, false, true);
}

ContentDerivedStateInput ContentView::makeDerivedStateInput(const ContentRoute& route) const {
  ContentDerivedStateInput input;
  const QHash<QString, QString> notes = sessionNotes();
  QSet<QString> noted;
  for (auto it = notes.begin(); it != notes.end(); ++it) noted.insert(it.key());
  input.sessions = store_.sessions();
  input.allSessionsForNotes = store_.sessions(noted);
  input.projects = store_.projects();
  input.selectedProjectID = selectedProjectID();
  input.isInsightsSelected = route.kind() == ContentRoute::Kind::insights;
  input.isAllSessionsSelected = route.kind() == ContentRoute::Kind::allSessions;
  input.isSecuritySelected = route.kind() == ContentRoute::Kind::securityResults;
  input.securitySessionIDs = route.securitySessionIDs();
  input.isSearchingGlobally = isSearchingGlobally();
  input.searchQuery = detailSearchQuery();
  input.agentFilter = agentFilter();
  input.timeFilter = sessionTimeFilter();
  input.modelFilter = sessionModelFilter();
  input.sortOrder = sessionSortOrder();
  input.favoriteIDs = favoriteSessionIDs();
  input.pinnedIDs = pinnedSessionIDs();
  input.archivedIDs = archivedSessionIDs();
  input.showFavoritesOnly = showFavoritesOnly();
  input.showArchivedOnly = showArchivedOnly();
  input.notes = notes;
  input.projectQuery = projectQuery_;
  return input;
}

void ContentView::setIsFilteringDerivedState(bool on) {
  if (isFilteringDerivedState_ == on) return;
  isFilteringDerivedState_ = on;
  emit changed();
}

void ContentView::applyDerivedState(ContentDerivedState state, quint64 sequence) {
  appliedDerivedStateRequest_ = sequence;
  derivedState_ = std::move(state);
  emit changed();
}

void ContentView::updateDerivedState(ContentDerivedStateInput input,
                                     bool reconcileSelectionAfterUpdate,
                                     bool loadDetailsAfterUpdate, bool showsLoadingIndicator) {
  const quint64 request = ++nextDerivedStateRequest_;
  storedBackgroundRequest_ = request;  // the previous stored request is now cancelled
  setIsFilteringDerivedState(showsLoadingIndicator);

  const platform::Clock* clock = &clock_;
  QTimeZone calendar = calendar_;
  QPointer<ContentView> self(this);
  platform::runInBackground(
      executor_,
      [input = std::move(input), clock, calendar] {
        return ContentDerivedState::build(input, *clock, calendar);
      },
      [self, request, reconcileSelectionAfterUpdate, loadDetailsAfterUpdate,
       showsLoadingIndicator](ContentDerivedState state) {
        if (!self) return;
        ContentView& view = *self;
        const bool cancelled =
            request != view.storedBackgroundRequest_ || request <= view.cancelledBackgroundRequest_;
        if (cancelled || request < view.appliedDerivedStateRequest_) return;
        view.applyDerivedState(std::move(state), request);
        if (showsLoadingIndicator || view.isFilteringDerivedState_)
          view.setIsFilteringDerivedState(false);
        if (reconcileSelectionAfterUpdate) view.reconcileSelection();
        if (loadDetailsAfterUpdate) view.store_.loadDetailsIfNeeded(view.selectedSessionID());
      });
}

void ContentView::updateDerivedState(bool reconcileSelectionAfterUpdate,
                                     bool loadDetailsAfterUpdate, bool showsLoadingIndicator) {
  updateDerivedState(makeDerivedStateInput(currentRoute()), reconcileSelectionAfterUpdate,
                     loadDetailsAfterUpdate, showsLoadingIndicator);
}

void ContentView::updateDerivedStateImmediately(bool reconcileSelectionAfterUpdate,
                                                bool loadDetailsAfterUpdate, Completion done) {
  cancelledBackgroundRequest_ = storedBackgroundRequest_;
  const quint64 request = ++nextDerivedStateRequest_;
  const platform::Clock* clock = &clock_;
  QTimeZone calendar = calendar_;
  QPointer<ContentView> self(this);
  platform::runInBackground(
      executor_,
      [input = makeDerivedStateInput(currentRoute()), clock, calendar] {
        return ContentDerivedState::build(input, *clock, calendar);
      },
      [self, request, reconcileSelectionAfterUpdate, loadDetailsAfterUpdate,
       done = std::move(done)](ContentDerivedState state) {
        if (!self) return;
        ContentView& view = *self;
        // A newer result already shown stays; the selection is then kept
        // valid over it.
        if (request > view.appliedDerivedStateRequest_) {
          view.applyDerivedState(std::move(state), request);
          view.setIsFilteringDerivedState(false);
        }
        if (reconcileSelectionAfterUpdate) view.reconcileSelection();
        if (loadDetailsAfterUpdate)
          view.store_.loadDetailsIfNeeded(view.selectedSessionID(), done);
        else if (done)
          done();
      });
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
  if (!hasCompletedOnboarding()) {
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
  normalizeAgentFilter();
  QPointer<ContentView> self(this);
  store_.refresh(indexOnLaunch(), [self, done = std::move(done)]() mutable {
    if (!self) return;
    self->store_.search([self, done = std::move(done)]() mutable {
      if (!self) return;
      self->updateDerivedStateImmediately(true, true, std::move(done));
    });
  });
}

void ContentView::normalizeAgentFilter() {
  if (!fromRawValue<AgentFilter>(rawPreference(PreferenceKeys::agentFilter)))
    preferences_.setString(PreferenceKeys::agentFilter, QStringLiteral("all"));
  if (!fromRawValue<SessionSortOrder>(rawPreference(PreferenceKeys::sessionSortOrder)))
    preferences_.setString(PreferenceKeys::sessionSortOrder, QStringLiteral("newest"));
  if (!fromRawValue<SessionTimeFilter>(rawPreference(PreferenceKeys::sessionTimeFilter)))
    preferences_.setString(PreferenceKeys::sessionTimeFilter, QStringLiteral("allTime"));
}

void ContentView::runAutoRefreshLoop() {
  autoRefreshFollowsPreference_ = true;
  lastAutoRefreshIndex_ = autoRefreshIndex();
  autoRefreshTimer_.reset();
  const quint64 generation = ++autoRefreshGeneration_;
  if (!autoRefreshIndex()) return;
  autoRefreshSleep(generation);
}

void ContentView::stopAutoRefreshLoop() {
  autoRefreshFollowsPreference_ = false;
  autoRefreshTimer_.reset();
  ++autoRefreshGeneration_;
}

void ContentView::autoRefreshSleep(quint64 generation) {
  QPointer<ContentView> self(this);
  autoRefreshTimer_ = clock_.schedule(autoRefreshInterval, [self, generation] {
    if (self) self->autoRefreshCheck(generation);
  });
}

void ContentView::autoRefreshCheck(quint64 generation) {
  if (!autoRefreshIndex() || autoRefreshCancelled(generation)) return;
  ConversationServingPtr service = store_.service();
  QPointer<ContentView> self(this);
  platform::runInBackground(
      executor_, [service] { return service->hasSourceChanges(); },
      [self, generation](ServiceResult<bool> answer) {
        if (!self) return;
        ContentView& view = *self;
        bool changed = answer.hasValue() && *answer;
        if (!answer.hasValue()) {
          // Better one refresh too many than a new session missed.
          view.store_.recordActivity(
              ActivityLogEntry::Kind::warning, QStringLiteral("Source check failed"),
              QStringLiteral("Tamsel will refresh to avoid missing new sessions. ") +
                  answer.error().description);
          changed = true;
        }
        if (!changed || view.autoRefreshCancelled(generation)) {
          view.autoRefreshContinue(generation);
          return;
        }
        QPointer<ContentView> again(self);
        view.refreshAndLoadSelection([again, generation] {
          if (again) again->autoRefreshContinue(generation);
        });
      });
}

void ContentView::autoRefreshContinue(quint64 generation) {
  // The preference is read again only after the next sleep.
  if (autoRefreshCancelled(generation)) return;
  autoRefreshSleep(generation);
}

void ContentView::scheduleSearch() {
  const quint64 generation = ++searchGeneration_;
  QPointer<ContentView> self(this);
  searchTask_ = clock_.schedule(searchDebounce, [self, generation] {
    if (!self || generation != self->searchGeneration_) return;
    emit self->changed();
    // Past its wait a search is not interrupted by a newer one.
    self->store_.search([self] {
      if (self) self->updateDerivedState(true, false, true);
    });
  });
}

void ContentView::completeOnboardingAndRefresh() {
  setHasCompletedOnboarding(true);
  refreshAndLoadSelection();
}

void ContentView::openSettingsFromOnboarding() {
  setHasCompletedOnboarding(true);
  emit settingsRequested();
}

void ContentView::loadMoreMessages(const QString& sessionID) { store_.loadMoreMessages(sessionID); }

void ContentView::loadAllMessages(const QString& sessionID) { store_.loadAllMessages(sessionID); }

}  // namespace tamsel::app
