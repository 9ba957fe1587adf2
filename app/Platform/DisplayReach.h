#pragma once

// Whether the display the toolkit will open can be reached by the process as
// it is now, asked before the toolkit asks: Qt ends the program with an
// abort, and a misleading "reinstalling may fix this", when it cannot
// connect. A process that became the user at start cannot reach a display
// only root may (root's X authority, root's runtime folder).

#include <optional>
#include <string>
#include <vector>

namespace tamsel::app {

// Why no display the toolkit would try can be reached, in a few words
// ("the display :0 refused the connection"), or none when one can (or the
// toolkit draws on none: offscreen, minimal, a VNC or framebuffer
// platform, or nothing here can tell). `arguments` is the command line,
// for the toolkit's -platform and -display.
std::optional<std::string> unreachableDisplay(const std::vector<std::string>& arguments);

// The one line telling it: what cannot be reached, as whom (`user` as
// shown, `account` the name the system knows them by, if any) when the
// process became someone at start, and how to start the program so that it
// can.
std::string unreachableDisplayLine(const std::string& why, const std::optional<std::string>& user,
                                   const std::optional<std::string>& account,
                                   const std::string& program);

}  // namespace tamsel::app
