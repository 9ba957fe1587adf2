#pragma once

// The short "copied" marks of the detail pane. A copy shows its mark at once
// and starts its own one-second timer; timers are never cancelled or
// restarted, so an earlier copy's timer still runs out one second after that
// copy. Where a mark names what was copied, a timer clears it only while it
// still shows that timer's label. Qt Core only, timed by the Clock.

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Clock.h"

namespace tamsel::app {

class CopyFeedback {
 public:
  enum class Clearing {
    always,              // the first running timer clears the mark
    whileLabelUnchanged  // a timer clears only the label of its own copy
  };

  static constexpr std::chrono::milliseconds duration{1000};

  CopyFeedback(platform::Clock& clock, Clearing clearing) : clock_(clock), clearing_(clearing) {}

  // Shows the mark for `label` and starts its timer.
  void show(const QString& label = QString());

  const std::optional<QString>& label() const { return label_; }
  bool isShowing() const { return label_.has_value(); }

  // Called after every change of the mark.
  std::function<void()> onChange;

 private:
  void clear(const QString& label);

  platform::Clock& clock_;
  Clearing clearing_;
  std::optional<QString> label_;
  // Handles keep the timers alive; destroying the feedback cancels them.
  std::vector<std::unique_ptr<platform::ScheduledAction>> timers_;
};

}  // namespace tamsel::app
