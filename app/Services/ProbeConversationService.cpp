/*
 * Every operation looks for the probe afresh and, when the locator finds none, hands the very same
 * call to the fallback service. Otherwise it builds an argument list: "--json", then a mode or
 * index flag, then the "--source" triples of the stored custom history locations. It runs the
 * probe once through runAndDecode and turns the decoded wire records into the app's models. A
 * failure from the runner becomes a ServiceError through conversationServiceError, while a
 * decoder's error is passed on as it is. The argument builders are static and pure apart from
 * reading the custom-source store, so they can be checked without running a probe.
 */
#include "Services/ProbeConversationService.h"

#include <algorithm>

#include "Models/CustomHistorySource.h"
#include "Platform/Paths.h"
#include "Services/AgentSlug.h"
#include "Services/ConversationServiceError.h"
#include "Services/ProbeWireRecords.h"
#include "Services/SourceStatusWireRecords.h"

namespace tamsel::app {

namespace {

namespace Labels = ConversationServiceLabels;

// Turns one of the UTF-16 ConversationServiceLabels constants into the label the runner falls back
// on when the probe's standard error is not UTF-8.
QString label(const char16_t* text) { return QString::fromUtf16(text); }

// Session operations always read with "--from-index" and never refresh. The session is named by
// rawID, the id as the probe reported it, not the agent-prefixed id. Example: mode "--file-edits"
// and rawID "abc" give "--json --from-index --file-edits --agent <slug> --session abc".
QStringList sessionArguments(const AgentSession& session, QStringView mode) {
  QStringList arguments{QStringLiteral("--json"),
                        QStringLiteral("--from-index"),
                        mode.toString(),
                        QStringLiteral("--agent"),
                        agentSlug(session.agent),
                        QStringLiteral("--session"),
                        session.rawID};
  return arguments;
}

// The only place where refreshIndex chooses between rebuilding the index and reading the one
// already there.
QString indexFlag(bool refreshIndex) {
  return refreshIndex ? QStringLiteral("--refresh-index") : QStringLiteral("--from-index");
}

// Runs the probe and decodes its reply, or gives the run's or the decoder's error.
template <class Decode>
auto runAndDecode(const QString& probe, const QStringList& arguments, const char16_t* errorLabel,
                  ProbePriority priority, Decode decode, const std::atomic<bool>* stop = nullptr)
    -> decltype(decode(QByteArray())) {
  // The stop flag goes to the runner, and a raised flag kills the child. The decode step runs only
  // on a run that exited with status 0, and its result, error included, is returned untouched.
  auto bytes = runProbeData(probe, arguments, label(errorLabel), priority, stop);
  if (!bytes) return conversationServiceError(bytes.error());
  return decode(*bytes);
}

ServiceResult<QList<ConversationMessage>> mapMessages(
    const ServiceResult<QList<ProbeMessage>>& decoded) {
  // A decoding error passes through unchanged; only a successful list is converted.
  if (!decoded) return decoded.error();
  return conversationMessages(*decoded);
}

}  // namespace

// A launch failure keeps the system's reason as the error text and wraps it in a readable message.
// Any other failure, such as a non-zero exit or a signal, becomes ConversationServiceError's error
// built from the trimmed standard-error text.
ServiceError conversationServiceError(const ProbeRunFailure& failure) {
  if (failure.kind == ProbeRunFailure::Kind::launchFailed)
    return ServiceError{
        ServiceError::Kind::launchFailed, failure.text,
        QStringLiteral("The history probe could not be started: %1").arg(failure.text)};
  return ConversationServiceError{failure.text}.toServiceError();
}

// Every operation dereferences fallback_ whenever the locator returns nothing, so it must not be
// null.
ProbeConversationService::ProbeConversationService(ConversationServingPtr fallback,
                                                   ProbeLocator locator)
    : fallback_(std::move(fallback)), locator_(std::move(locator)) {}

// The store is read afresh at each call, so an edit to the custom sources applies to the next
// probe run without restarting the service.
QStringList ProbeConversationService::customSourceArguments(std::optional<CodeAgent> agent) {
  QStringList arguments;
  for (const CustomHistorySource& source : CustomHistorySourceStore::load()) {
    if (agent && source.agent != *agent) continue;
    // No argument can carry a NUL: the path would reach the probe cut short,
    // naming some other folder.
    if (source.path.contains(QChar(u'\0'))) continue;
    // Each kept source adds three arguments in stored order. Example: one source for the session's
    // agent at "~/logs" gives "--source <slug> <expanded ~/logs>".
    arguments << QStringLiteral("--source") << agentSlug(source.agent)
              << platform::expandingTildeInPath(source.path);
  }
  return arguments;
}

// Example: refreshIndex true gives "--json --refresh-index" followed by the source triples of
// every agent.
QStringList ProbeConversationService::snapshotArguments(bool refreshIndex) {
  return QStringList{QStringLiteral("--json"), indexFlag(refreshIndex)} +
         customSourceArguments(std::nullopt);
}

QStringList ProbeConversationService::sourceChangesArguments() {
  return QStringList{QStringLiteral("--json"), QStringLiteral("--source-snapshots")} +
         customSourceArguments(std::nullopt);
}

// The query travels as a single argument with no shell in between, so it needs no quoting. A query
// holding a NUL makes runProbeData refuse to launch.
QStringList ProbeConversationService::searchArguments(const QString& query) {
  return QStringList{QStringLiteral("--json"), QStringLiteral("--search"), query} +
         customSourceArguments(std::nullopt);
}

QStringList ProbeConversationService::messagesArguments(const AgentSession& session) {
  // Only the session's own agent's custom sources are passed, so the probe looks for that session
  // where that agent's history lives.
  return sessionArguments(session, u"--cache-detail") + customSourceArguments(session.agent);
}

QStringList ProbeConversationService::messagesPageArguments(const AgentSession& session,
                                                            qint64 offset, qint64 limit) {
  // Offset and limit are clamped before formatting. Example: offset -5 and limit 0 become
  // "--message-offset 0 --message-limit 1", so the probe never gets a negative offset or an empty
  // page.
  return sessionArguments(session, u"--cache-detail") +
         QStringList{
             QStringLiteral("--message-offset"), QString::number(std::max<qint64>(offset, 0)),
             QStringLiteral("--message-limit"), QString::number(std::max<qint64>(limit, 1))} +
         customSourceArguments(session.agent);
}

QStringList ProbeConversationService::fileEditsArguments(const AgentSession& session) {
  return sessionArguments(session, u"--file-edits") + customSourceArguments(session.agent);
}

QStringList ProbeConversationService::statisticsArguments(bool refreshIndex) {
  return QStringList{QStringLiteral("--json"), QStringLiteral("--stats"), indexFlag(refreshIndex)} +
         customSourceArguments(std::nullopt);
}

QStringList ProbeConversationService::securityScanArguments(bool refreshIndex) {
  return QStringList{QStringLiteral("--json"), QStringLiteral("--security-scan"),
                     indexFlag(refreshIndex)} +
         customSourceArguments(std::nullopt);
}

ServiceResult<ConversationSnapshot> ProbeConversationService::loadSnapshot(
    bool refreshIndex, const std::atomic<bool>* stop) const {
  // The locator is called at each operation, so a probe that appears or goes away takes effect on
  // the next call.
  const auto probe = locator_();
  if (!probe) return fallback_->loadSnapshot(refreshIndex, stop);
  // A raised `stop` kills the child: its index write rolls back.
  auto sessions = runAndDecode(*probe, snapshotArguments(refreshIndex), Labels::readerFailure,
                               ProbePriority::userInitiated, decodeProbeSessions, stop);
  // Error kinds other than the no-index case go back to the caller as they are; this method never
  // falls back once a probe was found.
  if (!sessions) {
    ServiceError error = sessions.error();
    // The probe's own words for a read before any refresh: the store builds the index then.
    if (!refreshIndex && error.text.contains(QStringLiteral("there is no index yet")))
      error.kind = ServiceError::Kind::noIndex;
    return error;
  }
  // An empty answer is the user's empty library, not a reason for sample data.
  ConversationSnapshot snapshot;
  // The projects are derived from the converted sessions, so they share their ids and the order of
  // first appearance.
  snapshot.sessions = agentSessions(*sessions);
  snapshot.projects = buildProjects(snapshot.sessions);
  // Only an empty library costs a second run, at utility priority, to report where the probe
  // looked. If that run or its decoding fails, the snapshot keeps empty searchedLocations and
  // still succeeds.
  if (snapshot.sessions.isEmpty()) {
    QStringList arguments{QStringLiteral("--json"), QStringLiteral("--source-snapshots")};
    arguments += customSourceArguments(std::nullopt);
    if (auto output = runProbeData(*probe, arguments, QString::fromUtf16(Labels::readerFailure),
                                   ProbePriority::utility))
      if (auto statuses = decodeProbeSourceStatuses(*output))
        snapshot.searchedLocations = searchedLocations(*statuses);
  }
  return snapshot;
}

// True as soon as one source reports isStale; a source without the member counts as not stale, and
// an empty list gives false.
ServiceResult<bool> ProbeConversationService::hasSourceChanges() const {
  const auto probe = locator_();
  if (!probe) return fallback_->hasSourceChanges();
  auto snapshots = runAndDecode(*probe, sourceChangesArguments(), Labels::sourceChangeCheck,
                                ProbePriority::utility, decodeProbeSourceSnapshots);
  if (!snapshots) return snapshots.error();
  return std::any_of(snapshots->begin(), snapshots->end(),
                     [](const ProbeSourceSnapshot& s) { return s.isStale.value_or(false); });
}

ServiceResult<QList<AgentSession>> ProbeConversationService::searchSessions(
    const QString& query, const std::atomic<bool>* superseded) const {
  const auto probe = locator_();
  if (!probe) return fallback_->searchSessions(query, superseded);
  auto sessions = runAndDecode(*probe, searchArguments(query), Labels::search,
                               ProbePriority::userInitiated, decodeProbeSessions, superseded);
  // The child was stopped: its failure is no error of the search.
  if (superseded && superseded->load()) return QList<AgentSession>{};
  if (!sessions) return sessions.error();
  return agentSessions(*sessions);
}

ServiceResult<QList<ConversationMessage>> ProbeConversationService::loadMessages(
    const AgentSession& session) const {
  const auto probe = locator_();
  if (!probe) return fallback_->loadMessages(session);
  // Loads every message of the session in one run; loadMessagesPage limits this to one page.
  return mapMessages(runAndDecode(*probe, messagesArguments(session), Labels::readerFailure,
                                  ProbePriority::userInitiated, decodeProbeMessages));
}

ServiceResult<QList<ConversationMessage>> ProbeConversationService::loadMessagesPage(
    const AgentSession& session, qint64 offset, qint64 limit) const {
  const auto probe = locator_();
  if (!probe) return fallback_->loadMessagesPage(session, offset, limit);
  // The page bounds are clamped by messagesPageArguments, so any offset and limit reach the probe
  // as a valid request.
  return mapMessages(runAndDecode(*probe, messagesPageArguments(session, offset, limit),
                                  Labels::readerFailure, ProbePriority::userInitiated,
                                  decodeProbeMessages));
}

ServiceResult<QList<SessionFileEdit>> ProbeConversationService::loadFileEdits(
    const AgentSession& session) const {
  const auto probe = locator_();
  if (!probe) return fallback_->loadFileEdits(session);
  // Edits are read from the index for this one session and converted one by one, in the order the
  // probe gave.
  auto edits = runAndDecode(*probe, fileEditsArguments(session), Labels::fileEditExtraction,
                            ProbePriority::userInitiated, decodeProbeFileEdits);
  if (!edits) return edits.error();
  return sessionFileEdits(*edits);
}

ServiceResult<BackendConversationStats> ProbeConversationService::loadStatistics(
    bool refreshIndex) const {
  const auto probe = locator_();
  if (!probe) return fallback_->loadStatistics(refreshIndex);
  // Statistics runs at user-initiated priority, unlike the security scan below, which runs as
  // batch work.
  auto stats = runAndDecode(*probe, statisticsArguments(refreshIndex), Labels::statistics,
                            ProbePriority::userInitiated, decodeProbeConversationStats);
  if (!stats) return stats.error();
  return stats->backendStats();
}

ServiceResult<SecurityScanSummary> ProbeConversationService::loadSecurityScan(
    bool refreshIndex) const {
  const auto probe = locator_();
  if (!probe) return fallback_->loadSecurityScan(refreshIndex);
  // The scan runs at utility priority, so on systems that accept the batch policy it yields the
  // processor to the user's work.
  auto scan = runAndDecode(*probe, securityScanArguments(refreshIndex), Labels::securityScan,
                           ProbePriority::utility, decodeProbeSecurityScanSummary);
  if (!scan) return scan.error();
  return scan->securitySummary();
}

}  // namespace tamsel::app
