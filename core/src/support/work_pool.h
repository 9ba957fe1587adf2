#pragma once

// One pool of threads for a whole run, shared by every reader: the work of
// reading and parsing many history files (or deriving many index rows) is
// spread over the cores, and the results are put back in the order one
// thread would have produced them, so nothing downstream can tell.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tamsel::work_pool {

// How many threads work on a batch, the caller's own included: the number of
// cores unless set_worker_count chose otherwise. 1 means everything runs on
// the calling thread, as before the pool existed.
std::size_t worker_count();

// Sizes the shared pool (0 = the number of cores). Meant for start-up and for
// tests; must not be called while a batch runs.
void set_worker_count(std::size_t count);

// Runs `item(i)` for every i in [0, n) on the pool's threads and the calling
// thread, and returns once all have run. Items may run in any order and at
// the same time, so each must touch only its own state. The caller works on
// its own batch too, so a batch started from inside an item (a reader whose
// files each hold a database, say) always finishes. The first exception an
// item throws is rethrown here, once no item is running any more.
void for_each_index(std::size_t n, const std::function<void(std::size_t)>& item);

namespace detail {
struct Batch;
}

// A batch the pool works on while its caller does something else: the
// caller's own work (writing to a database, say) overlaps with the items.
// wait() joins in on what is left and returns once every item has run,
// rethrowing the first exception an item threw; the destructor waits too.
// With one worker nothing runs before wait().
class BackgroundBatch {
 public:
  BackgroundBatch(std::size_t n, std::function<void(std::size_t)> item);
  ~BackgroundBatch();
  BackgroundBatch(const BackgroundBatch&) = delete;
  BackgroundBatch& operator=(const BackgroundBatch&) = delete;

  void wait();

 private:
  std::function<void(std::size_t)> item_;
  std::unique_ptr<detail::Batch> batch_;
  bool waited_ = false;
};

// `make(i)` for every i in [0, n), in index order.
template <class T, class Make>
std::vector<T> map_in_order(std::size_t n, Make&& make) {
  std::vector<std::optional<T>> slots(n);
  for_each_index(n, [&](std::size_t i) { slots[i].emplace(make(i)); });
  std::vector<T> out;
  out.reserve(n);
  for (auto& slot : slots) out.push_back(std::move(*slot));
  return out;
}

// Runs `item(i, resource)` for every i in [0, n) as for_each_index does, each
// item borrowing one of `resources` (a database connection, a prepared
// statement) that no other item holds meanwhile; with fewer resources than
// threads, the rest wait for one to come back. Once an item returns false
// the items not yet started are skipped; returns whether every item ran and
// returned true.
template <class Resource, class Item>
bool for_each_borrowing(std::size_t n, std::vector<Resource>& resources, Item&& item) {
  std::mutex mutex;
  std::condition_variable returned;
  std::vector<Resource*> idle;
  for (auto& resource : resources) idle.push_back(&resource);
  std::atomic<bool> ok = true;
  for_each_index(n, [&](std::size_t i) {
    if (!ok.load(std::memory_order_relaxed)) return;
    std::unique_lock lock(mutex);
    returned.wait(lock, [&] { return !idle.empty(); });
    Resource* resource = idle.back();
    idle.pop_back();
    lock.unlock();
    struct GiveBack {
      std::mutex& mutex;
      std::condition_variable& returned;
      std::vector<Resource*>& idle;
      Resource* resource;
      ~GiveBack() {
        {
          std::lock_guard relock(mutex);
          idle.push_back(resource);
        }
        returned.notify_one();
      }
    } give_back{mutex, returned, idle, resource};
    if (!item(i, *resource)) ok = false;
  });
  return ok;
}

}  // namespace tamsel::work_pool
