#pragma once

// The desktop app's own command line: --help and --version answer and end
// the program, --index-path names the index for the whole run, as the
// probe's does, the smoke-test option runs the built-in check, anything else
// is a usage error. Qt's own options (-platform, -style, ...) are taken out
// by QApplication before this reads the rest.

#include <QString>
#include <QStringList>

namespace tamsel::app {

// The smoke-test option, without its dashes.
inline constexpr auto kSmokeTestOption = "tamsel-smoke-global-search-navigation";

struct CommandLineRequest {
  enum class Action { run, showHelp, showVersion, usageError };
  Action action = Action::run;
  // What to print: the help or version text (standard output) or the error
  // followed by a hint (standard error). Empty for run.
  QString text;
  // The index the run uses, from --index-path; empty when not given.
  QString indexPath;
};

// Reads the arguments, program name first.
CommandLineRequest readCommandLine(const QStringList& arguments);

// Whether the arguments only ask for help or the version, which needs no
// display: the program answers them before it opens a connection to one.
bool asksForInformationOnly(const QStringList& arguments);

// The arguments without the toolkit's own options (-platform xcb, -style=...,
// -reverse), which QApplication takes out once it runs: what is left can be
// read before a display is opened, so a mistake on the line is told with the
// usage status even where no display can be reached.
QStringList withoutToolkitOptions(const QStringList& arguments);

}  // namespace tamsel::app
