/*
 * Builds the app's source and index statuses in one of three ways: by calling the linked core with
 * the custom-location payload, by running the probe with --source arguments, or from fixed sample
 * values. Both live paths decode a JSON reply through sourceStatusesFrom or indexStatusFrom, and
 * source lists then take the stored names of matching custom locations. The in-process service
 * falls back whenever the core's reply doesn't decode or is the core's error object. The probe
 * service falls back only when no probe is located. Custom locations are reloaded from the store
 * at every call, so each helper sees the current list.
 */
#include "Services/SourceStatusServices.h"

#include <QDir>
#include <QFileInfo>

#include "Generated/CoreCall.h"
#include "Generated/TamselCoreBindings.h"
#include "Models/CustomHistorySource.h"
#include "Platform/Paths.h"
#include "Services/AgentSlug.h"
#include "Services/ProbeConversationService.h"
#include "Services/SourceStatusWireRecords.h"
#include "Support/L10n.h"

namespace tamsel::app {

namespace {

// The labels passed to a probe run as the error text to use when it fails. They are kept as UTF-16
// constants and turned into a QString at each call.
constexpr char16_t kSourceDiscoveryLabel[] = u"Source discovery failed";
constexpr char16_t kIndexStatusLabel[] = u"Index status failed";

// The core and the probe name a source by its agent alone, so a location the
// user added is told by the stored list: without it, it reads as a default.
void nameCustomSources(QList<SourceStatus>& statuses) {
  // Loaded once per call rather than once per status. A match needs the same agent and the same
  // cleaned path, so "/a/b/" and "/a/b" count as one location. The first match wins, and its
  // stored name replaces the one the reply gave.
  const QList<SourceStatus> custom = customSourceStatuses();
  for (auto& status : statuses) {
    const QString path = QDir::cleanPath(status.path);
    for (const auto& added : custom) {
      if (added.agent == status.agent && QDir::cleanPath(added.path) == path) {
        status.name = added.name;
        break;
      }
    }
  }
}

ServiceResult<QList<SourceStatus>> sourceStatusesFrom(const QByteArray& json) {
  // A reply that fails to decode yields its decoding error unchanged; no partial list is returned.
  auto records = decodeProbeSourceStatuses(json);
  if (!records) return records.error();
  QList<SourceStatus> statuses;
  statuses.reserve(records->size());
  for (const auto& record : *records) statuses.append(record.sourceStatus());
  nameCustomSources(statuses);
  return statuses;
}

ServiceResult<IndexStatus> indexStatusFrom(const QByteArray& json) {
  auto record = decodeProbeIndexStatus(json);
  if (!record) return record.error();
  return record->indexStatus();
}

}  // namespace

// Each stored location gives one "slug, tab, path" line, with a leading "~" expanded. Two sources
// give "slug<TAB>/p1", a line feed, then "slug<TAB>/p2", with no line feed after the last.
QString customSourcePayload() {
  QStringList lines;
  for (const auto& source : CustomHistorySourceStore::load()) {
    const QString path = platform::expandingTildeInPath(source.path);
    // Skipped rather than escaped, because a path holding a line break would be read as an extra
    // payload line.
    if (path.contains(u'\n') || path.contains(u'\r') || path.contains(QChar(u'\0'))) continue;
    lines.append(agentSlug(source.agent) + u'\t' + path);
  }
  return lines.join(u'\n');
}

QStringList customSourceArguments() {
  // Builds the probe's --source triples through the conversation service, passing std::nullopt.
  return ProbeConversationService::customSourceArguments(std::nullopt);
}

QList<SourceStatus> customSourceStatuses() {
  QList<SourceStatus> statuses;
  for (const auto& source : CustomHistorySourceStore::load()) {
    SourceStatus status;
    status.agent = source.agent;
    status.name = displayName(source.agent) + QStringLiteral(" Custom");
    status.path = platform::expandingTildeInPath(source.path);
    // Existence is checked on disk at each call, so a removed folder reads as missing at the next
    // load.
    status.exists = QFileInfo::exists(status.path);
    statuses.append(std::move(status));
  }
  return statuses;
}

InProcessSourceStatusService::InProcessSourceStatusService(SourceStatusServingPtr fallback)
    : fallback_(std::move(fallback)) {}

ServiceResult<QList<SourceStatus>> InProcessSourceStatusService::loadSourceStatuses() const {
  // The core gets the current custom payload so the added locations appear among its snapshots.
  // Its error object is not an array and fails to decode here, which sends the call to the
  // fallback.
  auto statuses =
      sourceStatusesFrom(tamselLoadCurrentSourceSnapshotsJson(customSourcePayload()).toUtf8());
  if (statuses) return statuses;
  return fallback_->loadSourceStatuses();
}

ServiceResult<IndexStatus> InProcessSourceStatusService::loadIndexStatus() const {
  const QByteArray reply = tamselLoadIndexStatusJson().toUtf8();
  // The core's error object also has fields an index status lacks, so it is
  // recognised first; its text is dropped once the fallback answers.
  if (decodeCoreBridgeError(reply)) return fallback_->loadIndexStatus();
  auto status = indexStatusFrom(reply);
  // Only a status decoded from the core is enriched with staleness and away issues; the fallback's
  // answers are returned as they are.
  if (!status) return fallback_->loadIndexStatus();
  withCurrentSources(*status);
  return status;
}

QStringList awayLocationsNow() {
  QStringList away;
  // A reply that doesn't decode gives an empty list, the same result as no source being away.
  const auto sources =
      sourceStatusesFrom(tamselLoadCurrentSourceSnapshotsJson(customSourcePayload()).toUtf8());
  if (!sources) return away;
  for (const SourceStatus& source : *sources)
    if (source.isAway()) away.append(source.path);
  return away;
}

// Up to date means what the change check means by it: no source changed
// since the index stored its snapshots. A source indexed once and away now
// keeps its sessions in the index and is named; once a refresh stored it so,
// it is no change until the disk changes again.
void withCurrentSources(IndexStatus& status) {
  // Built once so the change check and the snapshot load see the same locations.
  const QString payload = customSourcePayload();
  try {
    status.isStale = tamselHasSourceChanges(payload);
  } catch (const CoreCallInternalError&) {
    status.isStale.reset();
  }
  auto sources = sourceStatusesFrom(tamselLoadCurrentSourceSnapshotsJson(payload).toUtf8());
  // If the snapshots don't decode, the status keeps its staleness but gets no away issues.
  if (!sources) return;
  // Counts the inserted issues, so each away issue goes ahead of the existing ones in the sources'
  // order. With issues [X] and away sources A and B, the list becomes [A, B, X].
  qsizetype at = 0;
  // Read where no window asks: the status is loaded afresh each time it shows.
  const AppLanguage language = L10n::language();
  // One line: the table check reads a lookup and its text together.
  // clang-format off
  const QString keptText = L10n::text(QStringLiteral("The sessions indexed from this location are kept as they were last read until it is back."), language);
  // clang-format on
  for (const SourceStatus& source : *sources) {
    if (!source.isAway()) continue;
    status.issues.insert(
        at++,
        IndexIssue{
            IndexIssueSeverity::warning,
            L10n::text(QStringLiteral("%1 history is not reachable"), language).arg(source.name),
            keptText, source.path});
  }
}

ProbeSourceStatusService::ProbeSourceStatusService(SourceStatusServingPtr fallback,
                                                   ProbeLocator locator)
    : fallback_(std::move(fallback)), locator_(std::move(locator)) {}

ServiceResult<QByteArray> ProbeSourceStatusService::runProbeData(const QString& probePath,
                                                                 const QStringList& arguments,
                                                                 const QString& errorLabel) {
  // A launch failure goes through conversationServiceError. Any other failure carries the probe's
  // text in a SourceStatusServiceError and so reports as readerFailed.
  auto output = app::runProbeData(probePath, arguments, errorLabel, ProbePriority::userInitiated);
  if (output) return std::move(output).value();
  if (output.error().kind == ProbeRunFailure::Kind::launchFailed)
    return conversationServiceError(output.error());
  return SourceStatusServiceError{output.error().text}.toServiceError();
}

ServiceResult<QList<SourceStatus>> ProbeSourceStatusService::loadSourceStatuses() const {
  // The locator is asked at every call, so a probe that appears or disappears is noticed at the
  // next load. Only its absence reaches the fallback.
  const auto probe = locator_();
  if (!probe) return fallback_->loadSourceStatuses();
  QStringList arguments{QStringLiteral("--json"), QStringLiteral("--source-snapshots")};
  arguments += customSourceArguments();
  auto output = runProbeData(*probe, arguments, QString::fromUtf16(kSourceDiscoveryLabel));
  // A probe failure is returned to the caller, not passed to the fallback.
  if (!output) return output.error();
  return sourceStatusesFrom(*output);
}

ServiceResult<IndexStatus> ProbeSourceStatusService::loadIndexStatus() const {
  const auto probe = locator_();
  if (!probe) return fallback_->loadIndexStatus();
  QStringList arguments{QStringLiteral("--json"), QStringLiteral("--index-status")};
  arguments += customSourceArguments();
  auto output = runProbeData(*probe, arguments, QString::fromUtf16(kIndexStatusLabel));
  if (!output) return output.error();
  return indexStatusFrom(*output);
}

ServiceResult<QList<SourceStatus>> PreviewSourceStatusService::loadSourceStatuses() const {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // Times are relative to now, so the sample ages stay the same at each load. Cursor shows a
  // missing source with no fingerprints or dates, and Claude Code's two fingerprints differ and it
  // is marked stale.
  QList<SourceStatus> statuses{
      {CodeAgent::codex, QStringLiteral("Codex"), QStringLiteral("/Users/example/.codex"), true,
       QStringLiteral("1837284491"), QStringLiteral("1837284491"), false, now.addSecs(-120)},
      {CodeAgent::claudeCode, QStringLiteral("Claude Code"),
       QStringLiteral("/Users/example/.claude/projects"), true, QStringLiteral("7291841022"),
       QStringLiteral("7291841000"), true, now.addSecs(-600)},
      {CodeAgent::cursor, QStringLiteral("Cursor"),
       QStringLiteral("/Users/example/Library/Application Support/Cursor/User/workspaceStorage"),
       false, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {CodeAgent::factory, QStringLiteral("Factory"), QStringLiteral("/Users/example/.factory"),
       true, QStringLiteral("9283746510"), QStringLiteral("9283746510"), false, now.addSecs(-240)},
      {CodeAgent::piAgent, QStringLiteral("Pi Agent"),
       QStringLiteral("/Users/example/.pi/agent/sessions"), true, QStringLiteral("3810294710"),
       QStringLiteral("3810294710"), false, now.addSecs(-90)},
  };
  // Custom locations follow the samples and are read from the store at each call.
  statuses += customSourceStatuses();
  return statuses;
}

ServiceResult<IndexStatus> PreviewSourceStatusService::loadIndexStatus() const {
  const QString path =
      QStringLiteral("/Users/example/Library/Application Support/Tamsel/index.sqlite");
  IndexStatus status;
  status.path = path;
  // Every value here is fixed except lastIndexedAt, which is kept two minutes before now.
  status.lastIndexedAt = QDateTime::currentDateTimeUtc().addSecs(-120);
  status.refreshStrategy = IndexRefreshStrategy::sourceLevel;
  status.isStale = false;
  status.sessionCount = 128;
  status.messageCount = 360;
  status.agents = {
      {CodeAgent::codex, 80, 160},  {CodeAgent::claudeCode, 12, 84}, {CodeAgent::cursor, 30, 96},
      {CodeAgent::factory, 8, 240}, {CodeAgent::piAgent, 2, 18},     {CodeAgent::openCode, 6, 20},
  };
  status.issues = {IndexIssue{
      IndexIssueSeverity::info, QStringLiteral("Index needs refresh"),
      QStringLiteral("One or more history sources changed since the last rebuild."), path}};
  return status;
}

}  // namespace tamsel::app
