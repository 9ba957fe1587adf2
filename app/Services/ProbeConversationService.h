#pragma once

// The middle link of the conversation chain: answers every operation by
// running the probe once with "--json" and decoding its reply. When the probe
// is not beside the app (and when a snapshot load finds no sessions) it asks
// its fallback; every other failure goes to the caller.

#include <QStringList>
#include <optional>

#include "Models/CodeAgent.h"
#include "Services/ConversationServing.h"
#include "Services/ProbeRunner.h"

namespace tamsel::app {

class ProbeConversationService final : public ConversationServing {
 public:
  explicit ProbeConversationService(ConversationServingPtr fallback,
                                    ProbeLocator locator = locateProbe);

  ServiceResult<ConversationSnapshot> loadSnapshot(
      bool refreshIndex, const std::atomic<bool>* stop = nullptr) const override;
  ServiceResult<bool> hasSourceChanges() const override;
  ServiceResult<QList<AgentSession>> searchSessions(
      const QString& query, const std::atomic<bool>* superseded = nullptr) const override;
  ServiceResult<QList<ConversationMessage>> loadMessages(
      const AgentSession& session) const override;
  ServiceResult<QList<ConversationMessage>> loadMessagesPage(const AgentSession& session,
                                                             qint64 offset,
                                                             qint64 limit) const override;
  ServiceResult<QList<SessionFileEdit>> loadFileEdits(const AgentSession& session) const override;
  ServiceResult<BackendConversationStats> loadStatistics(bool refreshIndex) const override;
  ServiceResult<SecurityScanSummary> loadSecurityScan(bool refreshIndex) const override;

  // The "--source" triples of the stored custom history locations (of
  // `agent` only, when given), read afresh at every call, in stored order;
  // "~" expanded; a path holding a NUL character is left out, since no
  // argument can carry it.
  static QStringList customSourceArguments(std::optional<CodeAgent> agent);

  // The argument lists of the operations, "--json" first.
  static QStringList snapshotArguments(bool refreshIndex);
  static QStringList sourceChangesArguments();
  static QStringList searchArguments(const QString& query);
  static QStringList messagesArguments(const AgentSession& session);
  static QStringList messagesPageArguments(const AgentSession& session, qint64 offset,
                                           qint64 limit);
  static QStringList fileEditsArguments(const AgentSession& session);
  static QStringList statisticsArguments(bool refreshIndex);
  static QStringList securityScanArguments(bool refreshIndex);

 private:
  ConversationServingPtr fallback_;
  ProbeLocator locator_;
};

// A runner failure as a service error: a launch failure keeps the system's
// reason; a failed run becomes ConversationServiceError's readerFailed.
ServiceError conversationServiceError(const ProbeRunFailure& failure);

}  // namespace tamsel::app
