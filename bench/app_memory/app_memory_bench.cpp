// The app's memory and time to a filled session list, over the in-process
// core and the real store and main window (offscreen): a launch that
// rebuilds the index or reads it, then a run of refreshes as the Index menu
// starts them, each followed by the search the menu runs after it.
//
//   app_memory_bench --launch <rebuild|read> [--refreshes N --refresh <rebuild|read>]
//                    [--settle-ms MS]
//
// HOME and TAMSEL_INDEX_PATH name the history and the index, as for the app.
// Prints one line per step: "step=<name> ms=<wall ms to the list filled>
// rows=<sessions listed> rss_kb=<VmRSS after settling> hwm_kb=<VmHWM so far>".
// Refreshes take the road of the list's refresh button (refresh, search,
// derived state), rebuilding or reading as "Refresh index on launch" says.
// RSS is read from /proc/self/status once the event loop has been idle for
// the settle time, so work posted after the list filled counts too.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "App/MainWindow.h"
#include "Platform/MemoryPolicy.h"
#include "App/TamselApp.h"
#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"
#include "Views/Main/ContentView.h"

namespace {

using namespace tamsel::app;

// A field of /proc/self/status in KiB, or -1.
long statusKb(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  const QByteArray prefix = QByteArray(field) + ':';
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
  return -1;
}

// Runs the event loop until `done` holds, checking every few milliseconds.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 15 * 60 * 1000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Lets the event loop run for `ms` so that queued work (derived state,
// statistics, figures) lands before memory is read.
void settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void report(const char* step, qint64 ms, int rows, int settleMs) {
  settle(settleMs);
  std::printf("step=%s ms=%lld rows=%d rss_kb=%ld hwm_kb=%ld\n", step, static_cast<long long>(ms),
              rows, statusKb("VmRSS"), statusKb("VmHWM"));
  std::fflush(stdout);
}

bool parseMode(const char* text, bool& rebuild) {
  if (std::strcmp(text, "rebuild") == 0) return (rebuild = true);
  if (std::strcmp(text, "read") == 0) return !(rebuild = false);
  return false;
}

int usage() {
  std::fprintf(stderr,
               "usage: app_memory_bench --launch <rebuild|read> [--refreshes N] "
               "[--refresh <rebuild|read>] [--settle-ms MS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool launchRebuilds = true;
  bool refreshRebuilds = true;
  int refreshes = 0;
  int settleMs = 1000;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--launch") == 0 && hasValue) {
      if (!parseMode(argv[++i], launchRebuilds)) return usage();
    } else if (std::strcmp(argv[i], "--refresh") == 0 && hasValue) {
      if (!parseMode(argv[++i], refreshRebuilds)) return usage();
    } else if (std::strcmp(argv[i], "--refreshes") == 0 && hasValue) {
      refreshes = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--settle-ms") == 0 && hasValue) {
      settleMs = std::atoi(argv[++i]);
    } else {
      return usage();
    }
  }

  // As the app's own entry does, before any thread starts.
  setUpHeap();
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QElapsedTimer sinceStart;
  sinceStart.start();
  QApplication application(argc, argv);

  // A settings file of its own: onboarding done, no auto-refresh loop (its
  // 60 s timer must not start a refresh in the middle of a measurement).
  QTemporaryDir settingsDir;
  auto preferences = std::make_shared<Preferences>(settingsDir.filePath(QStringLiteral("p.ini")));
  preferences->setValue(PreferenceKeys::hasCompletedOnboarding, true);
  preferences->setValue(PreferenceKeys::autoRefreshIndex, false);
  preferences->setValue(PreferenceKeys::indexOnLaunch, launchRebuilds);
  Preferences::exchangeStandard(preferences);

  TamselApp app(preferences, TamselApp::makeConversationService(),
                std::make_unique<tamsel::app::platform::ThreadPoolExecutor>(),
                std::make_unique<tamsel::app::platform::SystemClock>());
  MainWindow* window = app.openWindow();
  ConversationStore& store = app.store();
  ContentView& view = window->contentView();
  // The launch shows Insights; the list is filled once the window's derived
  // state (what the session list shows) holds the sessions of the index.
  const auto rows = [&view] { return static_cast<int>(view.derivedState().filteredSessions.size()); };
  const auto filled = [&] {
    return !store.isRefreshing() && !view.isFilteringDerivedState() && rows() > 0;
  };

  if (!waitFor(filled)) {
    std::fprintf(stderr, "app_memory_bench: the session list stayed empty\n");
    return 1;
  }
  report(launchRebuilds ? "launch-rebuild" : "launch-read", sinceStart.elapsed(), rows(), settleMs);

  const std::string step = refreshRebuilds ? "refresh-rebuild" : "refresh-read";
  preferences->setValue(PreferenceKeys::indexOnLaunch, refreshRebuilds);
  for (int i = 1; i <= refreshes; ++i) {
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    // The refresh button's road: the refresh, the search, the derived state.
    view.refreshAndLoadSelection([&] { done = true; });
    if (!waitFor([&] { return done && filled(); })) {
      std::fprintf(stderr, "app_memory_bench: refresh %d did not finish\n", i);
      return 1;
    }
    report((step + "-" + std::to_string(i)).c_str(), timer.elapsed(), rows(), settleMs);
  }
  if (store.refreshError()) {
    std::fprintf(stderr, "app_memory_bench: %s\n", qPrintable(*store.refreshError()));
    return 1;
  }
  return 0;
}
