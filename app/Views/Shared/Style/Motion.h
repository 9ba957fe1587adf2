#pragma once

// Whether the views animate their changes (a bubble opening, the scroll to a
// message, the search panel's entrance). Motion can make people unwell, so it
// can be turned off: TAMSEL_REDUCE_MOTION set to anything but "0" shows every
// change at once. Tests turn it off, or on where they look at the motion.

#include <optional>

namespace tamsel::app::motion {

bool enabled();

// Durations in milliseconds.
constexpr int expandDuration = 180;
constexpr int scrollDuration = 200;
constexpr int entranceDuration = 180;

// Turns motion on or off until it goes out of scope.
class Override {
 public:
  explicit Override(bool enabled);
  ~Override();
  Override(const Override&) = delete;
  Override& operator=(const Override&) = delete;

 private:
  std::optional<bool> previous_;
};

}  // namespace tamsel::app::motion
