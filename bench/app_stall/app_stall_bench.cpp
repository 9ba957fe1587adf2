// Drives the real main window (offscreen) over the in-process core and the
// history under $HOME, and reports the longest stall of the GUI thread during
// each action a new user takes: launching, opening the insights, picking the
// largest project, clicking sessions, typing in the sidebar's project search
// and the two searches, clicking the kind chips and an auto-refresh after one
// session file changed.
//
//   app_stall_bench [--touch-file FILE --touch-session ID]
//
// The index is TAMSEL_INDEX_PATH (bench/run gives it a scratch file). One
// line per action: "stall <action>\t<longest stall ms>\t<slowest keystroke ms>"
// (the keystroke column is "-" for actions without typing), then
// "cpu <action>\t<ms>", the GUI thread's CPU time in its longest slice (what
// the stall would be on an idle machine), and per launch
// "window <action>\t<ms>", the time the window took to build and show.
//
// A stall is the longest gap between two ticks of a 2 ms timer on the GUI
// thread: whatever runs there in one go (a render, a figure computed in line)
// shows up whole. Keystrokes are posted from another thread at a typist's
// pace; a keystroke's time runs from its posting until its field holds it.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "App/MainWindow.h"
#include "App/TamselApp.h"
#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Platform/MemoryPolicy.h"
#include "Services/InProcessConversationService.h"
#include "Services/PreviewConversationService.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"
#include "Views/Main/ContentView.h"
#include "Views/Main/ContentViewWidget.h"
#include "stall_watcher.h"

using namespace tamsel::app;

namespace {

using namespace tamsel::bench_stall;

StallWatcher* reportedWatcher = nullptr;

struct Action {
  QString name;
  double stallMs = 0;
  double keystrokeMs = -1;
};

std::vector<Action> results;

void report(const QString& name, double stallMs, double keystrokeMs = -1) {
  results.push_back({name, stallMs, keystrokeMs});
  std::printf("stall %s\t%.1f\t", qPrintable(name), stallMs);
  if (keystrokeMs < 0)
    std::printf("-\n");
  else
    std::printf("%.1f\n", keystrokeMs);
  if (reportedWatcher)
    std::printf("cpu %s\t%.1f\n", qPrintable(name), reportedWatcher->takeActionCpu());
  std::fflush(stdout);
}

bool isIdle(ContentView& view) {
  ConversationStore& store = view.store();
  return !store.isRefreshing() && !store.isSearching() && !view.isFilteringDerivedState() &&
         !store.loadingDetailSessionID();
}

// Does `action` inside the event loop (so its synchronous part counts) and
// waits until the window is idle.
double measure(StallWatcher& watcher, ContentView& view, const std::function<void()>& action,
               int settleMs = 400) {
  watcher.reset();
  QTimer::singleShot(0, action);
  bool started = false;
  QTimer::singleShot(0, [&] { started = true; });
  runUntil([&] { return started && isIdle(view); }, 120000, settleMs);
  return watcher.longest();
}

// Types `text` into `field` from another thread at 8 keys a second; returns
// the slowest keystroke (posting to the field holding it).
double typeInto(QLineEdit* field, const QString& text, StallWatcher& watcher, ContentView& view,
                double& stall) {
  field->setFocus();
  field->clear();
  runUntil([&] { return isIdle(view); });
  std::mutex mutex;
  std::vector<SteadyClock::time_point> posted;
  double slowest = 0;
  int arrived = 0;
  const QString start = field->text();
  auto connection = QObject::connect(field, &QLineEdit::textChanged, [&](const QString& now) {
    const int typed = int(now.size() - start.size());
    std::lock_guard lock(mutex);
    while (arrived < typed && arrived < int(posted.size())) {
      slowest = std::max(slowest, std::chrono::duration<double, std::milli>(
                                      SteadyClock::now() - posted[size_t(arrived)])
                                      .count());
      ++arrived;
    }
  });
  // The first key event makes the keyboard device, a QObject of the GUI thread.
  { QKeyEvent warmUp(QEvent::KeyPress, 0, Qt::NoModifier); }
  watcher.reset();
  std::atomic<bool> finished = false;
  std::thread typist([&] {
    for (QChar c : text) {
      {
        std::lock_guard lock(mutex);
        posted.push_back(SteadyClock::now());
      }
      QCoreApplication::postEvent(field,
                                  new QKeyEvent(QEvent::KeyPress, 0, Qt::NoModifier, QString(c)));
      std::this_thread::sleep_for(std::chrono::milliseconds(125));
    }
    finished = true;
  });
  runUntil([&] { return finished.load() && arrived >= int(text.size()) && isIdle(view); },
           120000, 800);
  typist.join();
  stall = watcher.longest();
  QObject::disconnect(connection);
  return slowest;
}

template <class T>
T* find(QWidget* root, const QString& name) {
  return root->findChild<T*>(name);
}

std::optional<AgentSession> sessionNear(const ConversationStore& store, qint64 messages) {
  std::optional<AgentSession> best;
  for (const AgentSession& s : store.sessions())
    if (!best || std::llabs(s.messageCount - messages) < std::llabs(best->messageCount - messages))
      best = s;
  return best;
}

ConversationServingPtr inProcessService() {
  return std::make_shared<InProcessConversationService>(
      std::make_shared<PreviewConversationService>());
}

std::shared_ptr<Preferences> scratchPreferences(const QString& folder, bool indexOnLaunch) {
  auto preferences = std::make_shared<Preferences>(folder + QStringLiteral("/bench.ini"));
  preferences->setValue(PreferenceKeys::hasCompletedOnboarding, true);
  preferences->setValue(PreferenceKeys::indexOnLaunch, indexOnLaunch);
  preferences->setValue(PreferenceKeys::autoRefreshIndex, false);
  preferences->setString(PreferenceKeys::appLanguage, QStringLiteral("en"));
  Preferences::exchangeStandard(preferences);
  return preferences;
}

// Launches a window and waits until it shows the library. The stall counts
// from the window's show: building it comes before anything is on screen and
// before the app's event loop first turns, so it is reported on its own.
double launch(StallWatcher& watcher, TamselApp& app, MainWindow*& window, const QString& name) {
  const SteadyClock::time_point start = SteadyClock::now();
  window = app.openWindow();
  std::printf("window %s\t%.1f\n", qPrintable(name), msSince(start));
  watcher.reset();
  ContentView& view = window->contentView();
  runUntil([&] { return !app.store().sessions().isEmpty() && isIdle(view); }, 600000, 1000);
  return watcher.longest();
}

void appendLine(const QString& path, const QString& sessionID) {
  QFile file(path);
  if (!file.open(QIODevice::Append)) return;
  const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
  file.write(QStringLiteral(
                 "{\"parentUuid\":null,\"isSidechain\":false,\"userType\":\"external\","
                 "\"sessionId\":\"%1\",\"type\":\"user\",\"message\":{\"role\":\"user\","
                 "\"content\":\"bench: stall watcher line\"},\"uuid\":\"bench-stall-%2\","
                 "\"timestamp\":\"%3\"}\n")
                 .arg(sessionID)
                 .arg(QDateTime::currentMSecsSinceEpoch())
                 .arg(now)
                 .toUtf8());
}

}  // namespace

