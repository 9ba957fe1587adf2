#pragma once

// Who has slept in SQLite's busy wait, which a connection enters only when
// another holds the lock it wants: each thread, of this process or of one
// forked while this lives. A test holding a lock while writers try waits
// until they have met it, however slow the machine, not for a while.

#include <chrono>

namespace tamsel::testing {

class SqliteBusyWaiters {
 public:
  SqliteBusyWaiters();
  ~SqliteBusyWaiters();
  SqliteBusyWaiters(const SqliteBusyWaiters&) = delete;
  SqliteBusyWaiters& operator=(const SqliteBusyWaiters&) = delete;

  // How many threads have slept there since this was made.
  int count() const;
  // Waits until `threads` have; false when they had not within `patience`.
  bool wait_for(int threads, std::chrono::milliseconds patience = std::chrono::seconds(60)) const;
};

}  // namespace tamsel::testing
