#pragma once

// The JSON records in which the core library and the probe describe the
// history sources and the index, their strict decoding and their mappings
// onto the app's values.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "Models/IndexStatus.h"
#include "Services/ServiceResult.h"
#include "Services/SourceStatus.h"

namespace tamsel::app {

struct ProbeSourceStatus {
  QString agent;  // a core slug
  QString name;
  QString path;
  bool exists = false;
  std::optional<QString> fingerprint;
  std::optional<QString> indexedFingerprint;
  std::optional<bool> isStale;
  std::optional<qint64> lastModifiedAtMs;
  bool isAway = false;  // absent: false

  SourceStatus sourceStatus() const;
};

struct ProbeAgentIndexStatus {
  QString agent;
  qint64 sessionCount = 0;
  qint64 messageCount = 0;
};

struct ProbeIndexIssue {
  QString severity;
  QString title;
  QString message;
  std::optional<QString> path;
};

struct ProbeIndexStatus {
  QString path;
  std::optional<qint64> lastIndexedAtMs;
  std::optional<QString> refreshStrategy;
  std::optional<bool> isStale;
  qint64 sessionCount = 0;
  qint64 messageCount = 0;
  QList<ProbeAgentIndexStatus> agents;
  std::optional<QList<ProbeIndexIssue>> issues;
  bool searchTablesOutdated = false;  // absent: false

  // Unknown strategies give none, unknown severities warning, unknown agent
  // slugs Codex; none of them fails.
  IndexStatus indexStatus() const;
};

// The in-process core's failure reply: any object whose "error" is a text;
// its "kind" is "noIndex" when there was no index file to read.
struct CoreBridgeError {
  QString error;
  bool noIndex = false;
};

// A reply decodes as a whole or not at all.
ServiceResult<QList<ProbeSourceStatus>> decodeProbeSourceStatuses(const QByteArray& json);
ServiceResult<ProbeIndexStatus> decodeProbeIndexStatus(const QByteArray& json);
// Where Tamsel looked for histories, as an empty library tells the user:
// each source's path, and Codex's folder where it lists none (Codex's sources
// are the databases inside that folder, so none is listed without one).
QStringList searchedLocations(const QList<ProbeSourceStatus>& statuses);
// Absent unless `json` is an object whose "error" member is a text. Anything
// else (a list of sessions) is told by its first character, not parsed.
std::optional<CoreBridgeError> decodeCoreBridgeError(const QByteArray& json);

}  // namespace tamsel::app
