#pragma once

// The totals of a list of sessions that the statistics bar and the insights
// show. The store and the main window's derived state share this one rule, so
// the two can never disagree about the same list.

#include <QList>

#include "Models/AgentSession.h"
#include "Models/ConversationStats.h"

namespace tamsel::app {

// Projects count by canonical project key (blank paths are one "unknown"
// project); agents appear in the order of their display names.
ConversationStats sessionStatistics(const QList<AgentSession>& sessions);

}  // namespace tamsel::app
