/*
 * Runs StagedFilter through scripted steps against a Host that owns the bound value and records
 * each write. The cases check these rules. A choice is staged at once and written 180 ms later,
 * and a newer choice restarts that wait. Choosing the bound value cancels any pending write. After
 * each write, onCommitted re-binds as a rebuilding host would. When nothing is pending, setBinding
 * moves the staged value to a changed host value; a pending choice survives both an unchanged
 * rebuild and a host change. syncStagedFilter after the first setBinding shows the stored value.
 */
#include <gtest/gtest.h>

#include <QList>

#include "Models/Filters.h"
#include "Views/Sidebar/StagedFilter.h"
#include "app_test_support.h"

namespace tamsel::app::testing {
namespace {

using namespace std::chrono_literals;
using F = AgentFilter;

// One step type for all three kinds; fields a kind does not use keep their defaults.
struct Step {
  enum Kind { choose, advance, host } kind;
  F value = F::all;
  std::chrono::milliseconds by{0};
};

Step choose(F v) { return {Step::choose, v, {}}; }
Step advance(std::chrono::milliseconds ms) { return {Step::advance, F::all, ms}; }
Step hostSets(F v) { return {Step::host, v, {}}; }

// A host that owns the bound value and rebuilds the sidebar after each change.
struct Host {
  F bound = F::all;
  QList<F> writes;
  // The getter and setter capture this Host, so it must outlive every binding it hands out.
  Binding<F> binding() {
    return {[this] { return bound; },
            [this](F v) {
              writes.append(v);
              bound = v;
            }};
  }
};

TEST(StagedFilter, FollowsTheMenuStates) {
  struct Case {
    const char* name;
    F initiallyBound;
    QList<Step> steps;
    QList<F> writes;
    F staged;
    bool pending;
  };
  // Worked case: codex is chosen at 0 ms and amp at 170 ms, which restarts the wait. At 190 ms amp
  // has waited only 20 ms, so nothing is written and it is still pending. In the case further
  // down, choosing the bound "all" drops the pending cursor.
  const Case cases[] = {
      {"two choices within 180 ms write once, the second",
       F::all,
       {choose(F::codex), advance(100ms), choose(F::cursor), advance(179ms)},
       {},
       F::cursor,
       true},
      {"the second choice lands 180 ms after it was made",
       F::all,
       {choose(F::codex), advance(100ms), choose(F::cursor), advance(180ms)},
       {F::cursor},
       F::cursor,
       false},
      {"a cancelled commit never writes, though its time passes",
       F::all,
       {choose(F::codex), advance(170ms), choose(F::amp), advance(20ms)},
       {},
       F::amp,
       true},
      {"a choice equal to the bound value starts nothing",
       F::codex,
       {choose(F::amp), choose(F::codex), advance(1s)},
       {},
       F::codex,
       false},
      {"back to the bound value while another is pending: nothing is written",
       F::all,
       {choose(F::codex), advance(50ms), choose(F::cursor), advance(50ms), choose(F::all),
        advance(1s)},
       {},
       F::all,
       false},
      {"a host change moves the staged value without a task",
       F::all,
       {hostSets(F::factory), advance(1s)},
       {},
       F::factory,
       false},
      {"a host change leaves a pending commit running",
       F::all,
       {choose(F::codex), hostSets(F::amp), advance(180ms)},
       {F::codex},
       F::codex,
       false},
      {"a stored value shows from the first appearance, with no write",
       F::codex,
       {advance(1s)},
       {},
       F::codex,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ManualClock clock{utc(2024, 1, 1)};
    Host host;
    host.bound = c.initiallyBound;
    // The initial staged value, used until syncStagedFilter reads the binding.
    StagedFilter<F> filter(clock, F::all);
    filter.setBinding(host.binding());
    // Called after the binding is set, so a stored value such as codex is staged before any
    // choice.
    filter.syncStagedFilter();
    // Each write makes the host rebuild the sidebar with the new value.
    filter.onCommitted = [&] { filter.setBinding(host.binding()); };
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::choose:
          filter.choose(step.value);
          break;
        case Step::advance:
          clock.advance(step.by);
          break;
        case Step::host:
          host.bound = step.value;
          filter.setBinding(host.binding());
          break;
      }
    }
    EXPECT_EQ(host.writes, c.writes);
    EXPECT_EQ(filter.staged(), c.staged);
    EXPECT_EQ(filter.isPending(), c.pending);
  }
}

TEST(StagedFilter, AnUnchangedRebuildKeepsThePendingChoiceOnShow) {
  platform::ManualClock clock{utc(2024, 1, 1)};
  Host host;
  StagedFilter<QString> model(clock, QStringLiteral("__all_models__"));
  QString bound = QStringLiteral("__all_models__");
  const Binding<QString> binding{[&] { return bound; }, [&](QString v) { bound = v; }};
  model.setBinding(binding);
  model.syncStagedFilter();
  model.choose(QStringLiteral("gpt-5"));
  // The same binding handed in again, with the bound value unchanged, leaves the pending choice
  // staged and its write scheduled.
  model.setBinding(binding);  // the host redrew for another reason
  EXPECT_EQ(model.staged(), "gpt-5");
  clock.advance(180ms);
  EXPECT_EQ(bound, "gpt-5");
}

}  // namespace
}  // namespace tamsel::app::testing
