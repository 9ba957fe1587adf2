#include "support/root_terminal.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "support/test_terminal.h"

namespace tamsel::root_terminal {
namespace {

// What a job on a terminal of its own showed there, and how it ended.
struct TerminalRun {
  std::string shown;
  int status = -1;  // as waitpid reports the job's end
};

// Runs a job as a shell would, in the foreground of a terminal of its own
// (a pty whose other side the test reads), every standard descriptor the
// terminal. The job leaves the terminal, then runs `body` on the side that
// returned, which ends it. Once the terminal shows `marker`, `when_ready`
// is given the terminal's other side and the job. Without job control the
// job stays in the group of the session's leader, as `sh -c` runs it.
// Relay works for any user: no switch of ids is needed to test it.
TerminalRun run_on_terminal(const std::function<void()>& body,
                            const std::function<void(int master, pid_t job)>& when_ready = {},
                            bool job_control = true, const std::string& marker = "ready\n") {
  TerminalRun run;
  const auto [master, terminal_name] = tamsel::testing::open_test_terminal();
  if (master < 0) return run;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return run;
  // What the test program has buffered (GoogleTest's first line, when its
  // output is a file) would otherwise reach the terminal from the child.
  std::fflush(nullptr);
  const pid_t shell = ::fork();
  if (shell == 0) {
    // Bytes as written, and Ctrl+C a signal.
    const int terminal = tamsel::testing::lead_session_on(terminal_name, 0, true);
    const pid_t job = ::fork();
    if (job == 0) {
      if (job_control) {
        ::setpgid(0, 0);
        ::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(terminal, ::getpid());
        ::signal(SIGTTOU, SIG_DFL);
      }
      for (int fd = 0; fd < 3; ++fd) ::dup2(terminal, fd);
      ::close(terminal);
      if (leave() != 0) ::_exit(90);
      body();
      ::_exit(91);
    }
    ::close(terminal);
    // The terminal's Ctrl+C reaches a shell without job control too, which
    // waits on.
    if (!job_control) ::signal(SIGINT, SIG_IGN);
    const std::string started = "job " + std::to_string(job) + "\n";
    (void)!::write(report[1], started.data(), started.size());
    int status = 0;
    ::waitpid(job, &status, 0);
    const std::string ended = "ended " + std::to_string(status) + "\n";
    (void)!::write(report[1], ended.data(), ended.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string said;
  pid_t job = 0;
  bool ready = false;
  char buffer[65536];
  // A bound for a job that never ends, never a pace.
  bool terminal_open = true;
  while (said.find("ended ") == std::string::npos ||
         said.find('\n', said.find("ended ")) == std::string::npos) {
    pollfd fds[2] = {{terminal_open ? master : -1, POLLIN, 0}, {report[0], POLLIN, 0}};
    if (::poll(fds, 2, 60000) <= 0) break;
    if (fds[0].revents) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) run.shown.append(buffer, static_cast<std::size_t>(n));
      if (n <= 0 && errno != EINTR && errno != EAGAIN) terminal_open = false;
    }
    if (fds[1].revents) {
      const ssize_t n = ::read(report[0], buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<std::size_t>(n));
      if (job == 0 && said.starts_with("job ")) job = std::atoi(said.c_str() + 4);
    }
    if (!ready && job > 0 && run.shown.find(marker) != std::string::npos) {
      ready = true;
      if (when_ready) when_ready(master, job);
    }
  }
  ::waitpid(shell, nullptr, 0);
  // Every holder of the terminal has gone: what is left is read to its end.
  for (pollfd left{master, POLLIN, 0}; ::poll(&left, 1, 0) > 0 && (left.revents & POLLIN);) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    run.shown.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(master);
  ::close(report[0]);
  if (const std::size_t at = said.find("ended "); at != std::string::npos)
    run.status = std::atoi(said.c_str() + at + 6);
  return run;
}

void write_all(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) ::_exit(92);
    done += static_cast<std::size_t>(n);
  }
}

