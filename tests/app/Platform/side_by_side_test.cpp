#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "Platform/Executor.h"

namespace tamsel::app::platform {
namespace {

TEST(RunSideBySide, RunsEveryPartOnceBeforeItReturns) {
  // Fewer parts than threads, and many more (the helpers claim them in turn).
  for (int parts : {0, 1, 3, sideBySideThreads() * 6 + 1}) {
    SCOPED_TRACE(parts);
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(parts));
    runSideBySide(parts, [&](int part) { runs[static_cast<std::size_t>(part)].fetch_add(1); });
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "part " << i;
  }
}

}  // namespace
}  // namespace tamsel::app::platform
