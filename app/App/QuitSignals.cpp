#include "App/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tamsel::app {

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// What the handler writes for a signal, and what the destructor writes to
// end the listening thread.
constexpr char kSignalled = 1;
constexpr char kStopListening = 0;

// The end the handler writes to; a signal handler can reach nothing else.
volatile sig_atomic_t writeEnd = -1;

void onSignal(int) {
  const int saved = errno;
  // A full socket holds requests enough: nothing is lost when this fails.
  [[maybe_unused]] const ssize_t written = ::write(writeEnd, &kSignalled, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::function<int()> beforeExit, QObject* parent)
    : QObject(parent), beforeExit_(std::move(beforeExit)) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_.data()) != 0) return;
  // The handler never waits; the listening thread does.
  ::fcntl(sockets_[0], F_SETFL, ::fcntl(sockets_[0], F_GETFL) | O_NONBLOCK);
  writeEnd = sockets_[0];
  listener_ = std::thread(&QuitSignals::listen, this);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
  writeEnd = -1;
  if (listener_.joinable()) {
    // Blocking, unlike the handler's end: this byte must arrive.
    ::fcntl(sockets_[0], F_SETFL, ::fcntl(sockets_[0], F_GETFL) & ~O_NONBLOCK);
    [[maybe_unused]] const ssize_t written = ::write(sockets_[0], &kStopListening, 1);
    listener_.join();
  }
  for (int fd : sockets_)
    if (fd >= 0) ::close(fd);
}

void QuitSignals::listen() {
  bool quitAsked = false;
  for (;;) {
    char byte = kStopListening;
    const ssize_t got = ::read(sockets_[1], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || byte == kStopListening) return;
    if (!quitAsked) {
      quitAsked = true;
      QMetaObject::invokeMethod(this, &QuitSignals::quitRequested, Qt::QueuedConnection);
      continue;
    }
    // Asked again: whatever the app's thread waits for (work that does not
    // stop, a dialog's loop) is not waited for.
    const int status = beforeExit_ ? beforeExit_() : 0;
    std::fflush(nullptr);
    ::_exit(status);
  }
}

}  // namespace tamsel::app
