#pragma once

// Icons for the symbol names the views use ("folder", "doc.on.doc",
// "exclamationmark.triangle", the agents' symbols). Each name maps to an icon
// of the desktop's icon theme; where the theme has none, or the name is not
// in the table, a small drawn icon stands in, so no button is left blank.

#include <QIcon>
#include <QString>
#include <QStringView>

#include "Models/CodeAgent.h"

namespace tamsel::app::platform {

// The freedesktop icon name for a symbol name; empty when the table has none.
QString themeIconName(QStringView symbol);

// The theme's icon for the symbol, or a drawn icon showing the first letter of
// the symbol name in a rounded frame.
QIcon symbolIcon(QStringView symbol);

// The theme's icon for the agent's symbol, or a drawn badge with the agent's
// initials ("CC" for Claude Code, "Co" for Codex), so agents stay apart.
QIcon agentIcon(CodeAgent agent);

}  // namespace tamsel::app::platform
