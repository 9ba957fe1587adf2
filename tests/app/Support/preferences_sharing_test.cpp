// Two running apps over one settings file, each a Preferences object here.

#include <gtest/gtest.h>
#include <utime.h>

#include <QEvent>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "Stores/SessionMarks.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"
#include "Views/Main/WindowValues.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

QString storePath(const tamsel::testing::TempDir& dir) {
  return QString::fromStdString((dir.path() / "Tamsel.conf").string());
}

// Each process numbers its windows from 1: the same slot is another window there.
TEST(PreferencesSharing, AnotherProcessesWindowValuesNeverMoveThisWindow) {
  tamsel::testing::TempDir dir;
  const QString path = storePath(dir);
  const QStringView selected = WindowValues::selectedSessionIDKey;
  {
    Preferences earlier(path);
    WindowValues(earlier, 1).setValue(selected, "codex:left-open");
    ASSERT_TRUE(earlier.sync());
  }
  Preferences first(path);
  WindowValues firstWindow(first, 1);
  EXPECT_EQ(firstWindow.value(selected), "codex:left-open") << "restored at start";
  Preferences second(path);
  WindowValues secondWindow(second, 1);
  firstWindow.setValue(selected, "codex:a");
  ASSERT_TRUE(first.sync());
  QStringList announced;
  QObject::connect(&first, &Preferences::changed,
                   [&](const QString& key) { announced.append(key); });
  secondWindow.setValue(selected, "codex:b");
  second.setString(PreferenceKeys::agentFilter, "claude");
  ASSERT_TRUE(second.sync());
  // The first has read the file again: it took up the other change, and
  // told of it (the value lands before its announcement does).
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return first.string(PreferenceKeys::agentFilter) == QString("claude") &&
               !announced.isEmpty();
      },
      5000));
  EXPECT_EQ(firstWindow.value(selected), "codex:a");
  EXPECT_EQ(announced, QStringList{"agentFilter"});

  secondWindow.setValue(selected, std::nullopt);
  ASSERT_TRUE(second.sync());
  first.setString(PreferenceKeys::agentFilter, "codex");
  ASSERT_TRUE(first.sync());
  EXPECT_EQ(firstWindow.value(selected), "codex:a");
  // The file keeps the selection last made in either, for the next start.
  Preferences next(path);
  EXPECT_EQ(WindowValues(next, 1).value(selected), std::nullopt);
}

// Whether a change is one is for the file to say: this process may not have
// taken up what another wrote since.
TEST(PreferencesSharing, AValueSetBackToWhatThisProcessHeldReplacesAnotherProcessesValue) {
  struct Case {
    const char* name;
    std::function<void(Preferences&)> mine;
    std::function<void(Preferences&)> theirs;
    std::function<bool(const Preferences&)> fileHasMine;
  };
  const std::vector<Case> cases{
      {"set", [](Preferences& p) { p.setString(PreferenceKeys::agentFilter, "codex"); },
       [](Preferences& p) { p.setString(PreferenceKeys::agentFilter, "claude"); },
       [](const Preferences& p) {
         return p.string(PreferenceKeys::agentFilter) == QString("codex");
       }},
      {"remove", [](Preferences& p) { p.remove(PreferenceKeys::sessionModelFilter); },
       [](Preferences& p) { p.setString(PreferenceKeys::sessionModelFilter, "gpt-5"); },
       [](const Preferences& p) { return !p.contains(PreferenceKeys::sessionModelFilter); }},
      {"note", [](Preferences& p) { updateNote(p, "codex:s", "mine"); },
       [](Preferences& p) { updateNote(p, "codex:s", "theirs"); },
       [](const Preferences& p) { return sessionNotes(p).value("codex:s") == "mine"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    const QString path = storePath(dir);
    Preferences mine(path);
    c.mine(mine);
    ASSERT_TRUE(mine.sync());
    {
      Preferences theirs(path);
      c.theirs(theirs);
      ASSERT_TRUE(theirs.sync());
    }
    c.mine(mine);  // before `mine` read the file again
    ASSERT_TRUE(mine.sync());
    EXPECT_TRUE(c.fileHasMine(Preferences(path)));
  }
}

// The machine's time, counting the waits the writer's thread begins: one
// begun after a request to read the file again means the request was taken up.
class CountedWaits final : public Preferences::WriterClock {
 public:
  void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                 TimePoint until) override {
    ++begun;
    WriterClock::waitUntil(wake, lock, until);
  }
  std::atomic<int> begun = 0;
};

// Runs `then` as a timer's event arrives, before the timer tells anyone.
class BeforeTimeout final : public QObject {
 public:
  explicit BeforeTimeout(std::function<void()> then) : then_(std::move(then)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Timer) then_();
    return false;
  }

 private:
  std::function<void()> then_;
};

