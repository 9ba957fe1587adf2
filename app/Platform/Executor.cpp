#include "Platform/Executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>
#include <utility>

namespace tamsel::app::platform {

int sideBySideThreads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

void runSideBySide(int parts, const std::function<void(int)>& part) {
  static QThreadPool* const helpers = [] {
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(sideBySideThreads());
    pool->setExpiryTimeout(-1);
    return pool;
  }();
  if (parts <= 0) return;
  // Parts are claimed, not assigned: the caller takes every part no helper
  // has started, so it waits only for parts already running (the GUI thread
  // calls this, and the helpers may be busy with another caller's parts). A
  // helper that starts after every part was claimed touches nothing but the
  // counter, which it keeps alive itself.
  struct Claims {
    explicit Claims(int parts) : done(parts) {}
    std::atomic<int> next{0};
    std::latch done;
  };
  auto claims = std::make_shared<Claims>(parts);
  const auto runClaimed = [&part](Claims& c, int parts) {
    for (int i = c.next.fetch_add(1); i < parts; i = c.next.fetch_add(1)) {
      part(i);
      c.done.count_down();
    }
  };
  // Each helper claims parts until none is left, so more helpers than
  // threads would only queue up to find nothing.
  const int helperCount = std::min(parts, sideBySideThreads()) - 1;
  for (int i = 0; i < helperCount; ++i)
    helpers->start([claims, runClaimed, parts] { runClaimed(*claims, parts); });
  runClaimed(*claims, parts);
  claims->done.wait();
}

struct ThreadPoolExecutor::Running {
  std::mutex mutex;
  std::condition_variable finished;
  int count = 0;
};

ThreadPoolExecutor::ThreadPoolExecutor()
    : alive_(std::make_shared<int>(0)), running_(std::make_shared<Running>()) {}

// Work still on the pool may hold what its owner hands back on release (a
// core reply, a file); whoever owns the executor outlives its work.
ThreadPoolExecutor::~ThreadPoolExecutor() { waitForRunningWork(); }

void ThreadPoolExecutor::waitForRunningWork() {
  std::unique_lock lock(running_->mutex);
  running_->finished.wait(lock, [this] { return running_->count == 0; });
}

bool ThreadPoolExecutor::waitForRunningWork(std::chrono::milliseconds atMost) {
  std::unique_lock lock(running_->mutex);
  return running_->finished.wait_for(lock, atMost, [this] { return running_->count == 0; });
}

void runDetached(std::function<void()> work) {
  static QThreadPool* const pool = [] {
    auto* made = new QThreadPool;
    made->setMaxThreadCount(1);
    return made;
  }();
  pool->start(std::move(work));
}

void ThreadPoolExecutor::run(std::function<void()> work, std::function<void()> continuation) {
  std::weak_ptr<int> alive = alive_;
  {
    std::lock_guard lock(running_->mutex);
    ++running_->count;
  }
  QThreadPool::globalInstance()->start([work = std::move(work),
                                        continuation = std::move(continuation), alive,
                                        running = running_]() mutable {
    struct Done {
      Running& running;
      ~Done() {
        std::lock_guard lock(running.mutex);
        if (--running.count == 0) running.finished.notify_all();
      }
    } done{*running};
    // Taken out of the closure, which the pool deletes only after this
    // returns: what the work captured is let go before it counts as done.
    auto ownWork = std::exchange(work, nullptr);
    auto ownContinuation = std::exchange(continuation, nullptr);
    ownWork();
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [continuation = std::move(ownContinuation), alive]() {
          if (!alive.expired()) continuation();
        },
        Qt::QueuedConnection);
  });
}

void ManualExecutor::run(std::function<void()> work, std::function<void()> continuation) {
  pending_.append(Job{std::move(work), std::move(continuation)});
}

bool ManualExecutor::runAt(qsizetype index) {
  if (index < 0 || index >= pending_.size()) return false;
  Job job = pending_.takeAt(index);
  job.work();
  job.continuation();
  return true;
}

int ManualExecutor::runAll() {
  int count = 0;
  while (runNext()) ++count;
  return count;
}

}  // namespace tamsel::app::platform
