#pragma once

// The built-in smoke test's entry. The app calls runIfRequested() at three
// points of its start; the test runs only when asked for, at most once per
// process.

namespace tamsel::app {

class AppSmokeRunner {
 public:
  AppSmokeRunner() = delete;
  static void runIfRequested();
};

}  // namespace tamsel::app