// The marks and notes are held decoded: this process's own write leaves them
// as they are, and another process's change still comes in.
TEST(PreferencesSharing, HeldMarksAndNotesTakeUpOnlyWhatAnotherProcessWrote) {
  tamsel::testing::TempDir dir;
  const QString path = storePath(dir);
  auto clock = std::make_shared<CountedWaits>();
  Preferences first(path, std::make_shared<SettingsFileSystem>(), clock);
  Preferences second(path);
  QStringList announced;
  QObject::connect(&first, &Preferences::changed,
                   [&](const QString& key) { announced.append(key); });
  // The file watch's reads wait for its burst of changes on this timer.
  auto* readAgain = first.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(readAgain, nullptr);
  // Counted as the timer's event arrives, before the store's own handler
  // wakes the writer: a writer that read and began its next wait before a
  // handler of the test's ran would leave no later wait to see.
  int waitsAtRead = -1;
  BeforeTimeout beforeRead([&] { waitsAtRead = clock->begun; });
  readAgain->installEventFilter(&beforeRead);

  updateNote(first, "codex:x", "a note");
  const QHash<QString, QString> notes = sessionNotes(first);
  ASSERT_TRUE(first.sync());
  // The file watch has seen the write, and the writer has read the file again.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return waitsAtRead >= 0 && clock->begun > waitsAtRead; }, 60000));
  EXPECT_TRUE(sessionNotes(first).isSharedWith(notes)) << "decoded again after its own write";

  toggleFavorite(second, "codex:y");
  ASSERT_TRUE(second.sync());
  toggleFavorite(first, "codex:x");  // before the first took up y
  ASSERT_TRUE(first.sync());
  EXPECT_EQ(favoriteSessionIDs(first), (QSet<QString>{"codex:x", "codex:y"}));

  updateNote(second, "codex:y", "from the second");
  ASSERT_TRUE(second.sync());
  EXPECT_TRUE(QTest::qWaitFor([&] { return announced.size() == 4; }, 60000));
  EXPECT_EQ(sessionNotes(first).value("codex:y"), "from the second");
  EXPECT_EQ(sessionNotes(first).value("codex:x"), "a note");
  EXPECT_EQ(announced, (QStringList{"sessionNotes", "favoriteSessionIDs", "favoriteSessionIDs",
                                    "sessionNotes"}));
}

// A write starts from the file as this store last wrote it only while the
// file holds those very bytes: whatever another writer did in between, even
// in place and to the same length (which can keep its stamp), is read and
// kept.
TEST(PreferencesSharing, AnotherWritersChangeBetweenTwoWritesIsKept) {
  const struct Case {
    const char* name;
    std::function<void(const QString& path)> write;
    QHash<QString, QString> notes;  // after this store's next note
  } cases[] = {
      {"another store",
       [](const QString& path) {
         Preferences other(path);
         updateNote(other, "codex:y", "theirs");
         ASSERT_TRUE(other.sync());
       },
       {{"codex:x", "mine"}, {"codex:y", "theirs"}, {"codex:z", "later"}}},
      {"QSettings",
       [](const QString& path) {
         // Qt's writer takes the store's lock file, which stays, once it
         // looks abandoned (30 s old): made old here rather than waited for.
         const utimbuf longAgo{1000000000, 1000000000};
         ASSERT_EQ(::utime(QFile::encodeName(path + ".lock").constData(), &longAgo), 0);
         QSettings settings(path, QSettings::IniFormat);
         settings.setValue("sessionNotes", R"({"codex:x":"mine","codex:y":"theirs"})");
       },
       {{"codex:x", "mine"}, {"codex:y", "theirs"}, {"codex:z", "later"}}},
      {"in place, to the same length",
       [](const QString& path) {
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         QByteArray bytes = file.readAll();
         ASSERT_TRUE(bytes.contains("mine"));
         bytes.replace("mine", "MINE");
         file.seek(0);
         ASSERT_EQ(file.write(bytes), bytes.size());
       },
       {{"codex:x", "MINE"}, {"codex:z", "later"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    const QString path = storePath(dir);
    QSettings(path, QSettings::IniFormat).setValue("agentFilter", "all");
    Preferences mine(path);
    EXPECT_TRUE(sessionNotes(mine).isEmpty());
    updateNote(mine, "codex:x", "mine");
    ASSERT_TRUE(mine.sync());
    c.write(path);
    updateNote(mine, "codex:z", "later");
    ASSERT_TRUE(mine.sync());
    EXPECT_EQ(sessionNotes(Preferences(path)), c.notes);
  }
}

}  // namespace
}  // namespace tamsel::app
