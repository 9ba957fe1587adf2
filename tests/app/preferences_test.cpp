#include "Support/Preferences.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tamsel::app
