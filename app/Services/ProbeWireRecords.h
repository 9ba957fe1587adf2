#pragma once

// The JSON records in which the core library and the probe answer, their
// strict decoding, and their mappings onto the app's values. The records live
// only between decoding and mapping. Every mapping is pure.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/ConversationMessage.h"
#include "Models/ConversationStats.h"
#include "Models/SecurityReview.h"
#include "Models/SessionFileEdit.h"
#include "Services/ServiceResult.h"

namespace tamsel::app {

// Milliseconds are kept as read (non-negative, at most 2^63 - 1).
struct ProbeMessage {
  QString id;
  QString role;
  std::optional<QString> toolName;
  QString text;
  qint64 createdAtMs = 0;

  ConversationMessage conversationMessage() const;
};

struct ProbeSession {
  QString id;
  QString agent;  // a core slug
  QString projectPath;
  std::optional<QString> sourcePath;
  std::optional<QString> searchSnippet;
  std::optional<QString> searchMatchKind;
  std::optional<QString> searchMatchDetail;
  QString title;
  QString summary;
  std::optional<QString> model;
  qint64 updatedAtMs = 0;
  qint64 inputTokens = 0;
  qint64 outputTokens = 0;
  std::optional<qint64> cacheReadTokens;
  std::optional<qint64> cacheCreationTokens;
  std::optional<qint64> messageCount;
  std::optional<qint64> toolCallCount;
  QList<ProbeMessage> messages;
  // What the core found the whole conversation names when it read it; none
  // from a probe that sends no such members.
  std::optional<SessionMentions> mentions;

  AgentSession agentSession() const;
};

struct ProbeFileEdit {
  QString messageId;
  QString filePath;
  QString changeKind;
  qint64 addedLines = 0;
  qint64 removedLines = 0;

  SessionFileEdit sessionFileEdit() const;
};

struct ProbeAgentStats {
  QString agent;
  qint64 sessionCount = 0;
  qint64 messageCount = 0;
  qint64 inputTokens = 0;
  qint64 outputTokens = 0;
  std::optional<qint64> cacheReadTokens;
  std::optional<qint64> cacheCreationTokens;
};

struct ProbeModelStats {
  QString model;
  qint64 sessionCount = 0;
  qint64 messageCount = 0;
  std::optional<qint64> inputTokens;
  std::optional<qint64> outputTokens;
  std::optional<qint64> cacheReadTokens;
  std::optional<qint64> cacheCreationTokens;
};

struct ProbeProjectStats {
  QString projectPath;
  qint64 sessionCount = 0;
  qint64 messageCount = 0;
};

struct ProbeDailyActivityStats {
  qint64 dayStartMs = 0;
  qint64 sessionCount = 0;
  qint64 messageCount = 0;
};

struct ProbeConversationStats {
  qint64 sessionCount = 0;
  qint64 projectCount = 0;
  qint64 messageCount = 0;
  qint64 inputTokens = 0;
  qint64 outputTokens = 0;
  std::optional<qint64> cacheReadTokens;
  std::optional<qint64> cacheCreationTokens;
  QList<ProbeAgentStats> agents;
  QList<ProbeModelStats> models;
  QList<ProbeProjectStats> projects;
  std::optional<QList<ProbeDailyActivityStats>> dailyActivity;

  BackendConversationStats backendStats() const;
};

struct ProbeSecurityFinding {
  QString id;
  QString sessionId;
  QString agent;
  QString projectPath;
  std::optional<QString> sourcePath;
  QString messageId;
  QString kind;
  QString label;
  QString severity;
  QString excerpt;
};

struct ProbeSecurityScanSummary {
  qint64 findingCount = 0;
  qint64 affectedSessionCount = 0;
  qint64 highRiskCount = 0;
  std::optional<QStringList> affectedSessionIds;  // checked for type, then unused
  QList<ProbeSecurityFinding> findings;

  SecurityScanSummary securitySummary() const;
};

// Only the staleness of a source is read from a source snapshot object.
struct ProbeSourceSnapshot {
  std::optional<bool> isStale;
};

// A reply decodes as a whole or not at all: the first bad member or element
// fails it with a decodingFailed error.
ServiceResult<QList<ProbeSession>> decodeProbeSessions(QByteArray json);
ServiceResult<QList<ProbeMessage>> decodeProbeMessages(QByteArray json);
ServiceResult<QList<ProbeFileEdit>> decodeProbeFileEdits(const QByteArray& json);
ServiceResult<QList<ProbeSourceSnapshot>> decodeProbeSourceSnapshots(const QByteArray& json);
ServiceResult<ProbeConversationStats> decodeProbeConversationStats(const QByteArray& json);
ServiceResult<ProbeSecurityScanSummary> decodeProbeSecurityScanSummary(const QByteArray& json);

// Whole replies mapped element by element, in reply order.
QList<AgentSession> agentSessions(const QList<ProbeSession>& sessions);
QList<ConversationMessage> conversationMessages(const QList<ProbeMessage>& messages);
QList<SessionFileEdit> sessionFileEdits(const QList<ProbeFileEdit>& edits);

// Milliseconds since 1970 as a point in time (UTC).
QDateTime dateFromMillis(qint64 millis);

// The projects of a snapshot, grouped by canonical project key whatever the
// agent, ordered by name with the locale's case-insensitive comparison.
QList<AgentProject> buildProjects(const QList<AgentSession>& sessions);

// `listed` (in the index's order: newest update first, then id descending)
// with the sessions whose id is in `gone` left out and `changed` (in that
// order too) taken in at their places; a changed session replaces its old
// copy wherever that stood.
QList<AgentSession> listedWithChanges(const QList<AgentSession>& listed,
                                      const QList<AgentSession>& changed,
                                      const QSet<QString>& gone);

}  // namespace tamsel::app
