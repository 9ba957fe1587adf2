#include <gtest/gtest.h>

#include <QPushButton>

#include "Stores/store_test_support.h"
#include "Support/PreferenceKeys.h"
#include "Views/Settings/SettingsView.h"

namespace tamsel::app::testing {
namespace {

TEST(SettingsViewTest, IgnoredFindingsAreCountedAsStoredAndRestoredAtOnce) {
  ScratchPreferences preferences;
  auto service = std::make_shared<ScriptedService>();
  platform::ManualExecutor executor;
  platform::ManualClock clock(utc(2024, 5, 1));
  ConversationStore store(service, executor, clock, QLocale(QLocale::English));
  SettingsView view(store);
  EXPECT_TRUE(service->calls.isEmpty()) << "creating the form asks nothing";
  EXPECT_FALSE(executor.hasPending());

  const std::pair<const char*, qsizetype> cases[] = {
      {"[\"f1\",\"f2\"]", 2}, {"[]", 0}, {"not json", 0}, {"[\"f1\",3]", 0}, {"{\"a\":1}", 0}};
  for (const auto& [stored, count] : cases) {
    preferences->setString(PreferenceKeys::ignoredSecurityFindingIDs, QString::fromUtf8(stored));
    EXPECT_EQ(view.ignoredFindingCount(), count) << stored;
  }
  preferences->setString(PreferenceKeys::ignoredSecurityFindingIDs, QStringLiteral("[\"f1\"]"));
  view.restoreIgnoredFindings();
  EXPECT_EQ(preferences->string(PreferenceKeys::ignoredSecurityFindingIDs), QStringLiteral("[]"));
}

TEST(SettingsViewTest, IndexActionsRefreshThenSearch) {
  ScratchPreferences preferences;
  auto service = std::make_shared<ScriptedService>();
  platform::ManualExecutor executor;
  platform::ManualClock clock(utc(2024, 5, 1));
  ConversationStore store(service, executor, clock, QLocale(QLocale::English));
  store.setSearchQuery(QStringLiteral("needle"));
  preferences->setString(PreferenceKeys::appLanguage, QStringLiteral("english"));
  SettingsView view(store);
  for (const auto& [label, call] : {std::pair{"Rebuild Now", "loadSnapshot(1)"},
                                    std::pair{"Read Existing", "loadSnapshot(0)"}}) {
    service->calls.clear();
    for (QPushButton* button : view.findChildren<QPushButton*>())
      if (button->text() == QLatin1String(label)) button->click();
    executor.runAll();
    ASSERT_FALSE(service->calls.isEmpty()) << label;
    EXPECT_EQ(service->calls.first(), QString::fromLatin1(call));
    EXPECT_TRUE(service->calls.contains(QStringLiteral("searchSessions(needle)"))) << label;
  }
}

}  // namespace
}  // namespace tamsel::app::testing
