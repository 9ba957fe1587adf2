/*
 * Runs the loop as a chain of steps tagged with a generation: start bumps the generation and
 * sleeps when the preference is on, the timer's action checks, and the check either asks for a
 * refresh with a cause or carries on, which sleeps again. Each step holds the loop through a
 * QPointer, so a destroyed loop drops it, and a step whose generation is no longer current ends
 * the chain. The source check runs on the executor; its answer is judged in runInBackground's
 * second callback.
 */
#include "Views/Main/AutoRefreshLoop.h"

#include <QPointer>

#include "Stores/ConversationStore.h"
#include "Views/Main/FilterController.h"

namespace tamsel::app {

AutoRefreshLoop::AutoRefreshLoop(ConversationStore& store, FilterController& filters,
                                 platform::Executor& executor, platform::Clock& clock,
                                 Refresh refresh, QObject* parent)
    : QObject(parent),
      store_(store),
      filters_(filters),
      executor_(executor),
      clock_(clock),
      refresh_(std::move(refresh)) {
  // A preference change restarts the loop only while it follows the preference, and only when the
  // value differs from the one read at start.
  connect(&filters_, &FilterController::autoRefreshIndexChanged, this,
          &AutoRefreshLoop::preferenceChanged);
}

AutoRefreshLoop::~AutoRefreshLoop() = default;

void AutoRefreshLoop::preferenceChanged() {
  if (followsPreference_ && filters_.autoRefreshIndex() != lastPreference_) start();
}

void AutoRefreshLoop::start() {
  followsPreference_ = true;
  lastPreference_ = filters_.autoRefreshIndex();
  // Dropping the timer and bumping the generation make an earlier sleep or a check already under
  // way end at its next cancelled() test.
  timer_.reset();
  const quint64 generation = ++generation_;
  // With the preference off the loop still follows it but has no timer, so isRunning is false
  // until a change to on restarts it.
  if (!lastPreference_) return;
  sleep(generation);
}

void AutoRefreshLoop::stop() {
  followsPreference_ = false;
  timer_.reset();
  ++generation_;
}

void AutoRefreshLoop::sleep(quint64 generation) {
  QPointer<AutoRefreshLoop> self(this);
  timer_ = clock_.schedule(interval, [self, generation] {
    if (self) self->check(generation);
  });
}

void AutoRefreshLoop::check(quint64 generation) {
  if (!filters_.autoRefreshIndex() || cancelled(generation)) return;
  QPointer<AutoRefreshLoop> self(this);
  // With no index every history is new to it: the refresh builds one, as
  // after a check that could not answer.
  if (store_.hasNoIndexYet()) {
    refresh_(Cause::checkFailed, [self, generation] {
      if (self) self->carryOn(generation);
    });
    return;
  }
  ConversationServingPtr service = store_.service();
  struct Answer {
    ServiceResult<bool> sourcesChanged;
    std::optional<quint64> indexGeneration;
  };
  platform::runInBackground(
      executor_,
      [service] {
        // The index's count first: a refresh that ends between the two
        // questions then shows as a change of the index at the latest.
        std::optional<quint64> indexGeneration = service->indexGeneration();
        return Answer{service->hasSourceChanges(), indexGeneration};
      },
      [self, generation](Answer answer) {
        if (!self) return;
        std::optional<Cause> cause;
        // Causes are chosen in order: a failed check gives checkFailed, a found change
        // sourcesChanged, otherwise an index newer than the store's lists gives indexChanged, and
        // nothing else gives no refresh.
        if (!answer.sourcesChanged.hasValue()) {
          self->store_.recordActivity(
              ActivityLogEntry::Kind::warning, QStringLiteral("Source check failed"),
              QStringLiteral("Tamsel will refresh to avoid missing new sessions. ") +
                  answer.sourcesChanged.error().description);
          cause = Cause::checkFailed;
        } else if (*answer.sourcesChanged) {
          cause = Cause::sourcesChanged;
        } else if (self->store_.listsBehind(answer.indexGeneration)) {
          cause = Cause::indexChanged;
        }
        // No cause, or stopped or restarted while the check ran: carryOn sleeps again for a
        // current generation and returns at once for a cancelled one, so no refresh runs.
        if (!cause || self->cancelled(generation)) {
          self->carryOn(generation);
          return;
        }
        self->refresh_(*cause, [self, generation] {
          if (self) self->carryOn(generation);
        });
      });
}

void AutoRefreshLoop::carryOn(quint64 generation) {
  // The preference is read again only after the next sleep.
  if (cancelled(generation)) return;
  sleep(generation);
}

}  // namespace tamsel::app
