#pragma once

// The window's auto-refresh loop: every 60 seconds while "autoRefreshIndex"
// is on, asks the service whether a history source changed and, when one did
// (or the check failed: better one refresh too many than a new session
// missed, or there is no index yet to compare with), runs the window's
// refresh. When none did but the index changed since the store read its
// lists (another process refreshed it), the window reads it again. Started again it ends the running loop;
// from its start it follows the preference, until stopped. Qt Core only.

#include <QObject>
#include <functional>
#include <memory>

#include "Platform/Clock.h"
#include "Platform/Executor.h"

namespace tamsel::app {

class ConversationStore;
class FilterController;

class AutoRefreshLoop final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds interval{60};

  // Why the loop asks for a refresh.
  enum class Cause {
    sourcesChanged,  // the check found a history source changed
    checkFailed,     // the check could not answer
    indexChanged,    // no source changed, but the index did under the store
  };
  // `refresh` runs the window's refresh and calls its argument once done.
  using Refresh = std::function<void(Cause cause, std::function<void()> done)>;

  AutoRefreshLoop(ConversationStore& store, FilterController& filters, platform::Executor& executor,
                  platform::Clock& clock, Refresh refresh, QObject* parent = nullptr);
  ~AutoRefreshLoop() override;

  void start();
  void stop();
  bool isRunning() const { return followsPreference_ && timer_ != nullptr; }

 private:
  // Each step checks the generation it was started under, so a restarted or
  // stopped loop ends at its next check while a source check or refresh
  // already under way runs to its end.
  void sleep(quint64 generation);
  void check(quint64 generation);
  void carryOn(quint64 generation);
  bool cancelled(quint64 generation) const { return generation != generation_; }
  void preferenceChanged();

  ConversationStore& store_;
  FilterController& filters_;
  platform::Executor& executor_;
  platform::Clock& clock_;
  Refresh refresh_;
  bool followsPreference_ = false;
  bool lastPreference_ = false;
  quint64 generation_ = 0;
  std::unique_ptr<platform::ScheduledAction> timer_;
};

}  // namespace tamsel::app
