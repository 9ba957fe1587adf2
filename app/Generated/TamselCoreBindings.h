#pragma once

// The app's calls into the history core linked into it, one per exported API
// function. Each checks the core's contract on first use, passes its texts
// through core buffers and returns the core's reply text unchanged (JSON for
// all but the version). The replies that carry sessions or messages come
// as UTF-8 bytes, which the JSON reader takes as they are.
//
// The core answers its ordinary failures inside the reply. An unexpected
// failure (a panic, an error status, a status code the contract does not
// know) gives the empty text, which no caller decodes, so the caller's
// fallback answers; one odd history file must not end the app. The
// source-change question has no empty answer and raises
// CoreCallInternalError instead. A contract mismatch and a cancelled call
// still stop the program.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <optional>

namespace tamsel::app {

QString tamselBridgeVersion();
// Raises CoreCallInternalError when the call fails unexpectedly.
bool tamselHasSourceChanges(const QString& customSources);
QString tamselLoadCurrentSourceSnapshotsJson(const QString& customSources);
QString tamselLoadFileEditsJson(const QString& agent, const QString& sessionId);
QString tamselLoadIndexStatusJson();
QByteArray tamselLoadMessagesJson(const QString& agent, const QString& sessionId);
QByteArray tamselLoadMessagesPageJson(const QString& agent, const QString& sessionId,
                                   std::uint32_t offset, std::uint32_t limit);
QString tamselLoadSecurityScanJson();
QByteArray tamselLoadSessionsJson();
QString tamselLoadSourceSnapshotsJson();
QString tamselLoadStatisticsJson();
// A raised `stop` ends the refresh early, the index's sessions as they were;
// it then answers "[]".
QByteArray tamselRefreshIndexJson(const QString& customSources,
                                  const std::atomic<bool>* stop = nullptr);
// The same refresh, answering only what changed when the index was still at
// `since` (the reply then names "changesSince"), else as that call answers.
QByteArray tamselRefreshIndexChangesJson(const QString& customSources, quint64 since,
                                         const std::atomic<bool>* stop = nullptr);
// A raised `stop` ends the search early; it then answers "[]".
QByteArray tamselSearchSessionsJson(const QString& query, const std::atomic<bool>* stop = nullptr);
// Whether the index lists the session now; none when it cannot be read.
// Raises CoreCallInternalError when the call fails unexpectedly.
std::optional<bool> tamselSessionIsIndexed(const QString& agent, const QString& sessionId);

}  // namespace tamsel::app
