// The GUI thread's cost of one change to a big settings store: a keystroke
// in a private note and a favourite toggle, on a generated store of 10,000
// favourites and a 5 MB note (about 6 MB), as a window has it: the store and
// the window's filter controller, which decodes what the store announces.
//
//   store_change_bench [keystrokes] [toggles]
//
// Each change is made on the GUI thread and the event loop then runs for
// 300 ms, so what the change set off there (the announcement, the reload of
// the file after the write) is counted too. Per kind of change it prints
// "<kind>\tcall p50 <ms> max <ms>\tcycle p50 <ms> max <ms>": the GUI
// thread's CPU time in the call itself and in the whole cycle.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "Stores/SessionMarks.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"
#include "Views/Main/FilterController.h"

using namespace tamsel::app;

namespace {

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void runEvents(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void makeStore(const QString& path) {
  Preferences preferences(path);
  QString favorites = QStringLiteral("[");
  for (int i = 0; i < 10000; ++i)
    favorites += QStringLiteral("%1\"claude:%2\"")
                     .arg(i ? QStringLiteral(",") : QString())
                     .arg(QStringLiteral("0a1b2c3d-4e5f-6789-abcd-%1").arg(i, 12, 10, QChar(u'0')));
  preferences.setString(PreferenceKeys::favoriteSessionIDs, favorites + u']');
  QString note;
  note.reserve(5 * 1024 * 1024);
  while (note.size() < 5 * 1024 * 1024)
    note += QStringLiteral("Line of a long private note, with \"quotes\", commas, and 中文.\n");
  updateNote(preferences, QStringLiteral("codex:big-note"), note);
  updateNote(preferences, QStringLiteral("codex:small-note"), QStringLiteral("a short one"));
  preferences.setString(PreferenceKeys::agentFilter, QStringLiteral("all"));
  preferences.sync();
}

struct Figures {
  std::vector<double> calls;
  std::vector<double> cycles;
};

void print(const char* kind, Figures& f) {
  std::sort(f.calls.begin(), f.calls.end());
  std::sort(f.cycles.begin(), f.cycles.end());
  std::printf("%s\tcall p50 %.1f max %.1f\tcycle p50 %.1f max %.1f\n", kind,
              f.calls[f.calls.size() / 2], f.calls.back(), f.cycles[f.cycles.size() / 2],
              f.cycles.back());
  std::fflush(stdout);
}

// `prepare` (the editor's new text) is not counted: only the change itself.
template <typename Prepare, typename Change>
Figures measure(int count, Prepare prepare, Change change) {
  Figures f;
  for (int i = 0; i < count; ++i) {
    prepare(i);
    const double start = threadCpuMs();
    change(i);
    f.calls.push_back(threadCpuMs() - start);
    runEvents(300);
    f.cycles.push_back(threadCpuMs() - start);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const int keystrokes = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
  const int toggles = argc > 2 ? std::max(1, atoi(argv[2])) : 20;
  QTemporaryDir folder;
  const QString path = folder.path() + QStringLiteral("/Tamsel.conf");
  makeStore(path);

  // As at a start: the store read anew, a window's controller over it.
  Preferences preferences(path);
  FilterController filters(preferences);
  runEvents(300);

  QString note = filters.sessionNotes().value(QStringLiteral("codex:big-note"));
  Figures typing = measure(
      keystrokes, [&](int i) { note += QChar(u'a' + i % 26); },
      [&](int) { filters.updateNote(QStringLiteral("codex:big-note"), note); });
  print("note keystroke", typing);

  Figures toggling = measure(
      toggles, [](int) {},
      [&](int i) { filters.toggleFavorite(QStringLiteral("codex:toggled-%1").arg(i / 2)); });
  print("favourite toggle", toggling);
  preferences.sync();
  return 0;
}
