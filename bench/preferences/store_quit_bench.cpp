// A heavy user's settings store: 150,000 favourites and 40,000 notes (about
// 30 MB). What a start costs the GUI thread, what typing a sentence into a
// note costs it and the disk, and how long quitting takes with the sentence
// still being written.
//
//   store_quit_bench [keystroke gap ms] [quit after ms]
//
// The sentence (43 characters) is typed one keystroke every gap (80 ms
// unless given), with the event loop running between, as in the window;
// quitting (what the app does at the end: the store's last write and its end) comes
// the given time after the last keystroke (1,000 ms unless given). Prints
// one line of figures per step; times are milliseconds, "cpu" the GUI
// thread's CPU time, "wall" the time that passed.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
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

double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void runEvents(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Counts the writes of the store: each ends in one fsync of its new file.
class CountingDisk : public SettingsFileSystem {
 public:
  int fsync(int fd) override {
    ++writes;
    return SettingsFileSystem::fsync(fd);
  }
  std::atomic<int> writes = 0;
};

QString sessionID(int i) {
  return QStringLiteral("claude:0a1b2c3d-4e5f-6789-abcd-%1").arg(i, 12, 10, QChar(u'0'));
}

void makeStore(const QString& path) {
  Preferences preferences(path);
  QString favorites = QStringLiteral("[");
  for (int i = 0; i < 150000; ++i)
    favorites += QStringLiteral("%1\"%2\"").arg(i ? QStringLiteral(",") : QString(), sessionID(i));
  preferences.setString(PreferenceKeys::favoriteSessionIDs, favorites + u']');
  const QString line =
      QStringLiteral("Checked the migration \"as run\" on staging, 数据库迁移 ok; next: ");
  QString notes = QStringLiteral("{");
  for (int i = 0; i < 40000; ++i) {
    QString note;
    while (note.size() < 520) note += line;
    notes += QStringLiteral("%1\"%2\":\"%3 %4\"")
                 .arg(i ? QStringLiteral(",") : QString(), sessionID(i * 3))
                 .arg(note.replace(u'"', QStringLiteral("\\\"")))
                 .arg(i);
  }
  preferences.setString(PreferenceKeys::sessionNotes, notes + u'}');
  preferences.setString(PreferenceKeys::agentFilter, QStringLiteral("all"));
  preferences.sync();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const int gapMs = argc > 1 ? std::max(1, atoi(argv[1])) : 80;
  const int quitAfterMs = argc > 2 ? std::max(0, atoi(argv[2])) : 1000;
  QTemporaryDir folder;
  const QString path = folder.path() + QStringLiteral("/Tamsel.conf");
  makeStore(path);
  std::printf("store\t%.1f MB\n", double(QFileInfo(path).size()) / 1e6);

  // A start: the store read, then a window's controller decoding the marks
  // and notes it shows.
  auto disk = std::make_shared<CountingDisk>();
  QElapsedTimer wall;
  wall.start();
  double cpu = threadCpuMs();
  auto preferences = std::make_unique<Preferences>(path, disk);
  std::printf("start: store read\tcpu %.0f\twall %lld\n", threadCpuMs() - cpu,
              static_cast<long long>(wall.elapsed()));
  wall.restart();
  cpu = threadCpuMs();
  auto filters = std::make_unique<FilterController>(*preferences);
  std::printf("start: marks and notes decoded\tcpu %.0f\twall %lld\n", threadCpuMs() - cpu,
              static_cast<long long>(wall.elapsed()));
  runEvents(500);

  // The sentence, typed into the note of one session.
  const QString id = sessionID(3);
  QString note = filters->sessionNotes().value(id);
  const QString sentence = QStringLiteral("Rerun the import after the fix, then merge.");
  std::vector<double> keystrokes;
  const double processBefore = processCpuMs();
  const double guiBefore = threadCpuMs();
  QElapsedTimer typing;
  typing.start();
  for (const QChar c : sentence) {
    note += c;
    const double start = threadCpuMs();
    filters->updateNote(id, note);
    keystrokes.push_back(threadCpuMs() - start);
    runEvents(gapMs);
  }
  std::sort(keystrokes.begin(), keystrokes.end());
  std::printf("typing %lld characters in %lld ms\tkeystroke cpu p50 %.1f max %.1f\n",
              static_cast<long long>(sentence.size()), static_cast<long long>(typing.elapsed()),
              keystrokes[keystrokes.size() / 2], keystrokes.back());
  runEvents(quitAfterMs);
  const int writesBeforeQuit = disk->writes;

  // The quit: what is pending written, the store gone.
  wall.restart();
  filters.reset();
  const bool written = preferences->writeLast();
  preferences.reset();
  const qint64 quitMs = wall.elapsed();
  const double writerCpu = (processCpuMs() - processBefore) - (threadCpuMs() - guiBefore);
  std::printf("quit %d ms after the last keystroke\twall %lld\twritten %s\n", quitAfterMs,
              static_cast<long long>(quitMs), written ? "yes" : "no");
  std::printf("writes\t%d while typing and waiting, %d in all\twriter cpu %.0f\n",
              writesBeforeQuit, int(disk->writes), writerCpu);

  Preferences reopened(path);
  const bool kept = sessionNotes(reopened).value(id).endsWith(sentence);
  std::printf("sentence in the file\t%s\n", kept ? "yes" : "NO");
  return kept ? 0 : 1;
}
