#include "support/work_pool.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tamsel::work_pool {
namespace {

// Restores the pool's size when a test changes it.
struct WorkerCountScope {
  std::size_t old = worker_count();
  explicit WorkerCountScope(std::size_t count) { set_worker_count(count); }
  ~WorkerCountScope() { set_worker_count(old); }
};

TEST(WorkPool, ResultsComeBackInIndexOrderWithAnyNumberOfWorkers) {
  for (std::size_t workers : {1u, 2u, 8u}) {
    SCOPED_TRACE(workers);
    WorkerCountScope scope(workers);
    EXPECT_EQ(worker_count(), workers);
    for (std::size_t n : {0u, 1u, 3u, 500u}) {
      auto out = map_in_order<std::string>(n, [](std::size_t i) { return std::to_string(i * i); });
      ASSERT_EQ(out.size(), n);
      for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], std::to_string(i * i));
    }
  }
}

TEST(WorkPool, ABatchStartedInsideAnItemFinishes) {
  // Every worker busy with an outer item that waits for an inner batch: the
  // inner batches must still run (their callers work on them).
  WorkerCountScope scope(4);
  auto sums = map_in_order<std::size_t>(16, [](std::size_t i) {
    auto inner = map_in_order<std::size_t>(50, [i](std::size_t j) { return i * 100 + j; });
    std::size_t sum = 0;
    for (std::size_t v : inner) sum += v;
    return sum;
  });
  for (std::size_t i = 0; i < sums.size(); ++i) EXPECT_EQ(sums[i], i * 100 * 50 + 49 * 50 / 2);
}

TEST(WorkPool, AnItemsExceptionReachesTheCallerAndThePoolStaysUsable) {
  for (std::size_t workers : {1u, 8u}) {
    SCOPED_TRACE(workers);
    WorkerCountScope scope(workers);
    EXPECT_THROW(for_each_index(64,
                                [&](std::size_t i) {
                                  if (i == 10) throw std::runtime_error("item 10");
                                }),
                 std::runtime_error);
    // The pool is still usable afterwards.
    auto out = map_in_order<int>(4, [](std::size_t i) { return static_cast<int>(i); });
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2, 3}));
  }
}

}  // namespace
}  // namespace tamsel::work_pool
