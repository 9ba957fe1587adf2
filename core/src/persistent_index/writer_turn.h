#pragma once

// Writers of one index take turns: a refresh (or a session's conversation
// stored) holds the lock file beside the index for the whole of its work, and
// another writer waits for it however long that work runs, then reads what it
// left. Whoever holds the `flock` is the holder: a process that dies lets it
// go, so nothing is judged by process id or age, and the lock file is never
// removed. SQLite's busy wait is left to the readers.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace tamsel::persistent_index {

// What a writer that finds another at work tells while it waits.
inline constexpr std::string_view kWaitingForAnotherRefresh =
    "waiting for another refresh to finish";
// The error of a wait that was stopped before the turn came.
inline constexpr std::string_view kTurnWaitStopped =
    "stopped while waiting for another refresh to finish";

// What this thread's writers tell while they wait, and what ends the wait:
// `told(true)` as a wait begins, `told(false)` as the turn comes; a raised
// `stop` ends the wait without the turn. Kept for the scope it is made in.
struct TurnWatch {
  std::function<void(bool waiting)> told;
  const std::atomic<bool>* stop = nullptr;
};

class ScopedTurnWatch {
 public:
  explicit ScopedTurnWatch(TurnWatch watch);
  ~ScopedTurnWatch();
  ScopedTurnWatch(const ScopedTurnWatch&) = delete;
  ScopedTurnWatch& operator=(const ScopedTurnWatch&) = delete;

 private:
  TurnWatch watch_;
  const TurnWatch* previous_;
};

// A writer's turn, held until it is destroyed. A turn taken again by the
// thread that holds it is the same turn.
class WriterTurn {
 public:
  WriterTurn() = default;
  WriterTurn(WriterTurn&& other) noexcept;
  WriterTurn& operator=(WriterTurn&& other) noexcept;
  ~WriterTurn();
  WriterTurn(const WriterTurn&) = delete;
  WriterTurn& operator=(const WriterTurn&) = delete;

 private:
  friend db::SqliteResult<WriterTurn> take_writer_turn(const std::filesystem::path&,
                                                       const std::atomic<bool>*);
  void release();
  std::string key_;  // the lock file's path; empty when nothing is held
};

// Waits for the turn to write the index at `index_path`, as long as it takes,
// telling this thread's watch. Fails when `stop` (or the watch's) is raised
// first, or with the reason the index could not be written at all (the same
// checks as `open_index_for_write`). Where no lock file can be made (a
// folder the user made read-only), the writer goes on without one and its
// opening says why it cannot write.
db::SqliteResult<WriterTurn> take_writer_turn(const std::filesystem::path& index_path,
                                              const std::atomic<bool>* stop = nullptr);

}  // namespace tamsel::persistent_index
