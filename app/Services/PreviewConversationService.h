#pragma once

// The last link of the conversation chain: a small built-in sample library
// (four projects, five sessions, ten messages, two file edits, one finding),
// built afresh at every call with its times counted back from that moment.
// It reads nothing, starts nothing and never fails.

#include <QDateTime>

#include "Services/ConversationServing.h"

namespace tamsel::app {

class PreviewConversationService final : public ConversationServing {
 public:
  PreviewConversationService() = default;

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

  // The sample library as of `now`.
  static QList<AgentProject> sampleProjects();
  static QList<AgentSession> sampleSessions(const QDateTime& now);
  static QList<SessionFileEdit> sampleFileEdits();
  static SecurityScanSummary sampleSecurityScan();
  static BackendConversationStats statistics(const QList<AgentSession>& sessions);
};

}  // namespace tamsel::app
