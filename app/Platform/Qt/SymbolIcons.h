#pragma once

// Icons for the symbol names the views use ("folder", "doc.on.doc",
// "exclamationmark.triangle", the agents' symbols). Each name maps to an icon
// name that Breeze, the fallback theme, has; the user's desktop theme answers
// first where it has that icon, Breeze where it does not. Only a name that no
// installed theme knows gets a small drawn mark, so no button is left blank.

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "Models/CodeAgent.h"

namespace tamsel::app::platform {

// The theme every lookup falls back to: Debian's breeze-icon-theme.
inline constexpr QStringView kFallbackIconTheme = u"breeze";

// Names Breeze as the fallback theme (its dark variant under a dark palette)
// and makes sure the system's icon folders are searched. Called once at start,
// after the application object exists.
void useFallbackIconTheme();

// Every symbol name the table knows, in table order.
QStringList knownSymbols();

// The icon name for a symbol name; empty when the table has none.
QString themeIconName(QStringView symbol);

// The icon for the symbol from the user's theme or the fallback theme, or a
// drawn icon showing the first letter of the symbol name in a rounded frame.
QIcon symbolIcon(QStringView symbol);

// Whether symbolIcon() would have to draw the symbol's stand-in mark.
bool isDrawnSymbol(QStringView symbol);

// The agent's own coloured mark (compiled into the app), so agents stay apart
// in lists and menus whatever the theme.
QIcon agentIcon(CodeAgent agent);

// The app's own icon: the installed one where the desktop has it, else the
// copy compiled into the app.
QIcon applicationIcon();

}  // namespace tamsel::app::platform
