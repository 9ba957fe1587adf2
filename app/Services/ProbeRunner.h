#pragma once

// Runs the history probe, `tamsel_probe`, as a child process and returns what
// it wrote on standard output. The runner knows nothing of the arguments or
// the JSON: callers build the one and decode the other, and turn a failure
// into their own error.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

#include "Services/ServiceResult.h"

namespace tamsel::app {

// User-initiated runs keep the app's scheduling; utility runs (background
// checks) are scheduled as batch work so they yield to the user's.
enum class ProbePriority { userInitiated, utility };

struct ProbeRunFailure {
  enum class Kind {
    launchFailed,       // not started: `text` is the system's reason
    exitedWithFailure,  // ended with a status other than 0 or by a signal
  };
  Kind kind = Kind::exitedWithFailure;
  // For exitedWithFailure: the standard-error text trimmed of white space and
  // line breaks, or the trimmed error label when that text is not UTF-8.
  QString text;

  friend bool operator==(const ProbeRunFailure&, const ProbeRunFailure&) = default;
};

// Where the probe is: `tamsel_probe` in the application's own folder, looked
// up afresh at every call; absent when there is no application object or no
// such file.
std::optional<QString> locateProbe();

// Finds the probe for an operation; services take one so tests can point
// them at a probe of their choice.
using ProbeLocator = std::function<std::optional<QString>()>;

// Starts the program at the absolute path `probePath` with `arguments` as
// separate arguments (no shell, no PATH look-up), inheriting the environment,
// current folder and standard input; drains both output pipes while it runs
// and waits for it. Blocks the calling thread for the life of the child.
// Returns the whole standard output when it exits with status 0 (its standard
// error is then ignored). Once `stop` (when given) is raised, from any thread,
// the child is killed and the run fails.
Expected<QByteArray, ProbeRunFailure> runProbeData(const QString& probePath,
                                                   const QStringList& arguments,
                                                   const QString& errorLabel,
                                                   ProbePriority priority,
                                                   const std::atomic<bool>* stop = nullptr);

}  // namespace tamsel::app
