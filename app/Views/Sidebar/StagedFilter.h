#pragma once

// One sidebar filter menu between the user and the main window: the menu
// shows and edits a staged value at once, and the value reaches the host's
// binding only once the menu has settled, 180 ms after the last choice. A
// burst of choices therefore reaches the host as one write, and the host's
// filtering starts once.
//
// Idle: nothing pending, the staged value equals the bound one. A choice that
// differs from the bound value starts (or restarts) the commit for it. A
// choice equal to the bound value cancels a pending commit of another value,
// so the menu never jumps away from what the user picked last. A change made
// by the host moves the staged value and starts or cancels nothing.

#include <chrono>
#include <functional>
#include <memory>

#include "Platform/Clock.h"
#include "Views/Shared/Widgets/Binding.h"

namespace tamsel::app {

template <class T>
class StagedFilter {
 public:
  static constexpr std::chrono::milliseconds commitDelay{180};

  StagedFilter(platform::Clock& clock, T initial) : clock_(clock), staged_(initial) {}

  const T& staged() const { return staged_; }
  bool isPending() const { return pending_ && !*fired_; }

  // The host's binding; replaced each time the host rebuilds the sidebar.
  // A bound value that differs from the last one seen is a change made by
  // the host, which the staged value follows.
  void setBinding(Binding<T> binding) {
    binding_ = std::move(binding);
    const T bound = binding_.value();
    if (hasSeenBound_ && bound == lastBound_) return;
    const bool first = !hasSeenBound_;
    hasSeenBound_ = true;
    lastBound_ = bound;
    if (!first && staged_ != bound) staged_ = bound;
  }

  // Copies the bound value into the staged one (when the sidebar appears).
  void syncStagedFilter() {
    lastBound_ = binding_.value();
    hasSeenBound_ = true;
    staged_ = lastBound_;
  }

  // The user picked `value` in the menu.
  void choose(const T& value) {
    if (value == staged_) return;
    staged_ = value;
    commitAfterMenuSettles(value);
  }

  // Schedules the write of `value`; see the class comment for the rules.
  void commitAfterMenuSettles(const T& value) {
    if (value == binding_.value()) {
      pending_.reset();
      return;
    }
    // The task carries the binding of the moment, as the host gave it.
    Binding<T> binding = binding_;
    auto fired = std::make_shared<bool>(false);
    fired_ = fired;
    pending_ = clock_.schedule(commitDelay, [this, binding, value, fired] {
      // The handle stays until the next commit replaces it, so a task never
      // destroys itself while it runs.
      *fired = true;
      binding.setValue(value);
      if (onCommitted) onCommitted();
    });
  }

  // Called after a commit wrote its value.
  std::function<void()> onCommitted;

 private:
  platform::Clock& clock_;
  Binding<T> binding_;
  T staged_;
  T lastBound_{};
  bool hasSeenBound_ = false;
  std::unique_ptr<platform::ScheduledAction> pending_;
  std::shared_ptr<bool> fired_ = std::make_shared<bool>(false);
};

}  // namespace tamsel::app
