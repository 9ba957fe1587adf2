#include "Services/PreviewConversationService.h"

namespace tamsel::app {

ServiceResult<ConversationSnapshot> PreviewConversationService::loadSnapshot(bool) const {
  return ConversationSnapshot{sampleProjects(), sampleSessions(QDateTime::currentDateTimeUtc())};
}
ServiceResult<bool> PreviewConversationService::hasSourceChanges() const { return false; }
ServiceResult<QList<AgentSession>> PreviewConversationService::searchSessions(
    const QString&) const {
  return QList<AgentSession>{};
}
ServiceResult<QList<ConversationMessage>> PreviewConversationService::loadMessages(
    const AgentSession&) const {
  return QList<ConversationMessage>{};
}
ServiceResult<QList<ConversationMessage>> PreviewConversationService::loadMessagesPage(
    const AgentSession&, qint64, qint64) const {
  return QList<ConversationMessage>{};
}
ServiceResult<QList<SessionFileEdit>> PreviewConversationService::loadFileEdits(
    const AgentSession&) const {
  return sampleFileEdits();
}
ServiceResult<BackendConversationStats> PreviewConversationService::loadStatistics(bool) const {
  return statistics(sampleSessions(QDateTime::currentDateTimeUtc()));
}
ServiceResult<SecurityScanSummary> PreviewConversationService::loadSecurityScan(bool) const {
  return sampleSecurityScan();
}
QList<AgentProject> PreviewConversationService::sampleProjects() { return {}; }
QList<AgentSession> PreviewConversationService::sampleSessions(const QDateTime&) { return {}; }
QList<SessionFileEdit> PreviewConversationService::sampleFileEdits() { return {}; }
SecurityScanSummary PreviewConversationService::sampleSecurityScan() { return {}; }
BackendConversationStats PreviewConversationService::statistics(const QList<AgentSession>&) {
  return {};
}

}  // namespace tamsel::app
