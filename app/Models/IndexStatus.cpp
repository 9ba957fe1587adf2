/*
 * Gives each index issue a text identity, and hashes exactly the fields each type's `operator==`
 * compares, so values equal under `==` hash alike.
 */
#include "Models/IndexStatus.h"

namespace tamsel::app {

QString IndexIssue::id() const {
  return rawValue(severity) + u':' + title + u':' + message + u':' + path.value_or(QString());
}

size_t qHash(const AgentIndexStatus& s, size_t seed) {
  return qHashMulti(seed, s.agent, s.sessionCount, s.messageCount);
}

size_t qHash(const IndexIssue& i, size_t seed) {
  seed = qHashMulti(seed, i.severity, i.title, i.message);
  return qHashOptional(i.path, seed);
}

size_t qHash(const IndexStatus& s, size_t seed) {
  seed = qHashMulti(seed, s.path);
  seed = qHashOptional(s.lastIndexedAt, seed);
  seed = qHashOptional(s.refreshStrategy, seed);
  seed = qHashOptional(s.isStale, seed);
  // List sizes are fed in before each range, so agents and issues cannot trade elements and still
  // produce the same hash input.
  seed = qHashMulti(seed, s.sessionCount, s.messageCount, s.agents.size());
  seed = qHashRange(s.agents.begin(), s.agents.end(), seed);
  seed = qHashMulti(seed, s.issues.size());
  return qHashRange(s.issues.begin(), s.issues.end(), seed);
}

}  // namespace tamsel::app
