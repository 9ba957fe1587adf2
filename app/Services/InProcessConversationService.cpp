#include "Services/InProcessConversationService.h"

#include <algorithm>
#include <limits>

#include "Generated/CoreCall.h"
#include "Generated/TamselCoreBindings.h"
#include "Services/AgentSlug.h"
#include "Services/ConversationServiceError.h"
#include "Services/ProbeWireRecords.h"
#include "Services/SourceStatusServices.h"

namespace tamsel::app {

namespace {

std::uint32_t coreBound(qint64 value, qint64 minimum) {
  return static_cast<std::uint32_t>(
      std::clamp<qint64>(value, minimum, std::numeric_limits<std::uint32_t>::max()));
}

QList<AgentSession> agentSessions(const QList<ProbeSession>& records) {
  QList<AgentSession> sessions;
  sessions.reserve(records.size());
  for (const auto& record : records) sessions.append(record.agentSession());
  return sessions;
}

QList<ConversationMessage> conversationMessages(const QList<ProbeMessage>& records) {
  QList<ConversationMessage> messages;
  messages.reserve(records.size());
  for (const auto& record : records) messages.append(record.conversationMessage());
  return messages;
}

}  // namespace

InProcessConversationService::InProcessConversationService(ConversationServingPtr fallback)
    : fallback_(std::move(fallback)) {}

QString InProcessConversationService::customSourcePayload() { return app::customSourcePayload(); }

ServiceResult<ConversationSnapshot> InProcessConversationService::loadSnapshot(
    bool refreshIndex) const {
  const QString reply =
      refreshIndex ? tamselRefreshIndexJson(customSourcePayload()) : tamselLoadSessionsJson();
  const auto records = decodeProbeSessions(reply.toUtf8());
  if (!records || records->isEmpty()) return fallback_->loadSnapshot(refreshIndex);
  QList<AgentSession> sessions = agentSessions(*records);
  QList<AgentProject> projects = buildProjects(sessions);
  return ConversationSnapshot{std::move(projects), std::move(sessions)};
}

ServiceResult<bool> InProcessConversationService::hasSourceChanges() const {
  try {
    return tamselHasSourceChanges(customSourcePayload());
  } catch (const CoreCallInternalError& error) {
    const QString text = error.errorDescription();
    return ServiceError{
        ServiceError::Kind::readerFailed, text,
        text.isEmpty() ? QString::fromUtf16(ConversationServiceLabels::sourceChangeCheck) : text};
  }
}

ServiceResult<QList<AgentSession>> InProcessConversationService::searchSessions(
    const QString& query) const {
  const auto records = decodeProbeSessions(tamselSearchSessionsJson(query).toUtf8());
  if (!records) return fallback_->searchSessions(query);
  return agentSessions(*records);
}

ServiceResult<QList<ConversationMessage>> InProcessConversationService::loadMessages(
    const AgentSession& session) const {
  const auto records =
      decodeProbeMessages(tamselLoadMessagesJson(agentSlug(session.agent), session.rawID).toUtf8());
  if (!records || records->isEmpty()) return fallback_->loadMessages(session);
  return conversationMessages(*records);
}

ServiceResult<QList<ConversationMessage>> InProcessConversationService::loadMessagesPage(
    const AgentSession& session, qint64 offset, qint64 limit) const {
  const auto records =
      decodeProbeMessages(tamselLoadMessagesPageJson(agentSlug(session.agent), session.rawID,
                                                     coreBound(offset, 0), coreBound(limit, 1))
                              .toUtf8());
  if (!records) return fallback_->loadMessagesPage(session, offset, limit);
  return conversationMessages(*records);
}

ServiceResult<QList<SessionFileEdit>> InProcessConversationService::loadFileEdits(
    const AgentSession& session) const {
  const auto records = decodeProbeFileEdits(
      tamselLoadFileEditsJson(agentSlug(session.agent), session.rawID).toUtf8());
  if (!records) return fallback_->loadFileEdits(session);
  QList<SessionFileEdit> edits;
  edits.reserve(records->size());
  for (const auto& record : *records) edits.append(record.sessionFileEdit());
  return edits;
}

ServiceResult<BackendConversationStats> InProcessConversationService::loadStatistics(
    bool refreshIndex) const {
  // The core cannot rebuild for statistics; the probe can.
  if (refreshIndex) return fallback_->loadStatistics(true);
  const auto record = decodeProbeConversationStats(tamselLoadStatisticsJson().toUtf8());
  if (!record) return fallback_->loadStatistics(false);
  return record->backendStats();
}

ServiceResult<SecurityScanSummary> InProcessConversationService::loadSecurityScan(
    bool refreshIndex) const {
  if (refreshIndex) return fallback_->loadSecurityScan(true);
  const auto record = decodeProbeSecurityScanSummary(tamselLoadSecurityScanJson().toUtf8());
  if (!record) return fallback_->loadSecurityScan(false);
  return record->securitySummary();
}

}  // namespace tamsel::app
