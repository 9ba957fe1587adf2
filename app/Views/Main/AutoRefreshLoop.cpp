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
  timer_.reset();
  const quint64 generation = ++generation_;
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
  // With no index every history is new to it: the refresh builds one.
  if (store_.hasNoIndexYet()) {
    refresh_(false, [self, generation] {
      if (self) self->carryOn(generation);
    });
    return;
  }
  ConversationServingPtr service = store_.service();
  platform::runInBackground(
      executor_, [service] { return service->hasSourceChanges(); },
      [self, generation](ServiceResult<bool> answer) {
        if (!self) return;
        const bool found = answer.hasValue() && *answer;
        bool changed = found;
        if (!answer.hasValue()) {
          self->store_.recordActivity(
              ActivityLogEntry::Kind::warning, QStringLiteral("Source check failed"),
              QStringLiteral("Tamsel will refresh to avoid missing new sessions. ") +
                  answer.error().description);
          changed = true;
        }
        if (!changed || self->cancelled(generation)) {
          self->carryOn(generation);
          return;
        }
        self->refresh_(found, [self, generation] {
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
