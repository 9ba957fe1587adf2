#include "support/root_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/text.h"

namespace tamsel::root_terminal {
namespace {

// The signals a person at the terminal sends the foreground group, or the
// system sends whoever holds the terminal, which the user's process would
// have had, had it stayed there.
constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t user_process = 0;
// Root (or the terminal's hang-up) asked the user's job to end.
volatile sig_atomic_t ending = 0;
int child_ended = -1;  // the write end of a pipe the SIGCHLD handler wakes the relay by

// To the user's process, or, for what the terminal itself sent (Ctrl+C,
// Ctrl+\, a hang-up: the kernel's, to the whole foreground group), to its
// group, where the programs it started in it would have had it too. Before
// the user's process has its own session there is no such group yet.
void send(int signal, bool to_group) {
  if (to_group && ::kill(-user_process, signal) == 0) return;
  ::kill(user_process, signal);
}

// A user's process that stopped itself where nothing continues it would
// hold the signal until then: it goes on, to take it. Sent by a process
// (kill(1)), a signal names its sender; the terminal's names none, and the
// kernel tells it as sent by a user with no sender where it ran short of
// room for the details, so the sender, not the code, tells them apart.
void pass_on(int signal, siginfo_t* info, void*) {
  const bool to_group = !info || info->si_code == SI_KERNEL || info->si_pid <= 0;
  ending = 1;
  send(signal, to_group);
  send(SIGCONT, to_group);
}

// Whether a stop of this process could be continued: only a shell with job
// control continues a stopped job, and such a shell gives each job a group
// of its own. In the group of the session's leader (`sh -c`, `ssh -t host
// cmd`, `script -c`, `su -c`, or the program leading a session itself)
// nothing would, and root's terminal would be held for good: the kernel
// too ignores the terminal's stops there.
bool nobody_continues() { return ::getpgrp() == ::getsid(0); }

// Ctrl+Z stops the terminal's foreground group, which is this process
// alone: the user's process and its group stop with it, and go on when it
// does.
void stop_both(int) {
  if (nobody_continues()) return;
  send(SIGSTOP, true);
  ::raise(SIGSTOP);
}
void continue_both(int) { send(SIGCONT, true); }

void wake_relay(int) {
  const int saved = errno;
  const char byte = 0;
  (void)!::write(child_ended, &byte, 1);
  errno = saved;
}

void handle(int signal, void (*handler)(int), int flags = SA_RESTART) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  ::sigfillset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

void handle(int signal, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  ::sigfillset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

// Whether the process has a controlling terminal: its tty_nr, else
// whether /dev/tty opens.
bool has_controlling_terminal() {
  std::ifstream stat("/proc/self/stat");
  std::string text;
  if (std::getline(stat, text)) {
    // After the command's name in parentheses: state ppid pgrp session tty_nr.
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string state;
    long ppid = 0, group = 0, session = 0, terminal = 0;
    if (fields >> state >> ppid >> group >> session >> terminal) return terminal != 0;
  }
  const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return errno != ENXIO;
  ::close(tty);
  return true;
}

// Whether this process's group is its terminal's foreground group: the
// job root's shell waits on. Asked of the terminal itself, which answers
// where /proc is not mounted too.
bool in_foreground() {
  const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  const pid_t foreground = ::tcgetpgrp(tty);
  ::close(tty);
  return foreground > 0 && foreground == ::getpgrp();
}

// Whether two descriptors are the same terminal.
bool same_terminal(int one, int other) {
  struct stat a {};
  struct stat b {};
  return ::fstat(one, &a) == 0 && ::fstat(other, &b) == 0 && S_ISCHR(a.st_mode) &&
         S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

// Whether `signal` ends a process with a core dump: ended so, the user's
// process is told by its status, not by root's process dumping its own.
bool dumps_core(int signal) {
  for (const int dumping :
       {SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGBUS, SIGSYS, SIGTRAP, SIGXCPU, SIGXFSZ})
    if (signal == dumping) return true;
  return false;
}

[[noreturn]] void end_as(int status) {
  std::fflush(nullptr);
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int signal = WTERMSIG(status);
  if (!dumps_core(signal)) {
    ::signal(signal, SIG_DFL);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
  }
  ::_exit(128 + signal);
}

// A stream of the user's process copied onto root's terminal.
struct Stream {
  int from = -1;  // the pipe's read end
  int to = -1;    // root's descriptor, the terminal
  // The user's process is not trusted with root's terminal: what it writes
  // shows as text, never as the terminal's controls (a title, the
  // clipboard, an erased line written over).
  text::TerminalText shown;
};

void write_all(int fd, std::string_view text) {
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t w = ::write(fd, text.data() + written, text.size() - written);
    if (w > 0)
      written += static_cast<std::size_t>(w);
    else if (w < 0 && errno != EINTR)
      return;
  }
}

// Copies what is there, `most` bytes at the most: how many were read, 0
// once the stream has ended, -1 when a signal came first. A terminal that
// no longer takes output (hung up) closes the pipe, so the user's process
// sees its writes fail as they would have on the terminal.
ssize_t copy(Stream& stream, std::size_t most) {
  char buffer[16384];
  const ssize_t n = ::read(stream.from, buffer, std::min(sizeof buffer, most));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return -1;
  bool open = n > 0;
  const std::string text =
      open ? stream.shown.pass(std::string_view(buffer, static_cast<std::size_t>(n)))
           : std::string();
  for (std::size_t written = 0; open && written < text.size();) {
    const ssize_t w = ::write(stream.to, text.data() + written, text.size() - written);
    if (w > 0)
      written += static_cast<std::size_t>(w);
    else if (w < 0 && errno != EINTR)
      open = false;
  }
  if (!open) {
    ::close(stream.from);
    stream.from = -1;
    return 0;
  }
  return n;
}

[[noreturn]] void relay(pid_t child, Stream (&streams)[2], int ended) {
  for (;;) {
    int status = 0;
    const pid_t reported = ::waitpid(child, &status, WNOHANG | WUNTRACED);
    if (reported == child && WIFSTOPPED(status) && nobody_continues()) {
      // Asked to end, the user's process took the signal in a handler of
      // its own (the app quits in its event loop) and was stopped again
      // before it could: a stop the user can repeat for good would hold
      // root's terminal, so the job ends at once.
      if (ending) {
        send(SIGKILL, true);
        continue;
      }
      // Nothing would continue this process: it keeps root's terminal, and
      // root's Ctrl+C ends the user's job.
      write_all(2,
                "The process running as the user has stopped; nothing here can continue it "
                "(no job control). Ctrl+C ends it.\n");
      continue;
    }
    if (reported == child && WIFSTOPPED(status)) {
      // Stopped by the user (kill -STOP), the job would hold root's terminal
      // with root's Ctrl+C waiting on it; it stops with it instead, as
      // sudo's use_pty does, and root's shell has its terminal back (`fg`
      // goes on with both). The job is the whole foreground group, the
      // other side of a pipe (`| cat`) too, which would keep it running:
      // the group is stopped as Ctrl+Z stops it, this process by its own
      // handler. A report still there after a Ctrl+Z is gone once root's
      // SIGCONT has continued the user's process too.
      if (!in_foreground() || ::kill(0, SIGTSTP) != 0) stop_both(SIGSTOP);
      continue;
    }
    if (reported == child) {
      // What it wrote before it ended is what the pipes hold now. A program
      // it left running (the session bus) may hold them open and write on,
      // so that much is copied and no more: neither their end nor their
      // silence is waited for.
      for (Stream& stream : streams) {
        int left = 0;
        if (stream.from < 0 || ::ioctl(stream.from, FIONREAD, &left) != 0) continue;
        while (left > 0 && stream.from >= 0) {
          const ssize_t n = copy(stream, static_cast<std::size_t>(left));
          if (n > 0) left -= static_cast<int>(n);
        }
        write_all(stream.to, stream.shown.rest());
      }
      end_as(status);
    }
    pollfd fds[3] = {
        {ended, POLLIN, 0}, {streams[0].from, POLLIN, 0}, {streams[1].from, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[0].revents) {
      char drained[64];
      while (::read(ended, drained, sizeof drained) > 0) {
      }
    }
    for (int i = 0; i < 2; ++i)
      if (fds[i + 1].revents && streams[i].from >= 0) copy(streams[i], SIZE_MAX);
  }
}

}  // namespace

int leave() {
  bool terminal[3] = {};
  bool any = has_controlling_terminal();
  for (int fd = 0; fd < 3; ++fd) any |= terminal[fd] = ::isatty(fd) == 1;
  if (!any) return 0;

  int ended[2] = {-1, -1};
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  const auto close_all = [&] {
    for (int* pair : {ended, pipes[1], pipes[2]})
      for (int side = 0; side < 2; ++side)
        if (pair[side] >= 0) ::close(pair[side]);
  };
  // Standard output and error on one terminal share one pipe: two would
  // lose the order of what was written to each (a warning shown after the
  // lines it came before).
  const bool one_terminal = terminal[1] && terminal[2] && same_terminal(1, 2);
  if (::pipe2(ended, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
  for (int fd = 1; fd < 3; ++fd)
    if (terminal[fd] && !(fd == 2 && one_terminal) && ::pipe2(pipes[fd], O_CLOEXEC) != 0) {
      const int error = errno;
      close_all();
      return error;
    }
  const int null = terminal[0] ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
  if (terminal[0] && null < 0) {
    const int error = errno;
    close_all();
    return error;
  }

  // Until the handlers are in place in root's process, a signal waits: it
  // must neither end the parent and leave the user's process running
  // unseen, nor reach a child that is not there yet.
  sigset_t all, before;
  ::sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &before);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    close_all();
    if (null >= 0) ::close(null);
    return error;
  }

  if (child > 0) {
    user_process = child;
    child_ended = ended[1];
    for (const int signal : kPassedOn) handle(signal, pass_on);
    handle(SIGTSTP, stop_both);
    handle(SIGCONT, continue_both);
    handle(SIGCHLD, wake_relay, SA_RESTART);
    ::signal(SIGPIPE, SIG_IGN);
    Stream streams[2] = {{pipes[1][0], 1, {}}, {pipes[2][0], 2, {}}};
    for (int fd = 1; fd < 3; ++fd)
      if (pipes[fd][1] >= 0) ::close(pipes[fd][1]);
    if (null >= 0) ::close(null);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    relay(child, streams, ended[0]);
  }

  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::close(ended[0]);
  ::close(ended[1]);
  int error = 0;
  for (int fd = 1; fd < 3; ++fd)
    if (terminal[fd] && ::dup2(pipes[fd == 2 && one_terminal ? 1 : fd][1], fd) < 0) error = errno;
  for (int fd = 1; fd < 3; ++fd)
    for (const int side : pipes[fd])
      if (side >= 0) ::close(side);
  if (null >= 0) {
    if (::dup2(null, 0) < 0) error = errno;
    ::close(null);
  }
  // A new session has no controlling terminal, and none of root's.
  if (::setsid() < 0) error = errno;
  // Lines reach the terminal as they did when it was standard output.
  if (terminal[1]) std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return error;
}

}  // namespace tamsel::root_terminal
