/*
 * Tests how the app reads its command line: the action chosen, the index path, the help, version
 * and error text, and which toolkit options are removed first. Two further tests start the real
 * binary. One checks that help, version and unknown options answer without a display and exit with
 * the right status. The other checks that a given --index-path is where the first refresh builds
 * the index, above the environment variable and the default place.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <filesystem>

#include "App/CommandLine.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::app {
namespace {

using Action = CommandLineRequest::Action;

TEST(CommandLine, AnswersHelpAndVersionAndRefusesWhatItDoesNotKnow) {
  struct Case {
    QStringList arguments;
    Action action;
    const char* textHolds;
    // Cases that give no index path expect an empty one.
    QString indexPath = {};
  };
  // An index path can come as a separate argument or after "="; an empty or missing value is an
  // error, and the last one given wins. Help, whether named --help, -h or --help-all, is chosen
  // even with an unknown option on the line.
  const Case cases[] = {
      {{"tamsel"}, Action::run, ""},
      {{"tamsel", "--tamsel-smoke-global-search-navigation"}, Action::run, ""},
      {{"tamsel", "--index-path", "/moved/index.sqlite"}, Action::run, "", "/moved/index.sqlite"},
      {{"tamsel", "--index-path=relative/名前 index"}, Action::run, "", "relative/名前 index"},
      // The last one given counts, as with the probe.
      {{"tamsel", "--index-path", "/a", "--index-path", "/b"}, Action::run, "", "/b"},
      {{"tamsel", "--index-path"}, Action::usageError, "index-path"},
      {{"tamsel", "--index-path", ""}, Action::usageError, "--index-path requires a file path"},
      {{"tamsel", "--index-path="}, Action::usageError, "--index-path requires a file path"},
      {{"tamsel", "--index-path", "/i", "stray"}, Action::usageError, "Unexpected argument: stray"},
      {{"tamsel", "--help"}, Action::showHelp, "--index-path <FILE>"},
      {{"/usr/bin/tamsel", "--help"}, Action::showHelp, "Usage: tamsel [options]"},
      {{"tamsel", "-h"}, Action::showHelp, "--tamsel-smoke-global-search-navigation"},
      {{"tamsel", "--help-all"}, Action::showHelp, "--version"},
      {{"tamsel", "--version"}, Action::showVersion, "tamsel "},
      {{"tamsel", "-v"}, Action::showVersion, "tamsel "},
      // Help wins over a mistake elsewhere on the line.
      {{"tamsel", "--no-such-option", "--help"}, Action::showHelp, "--version"},
      {{"tamsel", "--no-such-option"}, Action::usageError, "no-such-option"},
      {{"tamsel", "stray"}, Action::usageError, "Unexpected argument: stray"},
  };
  for (const Case& c : cases) {
    const CommandLineRequest request = readCommandLine(c.arguments);
    const std::string label = c.arguments.join(' ').toStdString();
    EXPECT_EQ(request.action, c.action) << label;
    EXPECT_EQ(request.indexPath, c.indexPath) << label;
    EXPECT_TRUE(request.text.contains(QString::fromUtf8(c.textHolds)))
        << label << "\n"
        << request.text.toStdString();
    // Every usage error points the user to --help.
    if (c.action == Action::usageError) {
      EXPECT_TRUE(request.text.contains("--help")) << label;
    }
    // asksForInformationOnly must agree with the parse: true for help and version only.
    EXPECT_EQ(asksForInformationOnly(c.arguments),
              c.action == Action::showHelp || c.action == Action::showVersion)
        << label;
  }
}

TEST(CommandLine, LeavesTheToolkitsOptionsForTheToolkit) {
  struct Case {
    QStringList arguments;
    QStringList left;
  };
  // Toolkit options are removed with their values, even a value starting with "-". After "--"
  // nothing is removed.
  const Case cases[] = {
      {{"tamsel", "-platform", "xcb", "--version"}, {"tamsel", "--version"}},
      {{"tamsel", "--style=Fusion", "-reverse", "--bogus"}, {"tamsel", "--bogus"}},
      {{"tamsel", "-display", ":1", "stray"}, {"tamsel", "stray"}},
      // A value that looks like an option is still the toolkit's value.
      {{"tamsel", "-qwindowtitle", "-x"}, {"tamsel"}},
      {{"tamsel", "--bogus", "--", "-style"}, {"tamsel", "--bogus", "--", "-style"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(withoutToolkitOptions(c.arguments), c.left) << c.arguments.join(' ').toStdString();
}

// The real program answers --help and --version without any display to
// connect to (a terminal over ssh, a package's post-install check), and
// refuses an unknown option with the usage status.
TEST(TamselProgramCommandLine, AnswersWithoutADisplayAndEndsWithItsStatus) {
  struct Case {
    QStringList arguments;
    // Only the --no-such-option case runs offscreen, since unknown options are read once the GUI
    // is up.
    bool offscreen;  // unknown options are read once the GUI is up
    int status;
    QByteArray stdoutHolds;
    QByteArray stderrHolds;
  };
  const Case cases[] = {
      {{"--version"}, false, 0, "tamsel " TAMSEL_PROJECT_VERSION "\n", ""},
      {{"--help"}, false, 0, "--tamsel-smoke-global-search-navigation", ""},
      {{"--no-such-option"}, true, 2, "", "no-such-option"},
      {{"--bogus"}, false, 2, "", "Unknown option 'bogus'"},
      {{"--index-path"}, false, 2, "", "index-path"},
      {{"--index-path", ""}, false, 2, "", "--index-path requires a file path"},
      {{"-platform", "offscreen", "--bogus"}, false, 2, "", "Unknown option 'bogus'"},
  };
  for (const Case& c : cases) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing the display variables leaves the program no display to connect to.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      environment.remove(name);
    if (c.offscreen) environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TAMSEL_APP_BINARY), c.arguments);
    const std::string label = c.arguments.join(' ').toStdString();
    ASSERT_TRUE(program.waitForFinished(30000)) << label;
    const QByteArray out = program.readAllStandardOutput();
    const QByteArray err = program.readAllStandardError();
    // A crash would show as an abnormal exit even with the right output.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << label << err.toStdString();
    EXPECT_EQ(program.exitCode(), c.status) << label << err.toStdString();
    EXPECT_TRUE(out.contains(c.stdoutHolds)) << label << out.toStdString();
    EXPECT_TRUE(err.contains(c.stderrHolds)) << label << err.toStdString();
  }
}

// The real program started with --index-path keeps its index there for the
// run, and makes none at the default place.
TEST(TamselProgramCommandLine, AnIndexPathGivenIsTheIndexOfTheRun) {
  tamsel::testing::TempDir home;
  // Onboarding is marked complete in the isolated config, so the program goes on to refresh the
  // index.
  home.write(".config/Tamsel/Tamsel.conf", "[General]\nhasCompletedOnboarding=true\n");
  const std::filesystem::path given = home.path() / "moved" / "index.sqlite";
  std::filesystem::create_directories(given.parent_path());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", QString::fromStdString(home.path().string()));
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home.path() / ".config").string()));
  environment.insert("XDG_DATA_HOME",
                     QString::fromStdString((home.path() / ".local/share").string()));
  // The environment names another index file. The command-line path must win over it.
  environment.insert("TAMSEL_INDEX_PATH",
                     QString::fromStdString((home.path() / "environment.sqlite").string()));
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  // keep-running keeps the program alive after its first window, so the test ends it.
  environment.insert("TAMSEL_REPORT_FIRST_WINDOW", "keep-running");
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(TAMSEL_APP_BINARY),
                {QStringLiteral("--index-path"), QString::fromStdString(given.string())});
  // The first refresh builds the index where the line says.
  const bool built = QTest::qWaitFor(
      [&] { return std::filesystem::exists(given) || program.state() == QProcess::NotRunning; },
      60000);
  // The program is ended before the results are checked, so it never outlives the test.
  program.terminate();
  EXPECT_TRUE(program.waitForFinished(30000));
  ASSERT_TRUE(built);
  EXPECT_TRUE(std::filesystem::exists(given)) << program.readAllStandardError().toStdString();
  // Neither the environment's path nor the default data location gets an index.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "environment.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".local/share/Tamsel/index.sqlite"));
}

}  // namespace
}  // namespace tamsel::app
