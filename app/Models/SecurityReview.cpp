#include "Models/SecurityReview.h"

#include <algorithm>

#include "Platform/LocalizedText.h"
#include "Platform/Text.h"
#include "Support/L10n.h"

namespace tamsel::app {

SecurityScanSummary SecurityScanSummary::filteringIgnored(const QSet<QString>& ignoredIDs) const {
  if (ignoredIDs.isEmpty()) return *this;
  SecurityScanSummary out;
  QSet<QString> seenSessions;
  for (const auto& finding : findings) {
    if (ignoredIDs.contains(finding.id)) continue;
    out.findings.append(finding);
    if (finding.severity == u"high") ++out.highRiskCount;
    const QString key = platform::canonicalKey(finding.sessionID);
    if (!seenSessions.contains(key)) {
      seenSessions.insert(key);
      out.affectedSessionIDs.append(finding.sessionID);
    }
  }
  std::sort(out.affectedSessionIDs.begin(), out.affectedSessionIDs.end(),
            [](const QString& a, const QString& b) { return platform::unicodeScalarLess(a, b); });
  out.findingCount = out.findings.size();
  out.affectedSessionCount = out.affectedSessionIDs.size();
  return out;
}

SecurityNavigationTarget SecurityFinding::navigationTarget() const {
  SecurityNavigationTarget target;
  target.sessionID = sessionID;
  if (!messageID.isEmpty()) target.messageID = messageID;
  if (!excerpt.isEmpty()) target.searchHint = excerpt;
  return target;
}

QString SecurityFinding::redactedMarkdownSummary() const {
  const QString shownSeverity = severity == u"high"
                                    ? L10n::text(QStringLiteral("High"), L10n::language())
                                    : L10n::text(QStringLiteral("Medium"), L10n::language());
  QStringList lines{
      QStringLiteral("# Security Finding"),
      QString(),
      QStringLiteral("- Type: ") + label,
      QStringLiteral("- Severity: ") + shownSeverity,
      QStringLiteral("- Agent: ") + displayName(agent),
      QStringLiteral("- Project: ") + projectPath,
  };
  if (sourcePath) lines.append(QStringLiteral("- Source: ") + *sourcePath);
  lines += {
      QStringLiteral("- Session ID: ") + sessionID,
      QStringLiteral("- Message ID: ") + messageID,
      QString(),
      QStringLiteral("## Redacted Excerpt"),
      QString(),
      excerpt,
  };
  return lines.join(u'\n');
}

QString SecurityNavigationTarget::messageSearchQuery() const {
  const QString hint = searchHint.value_or(QString()).trimmed();
  if (hint.isEmpty()) return {};
  const qsizetype marker = hint.indexOf(u"[redacted");
  if (marker >= 0) {
    const QString before = hint.left(marker).trimmed();
    if (!before.isEmpty()) return before;
  }
  return hint;
}

bool SecurityNavigationTarget::matches(const ConversationMessage& message) const {
  if (messageID && *messageID == message.id) return true;
  const QString query = messageSearchQuery();
  return !query.isEmpty() && platform::localizedCaseInsensitiveContains(message.text, query);
}

size_t qHash(const SecurityNavigationTarget& t, size_t seed) {
  seed = qHashMulti(seed, t.sessionID);
  seed = qHashOptional(t.messageID, seed);
  return qHashOptional(t.searchHint, seed);
}

size_t qHash(const SecurityFinding& f, size_t seed) {
  seed = qHashMulti(seed, f.id, f.sessionID, f.agent, f.projectPath);
  seed = qHashOptional(f.sourcePath, seed);
  return qHashMulti(seed, f.messageID, f.kind, f.label, f.severity, f.excerpt);
}

size_t qHash(const SecurityScanSummary& s, size_t seed) {
  seed = qHashMulti(seed, s.findingCount, s.affectedSessionCount, s.highRiskCount,
                    s.affectedSessionIDs);
  return qHashRange(s.findings.begin(), s.findings.end(), seed);
}

}  // namespace tamsel::app
