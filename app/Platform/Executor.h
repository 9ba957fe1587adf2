#pragma once

// Where the app's work runs. Service calls block, so they run on a background
// thread; everything that reads or writes the store continues on the main
// thread. Tests replace the pool with a ManualExecutor and decide themselves
// when each piece of background work finishes.

#include <QList>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tamsel::app::platform {

class Executor {
 public:
  virtual ~Executor() = default;

  // Runs `work` off the main thread, then `continuation` on the main thread.
  // A continuation never runs after the executor is gone.
  virtual void run(std::function<void()> work, std::function<void()> continuation) = 0;
};

// Runs `work` off the main thread and hands its result to `done` on the main
// thread.
template <class Work, class Done>
void runInBackground(Executor& executor, Work work, Done done) {
  using Result = std::invoke_result_t<Work&>;
  auto result = std::make_shared<std::optional<Result>>();
  executor.run([result, work = std::move(work)]() mutable { result->emplace(work()); },
               [result, done = std::move(done)]() mutable { done(std::move(**result)); });
}

// The executor of the running app: work goes to a thread pool, continuations
// are posted to the application object's thread, so a QCoreApplication must
// exist and its thread must run an event loop.
class ThreadPoolExecutor final : public Executor {
 public:
  ThreadPoolExecutor();
  ~ThreadPoolExecutor() override;
  ThreadPoolExecutor(const ThreadPoolExecutor&) = delete;
  ThreadPoolExecutor& operator=(const ThreadPoolExecutor&) = delete;

  void run(std::function<void()> work, std::function<void()> continuation) override;

 private:
  // Continuations check it on the main thread, where it is also released.
  std::shared_ptr<int> alive_;
};

// A stand-in for tests: work waits in a queue until the test releases it;
// releasing runs the work and then its continuation, both on the caller's
// thread. Work queued by a continuation joins the end of the queue.
class ManualExecutor final : public Executor {
 public:
  void run(std::function<void()> work, std::function<void()> continuation) override;

  // How many pieces of work are parked.
  qsizetype pendingCount() const { return pending_.size(); }
  bool hasPending() const { return !pending_.isEmpty(); }

  // Releases the parked work at `index` (0 is the oldest). False when there is none.
  bool runAt(qsizetype index);
  bool runNext() { return runAt(0); }
  // Releases parked work, including work queued meanwhile, until none is left.
  // Returns how many pieces ran.
  int runAll();

 private:
  struct Job {
    std::function<void()> work;
    std::function<void()> continuation;
  };
  QList<Job> pending_;
};

}  // namespace tamsel::app::platform
