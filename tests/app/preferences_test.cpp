#include "Support/Preferences.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "Stores/SessionMarks.h"
#include "Support/PreferenceKeys.h"
#include "Support/SettingsNotice.h"
#include "app_test_support.h"
#include "interrupting_files.h"
#include "support/oversleep.h"
#include "support/reachable.h"
#include "support/paths.h"

namespace tamsel::app {
namespace {
namespace preferences_test {

using testing::InterruptingFiles;

TEST(Preferences, SignalsEachChangeOncePerKey) {
  testing::ScratchPreferences preferences;
  QStringList changed;
  QObject::connect(&*preferences, &Preferences::changed,
                   [&](const QString& key) { changed.append(key); });

  preferences->setString(u"appLanguage", "english");
  preferences->setString(u"appLanguage", "english");  // same value: no signal
  preferences->setString(u"agentFilter", "codex");
  preferences->setString(u"appLanguage", "system");
  preferences->remove(u"agentFilter");
  preferences->remove(u"agentFilter");  // already gone: no signal
  EXPECT_EQ(changed, (QStringList{"appLanguage", "agentFilter", "appLanguage", "agentFilter"}));
}

TEST(Preferences, ReceiversSeeTheNewValue) {
  testing::ScratchPreferences preferences;
  std::optional<QString> seen;
  QObject::connect(&*preferences, &Preferences::changed,
                   [&](const QString& key) { seen = preferences->string(key); });
  preferences->setString(u"appLanguage", "simplifiedChinese");
  EXPECT_EQ(seen, "simplifiedChinese");
}

// The user's store is where the XDG base directory spec puts it: a relative
// XDG_CONFIG_HOME is ignored, its bytes are kept as they are, and without
// an absolute HOME the account's home is used; a home that is not there
// is never made, and the store goes where it goes without a home.
TEST(Preferences, TheUsersStoreIsWhereTheXdgSpecPutsIt) {
  tamsel::testing::TempDir homes;
  const QByteArray home = QByteArray::fromStdString(homes.mkdir("u").string());
  const QByteArray missing = QByteArray::fromStdString((homes.path() / "missing").string());
  const QByteArray privateStore =
      QByteArray::fromStdString(tamsel::paths::private_user_folder().string()) + "/Tamsel.conf";
  const QByteArray savedHome = qgetenv("HOME");
  const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
  const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  const struct {
    const char* name;
    std::optional<QByteArray> home, config;
    QByteArray expected;
  } cases[] = {
      {"an absolute XDG_CONFIG_HOME", home, "/cfg", "/cfg/Tamsel/Tamsel.conf"},
      {"a relative XDG_CONFIG_HOME", home, "cfg", home + "/.config/Tamsel/Tamsel.conf"},
      {"an empty XDG_CONFIG_HOME", home, "", home + "/.config/Tamsel/Tamsel.conf"},
      {"bytes that are no UTF-8", home, "/cfg-\xff\xfe", "/cfg-\xff\xfe/Tamsel/Tamsel.conf"},
      {"a HOME that is not there", missing, std::nullopt, privateStore},
      {"XDG_CONFIG_HOME in a HOME that is not there", missing, missing + "/.config", privateStore},
      {"no HOME", std::nullopt, std::nullopt,
       QByteArray(account->pw_dir) + "/.config/Tamsel/Tamsel.conf"},
      {"a relative HOME", "home/u", std::nullopt,
       QByteArray(account->pw_dir) + "/.config/Tamsel/Tamsel.conf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto set = [](const char* name, const std::optional<QByteArray>& value) {
      if (value)
        qputenv(name, *value);
      else
        qunsetenv(name);
    };
    set("HOME", c.home);
    set("XDG_CONFIG_HOME", c.config);
    EXPECT_EQ(Preferences::standardFilePath(), c.expected);
  }
  // Written and read again at those very bytes.
  tamsel::testing::TempDir dir;
  qputenv("XDG_CONFIG_HOME",
          QFile::encodeName(QString::fromStdString(dir.path().string())) + "/cfg-\xff\xfe");
  const QByteArray path = Preferences::standardFilePath();
  {
    Preferences preferences(path);
    preferences.setValue(u"a", 1);
    EXPECT_TRUE(preferences.sync());
  }
  struct stat info {};
  EXPECT_EQ(::stat(path.constData(), &info), 0);
  EXPECT_EQ(Preferences(path).value(u"a").toInt(), 1);
  qputenv("HOME", savedHome);
  if (hadConfig)
    qputenv("XDG_CONFIG_HOME", savedConfig);
  else
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(Preferences, PersistsToItsOwnFile) {
  tamsel::testing::TempDir dir;
  const QString file = QString::fromStdString((dir.path() / "prefs.ini").string());
  {
    Preferences preferences(file);
    preferences.setString(u"customHistorySources", "[{\"a\":1}]");
    preferences.setValue(u"indexOnLaunch", true);
  }
  Preferences reopened(file);
  EXPECT_EQ(reopened.string(u"customHistorySources"), "[{\"a\":1}]");
  EXPECT_EQ(reopened.string(u"indexOnLaunch"), "true");
  EXPECT_EQ(reopened.string(u"missing"), std::nullopt);
  EXPECT_FALSE(reopened.contains(u"missing"));
}

// The file is written by a thread of its own, without the event loop and
// without an explicit sync, and what the last changes left is written by the end.
TEST(Preferences, ChangesReachTheFileWithoutTheEventLoop) {
  tamsel::testing::TempDir dir;
  const QString file = QString::fromStdString((dir.path() / "prefs.ini").string());
  const auto onDisk = [&file] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  {
    Preferences preferences(file);
    preferences.setString(u"agentFilter", "codex");
    QElapsedTimer waited;
    waited.start();
    while (!onDisk().contains("agentFilter=codex") && waited.elapsed() < 10000) QThread::msleep(5);
    EXPECT_TRUE(onDisk().contains("agentFilter=codex")) << onDisk().toStdString();
    for (int i = 0; i < 50; ++i) preferences.setString(u"selected", QString::number(i));
    preferences.remove(u"agentFilter");
  }
  const QByteArray written = onDisk();
  EXPECT_TRUE(written.contains("selected=49")) << written.toStdString();
  EXPECT_FALSE(written.contains("agentFilter")) << written.toStdString();
}

QByteArray onDisk(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A disk that is full while `full` is set: each write gets half its bytes
// out, then ENOSPC.
class FullDisk : public SettingsFileSystem {
 public:
  ssize_t write(int fd, const void* data, size_t size) override {
    if (!full) return SettingsFileSystem::write(fd, data, size);
    if (size > 1) return SettingsFileSystem::write(fd, data, size / 2);
    errno = ENOSPC;
    return -1;
  }
  std::atomic<bool> full = false;
};

// The store as the unlucky user had it: many notes, written by the settings
// writer of old.
QString storeWithNotes(const tamsel::testing::TempDir& dir, int count) {
  const QString path = QString::fromStdString((dir.path() / "Tamsel.conf").string());
  QSettings settings(path, QSettings::IniFormat);
  QString notes = "{";
  for (int i = 0; i < count; ++i)
    notes +=
        QString("%1\"codex:s%2\":\"note %2, %3\"").arg(i ? "," : "").arg(i).arg(QString(1500, 'n'));
  settings.setValue("sessionNotes", notes + "}");
  settings.setValue("showTokenStats", true);
  settings.setValue("windows/0/selectedProjectID", "codex:/work/app");
  return path;
}

TEST(PreferencesFile, AFullDiskLeavesTheFileAndKeepsTheChangeUntilAWriteSucceeds) {
  tamsel::testing::TempDir dir;
  const QString path = storeWithNotes(dir, 30);
  const QByteArray before = onDisk(path);
  auto disk = std::make_shared<FullDisk>();
  disk->full = true;
  Preferences preferences(path, disk);
  QSignalSpy told(&preferences, &Preferences::writeFailureChanged);

  updateNote(preferences, "codex:new", "written while the disk is full");
  EXPECT_FALSE(preferences.sync());
  toggleFavorite(preferences, "codex:s1");
  EXPECT_FALSE(preferences.sync());
  EXPECT_EQ(onDisk(path), before);
  // Still here, shown as made.
  EXPECT_EQ(sessionNotes(preferences).value("codex:new"), "written while the disk is full");
  EXPECT_EQ(sessionNotes(preferences).size(), 31);
  EXPECT_TRUE(preferences.writeFailure().has_value());
  EXPECT_EQ(told.count(), 1);  // told once, not at every try
  const auto notice = settingsNotice(preferences, AppLanguage::english);
  ASSERT_TRUE(notice.has_value());
  EXPECT_TRUE(notice->contains(path)) << notice->toStdString();

  // Space again: the next change writes both.
  disk->full = false;
  togglePinned(preferences, "codex:s2");
  EXPECT_TRUE(preferences.sync());
  EXPECT_FALSE(preferences.writeFailure().has_value());
  EXPECT_EQ(told.count(), 2);
  EXPECT_EQ(settingsNotice(preferences, AppLanguage::english), std::nullopt);
  Preferences reopened(path);
  EXPECT_EQ(sessionNotes(reopened).size(), 31);
  EXPECT_EQ(favoriteSessionIDs(reopened), QSet<QString>{"codex:s1"});
  EXPECT_EQ(pinnedSessionIDs(reopened), QSet<QString>{"codex:s2"});
}

TEST(PreferencesFile, AStoreThatCannotBeWrittenIsToldAndLeftAsItIs) {
  tamsel::testing::TempDir dir;
  dir.write("Tamsel.conf/keep", "a folder in the file's place");
  const QString path = QString::fromStdString((dir.path() / "Tamsel.conf").string());
  {
    Preferences preferences(path);
    updateNote(preferences, "s", "a note");
    EXPECT_FALSE(preferences.sync());
    ASSERT_TRUE(preferences.writeFailure().has_value());
    EXPECT_EQ(sessionNotes(preferences).value("s"), "a note");
  }
  EXPECT_EQ(onDisk(path + "/keep"), "a folder in the file's place");
}

QString storePath(const tamsel::testing::TempDir& dir) {
  return QString::fromStdString((dir.path() / "Tamsel.conf").string());
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// The pid of a process that has ended.
pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

void makeOld(const QString& path) {
  const utimbuf longAgo{1000000000, 1000000000};
  ::utime(QFile::encodeName(path).constData(), &longAgo);
}

// A lock left by a process that is gone, or that no process wrote, does not
// keep the change from the file.
TEST(PreferencesFile, ALockNoLiveProcessHoldsDoesNotStopTheWrite) {
  const struct {
    const char* name;
    QByteArray lock;
    bool old;
  } cases[] = {
      {"empty", "", false},
      {"not a lock file", "\x01garbage\xff\n", false},
      {"cut short", "12", false},
      {"of an ended process",
       QByteArray::number(endedProcess()) + "\ntamsel\n" + QSysInfo::machineHostName().toUtf8() +
           "\n",
       false},
      {"another host's, long ago", "4242\ntamsel\nsome-other-host\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    const QString path = storePath(dir);
    writeFile(path + ".lock", c.lock);
    if (c.old) makeOld(path + ".lock");
    Preferences preferences(path);
    updateNote(preferences, "codex:s", "typed just after the start");
    EXPECT_TRUE(preferences.sync());
    EXPECT_EQ(preferences.writeFailure(), std::nullopt);
    EXPECT_EQ(sessionNotes(Preferences(path)).value("codex:s"), "typed just after the start");
  }
}

// Counts the opens of a file, by anyone, from when this is made, as the
// kernel tells them.
class OpensOf {
 public:
  explicit OpensOf(const QString& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN);
  }
  ~OpensOf() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpensOf(const OpensOf&) = delete;
  OpensOf& operator=(const OpensOf&) = delete;

  // Waits until the file has been opened `times`; false when it was not
  // within `patience`.
  bool waitFor(int times, std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (seen_ < times && fd_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, int(left.count())) <= 0) continue;
      alignas(inotify_event) char events[4096];
      const ssize_t got = ::read(fd_, events, sizeof events);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->mask & IN_OPEN) ++seen_;
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    return seen_ >= times;
  }

 private:
  int fd_;
  int seen_ = 0;
};

// While another process holds the lock, the last write waits for it only so
// long in all, a write already waiting included, and nothing waits again after.
TEST(PreferencesFile, TheLastWriteWaitsForAHeldLockOnlySoLong) {
  tamsel::testing::TempDir dir;
  const QString path = storePath(dir);
  SettingsFileLock held(path);
  QString error;
  ASSERT_TRUE(held.lock(std::chrono::milliseconds(0), &error)) << error.toStdString();
  OpensOf lockOpens(path + ".lock");
  const auto started = std::chrono::steady_clock::now();
  {
    Preferences preferences(path);
    preferences.setValue(u"a", 1);
    // The gathered change's write is waiting for the lock: it opened the
    // lock file again after finding it held.
    ASSERT_TRUE(lockOpens.waitFor(2, std::chrono::seconds(4)));
    EXPECT_FALSE(preferences.writeLast(std::chrono::milliseconds(1000)));
    EXPECT_EQ(preferences.writeFailure(),
              QStringLiteral("another Tamsel, process %1, holds it").arg(::getpid()));
    EXPECT_FALSE(preferences.writeLast());
    EXPECT_FALSE(preferences.sync());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  EXPECT_FALSE(QFileInfo::exists(path));
}

// A store folder its user cannot write (mode 0555, the store there, no lock
// yet): the lock cannot be made, which is told at once with its reason, and
// the quit ends within its cut-off. Run as that user in a child when root.
TEST(PreferencesFile, ALockThatCannotBeMadeIsToldAndTheQuitEndsInTime) {
  tamsel::testing::TempDir dir;
  const QString path = storePath(dir);
  writeFile(path, "[General]\na=1\n");
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  const auto run = [&] {
    Preferences preferences(path);
    preferences.setValue(u"a", 2);
    if (preferences.sync()) return 1;
    if (!preferences.writeFailure() || !preferences.writeFailure()->contains("cannot be made"))
      return 2;
    const auto started = std::chrono::steady_clock::now();
    if (preferences.writeLast(std::chrono::milliseconds(500))) return 3;
    return std::chrono::steady_clock::now() - started < std::chrono::seconds(2) ? 0 : 4;
  };
  if (!root) {
    EXPECT_EQ(run(), 0);
  } else {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(tamsel::testing::become_user(65534, 65534) ? run() : 5);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files | QDir::Hidden),
            QStringList{"Tamsel.conf"});
}

// A write that failed is written once it can be, with no new change to carry it.
TEST(PreferencesFile, AFailedWriteIsTriedAgainByItself) {
  tamsel::testing::TempDir dir;
  const QString path = storeWithNotes(dir, 2);
  auto disk = std::make_shared<FullDisk>();
  disk->full = true;
  Preferences preferences(path, disk);
  QSignalSpy told(&preferences, &Preferences::writeFailureChanged);
  updateNote(preferences, "codex:new", "written once there is space");
  EXPECT_FALSE(preferences.sync());
  disk->full = false;
  EXPECT_TRUE(QTest::qWaitFor([&] { return told.count() == 2; }, 10000));
  EXPECT_EQ(preferences.writeFailure(), std::nullopt);
  EXPECT_EQ(sessionNotes(Preferences(path)).value("codex:new"), "written once there is space");
}

// A disk that refuses each write at once while `refusing`; every try to
// write the file counts.
class RefusingDisk : public SettingsFileSystem {
 public:
  ssize_t write(int fd, const void* data, size_t size) override {
    ++tries;
    if (!refusing) return SettingsFileSystem::write(fd, data, size);
    errno = ENOSPC;
    return -1;
  }
  std::atomic<int> tries = 0;
  std::atomic<bool> refusing = true;
};

// The writer's time, moved only by the test. Each wait of the writer's
// thread returns at once, as a wait may, so it looks at the time again.
class TestWriterClock final : public Preferences::WriterClock {
 public:
  TimePoint now() const override { return TimePoint() + std::chrono::milliseconds(ms_.load()); }
  void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                 TimePoint until) override {
    wanted_ =
        until == TimePoint::max()
            ? -1
            : std::chrono::duration_cast<std::chrono::milliseconds>(until - TimePoint()).count();
    ++waits_;
    wake.wait_for(lock, std::chrono::milliseconds(1));
  }
  qint64 ms() const { return ms_; }
  // Returns once the writer has done all that is due now: it has begun two
  // more waits, the second after looking at the time as it is.
  void settle() const {
    const int from = waits_;
    while (waits_ < from + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Moves to the time the writer waits for; false when it waits for no time.
  bool advanceToNextWake() {
    settle();
    if (wanted_ < 0) return false;
    ms_ = std::max<qint64>(ms_, wanted_);
    settle();
    return true;
  }

 private:
  std::atomic<qint64> ms_ = 0;
  std::atomic<qint64> wanted_ = -1;
  std::atomic<int> waits_ = 0;
};

// Another program's change to the store, replacing the file whole. Not Qt's
// own settings writer on the file itself: its lock file has the name of the
// store's, which is never removed, so it would wait for it to grow old.
void changeElsewhere(const QString& path, const QString& key, const QVariant& value) {
  const QString copy = path + QStringLiteral(".elsewhere");
  QFile::remove(copy);
  ASSERT_TRUE(QFile::copy(path, copy));
  QSettings(copy, QSettings::IniFormat).setValue(key, value);
  ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
}

// A failed write is tried again by itself 1 s later, then after 2, 4, 8 and
// 16 s, then every 30 s, and at once with the next change (once changes made
// together are gathered, 100 ms). Reading the file again, as the file watch
// does when the writer's own lock and new files come and go or another
// process changes the file, never brings a try forward.
TEST(PreferencesFile, AFailedWriteIsTriedAgainOnItsSchedule) {
  tamsel::testing::TempDir dir;
  const QString path = storeWithNotes(dir, 2);
  auto disk = std::make_shared<RefusingDisk>();
  auto clock = std::make_shared<TestWriterClock>();
  Preferences preferences(path, disk, clock);
  updateNote(preferences, "codex:new", "written once there is space");
  QList<qint64> tries;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(clock->advanceToNextWake());
    tries.append(clock->ms());
    ASSERT_EQ(disk->tries, i + 1);
    if (i % 2) changeElsewhere(path, "changedElsewhere", i);
    preferences.reload();
    clock->settle();
    EXPECT_EQ(disk->tries, i + 1) << "a read of the file tried the write at " << clock->ms();
  }
  EXPECT_EQ(tries, (QList<qint64>{100, 1100, 3100, 7100, 15100, 31100, 61100, 91100}));
  EXPECT_NE(preferences.writeFailure(), std::nullopt);

  disk->refusing = false;
  updateNote(preferences, "codex:new", "and then this");
  ASSERT_TRUE(clock->advanceToNextWake());
  EXPECT_EQ(clock->ms(), 91200);
  EXPECT_EQ(disk->tries, 9);
  EXPECT_EQ(preferences.writeFailure(), std::nullopt);
  EXPECT_FALSE(clock->advanceToNextWake()) << "a try is due with nothing left to write";
  Preferences written(path);
  EXPECT_EQ(sessionNotes(written).value("codex:new"), "and then this");
  EXPECT_EQ(written.string(u"changedElsewhere"), "7");
}

// A value that counts how often it is decoded and encoded.
struct CountedList final : Preferences::Decoded {
  QStringList items;
  static inline std::atomic<int> decodes = 0;
  static inline std::atomic<int> encodes = 0;
  QVariant encode() const override {
    ++encodes;
    return items.join(u',');
  }
};

std::shared_ptr<Preferences::Decoded> decodeCounted(const QVariant& stored) {
  ++CountedList::decodes;
  auto list = std::make_shared<CountedList>();
  if (stored.isValid()) list->items = stored.toString().split(u',', Qt::SkipEmptyParts);
  return list;
}

// What is pending when the writer gets to it is one write: the edits of a big
// value (a sentence typed into a note, key by key) decode the file's value
// once and encode it once, with the other changes made meanwhile in between.
TEST(PreferencesFile, PendingChangesAreWrittenTogetherWithOneDecodeOfEachValue) {
  tamsel::testing::TempDir dir;
  const QString path = storePath(dir);
  writeFile(path, "[General]\nlist=\"a,b\"\n");
  auto disk = std::make_shared<RefusingDisk>();
  disk->refusing = false;
  auto clock = std::make_shared<TestWriterClock>();
  Preferences preferences(path, disk, clock);
  auto held =
      std::static_pointer_cast<const CountedList>(preferences.decoded(u"list", decodeCounted));
  const QString sentence = "Rerun the import after the fix and then merge.";
  for (const QChar c : sentence) {
    auto next = std::make_shared<CountedList>();
    next->items = held->items;
    next->items.append(c);
    const QString item = c;
    preferences.updateDecoded(u"list", next, decodeCounted, [item](Preferences::Decoded& value) {
      static_cast<CountedList&>(value).items.append(item);
      return true;
    });
    held = next;
    if (c == u' ') preferences.setString(u"selected", QString::number(sentence.indexOf(c)));
  }
  CountedList::decodes = 0;
  CountedList::encodes = 0;
  ASSERT_TRUE(clock->advanceToNextWake());
  EXPECT_EQ(disk->tries, 1);
  EXPECT_EQ(CountedList::decodes, 1);
  EXPECT_LE(CountedList::encodes, 2) << "the file's value, and the comparison of the one held here";
  QString expected = "a,b";
  for (const QChar c : sentence) expected += u',' + QString(c);
  EXPECT_EQ(Preferences(path).string(u"list"), expected);
}

// A disk whose folders refuse fsync (EINVAL, as on some FUSE and network file
// systems) and that can refuse to give a file its owner.
class PickyDisk : public SettingsFileSystem {
 public:
  int syncFolder(int) override {
    ++folderSyncs;
    errno = EINVAL;
    return -1;
  }
  int changeOwner(int fd, uid_t owner, gid_t group) override {
    if (refuseOwner) {
      errno = EPERM;
      return -1;
    }
    return SettingsFileSystem::changeOwner(fd, owner, group);
  }
  std::atomic<int> folderSyncs = 0;
  std::atomic<bool> refuseOwner = false;
};

QStringList damagedCopies(const QString& path) {
  return QDir(QFileInfo(path).absolutePath())
      .entryList({QFileInfo(path).fileName() + ".damaged-*"}, QDir::Files, QDir::Name);
}

// The new file is in place once renamed: a folder that refuses its sync fails
// nothing, and a damaged value is copied aside once however many changes follow.
TEST(PreferencesFile, AFolderThatRefusesItsSyncStillSavesAndCopiesADamagedValueOnce) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "with a damaged value" : "alone");
    tamsel::testing::TempDir dir;
    const QString path = storePath(dir);
    if (damaged) writeFile(path, "[General]\nfavoriteSessionIDs=\"[\\\"A\\\",7]\"\n");
    auto disk = std::make_shared<PickyDisk>();
    Preferences preferences(path, disk);
    for (const char* id : {"codex:1", "codex:2", "codex:3"}) {
      toggleFavorite(preferences, id);
      EXPECT_TRUE(preferences.sync());
      EXPECT_EQ(preferences.writeFailure(), std::nullopt);
    }
    EXPECT_GT(disk->folderSyncs, 0);
    QSet<QString> expected{"codex:1", "codex:2", "codex:3"};
    if (damaged) expected.insert("A");
    EXPECT_EQ(favoriteSessionIDs(Preferences(path)), expected);
    EXPECT_EQ(damagedCopies(path).size(), damaged ? 1 : 0)
        << damagedCopies(path).join(' ').toStdString();
  }
}

// A value that did not read whole is told as soon as it is read, not only
// once a change has kept it aside; a copy kept, or another process writing
// it whole, ends that.
TEST(PreferencesFile, ADamagedValueIsToldWhenReadUntilItIsKeptOrMended) {
  for (const bool mendedElsewhere : {false, true}) {
    SCOPED_TRACE(mendedElsewhere ? "mended by another process" : "kept aside by a change");
    tamsel::testing::TempDir dir;
    const QString path = storePath(dir);
    writeFile(path,
              "[General]\nfavoriteSessionIDs=\"[\\\"A\\\",7]\"\n"
              "sessionNotes=\"{\\\"codex:a\\\":\\\"whole\\\"}\"\n");
    Preferences preferences(path);
    QSignalSpy told(&preferences, &Preferences::damagedValuesChanged);
    EXPECT_EQ(sessionNotes(preferences).size(), 1);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(favoriteSessionIDs(preferences), QSet<QString>{"A"});
    EXPECT_EQ(preferences.damagedValues(), QStringList{"favoriteSessionIDs"});
    ASSERT_TRUE(told.wait());
    EXPECT_EQ(told.count(), 1);  // once, however often it is read
    auto notice = settingsNotice(preferences, AppLanguage::english);
    ASSERT_TRUE(notice.has_value());
    EXPECT_TRUE(notice->contains("did not read whole: favoriteSessionIDs.")) << notice->toStdString();

    if (mendedElsewhere) {
      writeFile(path, "[General]\nfavoriteSessionIDs=\"[\\\"A\\\",\\\"B\\\"]\"\n");
      preferences.reload();
    } else {
      toggleFavorite(preferences, "codex:x");
      ASSERT_TRUE(preferences.sync());
    }
    ASSERT_TRUE(told.wait());
    EXPECT_EQ(preferences.damagedValues(), QStringList{});
    // Read again, whole now: nothing more to tell.
    EXPECT_EQ(favoriteSessionIDs(preferences),
              mendedElsewhere ? (QSet<QString>{"A", "B"}) : (QSet<QString>{"A", "codex:x"}));
    EXPECT_EQ(preferences.damagedValues(), QStringList{});
    notice = settingsNotice(preferences, AppLanguage::english);
    EXPECT_EQ(notice.has_value(), !mendedElsewhere);
    if (notice) {
      EXPECT_FALSE(notice->contains("did not read whole")) << notice->toStdString();
      EXPECT_TRUE(notice->contains("was kept in")) << notice->toStdString();
    }
  }
}

// A copy an earlier run kept of the same damaged value is the copy: a restart
// that finds the value still damaged makes no second one.
TEST(PreferencesFile, ADamagedValueCopiedAsideBeforeIsNotCopiedAgain) {
  tamsel::testing::TempDir dir;
  const QString path = storePath(dir);
  writeFile(path, "[General]\nfavoriteSessionIDs=\"[\\\"A\\\",7]\"\n");
  writeFile(path + ".damaged-favoriteSessionIDs-1", R"(["A",7])");
  writeFile(path + ".damaged-favoriteSessionIDs-2", "another damage, kept as it is");
  Preferences preferences(path);
  toggleFavorite(preferences, "codex:x");
  ASSERT_TRUE(preferences.sync());
  EXPECT_EQ(damagedCopies(path), (QStringList{"Tamsel.conf.damaged-favoriteSessionIDs-1",
                                              "Tamsel.conf.damaged-favoriteSessionIDs-2"}));
  EXPECT_EQ(preferences.keptAsideCopies(), QStringList{path + ".damaged-favoriteSessionIDs-1"});
  EXPECT_EQ(favoriteSessionIDs(Preferences(path)), (QSet<QString>{"A", "codex:x"}));
}

// A value whose text does not read as it is (bytes that are no UTF-8, a
// type Qt cannot load) would come back changed from a write of it: its own
// bytes are kept aside first, whether a change replaces it or the whole file
// is written anew. Texts that read as they are, and ones a write leaves,
// are not copied.
TEST(PreferencesFile, AValueThatDoesNotReadAsItIsIsKeptAsItsOwnBytes) {
  struct Case {
    const char* name;
    QByteArray store;
    void (*change)(Preferences&);
    QString copy;     // the copy made, or none
    QByteArray kept;  // what it holds, or what the file still holds
  };
  const auto note = [](Preferences& p) { updateNote(p, "codex:new", "a new note"); };
  const auto favorite = [](Preferences& p) { toggleFavorite(p, "codex:new"); };
  const Case cases[] = {
      {"a note with bytes that are no UTF-8", "[General]\nsessionNotes={\\\"codex:a\\\":\\\"caf\xe9 \xff\\\"}\n",
       note, "sessionNotes", "{\\\"codex:a\\\":\\\"caf\xe9 \xff\\\"}"},
      {"a mark list of a type Qt cannot load",
       "[General]\nfavoriteSessionIDs=@Variant(\\0\\0\\0\\x7f)\n", favorite, "favoriteSessionIDs",
       "@Variant(\\0\\0\\0\\x7f)"},
      {"an unchanged value in a store written anew",
       "[General]\nother=caf\xe9\nbroken=\"never closed\n", favorite, "other", "caf\xe9"},
      {"an unchanged value a spliced write leaves", "[General]\nother=caf\xe9\n", favorite, {},
       "other=caf\xe9\n"},
      {"a note in UTF-8", "[General]\nsessionNotes=\"{\\\"codex:a\\\":\\\"caf\xc3\xa9\\\"}\"\n",
       note, {}, {}},
      {"a value stored as nothing", "[General]\nfavoriteSessionIDs=@Invalid()\n", favorite, {},
       {}},
      {"a value stored as nothing, quoted", "[General]\nfavoriteSessionIDs=\"@Invalid()\"\n",
       favorite, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    const QString path = storePath(dir);
    writeFile(path, c.store);
    Preferences preferences(path);
    c.change(preferences);
    ASSERT_TRUE(preferences.sync());
    if (c.copy.isEmpty()) {
      EXPECT_EQ(damagedCopies(path), QStringList{});
      EXPECT_TRUE(onDisk(path).contains(c.kept)) << onDisk(path).toStdString();
    } else {
      const QString copy = "Tamsel.conf.damaged-" + c.copy + "-1";
      EXPECT_EQ(damagedCopies(path), QStringList{copy});
      EXPECT_EQ(onDisk(dir.path().c_str() + QStringLiteral("/") + copy), c.kept);
    }
    // The change itself is written either way.
    Preferences reopened(path);
    EXPECT_TRUE(favoriteSessionIDs(reopened).contains("codex:new") ||
                sessionNotes(reopened).value("codex:new") == "a new note");
  }
}

// New files left by writers killed before their rename are cleared by the
// next write: a writer's new file is there only while it holds the lock, so
// any seen under the lock is a dead writer's, whatever its pid names. Files
// that are no writer's stay.
TEST(PreferencesFile, NewFilesLeftByEndedWritersAreRemovedByTheNextWrite) {
  tamsel::testing::TempDir dir;
  const QString path = storePath(dir);
  const QString ended = QString::number(endedProcess());
  const QString live = QString::number(::getpid());
  const struct {
    QString name;
    bool kept;
  } files[] = {
      {"Tamsel.conf.tmp-" + ended + "-a1B2c3", false},
      {"Tamsel.conf.damaged-sessionNotes-1.tmp-" + ended + "-Zz09Yy", false},
      {"Tamsel.conf.tmp-" + live + "-LiVe01", false},  // its pid reused
      {"Tamsel.conf.backup", true},
      {"Tamsel.conf.tmp-notes", true},
      {"Tamsel.conf.bak.tmp-20240101-backup", true},
      {"Tamsel.conf.tmp-" + ended + "-abcdefg", true},
      {"Other.conf.tmp-" + ended + "-a1B2c3", true},
  };
  const QString folder = QFileInfo(path).absolutePath();
  for (const auto& f : files) writeFile(folder + "/" + f.name, "private notes");
  Preferences preferences(path);
  updateNote(preferences, "codex:s", "n");
  ASSERT_TRUE(preferences.sync());
  for (const auto& f : files)
    EXPECT_EQ(QFileInfo::exists(folder + "/" + f.name), f.kept) << f.name.toStdString();
}

// A FIFO in the store's or the lock's place, or a store its owner made
// read-only: the app starts, the change stays in it, the red line says what
// is wrong, and what is there stays as it is. Nothing waits on a FIFO.
TEST(PreferencesFile, AStoreOrLockThatCannotBeUsedIsToldAndLeftAsItIs) {
  enum class Setup { fifoAsStore, fifoAsLock, readOnlyStore };
  const struct {
    const char* name;
    Setup setup;
    const char* said;  // after "Could not read/save <path>: "
  } cases[] = {
      {"a FIFO as the store", Setup::fifoAsStore, "it is a FIFO, not a regular file"},
      {"a FIFO as the lock", Setup::fifoAsLock,
       "the lock file %1.lock is a FIFO, not a regular file"},
      {"a store made read-only", Setup::readOnlyStore, "it is read-only (mode 0444)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    const QString path = storePath(dir);
    if (c.setup != Setup::fifoAsStore) writeFile(path, "[General]\nagentFilter=codex\n");
    if (c.setup == Setup::fifoAsStore) {
      ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (c.setup == Setup::fifoAsLock) {
      ASSERT_EQ(::mkfifo(QFile::encodeName(path + ".lock").constData(), 0600), 0);
    } else if (c.setup == Setup::readOnlyStore) {
      ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    }
    Preferences preferences(path);
    toggleFavorite(preferences, "codex:kept");
    EXPECT_FALSE(preferences.sync());
    EXPECT_EQ(favoriteSessionIDs(preferences), QSet<QString>{"codex:kept"});
    const auto notice = settingsNotice(preferences, AppLanguage::english);
    ASSERT_TRUE(notice.has_value());
    const QString reason = QString::fromUtf8(c.said).arg(path);
    EXPECT_TRUE(notice->contains(path + ": " + reason)) << notice->toStdString();
    if (c.setup == Setup::fifoAsStore) {
      EXPECT_TRUE(QFileInfo(path).exists() && !QFileInfo(path).isFile());
    } else {
      EXPECT_EQ(onDisk(path), "[General]\nagentFilter=codex\n");
    }
  }
}

// A call of the store's file work that answers EINTR for good (a FUSE or
// network mount) fails the write like any other failure: the red line gives
// the reason, the store stays as it was, and the quit ends within its
// cut-off. Interrupted once, the write is made.
TEST(PreferencesFile, ACallInterruptedForGoodIsToldAndTheQuitEndsInTime) {
  using Call = InterruptingFiles::Call;
  const auto cutOff = std::chrono::milliseconds(300);
  const auto slack = tamsel::testing::kOversleep;
  const QString interrupted = QString::fromLocal8Bit(std::strerror(EINTR));
  for (const Call call : {Call::open, Call::read, Call::write, Call::fsync}) {
    for (const bool forGood : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "call " << int(call) << (forGood ? ", for good" : ""));
      tamsel::testing::TempDir dir;
      const QString path = storePath(dir);
      writeFile(path, "[General]\na=1\n");
      auto disk = std::make_shared<InterruptingFiles>(call, forGood ? -1 : 1);
      disk->interrupting = false;  // the load is not what is tried
      Preferences preferences(path, disk);
      preferences.setValue(u"a", 2);
      disk->interrupting = true;
      const auto started = std::chrono::steady_clock::now();
      EXPECT_EQ(preferences.writeLast(cutOff), !forGood);
      EXPECT_LT(std::chrono::steady_clock::now() - started, cutOff + slack);
      EXPECT_EQ(onDisk(path), forGood ? "[General]\na=1\n" : "[General]\na=2\n");
      const auto notice = settingsNotice(preferences, AppLanguage::english);
      if (forGood) {
        ASSERT_TRUE(notice.has_value());
        EXPECT_TRUE(notice->contains(path + ": " + interrupted)) << notice->toStdString();
      } else {
        EXPECT_EQ(notice, std::nullopt);
      }
    }
  }
}

// Without a home the store goes to the per-user folder in the shared
// temporary folder, which anybody may have made first. It is used only as
// the index uses it: made private by this user, or this user's own that
// nobody else can write. Otherwise the red line says why, and nothing is read
// from or written there.
TEST(PreferencesFile, TheStoresTemporaryFolderIsUsedOnlyWhenItIsTheUsersOwn) {
  const bool root = ::geteuid() == 0;
  const QByteArray planted = "[General]\nagentFilter=planted\n";
  const struct Case {
    const char* name;
    bool needsRoot;
    std::function<void(const tamsel::testing::TempDir&, const std::string&)> make;
    const char* refusal;  // none: used
  } cases[] = {
      {"absent", false, [](auto&, auto&) {}, nullptr},
      {"ours and private", false, [](auto&, const std::string& f) { ::mkdir(f.c_str(), 0700); },
       nullptr},
      {"another user's, a store planted in it", true,
       [&](auto&, const std::string& f) {
         ::mkdir(f.c_str(), 0700);
         writeFile(QString::fromStdString(f + "/Tamsel.conf"), planted);
         for (const std::string& p : {f, f + "/Tamsel.conf"})
           ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       "the folder belongs to another user"},
      {"ours but writable by all, a store planted in it", false,
       [&](auto&, const std::string& f) {
         ::mkdir(f.c_str(), 0700);
         ::chmod(f.c_str(), 0777);
         writeFile(QString::fromStdString(f + "/Tamsel.conf"), planted);
       },
       "the folder can be written by other users"},
      {"a link to a folder holding a store", false,
       [&](const tamsel::testing::TempDir& dir, const std::string& f) {
         const auto elsewhere = dir.mkdir("elsewhere");
         writeFile(QString::fromStdString((elsewhere / "Tamsel.conf").string()), planted);
         ASSERT_EQ(::symlink(elsewhere.c_str(), f.c_str()), 0);
       },
       "the folder is a symbolic link"},
      {"a file in its place", false,
       [&](auto&, const std::string& f) { writeFile(QString::fromStdString(f), planted); },
       "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    tamsel::testing::TempDir dir;
    const tamsel::testing::ScopedEnv tmpdir("TMPDIR", dir.path().string());
    const std::string folder = paths::private_user_folder().string();
    ASSERT_EQ(folder.rfind(dir.path().string(), 0), 0u);
    c.make(dir, folder);
    const auto everything = [&] {
      QStringList found;
      for (QDirIterator it(QString::fromStdString(dir.path().string()),
                           QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
           it.hasNext();)
        found.append(it.next() + " " + QString::number(QFileInfo(it.filePath()).size()));
      return found;
    };
    const QStringList before = everything();
    const QString path = QString::fromStdString(folder + "/Tamsel.conf");
    {
      Preferences preferences(path);
      EXPECT_EQ(preferences.string(u"agentFilter"), std::nullopt);
      preferences.setString(u"agentFilter", "mine");
      EXPECT_EQ(preferences.sync(), !c.refusal);
      EXPECT_EQ(preferences.string(u"agentFilter"), "mine");
      const auto notice = settingsNotice(preferences, AppLanguage::english);
      if (c.refusal) {
        ASSERT_TRUE(notice.has_value());
        EXPECT_TRUE(
            notice->contains(QStringLiteral("Could not read %1: its folder %2 is refused: %3")
                                 .arg(path, QString::fromStdString(folder), c.refusal)))
            << notice->toStdString();
        EXPECT_FALSE(preferences.writeLast(std::chrono::milliseconds(100)));
      } else {
        EXPECT_EQ(notice, std::nullopt);
      }
    }
    if (c.refusal) {
      EXPECT_EQ(everything(), before);
    } else {
      struct stat info {};
      ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode, S_IFDIR | 0700u);
      EXPECT_EQ(Preferences(path).string(u"agentFilter"), "mine");
    }
  }
}

// A store that is there but cannot be read (taken by another user, a folder
// in its place) is told at the start, and no change is written over it.
TEST(PreferencesFile, AStoreThatCannotBeReadIsToldAtTheStartAndNotReplaced) {
  tamsel::testing::TempDir dir;
  dir.write("Tamsel.conf/keep", "in the file's place");
  const QString path = storePath(dir);
  Preferences preferences(path);
  ASSERT_TRUE(preferences.readFailure().has_value());
  const auto notice = settingsNotice(preferences, AppLanguage::english);
  ASSERT_TRUE(notice.has_value());
  EXPECT_TRUE(notice->contains("Could not read " + path)) << notice->toStdString();

  QSignalSpy told(&preferences, &Preferences::writeFailureChanged);
  updateNote(preferences, "codex:s", "kept until it can be written");
  EXPECT_FALSE(preferences.sync());
  EXPECT_EQ(onDisk(path + "/keep"), "in the file's place");

  // Readable again: the change goes onto what the file holds, and the line goes.
  ASSERT_TRUE(QDir(path).removeRecursively());
  writeFile(path, "[General]\nagentFilter=codex\n");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !preferences.readFailure(); }, 10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return told.count() > 0; }, 1000));
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return !settingsNotice(preferences, AppLanguage::english); }, 10000));
  Preferences reopened(path);
  EXPECT_EQ(reopened.string(u"agentFilter"), "codex");
  EXPECT_EQ(sessionNotes(reopened).value("codex:s"), "kept until it can be written");
}

