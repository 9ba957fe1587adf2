#pragma once

// Fallback services for tests: each call is written down as text (operation
// and arguments) and answered with a value that marks it as the fallback's,
// or with a set error.

#include <QStringList>
#include <optional>

#include "Services/ConversationServing.h"
#include "Services/SourceStatusServing.h"

namespace tamsel::app::testing {

// The id, title or path that the counting fallbacks put into every answer.
inline const QString kFallbackMarker = QStringLiteral("from-fallback");
// The count that the counting fallback puts into statistics and scans.
inline constexpr qint64 kFallbackCount = 999;

class CountingConversationService final : public ConversationServing {
 public:
  mutable QStringList calls;
  // For each search, whether it arrived already superseded.
  mutable QList<bool> searchesSuperseded;
  std::optional<ServiceError> failWith;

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
};

class CountingSourceStatusService final : public SourceStatusServing {
 public:
  mutable QStringList calls;
  std::optional<ServiceError> failWith;

  ServiceResult<QList<SourceStatus>> loadSourceStatuses() const override;
  ServiceResult<IndexStatus> loadIndexStatus() const override;
};

}  // namespace tamsel::app::testing
