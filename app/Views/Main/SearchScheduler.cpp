/*
 * Debounces the store's query changes. Each searchQueryChanged restarts a single clock wait, and
 * when the wait ends the store's search starts. running_ counts the searches until each completion
 * callback arrives.
 */
#include "Views/Main/SearchScheduler.h"

#include <QPointer>

#include "Stores/ConversationStore.h"

namespace tamsel::app {

SearchScheduler::SearchScheduler(ConversationStore& store, platform::Clock& clock, QObject* parent)
    : QObject(parent), store_(store), clock_(clock) {
  connect(&store_, &ConversationStore::searchQueryChanged, this, &SearchScheduler::schedule);
}

SearchScheduler::~SearchScheduler() = default;

void SearchScheduler::schedule() {
  // The guard lets the wait and the search callbacks do nothing if the scheduler is gone before
  // they run.
  QPointer<SearchScheduler> self(this);
  waiting_ = true;
  // Replacing the handle cancels the wait under way.
  wait_ = clock_.schedule(debounce, [self] {
    if (!self) return;
    self->waiting_ = false;
    // The value is a count rather than a flag, because several started searches may be outstanding
    // at once.
    ++self->running_;
    emit self->querySettled();
    self->store_.search([self] {
      if (!self) return;
      --self->running_;
      emit self->searchLanded();
    });
  });
}

}  // namespace tamsel::app
