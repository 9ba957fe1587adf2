/*
 * Builds a source's identity string, classifies it by folder and name, and hashes it.
 */
#include "Services/SourceStatus.h"

namespace tamsel::app {

QString SourceStatus::id() const { return rawValue(agent) + u':' + path; }

QString SourceStatus::sourceKindDescription() const {
  // Lowering the path makes the profile-folder match case-insensitive; a profile path wins over a
  // "Custom" name.
  const QString lowered = path.toLower();
  if (lowered.contains(u".claude-profiles") || lowered.contains(u".codex-profiles"))
    return QStringLiteral("Profile");
  if (name.contains(u"Custom", Qt::CaseInsensitive)) return QStringLiteral("Custom");
  return QStringLiteral("Default");
}

size_t qHash(const SourceStatus& s, size_t seed) {
  // Hashes every field equality compares, so equal statuses hash equally.
  seed = qHashMulti(seed, s.agent, s.name, s.path, s.exists);
  seed = qHashOptional(s.fingerprint, seed);
  seed = qHashOptional(s.indexedFingerprint, seed);
  seed = qHashOptional(s.isStale, seed);
  seed = qHashOptional(s.lastModifiedAt, seed);
  return qHashMulti(seed, s.away);
}

}  // namespace tamsel::app
