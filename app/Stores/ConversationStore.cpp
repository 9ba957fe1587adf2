#include "Stores/ConversationStore.h"

#include <QPointer>
#include <QUuid>
#include <memory>
#include <optional>
#include <utility>

#include "Stores/SessionStatistics.h"
#include "Support/L10n.h"

namespace tamsel::app {

namespace {

using Kind = ActivityLogEntry::Kind;

// The first element with this exact id, or -1.
qsizetype indexOfID(const QList<AgentSession>& sessions, const QString& id) {
  for (qsizetype i = 0; i < sessions.size(); ++i)
    if (sessions.at(i).id == id) return i;
  return -1;
}

const AgentSession* findByIDOrRawID(const QList<AgentSession>& sessions, const QString& id) {
  for (const AgentSession& session : sessions)
    if (session.id == id || session.rawID == id) return &session;
  return nullptr;
}

// `list` with the session of `id` changed by `change`; nothing when it is not listed.
template <class Change>
std::optional<QList<AgentSession>> withSessionChanged(QList<AgentSession> list, const QString& id,
                                                      const Change& change) {
  const qsizetype i = indexOfID(list, id);
  if (i < 0) return std::nullopt;
  AgentSession changed = change(list.at(i));
  list[i] = std::move(changed);
  return list;
}

bool sameList(const QList<AgentSession>& a, const QList<AgentSession>& b) {
  return a.size() == b.size() && a.constData() == b.constData();
}

void finish(const ConversationStore::Completion& done) {
  if (done) done();
}

// Off the main thread: the service's results followed by the snapshot's local
// matches, which read every loaded message's file references.
ServiceResult<QList<AgentSession>> searchAndMerge(const ConversationServing& service,
                                                  const QString& query,
                                                  const QList<AgentSession>& snapshot,
                                                  const platform::SupersededFlag& superseded) {
  ServiceResult<QList<AgentSession>> result = service.searchSessions(query, superseded.get());
  if (!result || superseded.isRaised()) return result;
  return ConversationStore::mergedSearchMatches(*result, snapshot, query);
}

}  // namespace

ConversationStore::ConversationStore(ConversationServingPtr service, platform::Executor& executor,
                                     const platform::Clock& clock, QLocale locale, QObject* parent)
    : QObject(parent),
      service_(std::move(service)),
      executor_(executor),
      clock_(clock),
      locale_(std::move(locale)) {}

ConversationStore::~ConversationStore() = default;

template <class T>
void ConversationStore::assign(T& field, T value, void (ConversationStore::*changed)()) {
  if (field == value) return;
  field = std::move(value);
  emit(this->*changed)();
}

template <class Change>
ConversationStore::ChangedLists ConversationStore::changedLists(QList<AgentSession> shown,
                                                                QList<AgentSession> all,
                                                                const QString& sessionID,
                                                                const Change& change) {
  ChangedLists lists{shown, all, {}, {}};
  lists.shown = withSessionChanged(std::move(shown), sessionID, change);
  lists.all = withSessionChanged(std::move(all), sessionID, change);
  return lists;
}

std::function<ConversationStore::LoadedMessages()> ConversationStore::nextPageWork(
    const AgentSession& session, const QString& sessionID) const {
  return [service = service_, s = session, sessionID, shown = sessions_, all = allSessions_] {
    LoadedMessages load{
        service->loadMessagesPage(s, s.loadedConversationCount(), detailMessagePageSize), {}};
    if (const auto& page = load.first; page && !page->isEmpty())
      load.second = changedLists(shown, all, sessionID, [&page](const AgentSession& listed) {
        // A page is part of the conversation: what the session names stays
        // what the core found in the whole one when it read the session.
        return listed.withoutIndexStandIns().appendingMessages(*page);
      });
    return load;
  };
}

bool ConversationStore::takeChangedLists(ChangedLists& lists) {
  if (!lists.shown || !sameList(sessions_, lists.shownFrom) ||
      !sameList(allSessions_, lists.allFrom))
    return false;
  sessions_ = std::move(*lists.shown);
  if (lists.all) allSessions_ = std::move(*lists.all);
  return true;
}

void ConversationStore::insertID(QSet<QString>& set, const QString& id,
                                 void (ConversationStore::*changed)()) {
  set.insert(id);
  emit(this->*changed)();
}

// The continuation is dropped when the store is gone by the time the work ends.
template <class Work, class Done>
void ConversationStore::inBackground(Work work, Done done) {
  QPointer<ConversationStore> self(this);
  platform::runInBackground(executor_, std::move(work),
                            [self, done = std::move(done)](auto result) mutable {
                              if (self) done(std::move(result));
                            });
}

persistent_index::TurnWatch ConversationStore::turnWatch(QPointer<ConversationStore> self,
                                                         const platform::SupersededFlag& stop) {
  return {[self](bool waiting) {
            if (ConversationStore* store = self.data())
              QMetaObject::invokeMethod(
                  store,
                  [self, waiting] {
                    if (self)
                      self->assign(self->isWaitingForAnotherRefresh_, waiting,
                                   &ConversationStore::isWaitingForAnotherRefreshChanged);
                  },
                  Qt::QueuedConnection);
          },
          stop.get()};
}

void ConversationStore::setSearchQuery(const QString& query) {
  assign(searchQuery_, query, &ConversationStore::searchQueryChanged);
}

QString ConversationStore::count(qint64 n) const { return locale_.toString(n); }

void ConversationStore::fail(const QString& title, const ServiceError& error) {
  assign(refreshError_, std::optional<QString>(error.description),
         &ConversationStore::refreshErrorChanged);
  recordActivity(Kind::failure, title, error.description);
}

void ConversationStore::recordActivity(Kind kind, const QString& title, const QString& message) {
  activityLog_.prepend(ActivityLogEntry{QUuid::createUuid(), kind, title, message, clock_.now()});
  while (activityLog_.size() > activityLogLimit) activityLog_.removeLast();
}

// Refresh.

void ConversationStore::refresh(bool refreshIndex, Completion done) {
  if (isRefreshing_ || workStopped_.isRaised()) return finish(done);
  assign(isRefreshing_, true, &ConversationStore::isRefreshingChanged);
  assign(refreshError_, std::optional<QString>{}, &ConversationStore::refreshErrorChanged);
  // A rebuild can take long (every session read again, or search tables
  // that an older build left rebuilt first): what the index holds shows
  // meanwhile.
  if (refreshIndex && !hasShownIndex_) return showIndexThenRebuild(std::move(done));
  loadAndApply(refreshIndex, std::move(done));
}

bool ConversationStore::listsBehind(std::optional<quint64> indexGeneration) const {
  // Lists whose count could not be read as they were loaded (the index busy
  // or unreadable for a moment) are behind any count read since: read once
  // more, they take it, rather than never following the index again.
  return !isRefreshing_ && hasShownIndex_ && indexGeneration &&
         (!listedIndexGeneration_ || *indexGeneration != *listedIndexGeneration_);
}

void ConversationStore::showIndexThenRebuild(Completion done) {
  inBackground(
      [service = service_] {
        IndexAsItIs index;
        auto read = service->loadSnapshot(false);
        if (!read || read->sessions.isEmpty()) return index;
        index.snapshot = std::move(*read);
        const ServiceResult<bool> outdated = service->searchTablesOutdated();
        index.searchTablesOutdated = outdated && *outdated;
        return index;
      },
      [this, done = std::move(done)](IndexAsItIs index) mutable {
        if (workStopped_.isRaised()) return endRefresh(std::move(done));
        if (index.searchTablesOutdated) {
          assign(isUpdatingSearchTables_, true, &ConversationStore::isUpdatingSearchTablesChanged);
          recordActivity(Kind::warning, QStringLiteral("Updating the search index"),
                         QStringLiteral("The index was written by an earlier version of Tamsel. "
                                        "Its sessions are shown while the search tables are "
                                        "rebuilt; searches wait until they are."));
        }
        if (index.snapshot) applyLists(std::move(*index.snapshot));
        loadAndApply(true, std::move(done));
        // Told once the rebuild is under way, so what a listener starts
        // (a search) finds the store as it stays until the rebuild ends.
        if (index.snapshot) emit indexShown();
      });
}

void ConversationStore::loadAndApply(bool refreshIndex, Completion done) {
  inBackground(
      [service = service_, refreshIndex, stop = workStopped_,
       watch = turnWatch(this, workStopped_),
       listed = hasShownIndex_ ? std::optional(indexLists_) : std::nullopt] {
        // Another refresh at work is waited for as long as it runs, and told.
        const persistent_index::ScopedTurnWatch waits(watch);
        // The lists come with the count they were read at, never one read
        // apart from them: a write landing in between would pass as seen.
        // Lists already shown take in only what the refresh changed.
        Loaded loaded{refreshIndex && listed ? service->refreshSnapshot(*listed, stop.get())
                                             : service->loadSnapshot(refreshIndex, stop.get()),
                      false, std::nullopt, {}};
        if (loaded.result && refreshIndex) loaded.away = service->awayLocations();
        if (loaded.result || stop.isRaised()) return loaded;
        // A missing index is not an empty one: reading it builds it.
        if (!refreshIndex && loaded.result.error().kind == ServiceError::Kind::noIndex) {
          loaded.built = true;
          loaded.result = service->loadSnapshot(true, stop.get());
          if (loaded.result) loaded.away = service->awayLocations();
          if (loaded.result || stop.isRaised()) return loaded;
        }
        // A failed rebuild leaves the index as it was, which is what to show.
        if (refreshIndex || loaded.built)
          if (auto kept = service->loadSnapshot(false); kept) loaded.kept = std::move(*kept);
        return loaded;
      },
      [this, refreshIndex, done = std::move(done)](Loaded loaded) mutable {
        if (workStopped_.isRaised()) return endRefresh(std::move(done));
        if (!loaded.result) {
          fail(QStringLiteral("Index refresh failed"), loaded.result.error());
          if (loaded.kept) {
            keepLoadedDetails(applyLists(std::move(*loaded.kept)));
            emit indexShown();
          }
          return endRefresh(std::move(done));
        }
        // A refresh that kept the sessions of a location now away succeeded,
        // but the user is told where it could not look.
        if (!loaded.away.isEmpty()) {
          const QString away =
              L10n::text(QStringLiteral("History not reachable, its indexed sessions kept: %1"),
                         L10n::language())
                  .arg(loaded.away.join(QStringLiteral(", ")));
          fail(QStringLiteral("Index refresh incomplete"),
               ServiceError{ServiceError::Kind::readerFailed, away, away});
        }
        const qsizetype sessionCount = loaded.result->sessions.size();
        const qsizetype projectCount = loaded.result->projects.size();
        QSet<QString> keptDetails = applyLists(std::move(*loaded.result));
        applyScan(refreshIndex || loaded.built, sessionCount, projectCount,
                  std::move(keptDetails), std::move(done));
      });
}

QSet<QString> ConversationStore::applyLists(ConversationSnapshot snapshot) {
  indexLists_ = snapshot;
  QSet<QString> keptDetails = carryLoadedMessages(snapshot.sessions);
  assign(searchedLocations_, std::move(snapshot.searchedLocations),
         &ConversationStore::searchedLocationsChanged);
  assign(projects_, std::move(snapshot.projects), &ConversationStore::projectsChanged);
  assign(allSessions_, snapshot.sessions, &ConversationStore::allSessionsChanged);
  assign(sessions_, std::move(snapshot.sessions), &ConversationStore::sessionsChanged);
  listedIndexGeneration_ = snapshot.indexGeneration;
  hasShownIndex_ = true;
  return keptDetails;
}

// The details that changed in the index are loaded again when next shown.
void ConversationStore::keepLoadedDetails(const QSet<QString>& keptDetails) {
  if (keptDetails.contains(loadedDetailSessionIDs_)) return;
  loadedDetailSessionIDs_.intersect(keptDetails);
  emit loadedDetailSessionIDsChanged();
  fullyLoadedDetailSessionIDs_.intersect(keptDetails);
  emit fullyLoadedDetailSessionIDsChanged();
}

// Lowers the flags; the searches that waited for the search tables run now.
void ConversationStore::endRefresh(Completion done) {
  assign(isUpdatingSearchTables_, false, &ConversationStore::isUpdatingSearchTablesChanged);
  assign(isRefreshing_, false, &ConversationStore::isRefreshingChanged);
  if (!searchesAfterUpdate_.isEmpty() && !workStopped_.isRaised()) {
    search([waiting = std::exchange(searchesAfterUpdate_, {})] {
      for (const Completion& searched : waiting) finish(searched);
    });
  } else {
    for (const Completion& searched : std::exchange(searchesAfterUpdate_, {})) finish(searched);
  }
  finish(done);
}

void ConversationStore::stopWork() {
  workStopped_.raise();
  searches_.cancel();
}

// A loaded session that the refreshed snapshot lists again keeps the
// messages it had, so a detail pane showing it never falls back to the
// index's summary: unchanged in the index (same update time and message
// count), it stays loaded as it was; changed, its old messages stay on show
// (outdated) until its next detail load replaces them. A changed session
// whose new copy holds two messages of its conversation or more shows those,
// as any such session does. Returns the loaded-set entries of the sessions
// that stay loaded.
QSet<QString> ConversationStore::carryLoadedMessages(QList<AgentSession>& refreshed) {
  QSet<QString> kept;
  // Outdated messages listed again stay outdated: they are older than the entry.
  const QSet<QString> outdated = std::exchange(outdatedDetailSessionIDs_, {});
  if (loadedDetailSessionIDs_.isEmpty() && outdated.isEmpty()) return kept;
  QHash<QString, const AgentSession*> loaded;
  for (const AgentSession& s : std::as_const(allSessions_))
    if (loadedDetailSessionIDs_.contains(s.id) || loadedDetailSessionIDs_.contains(s.rawID) ||
        outdated.contains(s.id))
      loaded.insert(s.id, &s);
  if (loaded.isEmpty()) return kept;
  for (AgentSession& fresh : refreshed) {
    const AgentSession* before = loaded.value(fresh.id);
    if (!before || before->loadedConversationCount() == 0) continue;
    const bool unchanged = !outdated.contains(before->id) && before->updatedAt == fresh.updatedAt &&
                           before->messageCount == fresh.messageCount;
    if (!unchanged && fresh.loadedConversationCount() >= 2) continue;
    // What the session names stays the fresh row's: the core's, of the
    // conversation as it now stands.
    fresh.messages = before->messages;
    if (unchanged) {
      for (const QString& entry : {fresh.id, fresh.rawID})
        if (loadedDetailSessionIDs_.contains(entry)) kept.insert(entry);
    } else {
      outdatedDetailSessionIDs_.insert(fresh.id);
    }
  }
  return kept;
}

// The scan is read from the existing index, even right after a rebuild; a
// failure only leaves it empty.
void ConversationStore::applyScan(bool refreshIndex, qsizetype sessionCount, qsizetype projectCount,
                                  QSet<QString> keptDetails, Completion done) {
  inBackground(
      [service = service_] { return service->loadSecurityScan(false); },
      [this, refreshIndex, sessionCount, projectCount, keptDetails = std::move(keptDetails),
       done = std::move(done)](ServiceResult<SecurityScanSummary> scan) {
        assign(securitySummary_,
               scan ? std::optional(std::move(*scan)) : std::optional<SecurityScanSummary>{},
               &ConversationStore::securitySummaryChanged);
        // Sessions that kept their messages unchanged stay loaded as they were.
        loadedDetailSessionIDs_.intersect(keptDetails);
        emit loadedDetailSessionIDsChanged();
        fullyLoadedDetailSessionIDs_.intersect(keptDetails);
        emit fullyLoadedDetailSessionIDsChanged();
        loadedFileEditSessionIDs_.clear();
        sessionFileEdits_.clear();
        emit sessionFileEditsChanged();
        recordActivity(Kind::success,
                       refreshIndex ? QStringLiteral("Index refreshed")
                                    : QStringLiteral("Existing index loaded"),
                       count(sessionCount) + QStringLiteral(" sessions across ") +
                           count(projectCount) + QStringLiteral(" projects"));
        endRefresh(std::move(done));
      });
}

// Searches.

void ConversationStore::search(Completion done) {
  const QString query = searchQuery_.trimmed();
  if (query.isEmpty()) {
    // A search still out is outdated now: it writes nothing, only ends.
    searches_.cancel();
    assign(sessions_, allSessions_, &ConversationStore::sessionsChanged);
    assign(isSearching_, false, &ConversationStore::isSearchingChanged);
    return finish(done);
  }
  assign(isSearching_, true, &ConversationStore::isSearchingChanged);
  // Old search tables would answer by the old rules: the search runs once
  // the rebuild has made them new (endRefresh).
  if (isUpdatingSearchTables_) return searchesAfterUpdate_.append(std::move(done));
  assign(refreshError_, std::optional<QString>{}, &ConversationStore::refreshErrorChanged);
  // A newer search owns the list, the error and the flag; an outdated one
  // only calls its completion.
  searches_.request(
      [service = service_, query, snapshot = allSessions_](
          const platform::SupersededFlag& superseded) {
        return searchAndMerge(*service, query, snapshot, superseded);
      },
      [this, query, done](ServiceResult<QList<AgentSession>> result) {
        if (!result) {
          fail(QStringLiteral("Search failed"), result.error());
        } else {
          assign(sessions_, std::move(*result), &ConversationStore::sessionsChanged);
          recordActivity(Kind::success, QStringLiteral("Search completed"),
                         u'"' + query + QStringLiteral("\" matched ") + count(sessions_.size()) +
                             QStringLiteral(" sessions"));
        }
        assign(isSearching_, false, &ConversationStore::isSearchingChanged);
        finish(done);
      },
      [done] { finish(done); });
}

void ConversationStore::previewSearch(const QString& query, SearchCompletion done) {
  previewSearch(query, platform::SupersededFlag{}, std::move(done));
}

void ConversationStore::previewSearch(const QString& query,
                                      const platform::SupersededFlag& superseded,
                                      SearchCompletion done) {
  const QString trimmed = query.trimmed();
  if (trimmed.isEmpty()) return done(QList<AgentSession>{});
  if (isUpdatingSearchTables_)
    return done(ServiceError{ServiceError::Kind::readerFailed, {},
                             QStringLiteral("The search index is being rebuilt for this version "
                                            "of Tamsel. Search again once it is done.")});
  inBackground([service = service_, trimmed, snapshot = allSessions_,
                superseded] { return searchAndMerge(*service, trimmed, snapshot, superseded); },
               [this, superseded,
                done = std::move(done)](ServiceResult<QList<AgentSession>> result) {
                 if (superseded.isRaised()) return done(QList<AgentSession>{});
                 if (!result)
                   recordActivity(Kind::failure, QStringLiteral("Search preview failed"),
                                  result.error().description);
                 done(std::move(result));
               });
}

QList<AgentSession> ConversationStore::mergedSearchMatches(
    const QList<AgentSession>& backendResults, const QString& query) const {
  return mergedSearchMatches(backendResults, allSessions_, query);
}

QList<AgentSession> ConversationStore::mergedSearchMatches(
    const QList<AgentSession>& backendResults, const QList<AgentSession>& snapshot,
    const QString& query) {
  QList<AgentSession> merged;
  QSet<QString> kept;
  const auto keep = [&](const AgentSession& session) {
    if (kept.contains(session.id)) return;
    kept.insert(session.id);
    merged.append(session);
  };
  for (const AgentSession& session : backendResults) keep(session);
  for (const AgentSession& session : snapshot)
    if (session.matchesLocalSearch(query)) keep(session);
  return merged;
}

// Look-ups.

QList<AgentSession> ConversationStore::sessions(const QSet<QString>& ids) const {
  QList<AgentSession> found;
  if (ids.isEmpty()) return found;
  for (const AgentSession& session : allSessions_)
    if (ids.contains(session.id) || ids.contains(session.rawID)) found.append(session);
  return found;
}

void ConversationStore::loadSessionsFromExistingIndex(const QSet<QString>& ids,
                                                      SessionsCompletion done) {
  QList<AgentSession> known = sessions(ids);
  if (!known.isEmpty()) return done(std::move(known));
  inBackground(
      [service = service_] { return service->loadSnapshot(false); },
      [this, ids, done = std::move(done)](ServiceResult<ConversationSnapshot> result) {
        if (!result) {
          fail(QStringLiteral("Index load failed"), result.error());
          return done({});
        }
        indexLists_ = *result;
        const QSet<QString> keptDetails = carryLoadedMessages(result->sessions);
        assign(projects_, std::move(result->projects), &ConversationStore::projectsChanged);
        assign(allSessions_, result->sessions, &ConversationStore::allSessionsChanged);
        keepLoadedDetails(keptDetails);
        if (searchQuery_.trimmed().isEmpty())
          assign(sessions_, std::move(result->sessions), &ConversationStore::sessionsChanged);
        done(sessions(ids));
      });
}

void ConversationStore::askSessionIndexed(const AgentSession& session,
                                          std::function<void(bool)> done) {
  inBackground([service = service_, session] { return service->sessionIsIndexed(session); },
               [this, done = std::move(done)](ServiceResult<bool> indexed) {
                 if (!indexed) fail(QStringLiteral("Index load failed"), indexed.error());
                 done(indexed && *indexed);
               });
}

ConversationStats ConversationStore::stats(const QList<AgentSession>& sessions) {
  return sessionStatistics(sessions);
}

std::optional<AgentSession> ConversationStore::session(const std::optional<QString>& id) const {
  if (!id) return std::nullopt;
  const AgentSession* shown = findByIDOrRawID(sessions_, *id);
  const AgentSession* whole = findByIDOrRawID(allSessions_, *id);
  if (!shown) return whole ? std::optional(*whole) : std::nullopt;
  AgentSession found = *shown;
  // A search result's messages are the ones that matched, not the session's
  // first ones: the snapshot's copy holds what was loaded and what paging
  // continues from.
  if (whole) {
    found.messages = whole->messages;
    found.messageCount = whole->messageCount;
    found.toolCallCount = whole->toolCallCount;
    found.summary = whole->summary;
    found.mentions = whole->mentions;
  }
  return found;
}

bool ConversationStore::isSearchCopy(const QString& id) const {
  return !findByIDOrRawID(allSessions_, id) && findByIDOrRawID(sessions_, id);
}

bool ConversationStore::holdsOutdatedMessages(const QString& id) const {
  if (outdatedDetailSessionIDs_.isEmpty()) return false;
  const AgentSession* found = findByIDOrRawID(allSessions_, id);
  return found && outdatedDetailSessionIDs_.contains(found->id);
}

// Details and paging.

bool ConversationStore::canLoadMoreMessages(const std::optional<QString>& sessionID) const {
  if (!sessionID) return false;
  const std::optional<AgentSession> found = session(sessionID);
  if (!found || fullyLoadedDetailSessionIDs_.contains(*sessionID)) return false;
  // Pages of the new session would not continue the old messages.
  if (holdsOutdatedMessages(*sessionID)) return false;
  return found->loadedConversationCount() < found->messageCount;
}

void ConversationStore::loadDetailsIfNeeded(const std::optional<QString>& sessionID,
                                            Completion done) {
  const std::optional<AgentSession> found = session(sessionID);
  if (!found) return finish(done);
  const QString id = *sessionID;
  if (loadedDetailSessionIDs_.contains(id))
    return loadFileEditsIfNeeded(id, *found, std::move(done));

  // A search copy holds the matching messages only, however many; the
  // index's stand-ins are no conversation, however many tools they count;
  // outdated messages are kept on show only until the session is loaded again.
  const qsizetype held = found->loadedConversationCount();
  if (held >= 2 && !isSearchCopy(id) && !holdsOutdatedMessages(id)) {
    insertID(loadedDetailSessionIDs_, id, &ConversationStore::loadedDetailSessionIDsChanged);
    if (held >= found->messageCount)
      insertID(fullyLoadedDetailSessionIDs_, id,
               &ConversationStore::fullyLoadedDetailSessionIDsChanged);
    return loadFileEditsIfNeeded(id, *found, std::move(done));
  }

  assign(loadingDetailSessionID_, std::optional(id),
         &ConversationStore::loadingDetailSessionIDChanged);
  inBackground(
      [service = service_, s = *found, id, shown = sessions_, all = allSessions_,
       watch = turnWatch(this, workStopped_)] {
        // Storing the conversation waits for a refresh at work.
        const persistent_index::ScopedTurnWatch waits(watch);
        LoadedWhole load{service->loadMessages(s), {}, ChangedLists{}};
        if (const auto& messages = load.messages; messages && !messages->isEmpty()) {
          load.figures = wholeConversationFigures(*messages, s.projectPath());
          load.lists = changedLists(shown, all, id, [&](const AgentSession& session) {
            return withWholeConversation(session, *messages, load.figures);
          });
        }
        return load;
      },
      [this, id, found = *found, done = std::move(done)](LoadedWhole load) mutable {
        ServiceResult<QList<ConversationMessage>>& result = load.messages;
        if (!result) {
          fail(QStringLiteral("Session detail load failed"), result.error());
        } else if (result->isEmpty() || indexOfID(sessions_, id) < 0) {
          recordActivity(Kind::warning, QStringLiteral("Session details empty"),
                         found.title + QStringLiteral(" did not return additional messages"));
        } else {
          const qsizetype shown = indexOfID(sessions_, id);
          outdatedDetailSessionIDs_.remove(sessions_.at(shown).id);
          // Both lists first: a listener of either reads the session through both.
          const qsizetype all = indexOfID(allSessions_, id);
          if (!takeChangedLists(load.lists)) {
            sessions_[shown] = withWholeConversation(sessions_.at(shown), *result, load.figures);
            if (all >= 0)
              allSessions_[all] =
                  withWholeConversation(allSessions_.at(all), *result, load.figures);
          }
          emit sessionsChanged();
          if (all >= 0) emit allSessionsChanged();
          insertID(loadedDetailSessionIDs_, id, &ConversationStore::loadedDetailSessionIDsChanged);
          insertID(fullyLoadedDetailSessionIDs_, id,
                   &ConversationStore::fullyLoadedDetailSessionIDsChanged);
          recordActivity(Kind::success, QStringLiteral("Session details loaded"),
                         found.title + QStringLiteral(" · ") + count(result->size()) +
                             QStringLiteral(" messages"));
        }
        // A newer load of another session keeps its flag.
        if (loadingDetailSessionID_ == id)
          assign(loadingDetailSessionID_, std::optional<QString>{},
                 &ConversationStore::loadingDetailSessionIDChanged);
        loadFileEditsIfNeeded(id, found, std::move(done));
      });
}

// Asked once per session until the next refresh, whether it succeeds or not.
void ConversationStore::loadFileEditsIfNeeded(const QString& sessionID, const AgentSession& found,
                                              Completion done) {
  if (loadedFileEditSessionIDs_.contains(sessionID)) return finish(done);
  const AgentSession current = session(sessionID).value_or(found);
  inBackground(
      [service = service_, current] { return service->loadFileEdits(current); },
      [this, sessionID, done = std::move(done)](ServiceResult<QList<SessionFileEdit>> result) {
        if (result) {
          sessionFileEdits_.insert(sessionID, *result);
          emit sessionFileEditsChanged();
          loadedFileEditSessionIDs_.insert(sessionID);
        } else {
          loadedFileEditSessionIDs_.insert(sessionID);
          recordActivity(Kind::warning, QStringLiteral("File changes unavailable"),
                         result.error().description);
        }
        finish(done);
      });
}

qsizetype ConversationStore::heldMessageCount(const QString& sessionID) const {
  const std::optional<AgentSession> held = session(sessionID);
  return held ? held->loadedConversationCount() : 0;
}

void ConversationStore::applyPage(const QList<ConversationMessage>& page, const QString& sessionID,
                                  qint64 requestedMessageCount, ChangedLists& lists) {
  if (page.isEmpty()) {
    insertID(fullyLoadedDetailSessionIDs_, sessionID,
             &ConversationStore::fullyLoadedDetailSessionIDsChanged);
    return;
  }
  const qsizetype before = heldMessageCount(sessionID);
  appendMessages(page, sessionID, lists);
  const qsizetype held = heldMessageCount(sessionID);
  // A page that adds nothing (its messages are all held already, or the id
  // is a rawID that names no list element) would be asked for without end.
  if (held <= before || page.size() < detailMessagePageSize || held >= requestedMessageCount)
    insertID(fullyLoadedDetailSessionIDs_, sessionID,
             &ConversationStore::fullyLoadedDetailSessionIDsChanged);
}

void ConversationStore::loadMoreMessages(const std::optional<QString>& sessionID, Completion done) {
  if (!sessionID || loadingMoreDetailSessionID_ || loadingAllDetailSessionID_) return finish(done);
  const std::optional<AgentSession> requesting = session(sessionID);
  if (!requesting || !canLoadMoreMessages(sessionID)) return finish(done);
  const QString id = *sessionID;
  assign(loadingMoreDetailSessionID_, std::optional(id),
         &ConversationStore::loadingMoreDetailSessionIDChanged);
  inBackground(nextPageWork(*requesting, id), [this, id, messageCount = requesting->messageCount,
                                               done = std::move(done)](LoadedMessages load) {
    const ServiceResult<QList<ConversationMessage>>& page = load.first;
    if (!page) {
      fail(QStringLiteral("More messages failed"), page.error());
    } else {
      applyPage(*page, id, messageCount, load.second);
    }
    if (loadingMoreDetailSessionID_ == id)
      assign(loadingMoreDetailSessionID_, std::optional<QString>{},
             &ConversationStore::loadingMoreDetailSessionIDChanged);
    finish(done);
  });
}

void ConversationStore::loadAllMessages(const std::optional<QString>& sessionID, Completion done) {
  if (!sessionID || loadingMoreDetailSessionID_ || loadingAllDetailSessionID_ ||
      !canLoadMoreMessages(sessionID))
    return finish(done);
  assign(loadingAllDetailSessionID_, std::optional(*sessionID),
         &ConversationStore::loadingAllDetailSessionIDChanged);
  loadNextOfAllPages(*sessionID, std::move(done));
}

void ConversationStore::loadWholeMessageText(const AgentSession& session,
                                             const ConversationMessage& message,
                                             std::function<void(ServiceResult<QString>)> done) {
  inBackground(
      [service = service_, session, message] {
        return service->loadWholeMessageText(session, message);
      },
      [done = std::move(done)](ServiceResult<QString> whole) mutable {
        if (done) done(std::move(whole));
      });
}

void ConversationStore::loadNextOfAllPages(const QString& sessionID, Completion done) {
  const std::optional<AgentSession> current = session(sessionID);
  if (!current || !canLoadMoreMessages(sessionID))
    return finishLoadingAllPages(sessionID, std::move(done));
  inBackground(nextPageWork(*current, sessionID),
               [this, sessionID, messageCount = current->messageCount,
                done = std::move(done)](LoadedMessages load) mutable {
                 const ServiceResult<QList<ConversationMessage>>& page = load.first;
                 if (!page) {
                   fail(QStringLiteral("Load all messages failed"), page.error());
                   if (loadingAllDetailSessionID_ == sessionID)
                     assign(loadingAllDetailSessionID_, std::optional<QString>{},
                            &ConversationStore::loadingAllDetailSessionIDChanged);
                   return finish(done);
                 }
                 // A page that marks the session fully loaded ends the loop.
                 applyPage(*page, sessionID, messageCount, load.second);
                 loadNextOfAllPages(sessionID, std::move(done));
               });
}

void ConversationStore::finishLoadingAllPages(const QString& sessionID, Completion done) {
  if (const std::optional<AgentSession> loaded = session(sessionID)) {
    const qsizetype held = loaded->loadedConversationCount();
    recordActivity(
        Kind::success, QStringLiteral("All messages loaded"),
        loaded->title + QStringLiteral(" · ") + count(held) + QStringLiteral(" messages ready"));
  }
  if (loadingAllDetailSessionID_ == sessionID)
    assign(loadingAllDetailSessionID_, std::optional<QString>{},
           &ConversationStore::loadingAllDetailSessionIDChanged);
  finish(done);
}

// The first page of a session read from the index replaces its stand-ins, as
// a whole load does: the conversation follows in its own order, and a tool
// is not counted both by its summary and by its calls.
void ConversationStore::appendMessages(const QList<ConversationMessage>& page,
                                       const QString& sessionID, ChangedLists& lists) {
  // Both lists first: a listener of either reads the session through both.
  const qsizetype shown = indexOfID(sessions_, sessionID);
  const qsizetype all = indexOfID(allSessions_, sessionID);
  if (!takeChangedLists(lists)) {
    if (shown >= 0)
      sessions_[shown] = sessions_.at(shown).withoutIndexStandIns().appendingMessages(page);
    if (all >= 0)
      allSessions_[all] = allSessions_.at(all).withoutIndexStandIns().appendingMessages(page);
  }
  if (shown >= 0) emit sessionsChanged();
  if (all >= 0) emit allSessionsChanged();
}

}  // namespace tamsel::app