// What the job writes reaches the terminal whole and in the order it was
// written to standard output and error, up to its last byte before it
// ends, and its end is the job's: even while a program it started holds
// the pipes open and writes on, which the job's end does not wait for.
TEST(RootTerminal, WhatTheUsersProcessWritesShowsInItsOrderAndItsEndIsTheJobs) {
  std::string interleaved;
  for (int i = 0; i < 2000; ++i)
    interleaved += "out " + std::to_string(i) + "\nerr " + std::to_string(i) + "\n";
  const std::string burst(1 << 20, 'x');
  const struct {
    const char* name;
    std::function<void()> body;
    std::string shown;  // from the start of what the terminal showed
    int status;
  } cases[] = {
      {"standard output and error in turn, exits with 0",
       [] {
         for (int i = 0; i < 2000; ++i) {
           write_all(1, "out " + std::to_string(i) + "\n");
           write_all(2, "err " + std::to_string(i) + "\n");
         }
         ::_exit(0);
       },
       interleaved, 0},
      {"a megabyte, then a line to standard error, exits with 2",
       [&] {
         write_all(1, burst);
         write_all(2, "last\n");
         ::_exit(2);
       },
       burst + "last\n", 2 << 8},
      {"a program it started holds the pipes and writes on, exits with 1",
       [] {
         if (::fork() == 0) {
           ::setpgid(0, 0);
           ::close_range(3, ~0u, 0);
           for (;;) write_all(2, std::string(4096, 'y'));
         }
         write_all(1, "the job ends\n");
         ::_exit(1);
       },
       "", 1 << 8},
      {"a program it started holds the pipes and says nothing, exits with 0",
       [] {
         // Until root's process has gone.
         const pid_t relay = ::getppid();
         if (::fork() == 0) {
           ::setpgid(0, 0);
           ::close_range(3, ~0u, 0);
           pollfd gone{static_cast<int>(::syscall(SYS_pidfd_open, relay, 0)), POLLIN, 0};
           ::poll(&gone, 1, 60000);
           ::_exit(0);
         }
         write_all(1, "the job ends\n");
         ::_exit(0);
       },
       "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TerminalRun run = run_on_terminal(c.body);
    EXPECT_EQ(run.status, c.status);
    if (!c.shown.empty()) {
      EXPECT_EQ(run.shown, c.shown) << run.shown.size() << " bytes shown";
    } else {
      EXPECT_NE(run.shown.find("the job ends\n"), std::string::npos);
    }
  }
}

// The program the user's process started says which signal ended it.
void say_signal(int signal) {
  const char said[] = {static_cast<char>('0' + signal / 10), static_cast<char>('0' + signal % 10),
                       '\n'};
  (void)!::write(3, said, sizeof said);
  ::_exit(0);
}

// What the terminal itself sends (Ctrl+C, Ctrl+\) reaches every program of
// the job's group, as the terminal sends it to the foreground group; a
// signal sent to the job's process reaches the user's process alone, as
// kill(1) would have.
TEST(RootTerminal, TheTerminalsSignalsReachTheUsersWholeGroup) {
  const struct {
    const char* name;
    std::function<void(int master, pid_t job)> send;
    int status;
    int started_ended_by;  // the program the user's process started in its group
  } cases[] = {
      {"Ctrl+C", [](int master, pid_t) { (void)!::write(master, "\x03", 1); }, SIGINT, SIGINT},
      {"Ctrl+\\", [](int master, pid_t) { (void)!::write(master, "\x1c", 1); }, SIGQUIT, SIGQUIT},
      {"SIGTERM to the job", [](int, pid_t job) { ::kill(job, SIGTERM); }, SIGTERM, SIGUSR2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The started program's process id, then the signal that ended it.
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    const TerminalRun run = run_on_terminal(
        [&] {
          ::close(told[0]);
          const pid_t started = ::fork();
          if (started == 0) {
            ::dup2(told[1], 3);
            ::close_range(4, ~0u, 0);
            // The group's signal is pending before the job can end, so
            // before the test's own SIGUSR2: the first handler to run
            // holds off the other, which the kernel would otherwise run
            // first, on top of it.
            struct sigaction action {};
            action.sa_handler = say_signal;
            ::sigfillset(&action.sa_mask);
            for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGUSR2})
              ::sigaction(signal, &action, nullptr);
            write_all(3, std::to_string(::getpid()) + "\n");
            write_all(1, "ready\n");
            for (;;) ::pause();
          }
          ::close(told[1]);
          for (;;) ::pause();
        },
        c.send);
    ::close(told[1]);
    // A signal that dumps core is told by the exit status a shell gives it
    // (128 + the signal), not by a dump of root's process.
    const int by = WIFSIGNALED(run.status) ? WTERMSIG(run.status) : WEXITSTATUS(run.status) - 128;
    EXPECT_EQ(by, c.status) << run.shown;
    std::string said;
    char buffer[64];
    pollfd end{told[0], POLLIN, 0};
    // The started program is ended now if nothing ended it before.
    bool asked = false;
    for (ssize_t n;
         ::poll(&end, 1, 60000) > 0 && (n = ::read(told[0], buffer, sizeof buffer)) > 0;) {
      said.append(buffer, static_cast<std::size_t>(n));
      if (!asked && said.find('\n') != std::string::npos) {
        asked = true;
        ::kill(std::atoi(said.c_str()), SIGUSR2);
      }
    }
    ::close(told[0]);
    const std::size_t line = said.find('\n');
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(std::atoi(said.c_str() + line + 1), c.started_ended_by) << said;
  }
}

