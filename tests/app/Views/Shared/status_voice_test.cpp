// A status line's voice: said once as it appears or changes, and not again
// when a switch of the app's language only rewords it.

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"
#include "Views/Shared/Accessibility/Announcements.h"
#include "Views/heard_events.h"
#include "app_test_support.h"

namespace tamsel::app::testing {
namespace {

TEST(StatusVoice, AStatusRewordedByALanguageSwitchIsNotSaidAgain) {
  ScratchPreferences preferences;
  QWidget window;
  window.resize(200, 100);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  const QString english = QStringLiteral("english"), chinese = QStringLiteral("simplifiedChinese");
  const struct Case {
    const char* what;
    QString languageBefore;
    std::optional<QString> before;
    QString languageAfter;
    std::optional<QString> after;
    QStringList heard;
  } cases[] = {
      {"the same status again",
       english,
       QStringLiteral("Summary exported"),
       english,
       QStringLiteral("Summary exported"),
       {}},
      {"a new status",
       english,
       QStringLiteral("Summary exported"),
       english,
       QStringLiteral("Export failed"),
       {QStringLiteral("polite: Export failed")}},
      {"English to Chinese",
       english,
       QStringLiteral("Summary exported"),
       chinese,
       QStringLiteral("摘要已导出"),
       {}},
      {"Chinese to English",
       chinese,
       QStringLiteral("摘要已导出"),
       english,
       QStringLiteral("Summary exported"),
       {}},
      {"hidden, then shown in the new language",
       english,
       std::nullopt,
       chinese,
       QStringLiteral("摘要已导出"),
       {QStringLiteral("polite: 摘要已导出")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    a11y::StatusVoice voice;
    Preferences::standard()->setValue(PreferenceKeys::appLanguage, c.languageBefore);
    voice.show(&window, c.before);
    HeardEvents heard;
    Preferences::standard()->setValue(PreferenceKeys::appLanguage, c.languageAfter);
    voice.show(&window, c.after);
    // And once more as a second render of the same words.
    voice.show(&window, c.after);
    EXPECT_EQ(heard.announcements(), c.heard);
  }
}

}  // namespace
}  // namespace tamsel::app::testing
