#pragma once

// The one store that every window shares: the projects and sessions of the
// index, the current search, the messages and file edits loaded so far, the
// index's secret scan, and the activity log. It lives on the main thread and
// runs every conversation-service call through the executor, continuing on
// the main thread; no operation fails towards its caller: a failure becomes
// `refreshError` and a log entry.
//
// Each field a window shows has its own change signal (the activity log and
// the set of sessions whose file edits are loaded are only read). Assigning a
// field signals only when the value differs; a change made in place (a set
// insert or clear, a file-edit entry, one session replaced) always signals.
//
// Asynchronous operations take an optional completion, run on the main
// thread once the operation has finished (also when it returned at once).

#include <QHash>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "Models/ActivityLogEntry.h"
#include "Models/AgentSession.h"
#include "Models/ConversationStats.h"
#include "Models/SecurityReview.h"
#include "Models/SessionFileEdit.h"
#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Services/ConversationServing.h"
#include "Services/SessionFigures.h"
#include "persistent_index/writer_turn.h"

namespace tamsel::app {

class ConversationStore final : public QObject {
  Q_OBJECT

 public:
  using Completion = std::function<void()>;
  using SessionsCompletion = std::function<void(QList<AgentSession>)>;
  using SearchCompletion = std::function<void(ServiceResult<QList<AgentSession>>)>;

  static constexpr qint64 detailMessagePageSize = 80;
  static constexpr qsizetype activityLogLimit = 80;

  // `locale` formats the counts in log messages; `clock` dates log entries.
  ConversationStore(ConversationServingPtr service, platform::Executor& executor,
                    const platform::Clock& clock, QLocale locale, QObject* parent = nullptr);
  ~ConversationStore() override;

  // The service chain; the main window asks it for source changes directly.
  const ConversationServingPtr& service() const { return service_; }

  const QList<AgentProject>& projects() const { return projects_; }
  // With an empty library: where its histories were looked for.
  const QStringList& searchedLocations() const { return searchedLocations_; }
  // The whole snapshot, or the current search result.
  const QList<AgentSession>& sessions() const { return sessions_; }
  const QString& searchQuery() const { return searchQuery_; }
  void setSearchQuery(const QString& query);
  bool isRefreshing() const { return isRefreshing_; }
  // Nothing read from an index yet, no refresh under way and none failed:
  // there is no index until a refresh builds one (the welcome sheet's Open
  // Settings reads none). A missing index is not an empty library.
  bool hasNoIndexYet() const { return !hasShownIndex_ && !isRefreshing_ && !refreshError_; }
  // Whether the index, at the service's count `indexGeneration`, lists what
  // the store's lists were not read from: another process changed it since.
  // No when that count is unknown, no lists were shown or a refresh is under
  // way; yes when the lists' own count could not be read.
  bool listsBehind(std::optional<quint64> indexGeneration) const;
  const std::optional<QString>& loadingDetailSessionID() const { return loadingDetailSessionID_; }
  const std::optional<QString>& refreshError() const { return refreshError_; }
  bool isSearching() const { return isSearching_; }
  // A refresh is rebuilding the search tables an older build left in the
  // index: the library shows the index as it is, and searches wait.
  bool isUpdatingSearchTables() const { return isUpdatingSearchTables_; }
  // A write of the store's (a refresh, a conversation stored) waits for
  // another refresh of the index, by this process or another, to finish.
  bool isWaitingForAnotherRefresh() const { return isWaitingForAnotherRefresh_; }
  // Newest first, at most activityLogLimit entries.
  const QList<ActivityLogEntry>& activityLog() const { return activityLog_; }
  const std::optional<SecurityScanSummary>& securitySummary() const { return securitySummary_; }
  const QHash<QString, QList<SessionFileEdit>>& sessionFileEdits() const {
    return sessionFileEdits_;
  }
  const std::optional<QString>& loadingMoreDetailSessionID() const {
    return loadingMoreDetailSessionID_;
  }
  const std::optional<QString>& loadingAllDetailSessionID() const {
    return loadingAllDetailSessionID_;
  }
  const QSet<QString>& loadedDetailSessionIDs() const { return loadedDetailSessionIDs_; }
  const QSet<QString>& fullyLoadedDetailSessionIDs() const { return fullyLoadedDetailSessionIDs_; }
  const QSet<QString>& loadedFileEditSessionIDs() const { return loadedFileEditSessionIDs_; }

