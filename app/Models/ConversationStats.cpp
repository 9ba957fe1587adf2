/*
 * Attaches a localized caveat to app-computed totals when Cursor contributed tokens, and gives
 * every statistics type a hash. Each hash folds in exactly the fields its defaulted equality
 * compares, so equal values hash alike in QHash and QSet. Nested lists are hashed element by
 * element, in order, through the per-element overloads.
 */
#include "Models/ConversationStats.h"

#include "Models/AgentSession.h"
#include "Support/L10n.h"

namespace tamsel::app {

std::optional<QString> ConversationStats::tokenSourceNote(AppLanguage language) const {
  // Stops at the first Cursor breakdown that has tokens, so several Cursor entries still give one
  // note; a Cursor entry whose combined input and output count is below 1 adds nothing.
  for (const auto& breakdown : agentBreakdowns) {
    if (breakdown.agent == CodeAgent::cursor &&
        saturatingAdd(breakdown.inputTokens, breakdown.outputTokens) >= 1)
      return L10n::text(
          QStringLiteral("Includes Cursor Agent current context usage or estimates, not complete "
                         "lifetime token totals after automatic context compression."),
          language);
  }
  return std::nullopt;
}

size_t qHash(const AgentStats& s, size_t seed) {
  return qHashMulti(seed, s.agent, s.sessionCount, s.inputTokens, s.outputTokens);
}

size_t qHash(const ConversationStats& s, size_t seed) {
  seed = qHashMulti(seed, s.projectCount, s.sessionCount, s.inputTokens, s.outputTokens);
  return qHashRange(s.agentBreakdowns.begin(), s.agentBreakdowns.end(), seed);
}

size_t qHash(const BackendAgentStats& s, size_t seed) {
  return qHashMulti(seed, s.agent, s.sessionCount, s.messageCount, s.inputTokens, s.outputTokens,
                    s.cacheReadTokens, s.cacheCreationTokens);
}

size_t qHash(const BackendModelStats& s, size_t seed) {
  return qHashMulti(seed, s.model, s.sessionCount, s.messageCount, s.inputTokens, s.outputTokens,
                    s.cacheReadTokens, s.cacheCreationTokens);
}

size_t qHash(const BackendProjectStats& s, size_t seed) {
  return qHashMulti(seed, s.projectPath, s.sessionCount, s.messageCount);
}

size_t qHash(const BackendDailyActivityStats& s, size_t seed) {
  return qHashMulti(seed, s.dayStart, s.sessionCount, s.messageCount);
}

size_t qHash(const BackendConversationStats& s, size_t seed) {
  seed = qHashMulti(seed, s.sessionCount, s.projectCount, s.messageCount, s.inputTokens,
                    s.outputTokens, s.cacheReadTokens, s.cacheCreationTokens);
  // The four lists are folded one after another into the running seed, so the same rows in another
  // order, or moved between lists, usually give a different hash.
  seed = qHashRange(s.agents.begin(), s.agents.end(), seed);
  seed = qHashRange(s.models.begin(), s.models.end(), seed);
  seed = qHashRange(s.projects.begin(), s.projects.end(), seed);
  return qHashRange(s.dailyActivity.begin(), s.dailyActivity.end(), seed);
}

}  // namespace tamsel::app
