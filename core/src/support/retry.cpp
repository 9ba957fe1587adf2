/*
 * Pauses between retries of an interrupted call, never past the deadline, and leaves errno as the
 * failed call set it.
 */
#include "support/retry.h"

#include <algorithm>
#include <thread>

namespace tamsel::retry {

void pause_before_retry(const Deadline& deadline, int tries) {
  constexpr int kImmediateTries = 8;
  if (tries <= kImmediateTries) return;
  const int saved = errno;
  // Try 9 waits 1 ms, try 10 waits 2 ms, try 11 waits 4 ms, try 12 waits 8 ms, and try 13 and
  // later wait 16 ms.
  const auto pause = std::chrono::milliseconds(1 << std::min(tries - kImmediateTries - 1, 4));
  const auto left = deadline.end() - Clock::now();
  if (left > Clock::duration::zero())
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
  errno = saved;
}

}  // namespace tamsel::retry