  // Rebuilds the index (`refreshIndex`) or reads it, then replaces the lists
  // and the scan and forgets the loaded details, except that a loaded session
  // listed again keeps its messages: as loaded while its index entry is
  // unchanged, else on show until its next detail load replaces them (which
  // then loads it whole). Does nothing while another refresh runs, or once
  // the work is stopped.
  //
  // The index the store has is never hidden: a read that finds no index
  // builds it; a rebuild with nothing shown yet shows the index as it is
  // first (indexShown), saying so when its search tables must be rebuilt;
  // a rebuild that fails shows the index as it is, with the error.
  void refresh(bool refreshIndex, Completion done = {});
  // For the end of the app: a rebuild of the index still running stops
  // (the index stays as it was) and so does the search still out; their
  // results are dropped, and no refresh starts from now on.
  void stopWork();
  bool isWorkStopped() const { return workStopped_.isRaised(); }
  // Runs `searchQuery`; a blank query shows the whole snapshot again. Only
  // the latest search writes its outcome; an earlier one still running is
  // told to stop. While the search tables are rebuilt it waits, searching
  // once they are.
  void search(Completion done = {});
  // A search for the global search panel that changes nothing but the log.
  // `done` gets the sessions found, or the error of a search that failed
  // (logged too). Once `superseded` is raised the search stops early and
  // `done` gets no sessions, with nothing logged. While the search tables
  // are rebuilt `done` gets an error saying so, unlogged.
  void previewSearch(const QString& query, SearchCompletion done);
  void previewSearch(const QString& query, const platform::SupersededFlag& superseded,
                     SearchCompletion done);
  // The backend's results, then the sessions of the snapshot that match
  // locally; each session once, the first occurrence kept.
  QList<AgentSession> mergedSearchMatches(const QList<AgentSession>& backendResults,
                                          const QString& query) const;
  // The same over `snapshot` in place of the store's; it reads every loaded
  // message, so the searches run it on the executor with the service call.
  static QList<AgentSession> mergedSearchMatches(const QList<AgentSession>& backendResults,
                                                 const QList<AgentSession>& snapshot,
                                                 const QString& query);
  // The snapshot's sessions whose id or rawID is in `ids`, in snapshot order.
  QList<AgentSession> sessions(const QSet<QString>& ids) const;
  // As sessions(ids); when that finds nothing, reads the existing index once
  // more (keeping the loaded details) and looks again.
  void loadSessionsFromExistingIndex(const QSet<QString>& ids, SessionsCompletion done);
  // Asks the index, off the GUI thread, whether it lists `session` now; the
  // window's lists never answer it (another process may have removed it).
  // A failure is told as a refresh error is, and answered as false.
  void askSessionIndexed(const AgentSession& session, std::function<void(bool)> done);
  static ConversationStats stats(const QList<AgentSession>& sessions);
  void recordActivity(ActivityLogEntry::Kind kind, const QString& title, const QString& message);

  // The displayed session with this id or rawID, else the snapshot's. When
  // a search result stands in for a snapshot session, the result carries the
  // snapshot's loaded messages and count.
  std::optional<AgentSession> session(const std::optional<QString>& id) const;
  bool canLoadMoreMessages(const std::optional<QString>& sessionID) const;
  // On selection: loads the whole session when it holds fewer than 2
  // messages of its conversation (the index's stand-ins are none), and its
  // file edits, each once until the next refresh.
  void loadDetailsIfNeeded(const std::optional<QString>& sessionID, Completion done = {});
  // The next page of detailMessagePageSize messages, after the conversation's
  // messages held. One paging operation at a time in the whole store.
  void loadMoreMessages(const std::optional<QString>& sessionID, Completion done = {});
  // Every remaining page.
  void loadAllMessages(const std::optional<QString>& sessionID, Completion done = {});
  // The whole text of a message whose outputs were cut, read from the
  // session's own file on the executor; `done` answers on this thread
  // (never once the store is gone).
  void loadWholeMessageText(const AgentSession& session, const ConversationMessage& message,
                            std::function<void(ServiceResult<QString>)> done);

 signals:
  void projectsChanged();
  void searchedLocationsChanged();
  void sessionsChanged();
  void searchQueryChanged();
  void isRefreshingChanged();
  void loadingDetailSessionIDChanged();
  void refreshErrorChanged();
  void isSearchingChanged();
  void isUpdatingSearchTablesChanged();
  void isWaitingForAnotherRefreshChanged();
  // Lists read from the index were shown while a refresh still runs (which
  // otherwise changes the lists only as it ends).
  void indexShown();
  void securitySummaryChanged();
  void sessionFileEditsChanged();
  void loadingMoreDetailSessionIDChanged();
  void loadingAllDetailSessionIDChanged();
  void allSessionsChanged();
  void loadedDetailSessionIDsChanged();
  void fullyLoadedDetailSessionIDsChanged();

 private:
  template <class T>
  void assign(T& field, T value, void (ConversationStore::*changed)());
  void insertID(QSet<QString>& set, const QString& id, void (ConversationStore::*changed)());
  template <class Work, class Done>
  void inBackground(Work work, Done done);
  // What the executor's writers tell while they wait for their turn: the
  // flag, set on the main thread. `stop` ends the wait.
  static persistent_index::TurnWatch turnWatch(QPointer<ConversationStore> self,
                                               const platform::SupersededFlag& stop);

