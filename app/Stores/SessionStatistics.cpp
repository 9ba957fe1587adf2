/*
 * Folds a list of sessions into one ConversationStats in a single pass: token totals, a session
 * count, a count of distinct projects, and one AgentStats per agent, sorted by display name.
 */
#include "Stores/SessionStatistics.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace tamsel::app {

ConversationStats sessionStatistics(const QList<AgentSession>& sessions) {
  ConversationStats stats;
  QSet<QString> projectKeys;
  QHash<CodeAgent, AgentStats> byAgent;
  for (const AgentSession& session : sessions) {
    projectKeys.insert(AgentSession::canonicalProjectID(session.projectPath()));
    stats.inputTokens = saturatingAdd(stats.inputTokens, session.inputTokens);
    stats.outputTokens = saturatingAdd(stats.outputTokens, session.outputTokens);
    // The first session of an agent creates its entry, so the agent field is set on every visit.
    AgentStats& agent = byAgent[session.agent];
    agent.agent = session.agent;
    agent.sessionCount += 1;
    agent.inputTokens = saturatingAdd(agent.inputTokens, session.inputTokens);
    agent.outputTokens = saturatingAdd(agent.outputTokens, session.outputTokens);
  }
  stats.sessionCount = sessions.size();
  // Sessions whose paths share a canonical key count once, so three sessions in two folders give
  // 2.
  stats.projectCount = projectKeys.size();
  stats.agentBreakdowns = byAgent.values();
  // Plain text order of the names, not the locale's: the order is fixed.
  std::sort(stats.agentBreakdowns.begin(), stats.agentBreakdowns.end(),
            [](const AgentStats& a, const AgentStats& b) {
              return displayName(a.agent) < displayName(b.agent);
            });
  return stats;
}

}  // namespace tamsel::app
