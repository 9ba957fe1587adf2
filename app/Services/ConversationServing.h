#pragma once

// The one interface through which the app reads conversations: the in-process
// core, the probe and the preview data each implement it, chained by
// fallback. An implementation is immutable; every operation is synchronous,
// safe to call from several threads at once, and returns a value or an error.

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/ConversationMessage.h"
#include "Models/ConversationStats.h"
#include "Models/SecurityReview.h"
#include "Models/SessionFileEdit.h"
#include "Services/ServiceResult.h"

namespace tamsel::app {

// One reply's sessions and the projects they group into: every session
// belongs to exactly one project (by canonicalProjectID of its projectPath),
// and every project has at least one session.
struct ConversationSnapshot {
  QList<AgentProject> projects;  // ordered by name
  QList<AgentSession> sessions;  // in reply order
  // With no session: where the histories were looked for (the agents'
  // default locations and the custom ones), so an empty library says so.
  QStringList searchedLocations;
  // The index's count (`indexGeneration`) these lists were read at, read
  // with them; none when the service cannot tell.
  std::optional<quint64> indexGeneration;

  friend bool operator==(const ConversationSnapshot&, const ConversationSnapshot&) = default;
};

class ConversationServing {
 public:
  virtual ~ConversationServing() = default;

  // Rebuilds the index first when `refreshIndex`, else reads it as it is.
  // `stop`, when given, may be raised from another thread once the answer is
  // no longer wanted (the app ends): the rebuild then stops early, leaving
  // the index as it was, and the answer is an error nobody looks at.
  virtual ServiceResult<ConversationSnapshot> loadSnapshot(
      bool refreshIndex, const std::atomic<bool>* stop = nullptr) const = 0;
  // The refresh of loadSnapshot(true), answered as the lists `listed`
  // (as last read from the index, at its count) with only what changed since
  // put in: the sessions new or changed taken in at their place, those gone
  // left out. Whole lists whenever the service cannot tell what changed.
  virtual ServiceResult<ConversationSnapshot> refreshSnapshot(
      const ConversationSnapshot& listed, const std::atomic<bool>* stop = nullptr) const {
    (void)listed;
    return loadSnapshot(true, stop);
  }
  // Whether any history source changed since it was last indexed.
  virtual ServiceResult<bool> hasSourceChanges() const = 0;
  // The count the index raises at every change of what it lists, whoever
  // wrote it: lists read at one count are behind the index at another. A
  // service that cannot tell says none.
  virtual std::optional<quint64> indexGeneration() const { return std::nullopt; }
  // `query` is passed on exactly as the user typed it. `superseded`, when
  // given, may be raised from another thread once the answer is no longer
  // wanted: the search then stops early and answers no sessions, never an
  // error.
  virtual ServiceResult<QList<AgentSession>> searchSessions(
      const QString& query, const std::atomic<bool>* superseded = nullptr) const = 0;
  // The whole session.
  virtual ServiceResult<QList<ConversationMessage>> loadMessages(
      const AgentSession& session) const = 0;
  // At most `limit` messages starting at position `offset`.
  virtual ServiceResult<QList<ConversationMessage>> loadMessagesPage(const AgentSession& session,
                                                                     qint64 offset,
                                                                     qint64 limit) const = 0;
  virtual ServiceResult<QList<SessionFileEdit>> loadFileEdits(
      const AgentSession& session) const = 0;
  // The whole text of `message` of `session`, whose outputs were cut to
  // their ends: read again from the session's own file, only read. An error
  // says when the file changed since or cannot be read; a service that
  // cannot read one file says so.
  virtual ServiceResult<QString> loadWholeMessageText(const AgentSession& session,
                                                      const ConversationMessage& message) const {
    (void)session;
    (void)message;
    return ServiceError{ServiceError::Kind::readerFailed, QString(),
                        QStringLiteral("This history cannot be read again from here.")};
  }
  virtual ServiceResult<BackendConversationStats> loadStatistics(bool refreshIndex) const = 0;
  virtual ServiceResult<SecurityScanSummary> loadSecurityScan(bool refreshIndex) const = 0;
  // Whether the index was written by an older build whose search tables the
  // next rebuild must make again first. A service that cannot tell says no.
  virtual ServiceResult<bool> searchTablesOutdated() const { return false; }
  // The history locations indexed once and not reachable now (a disk away):
  // a refresh keeps their sessions and tells the user. A service that cannot
  // tell names none.
  virtual QStringList awayLocations() const { return {}; }
  // Whether the index lists `session` now, asked as it opens from a search:
  // another process's refresh may have removed it since the window read its
  // lists, so no list of the window answers this. A service that cannot ask
  // for the one session reads the index whole.
  virtual ServiceResult<bool> sessionIsIndexed(const AgentSession& session) const {
    auto read = loadSnapshot(false);
    if (!read) return read.error();
    for (const AgentSession& held : read->sessions)
      if (held.id == session.id) return true;
    return false;
  }
};

// Links of the chain own their fallback through this handle.
using ConversationServingPtr = std::shared_ptr<const ConversationServing>;

}  // namespace tamsel::app
