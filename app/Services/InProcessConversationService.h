#pragma once

// The first link of the conversation chain: answers from the history core
// linked into the app, one core call per operation, and hands the call to
// its fallback when the reply does not decode (the empty reply of a failed
// call included; the core's error object for a snapshot or a search is the
// answer, of kind noIndex when there is no index yet), when a whole
// session comes back empty, and at once for statistics and the security scan
// that must rebuild the index. The fallback is asked at most once per call;
// never when the core read a session's files and could not (the probe would
// read the same files).

#include "Services/ConversationServing.h"

namespace tamsel::app {

class InProcessConversationService final : public ConversationServing {
 public:
  explicit InProcessConversationService(ConversationServingPtr fallback);

  ServiceResult<ConversationSnapshot> loadSnapshot(
      bool refreshIndex, const std::atomic<bool>* stop = nullptr) const override;
  // The core compares the index's rows before and after its refresh and
  // answers what changed; the lists are put together here, on the caller's
  // thread.
  ServiceResult<ConversationSnapshot> refreshSnapshot(
      const ConversationSnapshot& listed, const std::atomic<bool>* stop = nullptr) const override;
  // Never asks the fallback; fails only when the core call itself fails.
  ServiceResult<bool> hasSourceChanges() const override;
  std::optional<quint64> indexGeneration() const override;
  ServiceResult<QList<AgentSession>> searchSessions(
      const QString& query, const std::atomic<bool>* superseded = nullptr) const override;
  ServiceResult<QList<ConversationMessage>> loadMessages(
      const AgentSession& session) const override;
  // The core gets the offset raised to 0 and the limit raised to 1 (both
  // capped at 2^32 - 1); the fallback gets the caller's own values.
  ServiceResult<QList<ConversationMessage>> loadMessagesPage(const AgentSession& session,
                                                             qint64 offset,
                                                             qint64 limit) const override;
  ServiceResult<QList<SessionFileEdit>> loadFileEdits(const AgentSession& session) const override;
  ServiceResult<QString> loadWholeMessageText(const AgentSession& session,
                                              const ConversationMessage& message) const override;
  ServiceResult<BackendConversationStats> loadStatistics(bool refreshIndex) const override;
  ServiceResult<SecurityScanSummary> loadSecurityScan(bool refreshIndex) const override;
  ServiceResult<bool> searchTablesOutdated() const override;
  QStringList awayLocations() const override;
  // The core's answer; the fallback's only when the call itself fails.
  ServiceResult<bool> sessionIsIndexed(const AgentSession& session) const override;

  // The custom locations as the core reads them (customSourcePayload()).
  static QString customSourcePayload();
  // The locations the core lists for its histories, defaults then custom.
  static QStringList searchedLocations();

 private:
  ServiceResult<ConversationSnapshot> snapshotFromReply(QByteArray reply, bool refreshIndex,
                                                        const std::atomic<bool>* stop,
                                                        const ConversationSnapshot* listed) const;

  ConversationServingPtr fallback_;
};

}  // namespace tamsel::app
