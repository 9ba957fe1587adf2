#pragma once

// The slugs under which the app names an agent to the probe and the core
// library (after "--agent", in "--source" triples and in payload lines).
// They are not the agents' raw values: Claude Code is "claude".

#include <QString>

#include "Models/CodeAgent.h"

namespace tamsel::app {

QString agentSlug(CodeAgent agent);

}  // namespace tamsel::app
