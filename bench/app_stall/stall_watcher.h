#pragma once

// The GUI thread's stalls as the benchmarks of the window measure them: the
// longest gap between two ticks of a 2 ms timer, with the thread's own CPU
// time in its longest slice, an event loop run until a state holds, and the
// process's resident memory.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <utility>

namespace tamsel::bench_stall {

using SteadyClock = std::chrono::steady_clock;

inline double msSince(SteadyClock::time_point from) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - from).count();
}

// The GUI thread's own CPU time in ms: unlike a gap between ticks it does
// not grow while a loaded machine leaves the thread waiting for a core.
inline double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

class StallWatcher {
 public:
  StallWatcher() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      longest_ = std::max(longest_, msSince(last_));
      last_ = SteadyClock::now();
      const double cpu = threadCpuMs();
      longestCpu_ = std::max(longestCpu_, cpu - lastCpu_);
      lastCpu_ = cpu;
    });
    timer_.start();
  }
  void reset() {
    longest_ = 0;
    last_ = SteadyClock::now();
    longestCpu_ = 0;
    lastCpu_ = threadCpuMs();
  }
  // The longest gap so far, the one still open included. The CPU time of
  // the longest slice is kept for the action being measured.
  double longest() {
    actionCpu_ = std::max({actionCpu_, longestCpu_, threadCpuMs() - lastCpu_});
    return std::max(longest_, msSince(last_));
  }
  // The CPU time of the longest slice of the GUI thread since the last call:
  // "cpu" lines beside the stalls.
  double takeActionCpu() { return std::exchange(actionCpu_, 0); }

 private:
  QTimer timer_;
  SteadyClock::time_point last_ = SteadyClock::now();
  double longest_ = 0;
  double lastCpu_ = threadCpuMs();
  double longestCpu_ = 0;
  double actionCpu_ = 0;
};

// Runs the event loop until `done` holds (checked every 5 ms) or `limitMs`
// passes, then for `settleMs` more, so work the action set off (debounces,
// background results) is counted too.
inline void runUntil(const std::function<bool()>& done, int limitMs = 120000, int settleMs = 400) {
  QElapsedTimer elapsed;
  elapsed.start();
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done() || elapsed.elapsed() > limitMs) loop.quit();
  });
  poll.start();
  if (!done()) loop.exec();
  poll.stop();
  QTimer::singleShot(settleMs, &loop, &QEventLoop::quit);
  loop.exec();
}

// The resident set in MB, from /proc; 0 where there is none.
inline double residentMegabytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
  return 0;
}

}  // namespace tamsel::bench_stall
