#pragma once

// Where the app's work runs. Service calls block, so they run on a background
// thread; everything that reads or writes the store continues on the main
// thread. Tests replace the pool with a ManualExecutor and decide themselves
// when each piece of background work finishes.

#include <QList>
#include <atomic>
#include <chrono>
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

  // Returns once every piece of work handed over so far has finished
  // (continuations are not waited for). An owner calls it before the things
  // its work reads go away.
  virtual void waitForRunningWork() {}
  // The same, waiting at most `atMost`; answers whether all of it finished.
  virtual bool waitForRunningWork(std::chrono::milliseconds atMost) {
    (void)atMost;
    return true;
  }
};

// How many parts runSideBySide runs at once at most: the machine's cores, up to 8.
int sideBySideThreads();

// Runs part(0) to part(parts - 1) side by side and returns once all have run,
// on the calling thread and on helper threads that stay for the next call
// (threads made anew each time left their stacks and heap arenas behind, and
// the app's memory crept up). The caller runs every part no helper has
// started, so it waits at most for the parts already running elsewhere: where
// the GUI thread calls it, cut the work into small parts (more parts than
// threads is fine) so that wait stays short. A part must not call it again.
void runSideBySide(int parts, const std::function<void(int)>& part);

// Lets go of `value` on a background thread. The last reference to a long
// list frees each of its elements: a long session's shown messages and their
// places, let go on the window's thread, held a keystroke for as long as the
// session. The caller lets go of its own references first, or hands over
// the last one.
void runDetached(std::function<void()> work);
template <class T>
void letGoInBackground(T value) {
  auto held = std::make_shared<T>(std::move(value));
  runDetached([held = std::move(held)]() mutable { held.reset(); });
}

// Runs `work` off the main thread and hands its result to `done` on the main
// thread.
template <class Work, class Done>
void runInBackground(Executor& executor, Work work, Done done) {
  using Result = std::invoke_result_t<Work&>;
  auto result = std::make_shared<std::optional<Result>>();
  executor.run([result, work = std::move(work)]() mutable { result->emplace(work()); },
               [result, done = std::move(done)]() mutable { done(std::move(**result)); });
}

// Tells work running off the main thread that its result is no longer
// wanted, so that long work can stop early. Copies share one flag; raising it
// is for the main thread, reading it for any thread.
class SupersededFlag {
 public:
  bool isRaised() const { return flag_->load(std::memory_order_relaxed); }
  void raise() const { flag_->store(true, std::memory_order_relaxed); }
  // The flag itself, for code below the app that polls it; valid while a copy lives.
  const std::atomic<bool>* get() const { return flag_.get(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

// Runs requests' work on an executor and applies only the newest request's
// result: a result that arrives after a newer request was made is dropped, as
// is every result still out when the owner goes away (the owner lives on the
// main thread, where results are applied).
//
// Work that takes a `const SupersededFlag&` is handed one, raised as soon as
// its result would be dropped (a newer request, cancel(), the owner gone), so
// that it can stop instead of finishing for nothing. A request may also name
// what to do, on the main thread, when its result arrives but is dropped for a
// newer request or cancel(): a caller waiting for its request to end hears of
// it either way (not once the owner is gone).
//
// start() is the same for work that answers through a callback of its own (a
// store's method, a join): `begin(flag, deliver)` starts it, and `deliver`,
// called on the main thread, applies or drops the answer. An owner that only
// starts such work needs no executor.
namespace latest_detail {
struct NothingToDo {
  void operator()() const {}
};
}  // namespace latest_detail

template <class T>
class LatestResult {
 public:
  LatestResult() = default;
  explicit LatestResult(Executor& executor) : executor_(&executor) {}
  LatestResult(const LatestResult&) = delete;
  LatestResult& operator=(const LatestResult&) = delete;
  ~LatestResult() { state_->superseded.raise(); }

  template <class Work, class Apply, class Dropped = latest_detail::NothingToDo>
  void request(Work work, Apply apply, Dropped dropped = {}) {
    start(
        [executor = executor_, work = std::move(work)](const SupersededFlag& flag,
                                                       auto deliver) mutable {
          if constexpr (std::is_invocable_v<Work&, const SupersededFlag&>) {
            runInBackground(
                *executor, [work = std::move(work), flag]() mutable { return work(flag); },
                std::move(deliver));
          } else {
            runInBackground(*executor, std::move(work), std::move(deliver));
          }
        },
        std::move(apply), std::move(dropped));
  }

  template <class Begin, class Apply, class Dropped = latest_detail::NothingToDo>
  void start(Begin begin, Apply apply, Dropped dropped = {}) {
    const quint64 generation = ++state_->latest;
    state_->superseded.raise();
    state_->superseded = SupersededFlag{};
    const SupersededFlag flag = state_->superseded;
    std::weak_ptr<State> weak = state_;
    auto deliver = [weak, generation, apply = std::move(apply),
                    dropped = std::move(dropped)](T value) mutable {
      const auto state = weak.lock();
      if (!state) return;
      if (generation != state->latest) return dropped();
      state->applied = generation;
      apply(std::move(value));
    };
    begin(flag, std::move(deliver));
  }
  // A request's result is still to come.
  bool isPending() const { return state_->applied != state_->latest; }
  // Drops whatever is still out.
  void cancel() {
    state_->applied = ++state_->latest;
    state_->superseded.raise();
  }

 private:
  struct State {
    quint64 latest = 0;
    quint64 applied = 0;
    SupersededFlag superseded;  // the newest request's
  };
  Executor* executor_ = nullptr;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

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
  void waitForRunningWork() override;
  bool waitForRunningWork(std::chrono::milliseconds atMost) override;

 private:
  struct Running;
  // Continuations check it on the main thread, where it is also released.
  std::shared_ptr<int> alive_;
  // Work handed to the pool and not yet finished; the pool's threads keep it alive.
  std::shared_ptr<Running> running_;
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
