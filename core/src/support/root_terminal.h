#pragma once

// Root's terminal stays root's when root becomes another user. A process
// of the user's that keeps root's terminal as its controlling terminal
// (and every program it starts: the session bus, a file manager) can open
// /dev/tty and push characters into root's shell with TIOCSTI, or hand a
// descriptor of it to a program that does; so, as `su --pty` and sudo's
// `use_pty` do, the process that was root keeps the terminal and the
// user's process never has it.

namespace tamsel::root_terminal {

// Called as root, just before the process becomes the user. When the
// process has a controlling terminal or a terminal among its standard
// descriptors, it forks: the parent stays root, keeps the terminal, copies
// what the child writes to its standard output and error onto it (in the
// order written, when both are the one terminal), passes on SIGINT,
// SIGTERM, SIGHUP and SIGQUIT (Ctrl+C reaches the parent, the terminal's
// foreground group; what the terminal sent goes on to the child's whole
// group, as the terminal would have sent it), stops and continues with it
// (and stops, giving root's shell its terminal back, when the user's
// process is stopped by anyone else: with the rest of its job, the
// terminal's foreground group, as Ctrl+Z would stop it),
// and exits as the child did, once it has copied what the child wrote (not
// what a program it left running writes after); it never returns. The
// child returns, in a session of its own with no controlling terminal,
// standard input from /dev/null where it was a terminal, and pipes to the
// parent where standard output or error were. Without a terminal (a start
// from the desktop, cron) nothing changes. Answers 0, or the errno of what
// failed.
int leave();

}  // namespace tamsel::root_terminal
