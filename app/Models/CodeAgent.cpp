/*
 * Maps each CodeAgent to its display name and to an icon name, and turns the agent strings that
 * the core writes back into CodeAgent values.
 */
#include "Models/CodeAgent.h"

namespace tamsel::app {

QString displayName(CodeAgent agent) {
  switch (agent) {
    case CodeAgent::claudeCode:
      return QStringLiteral("Claude Code");
    case CodeAgent::codex:
      return QStringLiteral("Codex");
    case CodeAgent::cursor:
      return QStringLiteral("Cursor");
    case CodeAgent::amp:
      return QStringLiteral("Amp");
    case CodeAgent::factory:
      return QStringLiteral("Factory");
    case CodeAgent::piAgent:
      return QStringLiteral("Pi Agent");
    case CodeAgent::openCode:
      return QStringLiteral("OpenCode");
  }
  // Reached only when agent matches none of the cases above, and then the name is empty.
  return {};
}

QString systemImage(CodeAgent agent) {
  switch (agent) {
    case CodeAgent::claudeCode:
      return QStringLiteral("sparkles");
    case CodeAgent::codex:
      return QStringLiteral("terminal");
    case CodeAgent::cursor:
      return QStringLiteral("cursorarrow");
    case CodeAgent::amp:
      return QStringLiteral("bolt");
    case CodeAgent::factory:
      return QStringLiteral("building.2");
    case CodeAgent::piAgent:
      return QStringLiteral("circle.hexagongrid");
    case CodeAgent::openCode:
      return QStringLiteral("curlybraces");
  }
  // The same fallback as displayName: when no case matches, the icon name is empty.
  return {};
}

// Any value not listed here falls through to codex, so an unrecognised agent string from the core
// maps to codex instead of failing.
CodeAgent codeAgentFromCoreValue(QStringView coreValue) {
  if (coreValue == u"claudeCode") return CodeAgent::claudeCode;
  if (coreValue == u"cursor") return CodeAgent::cursor;
  if (coreValue == u"amp") return CodeAgent::amp;
  if (coreValue == u"factory") return CodeAgent::factory;
  // Two spellings from the core, "piAgent" and "pi", both map to piAgent.
  if (coreValue == u"piAgent" || coreValue == u"pi") return CodeAgent::piAgent;
  if (coreValue == u"openCode") return CodeAgent::openCode;
  return CodeAgent::codex;
}

}  // namespace tamsel::app
