#include "Platform/Executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

namespace tamsel::app::platform {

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
