#include "core/support/sqlite_busy_waiters.h"

#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace tamsel::testing {
namespace {

constexpr int kMostThreads = 64;

// In memory a forked child shares, so its threads count too.
struct Sleepers {
  std::atomic<int> next;
  std::atomic<long> threads[kMostThreads];
};

Sleepers* sleepers = nullptr;
sqlite3_vfs* watched = nullptr;
int (*sleep_as_before)(sqlite3_vfs*, int) = nullptr;

int counted_sleep(sqlite3_vfs* vfs, int microseconds) {
  const long me = ::syscall(SYS_gettid);
  const int known = std::min(sleepers->next.load(), kMostThreads);
  bool seen = false;
  for (int i = 0; i < known && !seen; ++i) seen = sleepers->threads[i].load() == me;
  if (!seen)
    if (const int slot = sleepers->next.fetch_add(1); slot < kMostThreads)
      sleepers->threads[slot].store(me);
  return sleep_as_before(vfs, microseconds);
}

}  // namespace

SqliteBusyWaiters::SqliteBusyWaiters() {
  void* shared =
      ::mmap(nullptr, sizeof(Sleepers), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) std::abort();
  sleepers = new (shared) Sleepers{};
  // Every connection opened without a VFS named sleeps through this one.
  watched = sqlite3_vfs_find(nullptr);
  sleep_as_before = watched->xSleep;
  watched->xSleep = counted_sleep;
}

SqliteBusyWaiters::~SqliteBusyWaiters() {
  watched->xSleep = sleep_as_before;
  ::munmap(sleepers, sizeof(Sleepers));
  sleepers = nullptr;
}

int SqliteBusyWaiters::count() const { return std::min(sleepers->next.load(), kMostThreads); }

bool SqliteBusyWaiters::wait_for(int threads, std::chrono::milliseconds patience) const {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (count() < threads) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tamsel::testing
