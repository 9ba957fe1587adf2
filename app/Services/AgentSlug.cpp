#include "Services/AgentSlug.h"

namespace tamsel::app {

// Most slugs are the agent's name in lower case; Claude Code is "claude", and piAgent and openCode
// keep their capitals.
QString agentSlug(CodeAgent agent) {
  switch (agent) {
    case CodeAgent::claudeCode:
      return QStringLiteral("claude");
    case CodeAgent::codex:
      return QStringLiteral("codex");
    case CodeAgent::cursor:
      return QStringLiteral("cursor");
    case CodeAgent::amp:
      return QStringLiteral("amp");
    case CodeAgent::factory:
      return QStringLiteral("factory");
    case CodeAgent::piAgent:
      return QStringLiteral("piAgent");
    case CodeAgent::openCode:
      return QStringLiteral("openCode");
  }
  // Only a value outside the enum reaches here, giving an empty slug.
  return {};
}

}  // namespace tamsel::app
