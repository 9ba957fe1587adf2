#include "Platform/Executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <algorithm>
#include <latch>
#include <thread>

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
  std::latch done(parts - 1);
  for (int i = 1; i < parts; ++i)
    helpers->start([&part, &done, i] {
      part(i);
      done.count_down();
    });
  part(0);
  done.wait();
}

ThreadPoolExecutor::ThreadPoolExecutor() : alive_(std::make_shared<int>(0)) {}

ThreadPoolExecutor::~ThreadPoolExecutor() = default;

void ThreadPoolExecutor::run(std::function<void()> work, std::function<void()> continuation) {
  std::weak_ptr<int> alive = alive_;
  QThreadPool::globalInstance()->start(
      [work = std::move(work), continuation = std::move(continuation), alive]() mutable {
        work();
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;
        QMetaObject::invokeMethod(
            app,
            [continuation = std::move(continuation), alive]() {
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