// With nothing waiting to be written, the line still goes once the store
// reads again (the user gave it back), and its values are taken up.
TEST(PreferencesFile, AStoreThatReadsAgainIsNoLongerToldWithNothingPending) {
  tamsel::testing::TempDir dir;
  dir.write("Tamsel.conf/keep", "in the file's place");
  const QString path = storePath(dir);
  Preferences preferences(path);
  ASSERT_TRUE(preferences.readFailure().has_value());
  QSignalSpy changed(&preferences, &Preferences::changed);

  ASSERT_TRUE(QDir(path).removeRecursively());
  writeFile(path, "[General]\nagentFilter=codex\n");
  preferences.reload();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !preferences.readFailure(); }, 10000));
  EXPECT_EQ(settingsNotice(preferences, AppLanguage::english), std::nullopt);
  EXPECT_TRUE(QTest::qWaitFor([&] { return preferences.string(u"agentFilter") == "codex"; }, 1000));
}

// A run as root over a user's store (sudo tamsel) leaves it the user's, or
// does not write it and says why.
TEST(PreferencesFile, AWriteAsAnotherUserKeepsTheStoresOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the store to another user";
  tamsel::testing::TempDir dir;
  const QString path = storeWithNotes(dir, 2);
  const QByteArray name = QFile::encodeName(path);
  ASSERT_EQ(::chown(name.constData(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(name.constData(), 0600), 0);
  auto disk = std::make_shared<PickyDisk>();
  disk->refuseOwner = true;
  Preferences preferences(path, disk);
  const QByteArray before = onDisk(path);
  updateNote(preferences, "codex:s", "as root");
  EXPECT_FALSE(preferences.sync());
  ASSERT_TRUE(preferences.writeFailure().has_value());
  EXPECT_TRUE(preferences.writeFailure()->contains("owner"))
      << preferences.writeFailure()->toStdString();
  EXPECT_EQ(onDisk(path), before);

  disk->refuseOwner = false;
  updateNote(preferences, "codex:t", "as root too");
  EXPECT_TRUE(preferences.sync());
  struct stat info {};
  ASSERT_EQ(::stat(name.constData(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(sessionNotes(Preferences(path)).value("codex:s"), "as root");
}

// As a dotfiles manager leaves it: the store a link into a repository.
TEST(PreferencesFile, ALinkedStoreStaysALink) {
  tamsel::testing::TempDir dir;
  dir.write("dotfiles/tamsel.ini", "[General]\nagentFilter=codex\n");
  dir.mkdir("config");
  const QString path = QString::fromStdString((dir.path() / "config/Tamsel.conf").string());
  ASSERT_EQ(::symlink("../dotfiles/tamsel.ini", QFile::encodeName(path).constData()), 0);
  {
    Preferences preferences(path);
    updateNote(preferences, "codex:s", "through the link");
    ASSERT_TRUE(preferences.sync());
  }
  EXPECT_TRUE(QFileInfo(path).isSymLink());
  EXPECT_EQ(QFileInfo(path).symLinkTarget(),
            QString::fromStdString((dir.path() / "dotfiles/tamsel.ini").string()));
  Preferences reopened(path);
  EXPECT_EQ(reopened.string(u"agentFilter"), "codex");
  EXPECT_EQ(sessionNotes(reopened).value("codex:s"), "through the link");
}

// Nothing changed, nothing written: a start and a close leave the file as it was.
TEST(PreferencesFile, ValuesSetAsTheyAreStoredWriteNothing) {
  tamsel::testing::TempDir dir;
  const QString path = storeWithNotes(dir, 3);
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
  {
    Preferences preferences(path);
    preferences.setValue(PreferenceKeys::showTokenStats, true);  // stored as "true"
    preferences.setString(u"windows/0/selectedProjectID", "codex:/work/app");
    preferences.remove(u"windows/0/selectedSessionID");
    updateNote(preferences, "codex:s1", sessionNotes(preferences).value("codex:s1"));
    EXPECT_TRUE(preferences.sync());
  }
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// Two running apps on one file: each change lands on what the other wrote.
TEST(PreferencesFile, TwoStoresOnOneFileKeepEachOthersChanges) {
  tamsel::testing::TempDir dir;
  const QString path = QString::fromStdString((dir.path() / "Tamsel.conf").string());
  Preferences first(path);
  Preferences second(path);
  toggleFavorite(first, "codex:x");
  ASSERT_TRUE(first.sync());
  toggleFavorite(second, "codex:y");  // `second` has not seen x yet
  updateNote(second, "codex:y", "from the second");
  ASSERT_TRUE(second.sync());
  updateNote(first, "codex:x", "from the first");
  ignoreSecurityFinding(first, "f1");
  first.setString(PreferenceKeys::agentFilter, "codex");
  ASSERT_TRUE(first.sync());
  ignoreSecurityFinding(second, "f2");
  ASSERT_TRUE(second.sync());

  Preferences reopened(path);
  EXPECT_EQ(favoriteSessionIDs(reopened), (QSet<QString>{"codex:x", "codex:y"}));
  EXPECT_EQ(sessionNotes(reopened), (QHash<QString, QString>{{"codex:x", "from the first"},
                                                             {"codex:y", "from the second"}}));
  EXPECT_EQ(ignoredSecurityFindingIDs(reopened), (QSet<QString>{"f1", "f2"}));
  EXPECT_EQ(reopened.string(PreferenceKeys::agentFilter), "codex");
}

// A running window takes up the other's change without a restart.
TEST(PreferencesFile, AChangeWrittenByAnotherStoreIsTakenUpAndAnnounced) {
  tamsel::testing::TempDir dir;
  const QString path = QString::fromStdString((dir.path() / "Tamsel.conf").string());
  Preferences first(path);
  first.setString(PreferenceKeys::agentFilter, "codex");
  ASSERT_TRUE(first.sync());
  QStringList announced;
  QObject::connect(&first, &Preferences::changed,
                   [&](const QString& key) { announced.append(key); });
  {
    Preferences second(path);
    toggleArchive(second, "codex:z");
    ASSERT_TRUE(second.sync());
  }
  // The value lands before its announcement does.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return archivedSessionIDs(first).contains("codex:z") && !announced.isEmpty(); }, 5000));
  EXPECT_EQ(announced, QStringList{"archivedSessionIDs"});
  EXPECT_EQ(first.string(PreferenceKeys::agentFilter), "codex");
}

}  // namespace preferences_test
}  // namespace
}  // namespace tamsel::app
