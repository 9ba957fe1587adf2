#pragma once

// A terminal of a test's own, as a shell's session has one: a
// pseudo-terminal whose other side the test reads, and the forked child
// that leads a session on it.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace tamsel::testing {

struct TestTerminal {
  int master = -1;  // the side the test reads and writes; -1 when none was had
  std::string name;
};

inline TestTerminal open_test_terminal() {
  TestTerminal terminal;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return terminal;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ::close(master);
    return terminal;
  }
  terminal.master = master;
  terminal.name = ::ptsname(master);
  return terminal;
}

// In a forked child: leads a new session whose controlling terminal is
// `name`, read byte by byte without echo and Ctrl+C a signal, with
// `more_local` flags added and, with `raw_output`, what is written passed
// as it is. The terminal's signals start at their defaults and unblocked,
// as a login shell's jobs have them, whatever the test program was started
// with (a script starting it in the background ignores Ctrl+C and Ctrl+\).
// Returns the terminal's descriptor; the child ends with status 20 or 21
// where it cannot.
inline int lead_session_on(const std::string& name, tcflag_t more_local = 0,
                           bool raw_output = false) {
  sigset_t terminals;
  ::sigemptyset(&terminals);
  for (const int signal : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGCONT}) {
    ::signal(signal, SIG_DFL);
    ::sigaddset(&terminals, signal);
  }
  ::sigprocmask(SIG_UNBLOCK, &terminals, nullptr);
  if (::setsid() < 0) ::_exit(20);
  const int terminal = ::open(name.c_str(), O_RDWR);
  if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) ::_exit(21);
  struct termios modes {};
  ::tcgetattr(terminal, &modes);
  modes.c_lflag &= ~(ICANON | ECHO);
  modes.c_lflag |= ISIG | more_local;
  if (raw_output) modes.c_oflag &= ~OPOST;
  ::tcsetattr(terminal, TCSANOW, &modes);
  return terminal;
}

}  // namespace tamsel::testing
