#pragma once

// The app's records for the core library's secret scan, and what the review
// needs from them: hiding ignored findings, leading to a finding's message,
// and the Markdown of one finding. Secrets never reach these records: a
// finding carries only a redacted excerpt.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "Models/CodeAgent.h"
#include "Models/ConversationMessage.h"

namespace tamsel::app {

struct SecurityNavigationTarget {
  QString sessionID;
  std::optional<QString> messageID;
  std::optional<QString> searchHint;  // text expected in the target message

  friend bool operator==(const SecurityNavigationTarget&,
                         const SecurityNavigationTarget&) = default;

  // The hint before its "[redacted" marker (trimmed), or the whole trimmed hint.
  QString messageSearchQuery() const;
  // The message with the target's id; otherwise one containing the query.
  bool matches(const ConversationMessage& message) const;
};

struct SecurityFinding {
  QString id;  // stable across scans; the key under which the user ignores it
  QString sessionID;
  CodeAgent agent = CodeAgent::codex;
  QString projectPath;
  std::optional<QString> sourcePath;
  QString messageID;  // may be empty
  QString kind;
  QString label;
  QString severity;  // "high" or "medium"
  QString excerpt;   // the secret replaced by a "[redacted ...]" marker; may be empty

  friend bool operator==(const SecurityFinding&, const SecurityFinding&) = default;

  SecurityNavigationTarget navigationTarget() const;
  QString redactedMarkdownSummary() const;
};

struct SecurityScanSummary {
  qint64 findingCount = 0;
  qint64 affectedSessionCount = 0;
  qint64 highRiskCount = 0;
  QStringList affectedSessionIDs;
  QList<SecurityFinding> findings;

  friend bool operator==(const SecurityScanSummary&, const SecurityScanSummary&) = default;

  // Without the findings named in `ignoredIDs`, counts recomputed; an empty
  // set returns the summary exactly as the core library reported it.
  SecurityScanSummary filteringIgnored(const QSet<QString>& ignoredIDs) const;
};

size_t qHash(const SecurityNavigationTarget& target, size_t seed = 0);
size_t qHash(const SecurityFinding& finding, size_t seed = 0);
size_t qHash(const SecurityScanSummary& summary, size_t seed = 0);

}  // namespace tamsel::app
