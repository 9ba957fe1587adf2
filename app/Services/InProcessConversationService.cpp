#include "Services/InProcessConversationService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <limits>
#include <optional>

#include "Generated/CoreCall.h"
#include "Generated/TamselCoreBindings.h"
#include "Services/AgentSlug.h"
#include "Services/ConversationServiceError.h"
#include "Services/ProbeWireRecords.h"
#include "Services/SourceStatusServices.h"
#include "Services/SourceStatusWireRecords.h"
#include "bridge/custom_sources.h"
#include "detail/whole_output.h"
#include "persistent_index/index_file.h"
#include "persistent_index/metadata.h"

namespace tamsel::app {

namespace {

std::uint32_t coreBound(qint64 value, qint64 minimum) {
  return static_cast<std::uint32_t>(
      std::clamp<qint64>(value, minimum, std::numeric_limits<std::uint32_t>::max()));
}

// The sessions of a reply, or none when it does not decode. Each form of the
// history is let go as soon as the next is built: the bytes once parsed,
// the wire records once mapped.
std::optional<QList<AgentSession>> decodedSessions(QByteArray reply) {
  auto records = decodeProbeSessions(std::move(reply));
  if (!records) return std::nullopt;
  return agentSessions(*records);
}

// The core's {"indexGeneration":N,"sessions":[...]} taken apart by its
// exact form, so the sessions are still parsed in slices: the count, the
// reply left holding the array. Any other reply is left as it is.
std::optional<quint64> takeIndexGeneration(QByteArray& reply) {
  static constexpr QByteArrayView head = R"({"indexGeneration":)";
  static constexpr QByteArrayView middle = R"(,"sessions":)";
  if (!reply.startsWith(head) || !reply.endsWith('}')) return std::nullopt;
  const qsizetype at = reply.indexOf(middle, head.size());
  if (at < 0) return std::nullopt;
  bool ok = false;
  const quint64 generation = reply.mid(head.size(), at - head.size()).toULongLong(&ok);
  if (!ok) return std::nullopt;
  reply.chop(1);
  reply.remove(0, at + middle.size());
  return generation;
}

// The core's reply of changes, {"indexGeneration":N,"changesSince":G,
// "removed":[...],"sessions":[...]}, taken apart by its exact form: the
// ids of the sessions gone, the reply left holding the sessions changed.
struct ReplyChanges {
  quint64 generation = 0;
  quint64 since = 0;
  QSet<QString> gone;
};
std::optional<ReplyChanges> takeChanges(QByteArray& reply) {
  static constexpr QByteArrayView head = R"({"indexGeneration":)";
  static constexpr QByteArrayView sinceKey = R"(,"changesSince":)";
  static constexpr QByteArrayView removedKey = R"(,"removed":)";
  static constexpr QByteArrayView sessionsKey = R"(,"sessions":)";
  if (!reply.startsWith(head) || !reply.endsWith('}')) return std::nullopt;
  const qsizetype sinceAt = reply.indexOf(sinceKey, head.size());
  const qsizetype removedAt = reply.indexOf(removedKey, head.size());
  // The session texts come last: a key's text inside them is never taken
  // for the reply's own.
  const qsizetype sessionsAt = reply.indexOf(sessionsKey, head.size());
  if (sinceAt < 0 || removedAt < sinceAt || sessionsAt < removedAt) return std::nullopt;
  ReplyChanges changes;
  bool generationOk = false, sinceOk = false;
  changes.generation = reply.mid(head.size(), sinceAt - head.size()).toULongLong(&generationOk);
  changes.since = reply.mid(sinceAt + sinceKey.size(), removedAt - sinceAt - sinceKey.size())
                      .toULongLong(&sinceOk);
  const qsizetype removedFrom = removedAt + removedKey.size();
  const QJsonDocument removed =
      QJsonDocument::fromJson(reply.mid(removedFrom, sessionsAt - removedFrom));
  if (!generationOk || !sinceOk || !removed.isArray()) return std::nullopt;
  for (const QJsonValue& entry : removed.array()) {
    const QJsonObject key = entry.toObject();
    const QString agent = rawValue(codeAgentFromCoreValue(key.value(u"agent").toString()));
    changes.gone.insert(agent + u':' + key.value(u"id").toString());
  }
  reply.chop(1);
  reply.remove(0, sessionsAt + sessionsKey.size());
  return changes;
}

}  // namespace

InProcessConversationService::InProcessConversationService(ConversationServingPtr fallback)
    : fallback_(std::move(fallback)) {}

QString InProcessConversationService::customSourcePayload() { return app::customSourcePayload(); }

QStringList InProcessConversationService::searchedLocations() {
  const auto statuses = decodeProbeSourceStatuses(
      tamselLoadCurrentSourceSnapshotsJson(customSourcePayload()).toUtf8());
  return statuses ? app::searchedLocations(*statuses) : QStringList{};
}

ServiceResult<ConversationSnapshot> InProcessConversationService::loadSnapshot(
    bool refreshIndex, const std::atomic<bool>* stop) const {
  return snapshotFromReply(
      refreshIndex ? tamselRefreshIndexJson(customSourcePayload(), stop) : tamselLoadSessionsJson(),
      refreshIndex, stop, nullptr);
}

ServiceResult<ConversationSnapshot> InProcessConversationService::refreshSnapshot(
    const ConversationSnapshot& listed, const std::atomic<bool>* stop) const {
  if (!listed.indexGeneration) return loadSnapshot(true, stop);
  return snapshotFromReply(
      tamselRefreshIndexChangesJson(customSourcePayload(), *listed.indexGeneration, stop), true,
      stop, &listed);
}

ServiceResult<ConversationSnapshot> InProcessConversationService::snapshotFromReply(
    QByteArray reply, bool refreshIndex, const std::atomic<bool>* stop,
    const ConversationSnapshot* listed) const {
  // Stopped: its "[]" means nothing, and the probe is not asked again.
  if (stop && stop->load())
    return ServiceError{ServiceError::Kind::readerFailed,
                        {},
                        QString::fromUtf16(ConversationServiceLabels::readerFailure)};
  // The core read and failed: the probe would read the same sources and the
  // same index, and sample data must never stand in for the user's index.
  if (const auto failure = decodeCoreBridgeError(reply)) {
    const QString label = QString::fromUtf16(ConversationServiceLabels::readerFailure);
    return ServiceError{
        failure->noIndex ? ServiceError::Kind::noIndex : ServiceError::Kind::readerFailed,
        failure->error, failure->error.isEmpty() ? label : failure->error};
  }
  // Changes apply only to the lists read at the count they were made since.
  std::optional<ReplyChanges> changes = takeChanges(reply);
  if (changes && (!listed || listed->indexGeneration != changes->since))
    return snapshotFromReply(tamselLoadSessionsJson(), false, stop, nullptr);
  const std::optional<quint64> generation =
      changes ? std::optional<quint64>(changes->generation) : takeIndexGeneration(reply);
  auto sessions = decodedSessions(std::move(reply));
  // An empty answer is the user's empty library: only no answer at all asks
  // the next service.
  if (!sessions) return fallback_->loadSnapshot(refreshIndex, stop);
  if (changes) sessions = listedWithChanges(listed->sessions, *sessions, changes->gone);
  QList<AgentProject> projects = buildProjects(*sessions);
  ConversationSnapshot snapshot{std::move(projects), std::move(*sessions), {}, generation};
  if (snapshot.sessions.isEmpty()) snapshot.searchedLocations = searchedLocations();
  return snapshot;
}

ServiceResult<bool> InProcessConversationService::searchTablesOutdated() const {
  const QByteArray reply = tamselLoadIndexStatusJson().toUtf8();
  if (decodeCoreBridgeError(reply)) return false;
  auto status = decodeProbeIndexStatus(reply);
  if (!status) return fallback_->searchTablesOutdated();
  return status->searchTablesOutdated;
}

QStringList InProcessConversationService::awayLocations() const { return awayLocationsNow(); }

ServiceResult<bool> InProcessConversationService::sessionIsIndexed(
    const AgentSession& session) const {
  std::optional<bool> indexed;
  try {
    indexed = tamselSessionIsIndexed(agentSlug(session.agent), session.rawID);
  } catch (const CoreCallInternalError&) {
    return fallback_->sessionIsIndexed(session);
  }
  if (indexed) return *indexed;
  // The core could not read the index: the probe would read the same file.
  const QString label = QString::fromUtf16(ConversationServiceLabels::indexedSessionCheck);
  return ServiceError{ServiceError::Kind::readerFailed, label, label};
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

std::optional<quint64> InProcessConversationService::indexGeneration() const {
  // The core's own count, read as the core reads its metadata; an index that
  // cannot be read tells nothing, and the next check asks again.
  auto read = persistent_index::read_index_generation(persistent_index::default_index_path());
  if (!read.ok()) return std::nullopt;
  return quint64(*read);
}

ServiceResult<QList<AgentSession>> InProcessConversationService::searchSessions(
    const QString& query, const std::atomic<bool>* superseded) const {
  QByteArray reply = tamselSearchSessionsJson(query, superseded);
  // Stopped: its "[]" means nothing, and the probe is not asked again.
  if (superseded && superseded->load()) return QList<AgentSession>{};
  // The core searched and failed: the probe would search the same index.
  if (const auto failure = decodeCoreBridgeError(reply)) {
    const QString label = QString::fromUtf16(ConversationServiceLabels::search);
    return ServiceError{
        failure->noIndex ? ServiceError::Kind::noIndex : ServiceError::Kind::readerFailed,
        failure->error, failure->error.isEmpty() ? label : failure->error};
  }
  auto sessions = decodedSessions(std::move(reply));
  if (!sessions) return fallback_->searchSessions(query, superseded);
  return std::move(*sessions);
}

ServiceResult<QList<ConversationMessage>> InProcessConversationService::loadMessages(
    const AgentSession& session) const {
  const QByteArray reply = tamselLoadMessagesJson(agentSlug(session.agent), session.rawID);
  // The core read the agent's files and could not: the probe would read the
  // same files, so the reason is the answer.
  if (const auto failure = decodeCoreBridgeError(reply)) {
    const QString label = QString::fromUtf16(ConversationServiceLabels::readerFailure);
    return ServiceError{ServiceError::Kind::readerFailed, failure->error,
                        failure->error.isEmpty() ? label : failure->error};
  }
  const auto records = decodeProbeMessages(reply);
  if (!records || records->isEmpty()) return fallback_->loadMessages(session);
  return conversationMessages(*records);
}

ServiceResult<QList<ConversationMessage>> InProcessConversationService::loadMessagesPage(
    const AgentSession& session, qint64 offset, qint64 limit) const {
  const auto records = decodeProbeMessages(tamselLoadMessagesPageJson(
      agentSlug(session.agent), session.rawID, coreBound(offset, 0), coreBound(limit, 1)));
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

ServiceResult<QString> InProcessConversationService::loadWholeMessageText(
    const AgentSession& session, const ConversationMessage& message) const {
  const QByteArray slug = agentSlug(session.agent).toUtf8();
  const auto agent = bridge::agent_from_slug(std::string_view(slug.constData(), slug.size()));
  if (!agent)
    return ServiceError{ServiceError::Kind::readerFailed, QString(),
                        QStringLiteral("This history cannot be read again from here.")};
  const QByteArray session_id = session.rawID.toUtf8();
  const QByteArray message_id = message.id.toUtf8();
  const QByteArray shown = message.text.toUtf8();
  auto whole = detail::read_whole_message_text(
      persistent_index::default_index_path(), *agent,
      std::string_view(session_id.constData(), session_id.size()),
      std::string_view(message_id.constData(), message_id.size()),
      std::string_view(shown.constData(), shown.size()));
  if (!whole) {
    const QString said = QString::fromStdString(whole.error().message);
    return ServiceError{ServiceError::Kind::readerFailed, said, said};
  }
  return QString::fromStdString(*whole);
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
