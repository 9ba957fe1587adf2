/*
 * Keeps decoded copies of the stored marks, notes and ignored findings, and refreshes them in
 * preferenceChanged whenever Preferences::changed names their key. Each refresh compares the old
 * copy with the new one and signals only the ids that differ, or nothing at all when none did. The
 * filter getters read the preferences on every call and fall back to a default. The setters only
 * write the preferences; the matching signal comes back through preferenceChanged. The project
 * query is the one value held here and not stored.
 */
#include "Views/Main/FilterController.h"

#include "Stores/ContentDerivedState.h"
#include "Stores/SessionMarks.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"

namespace tamsel::app {

namespace {

// The sentinel model value as a QString, made once; it is both the model filter's default and what
// hasActiveFilters and clearFilters compare against or write.
const QString allModels = ContentDerivedState::allModels.toString();

// The ids in exactly one of the two sets; for example, before {a, b} and after {b, c} give {a, c}.
QSet<QString> flipped(const QSet<QString>& before, const QSet<QString>& after) {
  QSet<QString> ids;
  for (const QString& id : before)
    if (!after.contains(id)) ids.insert(id);
  for (const QString& id : after)
    if (!before.contains(id)) ids.insert(id);
  return ids;
}

// The ids whose note was removed, edited or added; for example, before {a:"x", b:"y"} and after
// {a:"x", b:"z", c:"w"} give {b, c}.
QSet<QString> changedNotes(const QHash<QString, QString>& before,
                           const QHash<QString, QString>& after) {
  QSet<QString> ids;
  for (auto it = before.begin(); it != before.end(); ++it)
    if (!after.contains(it.key()) || after.value(it.key()) != it.value()) ids.insert(it.key());
  for (auto it = after.begin(); it != after.end(); ++it)
    if (!before.contains(it.key())) ids.insert(it.key());
  return ids;
}

}  // namespace

// The caches are filled before the connection is made, so the first change is compared against
// what was stored at construction.
FilterController::FilterController(Preferences& preferences, QObject* parent)
    : QObject(parent),
      preferences_(preferences),
      favorites_(app::favoriteSessionIDs(preferences)),
      pinned_(app::pinnedSessionIDs(preferences)),
      archived_(app::archivedSessionIDs(preferences)),
      notes_(app::sessionNotes(preferences)),
      ignoredFindings_(app::ignoredSecurityFindingIDs(preferences)) {
  connect(&preferences_, &Preferences::changed, this, &FilterController::preferenceChanged);
}

FilterController::~FilterController() = default;

void FilterController::preferenceChanged(const QString& key) {
  namespace K = PreferenceKeys;
  // These keys carry no cached copy: the signal goes out without comparing values, and listeners
  // read the new value through the getters.
  if (key == K::agentFilter || key == K::sessionTimeFilter || key == K::sessionModelFilter ||
      key == K::sessionSortOrder || key == K::showFavoritesOnly || key == K::showArchivedOnly) {
    emit filtersChanged();
  } else if (key == K::favoriteSessionIDs) {
    QSet<QString> now = app::favoriteSessionIDs(preferences_);
    // The difference must be taken before the cache is overwritten, which is why the move comes
    // after it.
    const QSet<QString> ids = flipped(favorites_, now);
    favorites_ = std::move(now);
    // The signal goes out after the cache holds the new set, so a slot reading
    // favoriteSessionIDs() already sees it.
    if (!ids.isEmpty()) emit favoritesChanged(ids);
  } else if (key == K::pinnedSessionIDs) {
    QSet<QString> now = app::pinnedSessionIDs(preferences_);
    const QSet<QString> ids = flipped(pinned_, now);
    pinned_ = std::move(now);
    if (!ids.isEmpty()) emit pinnedChanged(ids);
  } else if (key == K::archivedSessionIDs) {
    QSet<QString> now = app::archivedSessionIDs(preferences_);
    const QSet<QString> ids = flipped(archived_, now);
    archived_ = std::move(now);
    if (!ids.isEmpty()) emit archivedChanged(ids);
  } else if (key == K::sessionNotes) {
    QHash<QString, QString> now = app::sessionNotes(preferences_);
    const QSet<QString> ids = changedNotes(notes_, now);
    notes_ = std::move(now);
    if (!ids.isEmpty()) emit notesChanged(ids);
  } else if (key == K::ignoredSecurityFindingIDs) {
    QSet<QString> now = app::ignoredSecurityFindingIDs(preferences_);
    // Ignored findings are compared as a whole set, and their signal carries no ids.
    if (now == ignoredFindings_) return;
    ignoredFindings_ = std::move(now);
    emit ignoredFindingsChanged();
  } else if (key == K::appLanguage) {
    emit appLanguageChanged();
  } else if (key == K::showTokenStats) {
    emit showTokenStatsChanged();
  } else if (key == K::autoRefreshIndex) {
    emit autoRefreshIndexChanged();
  } else if (key == K::hasCompletedOnboarding) {
    emit onboardingChanged();
  }
}

// An absent key reads as defaultValue; a present value is returned as stored, without any check.
QString FilterController::stringPreference(QStringView key, const QString& defaultValue) const {
  return preferences_.string(key).value_or(defaultValue);
}

bool FilterController::boolPreference(QStringView key, bool defaultValue) const {
  const QVariant stored = preferences_.value(key);
  // An invalid QVariant means nothing is stored. A stored value goes through QVariant::toBool, so
  // a text such as "false" or "0" reads as false.
  if (!stored.isValid()) return defaultValue;
  return stored.toBool();
}

// There are two fallbacks. A missing key yields the text "all", and any text fromRawValue does not
// recognise, for example "foo", yields an empty optional and becomes AgentFilter::all.
AgentFilter FilterController::agentFilter() const {
  return fromRawValue<AgentFilter>(
             stringPreference(PreferenceKeys::agentFilter, QStringLiteral("all")))
      .value_or(AgentFilter::all);
}

void FilterController::setAgentFilter(AgentFilter filter) {
  // No signal is sent here; filtersChanged arrives once Preferences reports the write.
  preferences_.setString(PreferenceKeys::agentFilter, rawValue(filter));
}

SessionTimeFilter FilterController::sessionTimeFilter() const {
  return fromRawValue<SessionTimeFilter>(
             stringPreference(PreferenceKeys::sessionTimeFilter, QStringLiteral("allTime")))
      .value_or(SessionTimeFilter::allTime);
}

void FilterController::setSessionTimeFilter(SessionTimeFilter filter) {
  preferences_.setString(PreferenceKeys::sessionTimeFilter, rawValue(filter));
}

SessionSortOrder FilterController::sessionSortOrder() const {
  return fromRawValue<SessionSortOrder>(
             stringPreference(PreferenceKeys::sessionSortOrder, QStringLiteral("newest")))
      .value_or(SessionSortOrder::newest);
}

void FilterController::setSessionSortOrder(SessionSortOrder order) {
  preferences_.setString(PreferenceKeys::sessionSortOrder, rawValue(order));
}

// The model is free text. Unlike the enum filters, it is never checked against known cases, not
// even by normalizeStoredFilters.
QString FilterController::sessionModelFilter() const {
  return stringPreference(PreferenceKeys::sessionModelFilter, allModels);
}

void FilterController::setSessionModelFilter(const QString& model) {
  preferences_.setString(PreferenceKeys::sessionModelFilter, model);
}

bool FilterController::showFavoritesOnly() const {
  return boolPreference(PreferenceKeys::showFavoritesOnly, false);
}

void FilterController::setShowFavoritesOnly(bool on) {
  preferences_.setValue(PreferenceKeys::showFavoritesOnly, on);
}

bool FilterController::showArchivedOnly() const {
  return boolPreference(PreferenceKeys::showArchivedOnly, false);
}

void FilterController::setShowArchivedOnly(bool on) {
  preferences_.setValue(PreferenceKeys::showArchivedOnly, on);
}

void FilterController::setProjectQuery(const QString& query) {
  // The equality check keeps an unchanged query from emitting projectQueryChanged.
  if (projectQuery_ == query) return;
  projectQuery_ = query;
  emit projectQueryChanged();
}

bool FilterController::hasActiveFilters() const {
  // The sort order does not count as a filter. The project query counts only when it holds more
  // than whitespace, so "  " is not active.
  return agentFilter() != AgentFilter::all || sessionTimeFilter() != SessionTimeFilter::allTime ||
         sessionModelFilter() != allModels || showFavoritesOnly() || showArchivedOnly() ||
         !projectQuery_.trimmed().isEmpty();
}

// Resets every filter that hasActiveFilters checks but leaves the sort order alone. The project
// query goes through its setter, so projectQueryChanged fires only if the query was not empty.
void FilterController::clearFilters() {
  preferences_.setString(PreferenceKeys::agentFilter, QStringLiteral("all"));
  preferences_.setString(PreferenceKeys::sessionTimeFilter, QStringLiteral("allTime"));
  preferences_.setString(PreferenceKeys::sessionModelFilter, allModels);
  setShowFavoritesOnly(false);
  setShowArchivedOnly(false);
  setProjectQuery(QString());
}

void FilterController::normalizeStoredFilters() {
  const auto stored = [this](QStringView key) { return preferences_.string(key); };
  // Only a value that is present and unrecognised is rewritten. A missing key stays missing and
  // keeps reading as its default.
  if (const auto s = stored(PreferenceKeys::agentFilter); s && !fromRawValue<AgentFilter>(*s))
    preferences_.setString(PreferenceKeys::agentFilter, QStringLiteral("all"));
  if (const auto s = stored(PreferenceKeys::sessionSortOrder);
      s && !fromRawValue<SessionSortOrder>(*s))
    preferences_.setString(PreferenceKeys::sessionSortOrder, QStringLiteral("newest"));
  if (const auto s = stored(PreferenceKeys::sessionTimeFilter);
      s && !fromRawValue<SessionTimeFilter>(*s))
    preferences_.setString(PreferenceKeys::sessionTimeFilter, QStringLiteral("allTime"));
}

// These toggles write the preferences through the shared helpers; the cached sets and the per-id
// signals follow in preferenceChanged.
void FilterController::togglePinned(const QString& id) { app::togglePinned(preferences_, id); }
void FilterController::toggleFavorite(const QString& id) { app::toggleFavorite(preferences_, id); }
void FilterController::toggleArchive(const QString& id) { app::toggleArchive(preferences_, id); }
void FilterController::updateNote(const QString& id, const QString& note) {
  app::updateNote(preferences_, id, note);
}
void FilterController::ignoreSecurityFinding(const QString& id) {
  app::ignoreSecurityFinding(preferences_, id);
}

AppLanguage FilterController::appLanguage() const { return storedAppLanguage(preferences_); }
// This setting defaults to true when nothing is stored. Unlike the next two, its key is not in
// preferenceChanged, so no signal reports a change to it.
bool FilterController::indexOnLaunch() const {
  return boolPreference(PreferenceKeys::indexOnLaunch, true);
}
bool FilterController::showTokenStats() const {
  return boolPreference(PreferenceKeys::showTokenStats, true);
}
bool FilterController::autoRefreshIndex() const {
  return boolPreference(PreferenceKeys::autoRefreshIndex, true);
}
bool FilterController::hasCompletedOnboarding() const {
  // Onboarding counts as not completed until a value is stored.
  return boolPreference(PreferenceKeys::hasCompletedOnboarding, false);
}
void FilterController::setHasCompletedOnboarding(bool done) {
  preferences_.setValue(PreferenceKeys::hasCompletedOnboarding, done);
}

}  // namespace tamsel::app
