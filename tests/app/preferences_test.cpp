#include "Support/Preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cerrno>

#include "Stores/SessionMarks.h"
#include "Support/PreferenceKeys.h"
#include "Support/SettingsNotice.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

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
  EXPECT_TRUE(QTest::qWaitFor([&] { return archivedSessionIDs(first).contains("codex:z"); }, 5000));
  EXPECT_EQ(announced, QStringList{"archivedSessionIDs"});
  EXPECT_EQ(first.string(PreferenceKeys::agentFilter), "codex");
}

}  // namespace
}  // namespace tamsel::app
