#include "Platform/Clock.h"

#include <QTimer>

namespace tamsel::app::platform {

namespace {

class TimerAction final : public ScheduledAction {
 public:
  TimerAction(std::chrono::milliseconds delay, std::function<void()> action) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [action = std::move(action)] { action(); });
    timer_.start(delay);
  }

 private:
  QTimer timer_;
};

}  // namespace

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

std::unique_ptr<ScheduledAction> SystemClock::schedule(std::chrono::milliseconds delay,
                                                       std::function<void()> action) {
  return std::make_unique<TimerAction>(delay, std::move(action));
}

ManualClock::ManualClock(QDateTime start) : state_(std::make_shared<State>()) {
  state_->wallClock = std::move(start);
}

QDateTime ManualClock::now() const { return state_->wallClock; }

std::unique_ptr<ScheduledAction> ManualClock::schedule(std::chrono::milliseconds delay,
                                                       std::function<void()> action) {
  class Handle final : public ScheduledAction {
   public:
    Handle(std::weak_ptr<State> state, std::pair<std::chrono::milliseconds, std::uint64_t> key)
        : state_(std::move(state)), key_(key) {}
    ~Handle() override {
      if (auto state = state_.lock()) state->pending.erase(key_);
    }

   private:
    std::weak_ptr<State> state_;
    std::pair<std::chrono::milliseconds, std::uint64_t> key_;
  };
  const auto key = std::make_pair(state_->monotonic + std::max(delay, std::chrono::milliseconds{0}),
                                  state_->nextSequence++);
  state_->pending.emplace(key, std::move(action));
  return std::make_unique<Handle>(state_, key);
}

void ManualClock::set(QDateTime now) { state_->wallClock = std::move(now); }

void ManualClock::advance(std::chrono::milliseconds by) {
  const auto target = state_->monotonic + by;
  while (!state_->pending.empty() && state_->pending.begin()->first.first <= target) {
    auto node = state_->pending.extract(state_->pending.begin());
    const auto step = node.key().first - state_->monotonic;
    state_->wallClock = state_->wallClock.addMSecs(step.count());
    state_->monotonic = node.key().first;
    node.mapped()();
  }
  state_->wallClock = state_->wallClock.addMSecs((target - state_->monotonic).count());
  state_->monotonic = target;
}

std::size_t ManualClock::scheduledCount() const { return state_->pending.size(); }

}  // namespace tamsel::app::platform
