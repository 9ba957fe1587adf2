#pragma once

// SIGTERM (a logout, `kill`, a service manager), SIGINT and SIGHUP end the
// app as File → Quit does, so the changes not yet written are written: the
// handler only writes a byte to a socket pair, and a thread of this object,
// woken by it, asks the event loop for the quit. A second signal ends the app
// at once, whatever its own thread is waiting for: that thread runs
// `beforeExit` (the app's last write of what is still pending) and the
// process exits with the status it answers.

#include <QObject>
#include <array>
#include <functional>
#include <thread>

namespace tamsel::app {

class QuitSignals final : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; at most one instance at a time.
  explicit QuitSignals(std::function<int()> beforeExit = {}, QObject* parent = nullptr);
  ~QuitSignals() override;

 signals:
  // At the first signal, on this object's thread.
  void quitRequested();

 private:
  void listen();

  std::function<int()> beforeExit_;
  std::array<int, 2> sockets_{-1, -1};
  std::thread listener_;
};

}  // namespace tamsel::app
