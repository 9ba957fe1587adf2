#pragma once

// When the session search runs: a keystroke reaches its field at once, the
// search itself waits until typing has paused for `debounce`, and the columns
// that show the query (the rows' match reasons, the detail's suggested
// search) are told once the wait ends, not on every key. Past its wait a
// search is not interrupted by a newer one. Qt Core only.

#include <QObject>
#include <memory>

#include "Platform/Clock.h"

namespace tamsel::app {

class ConversationStore;

class SearchScheduler final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds debounce{200};

  SearchScheduler(ConversationStore& store, platform::Clock& clock, QObject* parent = nullptr);
  ~SearchScheduler() override;

  // Starts the wait again.
  void schedule();
  // A search started here has not landed yet: the store's list changes it
  // makes meanwhile are that search's, and the window builds its lists once,
  // when it lands.
  bool isSearchRunning() const { return running_ > 0; }
  // A query is waiting for its search or its search has not landed: the
  // store's list still answers an earlier query.
  bool isSearchPending() const { return waiting_ || running_ > 0; }

 signals:
  // The wait ended and the search started: what shows the query redraws.
  void querySettled();
  // The store holds the search's outcome.
  void searchLanded();

 private:
  ConversationStore& store_;
  platform::Clock& clock_;
  std::unique_ptr<platform::ScheduledAction> wait_;
  int running_ = 0;
  bool waiting_ = false;
};

}  // namespace tamsel::app
