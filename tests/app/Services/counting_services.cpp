/*
 * Implements the counting fallbacks. Each method first appends its name and arguments to calls,
 * then answers through answer, which returns the set error when failWith holds one and otherwise a
 * value carrying kFallbackMarker or kFallbackCount. Tests compare calls with expected lists and
 * recognise a fallback's answer by its marker, so the call is recorded even when the answer is an
 * error.
 */
#include "Services/counting_services.h"

namespace tamsel::app::testing {

namespace {

// Spells a bool out, so a recorded call reads like "loadSnapshot(false)".
QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Both id and rawID hold the marker; tests treat a list holding exactly this one session as the
// fallback's answer.
AgentSession markedSession() {
  AgentSession s;
  s.id = s.rawID = kFallbackMarker;
  s.projectID = QStringLiteral("codex:/fallback");
  return s;
}

QList<ConversationMessage> markedMessages() {
  ConversationMessage m;
  m.id = kFallbackMarker;
  return {m};
}

// A set error wins over the value; the value is still built by the caller, so the call is recorded
// either way.
template <class T>
ServiceResult<T> answer(const std::optional<ServiceError>& failWith, T value) {
  if (failWith) return *failWith;
  return value;
}

}  // namespace

ServiceResult<ConversationSnapshot> CountingConversationService::loadSnapshot(
    bool refreshIndex, const std::atomic<bool>*) const {
  calls << QStringLiteral("loadSnapshot(%1)").arg(flag(refreshIndex));
  // One marked session, no projects, no other list data and no index generation.
  return answer(failWith, ConversationSnapshot{{}, {markedSession()}, {}, std::nullopt});
}

ServiceResult<bool> CountingConversationService::hasSourceChanges() const {
  calls << QStringLiteral("hasSourceChanges()");
  return answer(failWith, true);
}

ServiceResult<QList<AgentSession>> CountingConversationService::searchSessions(
    const QString& query, const std::atomic<bool>* superseded) const {
  calls << QStringLiteral("searchSessions(%1)").arg(query);
  // Records whether the search was already stopped when it arrived; a null flag counts as not
  // stopped.
  searchesSuperseded << (superseded && superseded->load());
  return answer(failWith, QList<AgentSession>{markedSession()});
}

ServiceResult<QList<ConversationMessage>> CountingConversationService::loadMessages(
    const AgentSession& session) const {
  calls << QStringLiteral("loadMessages(%1)").arg(session.id);
  return answer(failWith, markedMessages());
}

ServiceResult<QList<ConversationMessage>> CountingConversationService::loadMessagesPage(
    const AgentSession& session, qint64 offset, qint64 limit) const {
  calls << QStringLiteral("loadMessagesPage(%1,%2,%3)").arg(session.id).arg(offset).arg(limit);
  return answer(failWith, markedMessages());
}

ServiceResult<QList<SessionFileEdit>> CountingConversationService::loadFileEdits(
    const AgentSession& session) const {
  calls << QStringLiteral("loadFileEdits(%1)").arg(session.id);
  SessionFileEdit edit;
  edit.filePath = kFallbackMarker;
  return answer(failWith, QList<SessionFileEdit>{edit});
}

ServiceResult<BackendConversationStats> CountingConversationService::loadStatistics(
    bool refreshIndex) const {
  calls << QStringLiteral("loadStatistics(%1)").arg(flag(refreshIndex));
  BackendConversationStats stats;
  // kFallbackCount in the one field the tests read tells this answer apart from the core's.
  stats.sessionCount = kFallbackCount;
  return answer(failWith, stats);
}

ServiceResult<SecurityScanSummary> CountingConversationService::loadSecurityScan(
    bool refreshIndex) const {
  calls << QStringLiteral("loadSecurityScan(%1)").arg(flag(refreshIndex));
  SecurityScanSummary summary;
  summary.findingCount = kFallbackCount;
  return answer(failWith, summary);
}

ServiceResult<QList<SourceStatus>> CountingSourceStatusService::loadSourceStatuses() const {
  calls << QStringLiteral("loadSourceStatuses()");
  SourceStatus status;
  status.path = kFallbackMarker;
  return answer(failWith, QList<SourceStatus>{status});
}

ServiceResult<IndexStatus> CountingSourceStatusService::loadIndexStatus() const {
  calls << QStringLiteral("loadIndexStatus()");
  IndexStatus status;
  status.path = kFallbackMarker;
  return answer(failWith, status);
}

}  // namespace tamsel::app::testing
