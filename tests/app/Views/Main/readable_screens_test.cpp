// The main screens and the three dialogs checked for text that reads too
// faintly on what it sits on (saveScreenshot measures every text's pixels):
// offscreen in a plain light and a dark palette, and on a real X server in
// the palette the desktop hands over — Breeze Dark when run_on_display.sh
// runs the display suites again as a KDE user has them.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QScrollArea>

#include "Platform/FakePlatform.h"
#include "Views/GlobalSearch/GlobalSearchPanelWidget.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/Main/content_view_test_support.h"
#include "Views/Onboarding/OnboardingView.h"
#include "Views/Settings/SettingsView.h"
#include "on_display.h"
#include "palette_support.h"
#include "screenshot.h"

namespace tamsel::app::testing {
namespace {

// Long titles and paths, Chinese, times and file references: every kind of
// secondary text the screens show.
QList<AgentSession> library() {
  QList<AgentSession> sessions = twoProjects();
  AgentSession& a1 = sessions[0];
  a1.title = QStringLiteral("修复登录测试偶发失败 flaky login test on the redirect timeout");
  a1.summary = QStringLiteral("Raised the redirect timeout and pinned the clock in tests.");
  a1.inputTokens = 12400;
  a1.outputTokens = 3100;
  a1.sourcePath = QStringLiteral("/home/ada/.codex/sessions/2024/04/rollout-a1.jsonl");
  a1.messages = {
      message("m0", MessageRole::user,
              "The login test fails about once in ten runs: look at "
              "src/auth/session_cookie.ts and tests/login.spec.ts"),
      message("m1", MessageRole::assistant,
              "The session cookie expires while the test waits for the redirect; I raised the "
              "timeout in src/auth/session_cookie.ts and pinned the clock."),
      message("m2", MessageRole::tool, "npm test -- tests/login.spec.ts", "shell"),
  };
  a1.messages[0].createdAt = utc(2024, 4, 2, 8);
  a1.messages[1].createdAt = utc(2024, 4, 3, 9, 30);
  a1.messages[2].createdAt = utc(2024, 4, 3, 9, 31);
  a1.messageCount = 3;
  sessions[1].title = QStringLiteral("添加 CSV 导出");
  return sessions;
}

class FixedSources final : public SourceStatusServing {
 public:
  ServiceResult<QList<SourceStatus>> loadSourceStatuses() const override { return sources; }
  ServiceResult<IndexStatus> loadIndexStatus() const override { return index; }
  QList<SourceStatus> sources;
  IndexStatus index;
};

class ReadableScreens : public ContentViewTest {
 protected:
  void SetUp() override {
    setPreference(PreferenceKeys::hasCompletedOnboarding, true);
    service->search = [](const QString&) -> ServiceResult<QList<AgentSession>> {
      return library();
    };
  }

  ContentViewWidget& widget() {
    if (!widget_) {
      widget_ = std::make_unique<ContentViewWidget>(window(), clock);
      widget_->resize(1280, 820);
    }
    return *widget_;
  }

  void settle() {
    for (int i = 0; i < 3; ++i) {
      executor.runAll();
      QCoreApplication::processEvents();
    }
  }