  QSet<QString> carryLoadedMessages(QList<AgentSession>& refreshed);
  // What one refresh's work brought: the snapshot or the error, whether a
  // missing index was built, and the index as it is after a failure.
  struct Loaded {
    ServiceResult<ConversationSnapshot> result;
    bool built = false;
    std::optional<ConversationSnapshot> kept;
    QStringList away;  // locations whose indexed sessions a refresh kept
  };
  struct IndexAsItIs {
    std::optional<ConversationSnapshot> snapshot;
    bool searchTablesOutdated = false;
  };
  void showIndexThenRebuild(Completion done);
  void loadAndApply(bool refreshIndex, Completion done);
  // Replaces the lists and the searched locations, and records the count
  // they were read at; the loaded-set entries of the sessions that stay
  // loaded.
  QSet<QString> applyLists(ConversationSnapshot snapshot);
  void keepLoadedDetails(const QSet<QString>& keptDetails);
  void endRefresh(Completion done);
  void applyScan(bool refreshIndex, qsizetype sessionCount, qsizetype projectCount,
                 QSet<QString> keptDetails, Completion done);
  void loadFileEditsIfNeeded(const QString& sessionID, const AgentSession& found, Completion done);
  void loadNextOfAllPages(const QString& sessionID, Completion done);
  void finishLoadingAllPages(const QString& sessionID, Completion done);
  // The conversation's messages the session holds, the index's stand-ins left out.
  qsizetype heldMessageCount(const QString& sessionID) const;
  // Listed by a search but absent from the snapshot: its messages are the
  // matches, never a loaded prefix.
  bool isSearchCopy(const QString& id) const;
  // Holds the messages it had before a refresh changed it.
  bool holdsOutdatedMessages(const QString& id) const;
  // The two lists with one session changed, made on the executor (changing
  // an element of a list the window shares copies the whole history); taken
  // only while the store still holds the lists they were made from.
  struct ChangedLists {
    QList<AgentSession> shownFrom, allFrom;
    std::optional<QList<AgentSession>> shown, all;
  };
  template <class Change>
  static ChangedLists changedLists(QList<AgentSession> shown, QList<AgentSession> all,
                                   const QString& sessionID, const Change& change);
  bool takeChangedLists(ChangedLists& lists);
  using LoadedMessages = std::pair<ServiceResult<QList<ConversationMessage>>, ChangedLists>;
  // A whole session's messages, their figures as the core counts them, and
  // the lists holding it.
  struct LoadedWhole {
    ServiceResult<QList<ConversationMessage>> messages;
    SessionFigures figures;
    ChangedLists lists;
  };
  // The executor's work for the next page of `session` (listed as `sessionID`).
  std::function<LoadedMessages()> nextPageWork(const AgentSession& session,
                                               const QString& sessionID) const;
  // Writes a page and marks the session fully loaded when no further page
  // can bring anything.
  void applyPage(const QList<ConversationMessage>& page, const QString& sessionID,
                 qint64 requestedMessageCount, ChangedLists& lists);
  void appendMessages(const QList<ConversationMessage>& page, const QString& sessionID,
                      ChangedLists& lists);
  void fail(const QString& title, const ServiceError& error);
  QString count(qint64 n) const;

  ConversationServingPtr service_;
  platform::Executor& executor_;
  const platform::Clock& clock_;
  QLocale locale_;

  QList<AgentProject> projects_;
  QStringList searchedLocations_;
  QList<AgentSession> sessions_;
  QString searchQuery_;
  bool isRefreshing_ = false;
  std::optional<QString> loadingDetailSessionID_;
  std::optional<QString> refreshError_;
  bool isSearching_ = false;
  bool isUpdatingSearchTables_ = false;
  bool isWaitingForAnotherRefresh_ = false;
  // Any lists applied since the store began.
  bool hasShownIndex_ = false;
  // The index's count the shown lists were read at (listsBehind).
  std::optional<quint64> listedIndexGeneration_;
  // The lists as last read from the index, before any loaded detail went
  // into them: what the next refresh's changes apply to.
  ConversationSnapshot indexLists_;
  QList<Completion> searchesAfterUpdate_;
  QList<ActivityLogEntry> activityLog_;
  std::optional<SecurityScanSummary> securitySummary_;
  QHash<QString, QList<SessionFileEdit>> sessionFileEdits_;
  std::optional<QString> loadingMoreDetailSessionID_;
  std::optional<QString> loadingAllDetailSessionID_;
  QList<AgentSession> allSessions_;
  QSet<QString> loadedDetailSessionIDs_;
  QSet<QString> fullyLoadedDetailSessionIDs_;
  QSet<QString> loadedFileEditSessionIDs_;
  QSet<QString> outdatedDetailSessionIDs_;  // by id

  // Raised by stopWork(); the refreshes' work polls it.
  platform::SupersededFlag workStopped_;
  // The searches search() starts; a blank query cancels the one still out.
  platform::LatestResult<ServiceResult<QList<AgentSession>>> searches_{executor_};
};

}  // namespace tamsel::app
