#pragma once

// Time as the app sees it: the wall clock for what is shown and compared with
// session dates, and a monotonic timer for waits (debounces, feedback marks,
// the refresh loop). Tests use a ManualClock that moves only when told to.

#include <QDateTime>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tamsel::app::platform {

// A pending timed action; destroying the handle cancels it.
class ScheduledAction {
 public:
  virtual ~ScheduledAction() = default;
};

class Clock {
 public:
  virtual ~Clock() = default;

  // The current wall-clock time; safe to call from any thread.
  virtual QDateTime now() const = 0;

  // Runs `action` on the calling (main) thread once `delay` has passed on a
  // monotonic clock, unless the returned handle is destroyed first.
  [[nodiscard]] virtual std::unique_ptr<ScheduledAction> schedule(std::chrono::milliseconds delay,
                                                                  std::function<void()> action) = 0;
};

// The machine's clock; schedule() needs an event loop on the calling thread.
class SystemClock final : public Clock {
 public:
  QDateTime now() const override;
  [[nodiscard]] std::unique_ptr<ScheduledAction> schedule(std::chrono::milliseconds delay,
                                                          std::function<void()> action) override;
};

// A clock for tests: the wall clock stands still until set or advanced, and
// scheduled actions run only from advance(), in the order they fall due.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(QDateTime start);

  QDateTime now() const override;
  [[nodiscard]] std::unique_ptr<ScheduledAction> schedule(std::chrono::milliseconds delay,
                                                          std::function<void()> action) override;

  // Moves the wall clock alone; pending actions are not affected.
  void set(QDateTime now);
  // Moves both clocks and runs every action that falls due on the way,
  // including actions scheduled by those actions.
  void advance(std::chrono::milliseconds by);
  // How many actions are waiting.
  std::size_t scheduledCount() const;

 private:
  struct State {
    QDateTime wallClock;
    std::chrono::milliseconds monotonic{0};
    std::uint64_t nextSequence = 0;
    // Keyed by (due time, sequence), so equal due times run in scheduling order.
    std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> pending;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tamsel::app::platform
