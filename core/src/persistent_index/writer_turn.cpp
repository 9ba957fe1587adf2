#include "persistent_index/writer_turn.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

#include "persistent_index/index_file.h"
#include "support/paths.h"

namespace tamsel::persistent_index {
namespace {

namespace fs = std::filesystem;

// How often a waiting writer looks again: the holder's end is not signalled
// across processes, and a stop must be heard soon.
constexpr auto kLookAgain = std::chrono::milliseconds(25);

thread_local const TurnWatch* current_watch = nullptr;

// The turns this thread holds, by lock file: the descriptor holding the
// lock and how many takers share it.
struct HeldTurn {
  int fd = -1;
  int takers = 0;
};
thread_local std::map<std::string, HeldTurn> held_turns;

bool raised(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

}  // namespace

ScopedTurnWatch::ScopedTurnWatch(TurnWatch watch)
    : watch_(std::move(watch)), previous_(current_watch) {
  current_watch = &watch_;
}

ScopedTurnWatch::~ScopedTurnWatch() { current_watch = previous_; }

WriterTurn::WriterTurn(WriterTurn&& other) noexcept : key_(std::exchange(other.key_, {})) {}

WriterTurn& WriterTurn::operator=(WriterTurn&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::exchange(other.key_, {});
  }
  return *this;
}

WriterTurn::~WriterTurn() { release(); }

void WriterTurn::release() {
  if (key_.empty()) return;
  const auto found = held_turns.find(key_);
  key_.clear();
  if (found == held_turns.end() || --found->second.takers > 0) return;
  // Closing the last descriptor of the open file lets the lock go.
  ::close(found->second.fd);
  held_turns.erase(found);
}

db::SqliteResult<WriterTurn> take_writer_turn(const fs::path& index_path,
                                              const std::atomic<bool>* stop) {
  const std::string key = paths::display(index_companion(index_path, "-lock"));
  WriterTurn turn;
  if (const auto held = held_turns.find(key); held != held_turns.end()) {
    ++held->second.takers;
    turn.key_ = key;
    return turn;
  }
  auto opened = open_index_lock(index_path);
  if (!opened.ok()) return make_err(std::move(opened).error());
  const int fd = *opened;
  if (fd < 0) return turn;
  const TurnWatch* watch = current_watch;
  bool waited = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      // A file system without locks: SQLite's own locking still keeps
      // each write whole.
      ::close(fd);
      return turn;
    }
    if (raised(stop) || (watch && raised(watch->stop))) {
      ::close(fd);
      if (waited && watch && watch->told) watch->told(false);
      return make_err(db::SqliteError{std::string(kTurnWaitStopped)});
    }
    if (!waited) {
      waited = true;
      if (watch && watch->told) watch->told(true);
    }
    std::this_thread::sleep_for(kLookAgain);
  }
  if (waited && watch && watch->told) watch->told(false);
  held_turns[key] = HeldTurn{fd, 1};
  turn.key_ = key;
  return turn;
}

}  // namespace tamsel::persistent_index
