#include "Support/Preferences.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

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

}  // namespace
}  // namespace tamsel::app
