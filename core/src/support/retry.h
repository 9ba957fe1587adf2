#pragma once

// Retrying a system call that was interrupted, within a deadline. A signal
// interrupts a call now and then, and the call is made again; a FUSE or
// network file system may answer EINTR to every call, and then the retry
// has to end like any other failure, with EINTR as its reason.

#include <atomic>
#include <cerrno>
#include <chrono>

namespace tamsel::retry {

using Clock = std::chrono::steady_clock;

// How long a caller without a deadline of its own retries one interrupted call.
inline constexpr std::chrono::milliseconds kInterruptedCallPatience{1000};

// The point after which a retry gives up: a time, and no later than a
// cut-off (steady_clock ticks) another thread may bring forward meanwhile.
class Deadline {
 public:
  explicit Deadline(Clock::time_point end, const std::atomic<Clock::rep>* cut_off = nullptr)
      : end_(end), cut_off_(cut_off) {}
  // `patience` from now.
  static Deadline after(Clock::duration patience,
                        const std::atomic<Clock::rep>* cut_off = nullptr) {
    return Deadline(Clock::now() + patience, cut_off);
  }

  Clock::time_point end() const {
    if (!cut_off_) return end_;
    const Clock::time_point cut(Clock::duration(cut_off_->load()));
    return cut < end_ ? cut : end_;
  }
  bool passed() const { return Clock::now() >= end(); }
  const std::atomic<Clock::rep>* cut_off() const { return cut_off_; }

 private:
  Clock::time_point end_;
  const std::atomic<Clock::rep>* cut_off_;
};

// Pauses before the next try of a call that keeps being interrupted: none at
// first (a signal's EINTR is over at once), then growing to a few
// milliseconds, so that a call that is never answered otherwise does not
// take a processor until the deadline. Never past the deadline.
void pause_before_retry(const Deadline& deadline, int tries);

// Calls `call` (a system call's wrapper: -1 with errno on failure) again
// while it fails with EINTR and `deadline` has not passed. Its last result,
// errno as that call left it: a call interrupted until the deadline fails
// with EINTR.
template <typename Call>
auto while_interrupted(const Deadline& deadline, Call&& call) -> decltype(call()) {
  for (int tries = 1;; ++tries) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
    if (deadline.passed()) {
      errno = EINTR;
      return result;
    }
    pause_before_retry(deadline, tries);
  }
}

}  // namespace tamsel::retry