  // Every screen in the palette the application has now, each picture
  // named after `palette`.
  void checkEveryScreen(const QString& palette) {
    const QString prefix = QStringLiteral("readable-") + palette + u'-';
    restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
    widget().show();
    load(library());
    settle();
    for (const char* tab : {"detail-tab-overview", "detail-tab-files", "detail-tab-messages"}) {
      auto* button = widget().findChild<QAbstractButton*>(QString::fromLatin1(tab));
      ASSERT_NE(button, nullptr) << tab;
      button->click();
      settle();
      EXPECT_FALSE(saveScreenshot(widget(), prefix + QString::fromLatin1(tab).mid(11)).isEmpty());
    }

    window().setGlobalSearchPanelPresented(true);
    settle();
    GlobalSearchPanelWidget* panel = widget().globalSearchPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(saveScreenshot(*panel, prefix + "global-search-empty").isEmpty());
    panel->searchField()->setText(QStringLiteral("login"));
    clock.advance(std::chrono::seconds(1));  // past the typing pause
    settle();
    EXPECT_FALSE(saveScreenshot(widget(), prefix + "global-search").isEmpty());
    window().setGlobalSearchPanelPresented(false);
    settle();

    widget_.reset();
    restoreSelection(QStringLiteral("__tamsel_insights__"), std::nullopt);
    widget().show();
    load(library());
    settle();
    EXPECT_FALSE(saveScreenshot(widget(), prefix + "insights").isEmpty());

    widget_.reset();
    setPreference(PreferenceKeys::hasCompletedOnboarding, false);
    widget().show();
    settle();
    ASSERT_NE(widget().welcomeSheet(), nullptr);
    EXPECT_FALSE(saveScreenshot(*widget().welcomeSheet(), prefix + "welcome-sheet").isEmpty());
    widget_.reset();

    auto sources = std::make_shared<FixedSources>();
    sources->index.path = QStringLiteral("/home/ada/.local/share/tamsel/index.sqlite");
    sources->index.lastIndexedAt = clock.now().addSecs(-2 * 3600);
    sources->index.isStale = true;
    sources->index.sessionCount = 12840;
    sources->index.messageCount = 913204;
    sources->sources = {{CodeAgent::claudeCode, "Claude Code", "/home/ada/.claude/projects", true,
                         "9f86d081", "9f86d081", false, clock.now().addSecs(-300)},
                        {CodeAgent::cursor, "Cursor", "/home/ada/.cursor/chats", false,
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    platform::FakePlatformServices fakes;
    SettingsView settings(store,
                          {sources, Preferences::standard(), &executor, &clock, fakes.services()});
    settings.controller().loadSources();
    executor.runAll();
    QWidget* form = settings.findChild<QScrollArea*>(QStringLiteral("settings-scroll"))->widget();
    settings.resize(SettingsView::formWidth + 20, form->sizeHint().height());
    settings.show();
    settle();
    EXPECT_FALSE(saveScreenshot(settings, prefix + "settings").isEmpty());
  }

  std::unique_ptr<ContentViewWidget> widget_;
};

TEST_F(ReadableScreens, InAPlainLightAndADarkPalette) {
  for (const auto& [name, palette] :
       {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
    SCOPED_TRACE(name);
    ScopedApplicationPalette scoped(palette);
    checkEveryScreen(QString::fromLatin1(name));
    widget_.reset();
    setPreference(PreferenceKeys::hasCompletedOnboarding, true);
  }
}

class ReadableScreensOnDisplay : public ReadableScreens {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      GTEST_SKIP() << "needs an X server: run it through run_on_display.sh";
    ReadableScreens::SetUp();
  }

  static bool underKde() { return qgetenv("QT_QPA_PLATFORMTHEME") == "kde"; }
};

// Without this the KDE run would pass on Qt's own light palette unseen.
TEST_F(ReadableScreensOnDisplay, TheKdeThemeHandsOverTheSchemesColours) {
  if (!underKde()) GTEST_SKIP() << "runs under the KDE platform theme";
  const QPalette palette = QApplication::palette();
  EXPECT_EQ(palette.color(QPalette::Window), QColor(42, 46, 50));
  EXPECT_EQ(palette.color(QPalette::Base), QColor(27, 30, 32));
  EXPECT_EQ(palette.color(QPalette::WindowText), QColor(252, 252, 252));
}

TEST_F(ReadableScreensOnDisplay, InTheDesktopsOwnPalette) {
  checkEveryScreen(underKde() ? QStringLiteral("breeze-dark") : QStringLiteral("x11"));
}

}  // namespace
}  // namespace tamsel::app::testing