// Without job control (`sh -c`, `ssh -t host cmd`, `script -c`, `su -c`)
// nothing would continue root's process once stopped: when the user's
// process stops itself, root's keeps the terminal, says so, and Ctrl+C
// ends the user's job.
TEST(RootTerminal, TheUsersStopWithoutJobControlLeavesRootsTerminalWithRoot) {
  {
    char relay_state = '?';
    const TerminalRun run = run_on_terminal(
        [] {
          write_all(1, "ready\n");
          ::kill(::getpid(), SIGSTOP);
          for (;;) ::pause();
        },
        [&](int master, pid_t job) {
          std::ifstream stat("/proc/" + std::to_string(job) + "/stat");
          std::string text;
          std::getline(stat, text);
          if (const std::size_t at = text.rfind(')');
              at != std::string::npos && at + 2 < text.size())
            relay_state = text[at + 2];
          (void)!::write(master, "\x03", 1);
        },
        false, "Ctrl+C ends it.");
    EXPECT_NE(relay_state, 'T') << run.shown;
    EXPECT_NE(relay_state, '?') << run.shown;
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT)
        << run.status << " " << run.shown;
  }
  // The user's process takes Ctrl+C in a handler, as the app does to quit
  // in its own time, and the user stops it again each time it goes on:
  // root's Ctrl+C still ends the job.
  {
    const TerminalRun run = run_on_terminal(
        [] {
          struct sigaction noted {};
          noted.sa_handler = [](int) {};
          ::sigaction(SIGINT, &noted, nullptr);
          write_all(1, "ready\n");
          for (;;) ::kill(::getpid(), SIGSTOP);
        },
        [](int master, pid_t) { (void)!::write(master, "\x03", 1); }, false, "Ctrl+C ends it.");
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL)
        << run.status << " " << run.shown;
  }
}

// What the user's process writes shows on root's terminal as text: every
// control character but the line feed and the tab, escapes and C1
// controls included, and stray bytes, as visible escapes, however the
// writes split them; printable text of every script as it is.
TEST(RootTerminal, WhatTheUsersProcessWritesReachesRootsTerminalAsText) {
  std::string written = "ready\n";
  std::string shown = "ready\n";
  for (int byte = 1; byte < 0x20; ++byte) {
    if (byte == '\n' || byte == '\t') continue;
    written += static_cast<char>(byte);
    char escape[8];
    std::snprintf(escape, sizeof escape, "%s", byte == '\r' ? "\\r" : "");
    if (!*escape) std::snprintf(escape, sizeof escape, "\\x%02x", byte);
    shown += escape;
  }
  written += "\x7f|\xc2\x9b|\x1b[2K|\x1b]52;c;Y2hvd24=\x07|\x9b|\xff|tab\tline\n";
  shown += "\\x7f|\\xc2\\x9b|\\x1b[2K|\\x1b]52;c;Y2hvd24=\\x07|\\x9b|\\xff|tab\tline\n";
  written += "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x99\x82 C:\\x\n";
  shown += "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x99\x82 C:\\x\n";
  // Each byte a write of its own splits every character and escape.
  for (const bool bytewise : {false, true}) {
    SCOPED_TRACE(bytewise ? "a byte at a time" : "one write");
    const TerminalRun run = run_on_terminal([&] {
      if (bytewise)
        for (const char c : written) write_all(1, std::string(1, c));
      else
        write_all(1, written);
      ::_exit(0);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.shown, shown);
  }
}

// Without a terminal (a start from the desktop, cron) nothing forks: the
// process that goes on is the one started, its descriptors as they were.
TEST(RootTerminal, WithoutATerminalNothingChanges) {
  const pid_t test = ::getpid();
  const pid_t started = ::fork();
  if (started == 0) {
    if (::setsid() < 0) ::_exit(20);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    if (leave() != 0) ::_exit(21);
    ::_exit(::getppid() == test ? 0 : 22);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(started, &status, 0), started);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tamsel::root_terminal