int main(int argc, char** argv) {
  // As the app's own entry does, before any thread starts.
  setUpHeap();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QString touchFile;
  QString touchSession;
  for (int i = 1; i + 1 < argc; i += 2) {
    const QString key = QString::fromLocal8Bit(argv[i]);
    if (key == QStringLiteral("--touch-file")) touchFile = QString::fromLocal8Bit(argv[i + 1]);
    if (key == QStringLiteral("--touch-session"))
      touchSession = QString::fromLocal8Bit(argv[i + 1]);
  }
  QTemporaryDir scratch;
  StallWatcher watcher;
  reportedWatcher = &watcher;

  // Launch with "Refresh index on launch" on (the index is rebuilt), then,
  // in a fresh app, off (the existing index is read).
  {
    auto preferences = scratchPreferences(scratch.path(), true);
    TamselApp app(preferences, inProcessService(), std::make_unique<platform::ThreadPoolExecutor>(),
                  std::make_unique<platform::SystemClock>());
    MainWindow* window = nullptr;
    const QString name = QStringLiteral("launch, refresh index on launch");
    report(name, launch(watcher, app, window, name));
    delete window;
  }
  auto preferences = scratchPreferences(scratch.path(), false);
  TamselApp app(preferences, inProcessService(), std::make_unique<platform::ThreadPoolExecutor>(),
                std::make_unique<platform::SystemClock>());
  MainWindow* window = nullptr;
  const QString readLaunch = QStringLiteral("launch, read existing index");
  report(readLaunch, launch(watcher, app, window, readLaunch));
  ContentView& view = window->contentView();
  ConversationStore& store = app.store();
  QWidget* root = window;

  // The largest project, from the insights the launch landed on.
  QString largest;
  qint64 largestCount = -1;
  for (const AgentProject& p : store.projects())
    if (p.sessionCount > largestCount) {
      largest = p.id;
      largestCount = p.sessionCount;
    }
  report(QStringLiteral("pick the largest project (%1 sessions)").arg(largestCount),
         measure(watcher, view, [&] { view.setSidebarSelection(largest); }));

  {
    // Switching through the sidebar's first projects, as a user looks around.
    const QList<AgentProject> shown = view.resolvedDerivedState().visibleProjects;
    double worst = 0;
    const qsizetype count = std::min<qsizetype>(16, shown.size());
    for (qsizetype i = 0; i < count; ++i) {
      const QString id = shown[i].id;
      worst =
          std::max(worst, measure(watcher, view, [&view, id] { view.setSidebarSelection(id); }));
    }
    report(QStringLiteral("pick each of the first %1 projects").arg(count), worst);
    measure(watcher, view, [&] { view.setSidebarSelection(largest); });
    watcher.takeActionCpu();
  }

  {
    const QList<AgentSession> listed = view.resolvedDerivedState().visibleSessions;
    double worst = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(10, listed.size()); ++i) {
      const QString id = listed[i].id;
      worst = std::max(worst, measure(watcher, view, [&view, id] { view.setSelectedSessionID(id); }));
    }
    report(QStringLiteral("click 10 sessions"), worst);
  }

  // The sidebar's project search, on the largest project's page: a name of
  // the list typed as a user looks for a project, then the field cleared.
  if (auto* field = find<QLineEdit>(root, QStringLiteral("sidebar-project-search"))) {
    QString name;
    for (const AgentProject& p : store.projects())
      if (p.id == largest) name = p.name;
    if (name.size() < 4) name = QStringLiteral("project");
    measure(watcher, view, [&] { view.setSidebarSelection(largest); });
    watcher.takeActionCpu();
    double stall = 0;
    const double key = typeInto(field, name.left(10), watcher, view, stall);
    report(QStringLiteral("project search, %1 keys").arg(std::min<qsizetype>(10, name.size())),
           stall, key);
    // Cleared as its clear button does: the field alone would keep the filter.
    measure(watcher, view, [&view] { view.filters().setProjectQuery(QString()); });
    watcher.takeActionCpu();
  }

  for (qint64 size : {200, 5000}) {
    const auto session = sessionNear(store, size);
    if (!session) continue;
    const QString label = QStringLiteral("%1-message session").arg(session->messageCount);
    measure(watcher, view, [&] {
      view.setSidebarSelection(AgentSession::canonicalProjectID(session->projectPath()));
    });
    measure(watcher, view, [&] { view.setSelectedSessionID(session->id); });
    watcher.takeActionCpu();  // the setting up counts for no action
    if (auto* field = find<QLineEdit>(root, QStringLiteral("session-search-field"))) {
      double stall = 0;
      const double key = typeInto(field, QStringLiteral("connection"), watcher, view, stall);
      report(QStringLiteral("session search, 10 keys (") + label + u')', stall, key);
      measure(watcher, view, [field] { field->clear(); });
      measure(watcher, view, [&] { view.setSelectedSessionID(session->id); });
    }
    if (auto* tab = find<QAbstractButton>(root, QStringLiteral("detail-tab-messages")))
      measure(watcher, view, [tab] { tab->click(); });
    watcher.takeActionCpu();
    if (auto* field = find<QLineEdit>(root, QStringLiteral("detail-message-search-field"))) {
      double stall = 0;
      const double key = typeInto(field, QStringLiteral("connection"), watcher, view, stall);
      report(QStringLiteral("message search, 10 keys (") + label + u')', stall, key);
      measure(watcher, view, [field] { field->clear(); });
      watcher.takeActionCpu();
    }
    if (size == 5000) {
      // A click may rebuild the chips: each is looked up again by name.
      QStringList chips;
      for (QAbstractButton* chip : root->findChildren<QAbstractButton*>())
        if (chip->objectName().startsWith(QStringLiteral("detail-message-kind-")))
          chips.append(chip->objectName());
      double worst = 0;
      for (const QString& name : chips)
        worst = std::max(worst, measure(watcher, view, [root, name] {
                           if (auto* chip = find<QAbstractButton>(root, name)) chip->click();
                         }));
      report(QStringLiteral("click every kind chip (") + label + u')', worst);
    }
  }

  report(QStringLiteral("open Insights"), measure(watcher, view, [&] {
           view.setSidebarSelection(ContentRoute::insightsSelectionID.toString());
         }));

  if (!touchFile.isEmpty()) {
    appendLine(touchFile, touchSession);
    // Past the core's recent-write guard.
    QThread::msleep(1400);
    report(QStringLiteral("auto-refresh after one session file changed"),
           measure(watcher, view, [&] { view.refreshAndLoadSelection(); }, 1000));
  }

  double worst = 0;
  for (const Action& a : results) worst = std::max(worst, a.stallMs);
  std::printf("stall-worst %.1f\n", worst);
  delete window;
  return 0;
}
