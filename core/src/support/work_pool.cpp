#include "support/work_pool.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace tamsel::work_pool {
namespace detail {

// Here, not in an anonymous namespace: the batch, which the header names,
// points to it (GCC warns of that where sources share a translation unit).
class Pool;

// One batch of items. Owned by its caller; the pool's lock guards every
// member but `item`.
struct Batch {
  const std::function<void(std::size_t)>* item = nullptr;
  std::size_t size = 0;
  std::size_t next = 0;      // the first index nobody has taken
  std::size_t finished = 0;  // items that have run
  std::exception_ptr error;  // the first item's exception
  std::condition_variable all_finished;
  Pool* pool = nullptr;  // where a background batch runs; null: on its caller
};

}  // namespace detail

namespace detail {

class Pool {
 public:
  explicit Pool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }

  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void run(Batch& batch) {
    submit(batch);
    finish(batch);
  }

  void submit(Batch& batch) {
    {
      std::lock_guard lock(mutex_);
      open_.push_back(&batch);
    }
    work_ready_.notify_all();
  }

  // The caller takes items of its own batch until none is left to take,
  // then waits for the ones other threads still run.
  void finish(Batch& batch) {
    std::unique_lock lock(mutex_);
    while (batch.next < batch.size) run_one(batch, lock);
    close(batch);
    batch.all_finished.wait(lock, [&] { return batch.finished == batch.size; });
  }

 private:
  // Takes the next item of `batch` and runs it without the lock.
  void run_one(Batch& batch, std::unique_lock<std::mutex>& lock) {
    const std::size_t index = batch.next++;
    if (batch.next == batch.size) close(batch);
    lock.unlock();
    std::exception_ptr error;
    try {
      (*batch.item)(index);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !batch.error) batch.error = error;
    // The caller may return (and the batch go away) as soon as it sees the
    // last item finished, so it is told while the lock is still held.
    if (++batch.finished == batch.size) batch.all_finished.notify_all();
  }

  // Removes a batch with nothing left to take from the open list.
  void close(Batch& batch) {
    for (auto it = open_.begin(); it != open_.end(); ++it)
      if (*it == &batch) {
        open_.erase(it);
        return;
      }
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [&] { return stopping_ || !open_.empty(); });
      if (stopping_) return;
      // The oldest batch first: its caller has waited longest.
      run_one(*open_.front(), lock);
    }
  }

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<Batch*> open_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace detail

namespace {

using detail::Batch;
using detail::Pool;

std::mutex g_config_mutex;
std::size_t g_worker_count = 0;  // 0 until first asked: the number of cores
std::unique_ptr<Pool> g_pool;    // built on the first batch that needs it

// The cores this process may run on: a container or `taskset` can allow
// fewer than the machine has, and threads beyond them only queue.
std::size_t cores() {
#ifdef __linux__
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    const int n = CPU_COUNT(&allowed);
    if (n > 0) return static_cast<std::size_t>(n);
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// The shared pool, or null when the caller works alone.
Pool* shared_pool() {
  std::lock_guard lock(g_config_mutex);
  if (g_worker_count == 0) g_worker_count = cores();
  if (g_worker_count <= 1) return nullptr;
  if (!g_pool) g_pool = std::make_unique<Pool>(g_worker_count - 1);
  return g_pool.get();
}

}  // namespace

std::size_t worker_count() {
  std::lock_guard lock(g_config_mutex);
  if (g_worker_count == 0) g_worker_count = cores();
  return g_worker_count;
}

void set_worker_count(std::size_t count) {
  std::unique_ptr<Pool> old;
  {
    std::lock_guard lock(g_config_mutex);
    const std::size_t wanted = count == 0 ? cores() : count;
    if (wanted == g_worker_count) return;
    g_worker_count = wanted;
    old = std::move(g_pool);
  }
  // The old threads are joined outside the lock.
}

void for_each_index(std::size_t n, const std::function<void(std::size_t)>& item) {
  if (n == 0) return;
  Pool* pool = n > 1 ? shared_pool() : nullptr;
  if (!pool) {
    for (std::size_t i = 0; i < n; ++i) item(i);
    return;
  }
  Batch batch;
  batch.item = &item;
  batch.size = n;
  pool->run(batch);
  if (batch.error) std::rethrow_exception(batch.error);
}

BackgroundBatch::BackgroundBatch(std::size_t n, std::function<void(std::size_t)> item)
    : item_(std::move(item)), batch_(std::make_unique<Batch>()) {
  batch_->item = &item_;
  batch_->size = n;
  if (n == 0) return;
  batch_->pool = shared_pool();
  if (batch_->pool) batch_->pool->submit(*batch_);
}

BackgroundBatch::~BackgroundBatch() {
  if (waited_) return;
  try {
    wait();
  } catch (...) {
    // Only wait() reports an item's failure; nothing may run on once the
    // batch is gone.
  }
}

void BackgroundBatch::wait() {
  if (waited_) return;
  waited_ = true;
  if (!batch_->pool) {
    for (std::size_t i = 0; i < batch_->size; ++i) item_(i);
    return;
  }
  batch_->pool->finish(*batch_);
  if (batch_->error) std::rethrow_exception(batch_->error);
}

}  // namespace tamsel::work_pool
