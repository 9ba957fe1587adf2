/*
 * Decodes the core's and the probe's JSON replies into wire records through wire::ObjectReader,
 * then maps those records onto the app's SourceStatus and IndexStatus values. The per-record
 * readers read every member without checking, and readArray or decodeProbeIndexStatus checks the
 * reader once at the end. Unknown enum texts are softened while mapping rather than rejected while
 * decoding. decodeCoreBridgeError lets a caller tell the core's error object from a real reply
 * before decoding it.
 */
#include "Services/SourceStatusWireRecords.h"

#include <QDir>

#include "Services/ProbeWireRecords.h"
#include "Services/WireDecoding.h"

namespace tamsel::app {

namespace {

// Reads every member without checking. The reader keeps only the first failure, and readArray
// checks it after this returns.
ProbeSourceStatus readSourceStatus(wire::ObjectReader& r) {
  ProbeSourceStatus s;
  s.agent = r.requiredString(u"agent");
  s.name = r.requiredString(u"name");
  s.path = r.requiredString(u"path");
  s.exists = r.requiredBool(u"exists");
  s.fingerprint = r.optionalString(u"fingerprint");
  s.indexedFingerprint = r.optionalString(u"indexedFingerprint");
  s.isStale = r.optionalBool(u"isStale");
  s.lastModifiedAtMs = r.optionalMillis(u"lastModifiedAtMs");
  // A missing or null isAway counts as false.
  s.isAway = r.optionalBool(u"isAway").value_or(false);
  return s;
}

ProbeAgentIndexStatus readAgentIndexStatus(wire::ObjectReader& r) {
  ProbeAgentIndexStatus a;
  a.agent = r.requiredString(u"agent");
  a.sessionCount = r.requiredInteger(u"sessionCount");
  a.messageCount = r.requiredInteger(u"messageCount");
  return a;
}

ProbeIndexIssue readIndexIssue(wire::ObjectReader& r) {
  ProbeIndexIssue i;
  i.severity = r.requiredString(u"severity");
  i.title = r.requiredString(u"title");
  i.message = r.requiredString(u"message");
  i.path = r.optionalString(u"path");
  return i;
}

// A date is made only when milliseconds are present; optionalMillis has already rejected negative
// values.
std::optional<QDateTime> optionalDate(const std::optional<qint64>& millis) {
  if (!millis) return std::nullopt;
  return dateFromMillis(*millis);
}

}  // namespace

SourceStatus ProbeSourceStatus::sourceStatus() const {
  // The slug is mapped through codeAgentFromCoreValue, and away is set after the aggregate
  // initializer.
  SourceStatus status{
      codeAgentFromCoreValue(agent), name, path, exists, fingerprint, indexedFingerprint, isStale,
      optionalDate(lastModifiedAtMs)};
  status.away = isAway;
  return status;
}

IndexStatus ProbeIndexStatus::indexStatus() const {
  IndexStatus status;
  status.path = path;
  status.lastIndexedAt = optionalDate(lastIndexedAtMs);
  // An absent strategy leaves the default strategy untouched.
  if (refreshStrategy)
    status.refreshStrategy = fromRawValue<IndexRefreshStrategy>(*refreshStrategy);
  status.isStale = isStale;
  status.sessionCount = sessionCount;
  status.messageCount = messageCount;
  for (const auto& a : agents)
    status.agents.append(
        AgentIndexStatus{codeAgentFromCoreValue(a.agent), a.sessionCount, a.messageCount});
  // Absent issues read as an empty list, and an unknown severity becomes a warning.
  for (const auto& i : issues.value_or(QList<ProbeIndexIssue>{}))
    status.issues.append(IndexIssue{
        fromRawValue<IndexIssueSeverity>(i.severity).value_or(IndexIssueSeverity::warning), i.title,
        i.message, i.path});
  return status;
}

ServiceResult<QList<ProbeSourceStatus>> decodeProbeSourceStatuses(const QByteArray& json) {
  const auto array = wire::parseArray(json);
  if (!array) return array.error();
  return wire::readArray<ProbeSourceStatus>(*array, QStringLiteral("ProbeSourceStatus"),
                                            readSourceStatus);
}

ServiceResult<ProbeIndexStatus> decodeProbeIndexStatus(const QByteArray& json) {
  const auto object = wire::parseObject(json);
  if (!object) return object.error();
  wire::ObjectReader r(*object, QStringLiteral("ProbeIndexStatus"));
  ProbeIndexStatus status;
  status.path = r.requiredString(u"path");
  status.lastIndexedAtMs = r.optionalMillis(u"lastIndexedAtMs");
  status.refreshStrategy = r.optionalString(u"refreshStrategy");
  status.isStale = r.optionalBool(u"isStale");
  status.sessionCount = r.requiredInteger(u"sessionCount");
  status.messageCount = r.requiredInteger(u"messageCount");
  status.searchTablesOutdated = r.optionalBool(u"searchTablesOutdated").value_or(false);
  // Both arrays are taken before the single failure check, so whichever member failed first is the
  // one reported.
  const QJsonArray agents = r.requiredArray(u"agents");
  const std::optional<QJsonArray> issues = r.optionalArray(u"issues");
  if (r.failed()) return wire::decodingError(*r.error());
  // Elements are decoded only once the scalar members have passed; each array stops at its first
  // bad element.
  auto agentRecords = wire::readArray<ProbeAgentIndexStatus>(
      agents, QStringLiteral("ProbeAgentIndexStatus"), readAgentIndexStatus);
  if (!agentRecords) return agentRecords.error();
  status.agents = std::move(agentRecords).value();
  if (issues) {
    auto issueRecords = wire::readArray<ProbeIndexIssue>(*issues, QStringLiteral("ProbeIndexIssue"),
                                                         readIndexIssue);
    if (!issueRecords) return issueRecords.error();
    status.issues = std::move(issueRecords).value();
  }
  return status;
}

std::optional<CoreBridgeError> decodeCoreBridgeError(const QByteArray& json) {
  // A search reply can be megabytes of sessions; its caller parses it once,
  // so here only an object is parsed.
  for (const char c : json) {
    // Only leading blanks are skipped. Any first character other than '{' returns at once without
    // parsing, and a reply of only blanks leaves the loop and fails in parseObject.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c != '{') return std::nullopt;
    break;
  }
  const auto object = wire::parseObject(json);
  if (!object) return std::nullopt;
  const QJsonValue error = object->value(QStringLiteral("error"));
  // An object without a string "error" member is not treated as an error. "kind" is optional, and
  // only "noIndex" sets the flag.
  if (!error.isString()) return std::nullopt;
  return CoreBridgeError{error.toString(),
                         object->value(QStringLiteral("kind")).toString() == u"noIndex"};
}

QStringList searchedLocations(const QList<ProbeSourceStatus>& statuses) {
  QStringList paths;
  bool codex = false;
  for (const auto& status : statuses) {
    const SourceStatus source = status.sourceStatus();
    paths.append(source.path);
    codex = codex || source.agent == CodeAgent::codex;
  }
  // With no Codex source listed, the home folder's .codex is put at the front of the list.
  if (!codex) paths.prepend(QDir::homePath() + QStringLiteral("/.codex"));
  return paths;
}

}  // namespace tamsel::app
