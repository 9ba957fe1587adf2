#include "Views/GlobalSearch/GlobalSearchPanel.h"

#include <utility>

#include "Models/SameShownSession.h"

namespace tamsel::app {

GlobalSearchPanel::GlobalSearchPanel(platform::Clock& clock, AppLanguage language,
                                     SearchAction onSearch, SelectAction onSelect,
                                     DismissAction onDismiss, InitialState initial, QObject* parent)
    : QObject(parent),
      clock_(clock),
      language_(language),
      onSearch_(std::move(onSearch)),
      onSelect_(std::move(onSelect)),
      onDismiss_(std::move(onDismiss)),
      query_(std::move(initial.query)),
      results_(std::move(initial.results)),
      isSearching_(initial.isSearching) {}

GlobalSearchPanel::~GlobalSearchPanel() { cancelSearchTask(); }

void GlobalSearchPanel::setAppLanguage(AppLanguage language) {
  if (language == language_) return;
  language_ = language;
  emit appLanguageChanged();
}

void GlobalSearchPanel::setQuery(const QString& query) {
  if (query == query_) return;
  query_ = query;
  // Searching before the new query is told: a view asking at once would
  // otherwise read a query no search has answered as one that found nothing.
  scheduleSearch(query_);
  emit queryChanged();
}

GlobalSearchPanel::ResultContent GlobalSearchPanel::resultContent() const {
  if (trimmedQuery().isEmpty()) return ResultContent::searchEverything;
  if (searchError_ && !isSearching_)
    return searchFoundNoIndex_ ? ResultContent::noIndex : ResultContent::searchFailed;
  if (results_.isEmpty() && !isSearching_) return ResultContent::noResults;
  return ResultContent::resultList;
}

QList<GlobalSearchProjectGroup> GlobalSearchPanel::resultGroups() const {
  return GlobalSearchResults::resultGroups(results_);
}

void GlobalSearchPanel::openFirstResult() {
  const QString query = trimmedQuery();
  if (results_.isEmpty() || query.isEmpty()) return;
  if (onSelect_) onSelect_(results_.first(), query);
}

void GlobalSearchPanel::select(const AgentSession& session) {
  if (onSelect_) onSelect_(session, trimmedQuery());
}

void GlobalSearchPanel::dismiss() {
  if (onDismiss_) onDismiss_();
}

void GlobalSearchPanel::cancelSearchTask() {
  searchTask_.reset();
  searches_.cancel();
}

void GlobalSearchPanel::scheduleSearch(const QString& text) {
  cancelSearchTask();
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) {
    searchError_.reset();
    searchFoundNoIndex_ = false;
    setResults({});
    setIsSearching(false);
    return;
  }
  setIsSearching(true);
  // Replacing or dropping the handle cancels the wait.
  searchTask_ = clock_.schedule(searchDelay, [this, trimmed] { runSearch(trimmed); });
}

void GlobalSearchPanel::runSearch(const QString& query) {
  if (!onSearch_) return;
  // The answer may come after the query moved on or the panel went away;
  // only the newest search's, while the panel lives, is stored.
  searches_.start(
      [this, query](const platform::SupersededFlag& superseded, SearchCompletion deliver) {
        onSearch_(query, superseded, std::move(deliver));
      },
      [this](ServiceResult<QList<AgentSession>> found) { storeResults(std::move(found)); });
}

void GlobalSearchPanel::storeResults(ServiceResult<QList<AgentSession>> found) {
  // Set before the signals below, which the view answers by asking for it.
  searchError_ = found ? std::nullopt : std::optional(found.error().description);
  searchFoundNoIndex_ = !found && found.error().kind == ServiceError::Kind::noIndex;
  QList<AgentSession> results = found ? std::move(*found) : QList<AgentSession>{};
  if (results.size() > maximumResultCount) results.resize(maximumResultCount);
  setResults(std::move(results));
  setIsSearching(false);
}

void GlobalSearchPanel::setResults(QList<AgentSession> results) {
  if (sameShownSessions(results, results_)) return;
  results_ = std::move(results);
  emit resultsChanged();
}

void GlobalSearchPanel::setIsSearching(bool searching) {
  if (searching == isSearching_) return;
  isSearching_ = searching;
  emit isSearchingChanged();
}

}  // namespace tamsel::app
