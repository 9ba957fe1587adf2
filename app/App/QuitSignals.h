#pragma once

// SIGTERM (a logout, `kill`, a service manager), SIGINT and SIGHUP end the
// app as File → Quit does, so the changes not yet written are written: the
// handler only writes a byte to a socket pair, and the event loop, woken by
// it, asks for the quit.

#include <QObject>
#include <array>

class QSocketNotifier;

namespace tamsel::app {

class QuitSignals final : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; at most one instance at a time.
  explicit QuitSignals(QObject* parent = nullptr);
  ~QuitSignals() override;

 signals:
  void quitRequested();

 private:
  std::array<int, 2> sockets_{-1, -1};
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tamsel::app
