/*
 * Tests the onboarding view alone and inside the main window. The view is built from two callbacks
 * and a language, and the tests reach its buttons by object name to click them or send keys, then
 * count the callbacks. The language test checks every label against L10n in both languages, pins
 * the width to the fixed sheet width and saves a screenshot of each. The window test clears the
 * onboarding flag, waits for the window to open its welcome sheet, clicks a button, drains the
 * executor and reads back the flag, the settings signal and the service's calls.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "Models/CodeAgent.h"
#include "Stores/store_test_support.h"
#include "Support/L10n.h"
#include "Support/PreferenceKeys.h"
#include "Views/Main/ContentView.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/Main/WindowValues.h"
#include "Views/Onboarding/OnboardingView.h"
#include "screenshot.h"

namespace tamsel::app::testing {
namespace {

// Searches the whole tree under root by object name and returns null when nothing matches. Callers
// use the result without a check, so the names here must match the view's object names.
QPushButton* button(const QWidget& root, const char* name) {
  return root.findChild<QPushButton*>(QString::fromLatin1(name));
}

TEST(OnboardingView, EveryTextFollowsTheLanguage) {
  // The untranslated source strings. Each is looked up through L10n::text for the language under
  // test, so the test follows the translation table rather than fixed wording.
  const char* keys[] = {
      "Set Up Local History Access",
      "Tamsel reads code agent history from folders on this computer and keeps the index local.",
      "Default locations",
      "Tamsel checks known local folders for Claude Code, Codex, Cursor, OpenCode, Amp, Factory, "
      "and Pi Agent.",
      "Custom locations",
      "Use Settings when your history lives somewhere else or on an external drive.",
      "Local index",
      "The searchable index is stored by Tamsel and can be rebuilt at any time.",
  };
  for (AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
    SCOPED_TRACE(rawValue(language).toStdString());
    // Empty callbacks are enough because this test never clicks.
    OnboardingView view({}, {}, language);
    QStringList shown;
    // findChildren is recursive, so labels nested in rows and groups are collected too.
    for (QLabel* label : view.findChildren<QLabel*>()) shown.append(label->text());
    // contains needs a whole label text, so a sentence split over two labels, or merged into
    // another, fails here.
    for (const char* key : keys) EXPECT_TRUE(shown.contains(L10n::text(key, language))) << key;
    // Not a Mac, and every agent the app reads, by name.
    const QString all = shown.join(u' ');
    // This is a substring check on all the labels joined with spaces, so any word containing "Mac"
    // fails it as well.
    EXPECT_FALSE(all.contains("Mac"));
    // Each agent's display name has to appear somewhere in the joined text, in either language.
    for (CodeAgent agent : allCases<CodeAgent>())
      EXPECT_TRUE(all.contains(displayName(agent))) << displayName(agent).toStdString();
    EXPECT_EQ(button(view, "onboarding-start")->text(), L10n::text("Start Indexing", language));
    EXPECT_EQ(button(view, "onboarding-open-settings")->text(),
              L10n::text("Open Settings", language));
    // adjustSize lets the layout take its size hint. The width must then equal sheetWidth in both
    // languages, so longer translated texts cannot widen the view.
    view.adjustSize();
    EXPECT_EQ(view.width(), OnboardingView::sheetWidth);
    // An empty result from saveScreenshot fails the test. The file name differs per language so
    // each run keeps its own image.
    EXPECT_FALSE(saveScreenshot(view, language == AppLanguage::english ? "welcome-sheet-en"
                                                                       : "welcome-sheet-zh")
                     .isEmpty());
  }
}

// Each case clicks one button and expects one call of its own action and none of the other.
TEST(OnboardingView, EachButtonCallsOnlyItsOwnActionOnce) {
  struct Case {
    const char* button;
    int starts;
    int settings;
  };
  for (const Case& c : {Case{"onboarding-start", 1, 0}, Case{"onboarding-open-settings", 0, 1}}) {
    SCOPED_TRACE(c.button);
    int starts = 0;
    int settings = 0;
    // The lambdas capture the counters by reference. The view is declared after them, so it is
    // destroyed before they are.
    OnboardingView view([&] { ++starts; }, [&] { ++settings; }, AppLanguage::english);
    button(view, c.button)->click();
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(settings, c.settings);
  }
}

// calls counts both actions together, so any key that fires either one makes it 1 and fails.
TEST(OnboardingView, EscapeAndReturnLeaveTheSheetOpen) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  WelcomeSheet sheet(&window);
  sheet.setWindowModality(Qt::WindowModal);
  int calls = 0;
  // The sheet is the parent and owns the view. The pointer is never used.
  auto* view = new OnboardingView([&] { ++calls; }, [&] { ++calls; }, AppLanguage::english, &sheet);
  (void)view;
  sheet.open();
  ASSERT_TRUE(sheet.isVisible());
  for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // sendEvent delivers each press synchronously to the sheet itself rather than to a focused
    // child.
    QApplication::sendEvent(&sheet, &press);
  }
  // Lets any posted close or deferred call run before the sheet's state is read.
  QCoreApplication::processEvents();
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(calls, 0);
  // Closes the sheet through its own call, because no key is allowed to close it.
  sheet.dismiss();
}

// In the main window: "Open Settings" completes onboarding and asks for the
// settings without a refresh; "Start Indexing" completes it and refreshes.
class WelcomeSheetInWindowTest : public StoreTest {
 protected:
  // Preferences read by ContentView. Each case resets the onboarding flag in it before building a
  // new view.
  ScratchPreferences preferences;
};

// Open Settings must complete onboarding with one settings request and no refresh. Start Indexing
// must complete it with a refresh and no request.
TEST_F(WelcomeSheetInWindowTest, ButtonsCompleteOnboardingThroughTheMainWindow) {
  struct Case {
    const char* button;
    bool refreshes;
    int settingsRequests;
  };
  for (const Case& c :
       {Case{"onboarding-open-settings", false, 1}, Case{"onboarding-start", true, 0}}) {
    SCOPED_TRACE(c.button);
    // The previous case leaves the flag true, so it is cleared again for every case.
    preferences->setValue(PreferenceKeys::hasCompletedOnboarding, false);
    // Cleared so that the loadSnapshot check sees only this case's calls.
    service->calls.clear();
    ContentView view(store, *preferences, WindowValues(*preferences, 1), executor, clock);
    int settingsRequests = 0;
    QObject::connect(&view, &ContentView::settingsRequested, [&] { ++settingsRequests; });
    ContentViewWidget window(view, clock);
    window.resize(1100, 700);
    window.show();
    // The sheet opens over the window once the window is active.
    window.activateWindow();
    // qWaitFor keeps processing events for up to 5000 ms. welcomeSheet() stays null until the
    // window has opened the sheet.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.welcomeSheet() && window.welcomeSheet()->isVisible(); }, 5000));
    WelcomeSheet* sheet = window.welcomeSheet();
    button(*sheet, c.button)->click();
    // Runs whatever the click queued on the test executor, then delivers pending events, so the
    // checks below see the finished result.
    executor.runAll();
    QCoreApplication::processEvents();
    EXPECT_EQ(preferences->value(PreferenceKeys::hasCompletedOnboarding), QVariant(true));
    EXPECT_EQ(settingsRequests, c.settingsRequests);
    // The calls are joined with commas and searched as a substring, so any recorded call whose
    // name contains loadSnapshot counts as a refresh.
    EXPECT_EQ(service->calls.join(",").contains("loadSnapshot"), c.refreshes);
    // The window drops its sheet once onboarding is complete.
    EXPECT_FALSE(window.welcomeSheet());
  }
}

}  // namespace
}  // namespace tamsel::app::testing
