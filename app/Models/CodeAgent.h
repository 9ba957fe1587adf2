#pragma once

// The seven coding agents whose histories the app shows.

#include <QString>
#include <QStringView>

#include "Models/RawValueEnum.h"

namespace tamsel::app {

enum class CodeAgent { claudeCode, codex, cursor, amp, factory, piAgent, openCode };

template <>
struct EnumRawValues<CodeAgent> {
  static constexpr std::array<std::pair<CodeAgent, QStringView>, 7> cases{{
      {CodeAgent::claudeCode, u"claudeCode"},
      {CodeAgent::codex, u"codex"},
      {CodeAgent::cursor, u"cursor"},
      {CodeAgent::amp, u"amp"},
      {CodeAgent::factory, u"factory"},
      {CodeAgent::piAgent, u"piAgent"},
      {CodeAgent::openCode, u"openCode"},
  }};
};

// The product name, the same in every interface language.
QString displayName(CodeAgent agent);

// The name of the symbol image drawn beside the agent.
QString systemImage(CodeAgent agent);

// The agent for a slug from the core library or the probe: exact comparison;
// "pi" also means Pi Agent and every unknown text means Codex.
CodeAgent codeAgentFromCoreValue(QStringView coreValue);

}  // namespace tamsel::app
