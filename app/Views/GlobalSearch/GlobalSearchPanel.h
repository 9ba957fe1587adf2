#pragma once

// The global search panel's state and rules: the query, the results of the
// newest search (at most 50), whether one is running, the debounce, and what
// Return, a row and the close actions do. It reaches the rest of the app only
// through its three actions. Qt Core only; GlobalSearchPanelWidget presents it.

#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "Models/AgentSession.h"
#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Services/ServiceResult.h"
#include "Support/AppLanguage.h"
#include "Views/GlobalSearch/GlobalSearchResults.h"

namespace tamsel::app {

// Where a panel starts; starting values never run a search.
struct GlobalSearchPanelInitialState {
  QString query;
  QList<AgentSession> results;
  bool isSearching = false;
};

class GlobalSearchPanel final : public QObject {
  Q_OBJECT

 public:
  using SearchCompletion = std::function<void(ServiceResult<QList<AgentSession>>)>;
  // Runs one search for a trimmed, non-empty query and calls the completion
  // once with the matches, best first, on the main thread (possibly before
  // returning). The panel raises `superseded` once it no longer wants the
  // answer (a newer query, the panel closed), so the search can stop.
  using SearchAction = std::function<void(
      const QString& query, const platform::SupersededFlag& superseded, SearchCompletion done)>;
  // Opens a result; receives the session and the trimmed query.
  using SelectAction = std::function<void(const AgentSession& session, const QString& query)>;
  using DismissAction = std::function<void()>;
  using InitialState = GlobalSearchPanelInitialState;

  static constexpr std::chrono::milliseconds searchDelay{180};
  static constexpr qsizetype maximumResultCount = 50;

  // What the area under the search bar shows.
  enum class ResultContent {
    searchEverything,  // blank query
    noResults,         // nothing found and nothing running
    searchFailed,      // the newest search failed and nothing runs
    noIndex,           // the newest search found no index to search
    resultList,        // results, or a search under way
  };

  GlobalSearchPanel(platform::Clock& clock, AppLanguage language, SearchAction onSearch,
                    SelectAction onSelect, DismissAction onDismiss, InitialState initial = {},
                    QObject* parent = nullptr);
  ~GlobalSearchPanel() override;

  AppLanguage appLanguage() const { return language_; }
  // A switch of language while the panel is open: its texts follow.
  void setAppLanguage(AppLanguage language);
  QDateTime now() const { return clock_.now(); }

  const QString& query() const { return query_; }
  // The field's text; every change schedules a search.
  void setQuery(const QString& query);
  QString trimmedQuery() const { return query_.trimmed(); }
  const QList<AgentSession>& results() const { return results_; }
  bool isSearching() const { return isSearching_; }
  // What the newest search that failed said; none once another answers.
  const std::optional<QString>& searchError() const { return searchError_; }
  bool hasPendingSearch() const { return static_cast<bool>(searchTask_); }

  ResultContent resultContent() const;
  QList<GlobalSearchProjectGroup> resultGroups() const;

  // Return in the field: opens the first result with the trimmed query when
  // there are results and the query is not blank.
  void openFirstResult();
  // A click on a row, or a press of its marker.
  void select(const AgentSession& session);
  // The backdrop, the close button and Escape.
  void dismiss();
  // The panel left the screen: a pending search must never store its results,
  // and one running is told to stop.
  void cancelSearchTask();

 signals:
  void queryChanged();
  void resultsChanged();
  void isSearchingChanged();
  void appLanguageChanged();

 private:
  void scheduleSearch(const QString& text);
  void runSearch(const QString& query);
  void storeResults(ServiceResult<QList<AgentSession>> found);
  void setResults(QList<AgentSession> results);
  void setIsSearching(bool searching);

  platform::Clock& clock_;
  AppLanguage language_;
  SearchAction onSearch_;
  SelectAction onSelect_;
  DismissAction onDismiss_;

  QString query_;
  QList<AgentSession> results_;
  std::optional<QString> searchError_;
  bool searchFoundNoIndex_ = false;
  bool isSearching_ = false;
  // The pending debounce; destroying it cancels the wait.
  std::unique_ptr<platform::ScheduledAction> searchTask_;
  // The searches handed to onSearch_: only the newest stores its results,
  // and one outdated (a newer query, a cancellation) is told to stop.
  platform::LatestResult<ServiceResult<QList<AgentSession>>> searches_;
};

}  // namespace tamsel::app
