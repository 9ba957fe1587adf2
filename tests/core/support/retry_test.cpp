#include "support/retry.h"

#include "support/oversleep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

namespace tamsel::retry {
namespace {

using std::chrono::milliseconds;

// A call fails with `error` for its first `failures` calls (-1: forever),
// then answers 7.
struct FailingCall {
  int error;
  int failures;
  std::atomic<int> calls = 0;
  int operator()() {
    const int call = ++calls;
    if (failures < 0 || call <= failures) {
      errno = error;
      return -1;
    }
    return 7;
  }
};

// Every retry ends: a call interrupted now and then is made again until it
// answers; one interrupted for good ends by its deadline, or sooner by a
// cut-off another thread brings forward, failing with EINTR; any other
// error is not retried.
TEST(Retry, AnInterruptedCallIsMadeAgainOnlyUntilItsDeadline) {
  const auto slack = tamsel::testing::kOversleep;
  const struct {
    const char* name;
    int error, failures;
    milliseconds patience;
    bool cutOffBroughtForward;
    int result, errnoAfter;
  } cases[] = {
      {"interrupted twice", EINTR, 2, milliseconds(60000), false, 7, 0},
      {"interrupted for good", EINTR, -1, milliseconds(50), false, -1, EINTR},
      {"interrupted for good, the deadline passed already", EINTR, -1, milliseconds(0), false, -1,
       EINTR},
      {"interrupted for good, the cut-off brought forward", EINTR, -1, milliseconds(60000), true,
       -1, EINTR},
      {"another error", EIO, -1, milliseconds(60000), false, -1, EIO},
      {"would block", EAGAIN, -1, milliseconds(60000), false, -1, EAGAIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<Clock::rep> cutOff(Clock::time_point::max().time_since_epoch().count());
    FailingCall call{c.error, c.failures};
    // Brought forward once the retries are under way; the wait is timed from then.
    std::atomic<Clock::rep> broughtForward(0);
    std::thread bringForward;
    if (c.cutOffBroughtForward)
      bringForward = std::thread([&] {
        while (call.calls.load() < 2) std::this_thread::yield();
        broughtForward = Clock::now().time_since_epoch().count();
        cutOff = broughtForward.load();
      });
    const auto started = Clock::now();
    errno = 0;
    const int result = while_interrupted(Deadline::after(c.patience, &cutOff), std::ref(call));
    const int errnoAfter = result == -1 ? errno : 0;
    const auto ended = Clock::now();
    if (bringForward.joinable()) bringForward.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(errnoAfter, c.errnoAfter);
    if (c.cutOffBroughtForward)
      EXPECT_LT(ended - Clock::time_point(Clock::duration(broughtForward.load())), slack);
    else
      EXPECT_LT(ended - started, std::min(c.patience, slack) + slack);
    if (c.error != EINTR) {
      EXPECT_EQ(call.calls.load(), 1);
    } else if (c.failures >= 0) {
      EXPECT_EQ(call.calls.load(), c.failures + 1);
    }
  }
}

}  // namespace
}  // namespace tamsel::retry
