/*
 * Tests the smoke check for global search navigation built into the app. It covers when the check
 * is requested, what its fixture session holds, and the messages the panel check gives for a
 * result row without a press action or a missing results list. When the app binary is known, it
 * also runs the program to see that the check runs only on request and that any other value of the
 * variable starts the app normally.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QVBoxLayout>

#include "App/AppSmokeRunner.h"
#include "Models/SearchMatchReason.h"
#include "Platform/Qt/AccessibilityMarkerView.h"
#include "Views/GlobalSearch/GlobalSearchPanel.h"
#include "app_test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::app::testing {
namespace {

TEST(AppSmokeRunner, RequestedByTheExactVariableOrArgument) {
  // An unset variable and one set to the empty string are built as different environments.
  const auto env = [](std::optional<QString> value) {
    QProcessEnvironment e;
    if (value) e.insert(QStringLiteral("TAMSEL_APP_SMOKE"), *value);
    return e;
  };
  const QString argument = QStringLiteral("--tamsel-smoke-global-search-navigation");
  struct Case {
    std::optional<QString> variable;
    QStringList arguments;
    bool requested;
  };
  // The variable must equal the name exactly; case, a leading space or emptiness fail. The exact
  // argument counts anywhere on the line, whatever the variable holds, but "=1" appended does not.
  const Case cases[] = {
      {std::nullopt, {QStringLiteral("tamsel")}, false},
      {QStringLiteral("global-search-navigation"), {}, true},
      {QStringLiteral("Global-Search-Navigation"), {}, false},
      {QStringLiteral(" global-search-navigation"), {}, false},
      {QString(), {}, false},
      {QStringLiteral("other"), {QStringLiteral("tamsel"), QStringLiteral("-x"), argument}, true},
      {std::nullopt, {argument + QStringLiteral("=1")}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AppSmokeRunner::isRequested(env(c.variable), c.arguments), c.requested)
        << c.variable.value_or(QStringLiteral("(unset)")).toStdString() << " "
        << c.arguments.join(' ').toStdString();
}

TEST(AppSmokeRunner, FixtureQueriesLeadToTheLastToolMessage) {
  const AgentSession session = AppSmokeRunner::makeSmokeSession();
  EXPECT_EQ(AgentSession::canonicalProjectID(session.projectPath()),
            QStringLiteral("/Users/example/workspace/tamsel"));
  // Both queries reduce to the message search "git", with the tool and project filters removed.
  for (const char* query : {"tool:exec_command git", "project:tamsel tool:exec_command git"})
    EXPECT_EQ(SearchMatchReason::messageSearchQuery(QString::fromLatin1(query)),
              QStringLiteral("git"));
  EXPECT_FALSE(session.messages[1].text.contains(QStringLiteral("git")));
  // m3 is the first message holding "git", since message 1 lacks it.
  EXPECT_EQ(session.firstMessageID(u"git"), QStringLiteral("m3"));
  // An empty result means the check passed.
  EXPECT_FALSE(AppSmokeRunner::verifyDetailWindow(session));
}

TEST(AppSmokeRunner, GlobalSearchCheckPassesAndFailsWithoutAPressAction) {
  const AgentSession session = AppSmokeRunner::makeSmokeSession();
  EXPECT_FALSE(AppSmokeRunner::verifyGlobalSearchPanelWindow(session));

  // A panel whose result row carries the identifier but no press action.
  std::unique_ptr<GlobalSearchPanel> kept;
  // The function gets the panel the check built and keeps it in kept so it stays alive. It returns
  // widgets holding only accessibility markers with the expected names, which expose no press
  // action.
  const auto rowWithoutPress = [&kept](std::unique_ptr<GlobalSearchPanel> panel) {
    kept = std::move(panel);
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("global-search-panel"));
    auto* layout = new QVBoxLayout(root);
    for (const char* name :
         {"global-search-field", "global-search-results", "global-search-result-smoke-session"})
      layout->addWidget(new platform::AccessibilityMarkerView(QString::fromLatin1(name)));
    return root;
  };
  const std::optional<SmokeFailure> failure =
      AppSmokeRunner::verifyGlobalSearchPanelWindow(session, rowWithoutPress);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, QStringLiteral("global search result did not expose a press "
                                             "action: global-search-result-smoke-session"));

  // Only the field marker is present, so the results identifier is the one reported missing.
  const auto missingResults = [&kept](std::unique_ptr<GlobalSearchPanel> panel) {
    kept = std::move(panel);
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("global-search-panel"));
    new platform::AccessibilityMarkerView(QStringLiteral("global-search-field"), {}, root);
    return root;
  };
  EXPECT_EQ(
      AppSmokeRunner::verifyGlobalSearchPanelWindow(session, missingResults)->message,
      QStringLiteral("missing global search accessibility identifier: global-search-results"));
}

#ifdef TAMSEL_APP_BINARY
// The program itself: a passing run, and a variable with another value that
// leaves the app to start normally.
TEST(AppSmokeRunner, ProgramRunsTheCheckOnlyWhenAsked) {
  // A fresh home and config directory, and the offscreen platform, let the program run without a
  // user's settings or a display.
  tamsel::testing::TempDir home;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                     QString::fromStdString((home.path() / "config").string()));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

  QProcess smoke;
  environment.insert(QStringLiteral("TAMSEL_APP_SMOKE"),
                     QStringLiteral("global-search-navigation"));
  smoke.setProcessEnvironment(environment);
  smoke.start(QStringLiteral(TAMSEL_APP_BINARY),
              {QStringLiteral("--tamsel-smoke-global-search-navigation")});
  // The wait allows 120 seconds for the whole check.
  ASSERT_TRUE(smoke.waitForFinished(120'000));
  EXPECT_EQ(smoke.exitCode(), 0);
  EXPECT_EQ(smoke.readAllStandardOutput(),
            QByteArray("TAMSEL_SMOKE_PASS global-search-navigation\n"));
  // The start marker is written once to standard error and the pass line alone to standard output.
  EXPECT_EQ(smoke.readAllStandardError().count("TAMSEL_SMOKE_START global-search-navigation\n"), 1);

  QProcess normal;
  // An empty variable does not request the check. TAMSEL_REPORT_FIRST_WINDOW=1 makes the program
  // report its first window on standard output, after which the test expects exit status 0.
  environment.insert(QStringLiteral("TAMSEL_APP_SMOKE"), QString());
  environment.insert(QStringLiteral("TAMSEL_REPORT_FIRST_WINDOW"), QStringLiteral("1"));
  normal.setProcessEnvironment(environment);
  normal.start(QStringLiteral(TAMSEL_APP_BINARY), QStringList{});
  ASSERT_TRUE(normal.waitForFinished(120'000));
  EXPECT_EQ(normal.exitCode(), 0);
  const QByteArray out = normal.readAllStandardOutput();
  EXPECT_TRUE(out.startsWith("main-window visible=1")) << out.toStdString();
  EXPECT_FALSE(normal.readAllStandardError().contains("TAMSEL_SMOKE"));
}
#endif

}  // namespace
}  // namespace tamsel::app::testing
