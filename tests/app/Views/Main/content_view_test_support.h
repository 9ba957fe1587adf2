#pragma once

// One main window's logic over a scripted service: a store with a manual
// executor (nothing finishes until the test says so), scratch preferences and
// a clock that stands still.

#include <optional>

#include "Stores/store_test_support.h"
#include "Support/PreferenceKeys.h"
#include "Views/Main/ContentView.h"

namespace tamsel::app::testing {

// Three sessions in two projects: alpha (a1 newer than a2) and beta (b1).
inline QList<AgentSession> twoProjects() {
  AgentSession a1 = storedSession(QStringLiteral("a1"), 2, 2, QStringLiteral("/work/alpha"));
  a1.updatedAt = utc(2024, 4, 3);
  a1.model = QStringLiteral("gpt-5");
  AgentSession a2 = storedSession(QStringLiteral("a2"), 2, 2, QStringLiteral("/work/alpha"));
  a2.updatedAt = utc(2024, 4, 2);
  a2.model = QStringLiteral("gpt-5");
  AgentSession b1 = storedSession(QStringLiteral("b1"), 2, 2, QStringLiteral("/work/beta"));
  b1.updatedAt = utc(2024, 4, 1);
  b1.model = QStringLiteral("o3");
  return {a1, a2, b1};
}

class ContentViewTest : public ::testing::Test {
 protected:
  ContentView& window() {
    if (!window_)
      window_.emplace(store, *preferences, WindowValues(*preferences, 1), executor, clock,
                      QTimeZone::utc());
    return *window_;
  }

  // Stored per-window values, as a restored window finds them.
  void restoreSelection(std::optional<QString> project, std::optional<QString> session) {
    WindowValues values(*preferences, 1);
    values.setValue(WindowValues::selectedProjectIDKey, project);
    values.setValue(WindowValues::selectedSessionIDKey, session);
  }

  // Loads `sessions` through the store and lets every follow-up finish.
  void load(QList<AgentSession> sessions) {
    window();
    service->snapshot = [sessions] { return snapshotOf(sessions); };
    store.refresh(false);
    executor.runAll();
  }

  void setPreference(QStringView key, const QVariant& value) { preferences->setValue(key, value); }

  ScratchPreferences preferences;
  EnglishLocale englishLocale;
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  platform::ManualExecutor executor;
  platform::ManualClock clock{utc(2024, 5, 1, 9)};
  ConversationStore store{service, executor, clock,
                          QLocale(QLocale::English, QLocale::UnitedStates)};
  std::optional<ContentView> window_;
};

}  // namespace tamsel::app::testing
