// The desktop app `tamsel`: one store over the user's histories, and a main
// window over it.

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "App/AppSmokeRunner.h"
#include "App/CommandLine.h"
#include "App/MainWindow.h"
#include "App/QuitSignals.h"
#include "App/TamselApp.h"
#include "Platform/DisplayReach.h"
#include "Platform/MemoryPolicy.h"
#include "Platform/Qt/SymbolIcons.h"
#include "Support/Preferences.h"
#include "Support/UpdateFeed.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Layout/LayoutSettling.h"
#include "Views/Shared/Style/FocusMarkStyle.h"
#include "Views/Shared/Style/ViewStyle.h"
#include "persistent_index/index_file.h"
#include "support/process_identity.h"
#include "support/text.h"

namespace {

// For the app's own start-up tests: once the first window is up, prints what
// it shows, and quits unless asked to keep running. Up means activated, with
// its welcome sheet open over it when it has one (the sheet waits for the
// window to be active); a window system that activates nothing is reported
// on after a while as it stands.
void reportFirstWindow(tamsel::app::MainWindow* window, bool quit) {
  auto* poll = new QTimer(window);
  poll->setInterval(20);
  const QDeadlineTimer limit(5000);
  QObject::connect(poll, &QTimer::timeout, window, [window, quit, poll, limit] {
    auto* sheet = window->contentWidget()->welcomeSheet();
    const bool sheetShown = sheet && sheet->isVisible();
    const bool up = sheetShown ||
                    (window->isActiveWindow() && !window->contentView().onboardingSheetPresented());
    if (!up && !limit.hasExpired()) return;
    poll->stop();
    std::printf("main-window visible=%d minimum=%dx%d columns=%d welcome-sheet=%s window=%s\n",
                window->isVisible() ? 1 : 0, window->minimumWidth(), window->minimumHeight(),
                window->contentWidget()->visibleColumnCount(), sheetShown ? "shown" : "hidden",
                qPrintable(window->palette().color(QPalette::Window).name()));
    std::fflush(stdout);
    if (quit) QCoreApplication::quit();
  });
  poll->start();
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

QStringList argumentList(int argc, char** argv) {
  QStringList out;
  for (int i = 0; i < argc; ++i) out.append(QString::fromLocal8Bit(argv[i]));
  return out;
}

// Prints what the command line asked for; the exit status, or -1 to run.
int answer(const tamsel::app::CommandLineRequest& request) {
  using Action = tamsel::app::CommandLineRequest::Action;
  if (request.action == Action::run) return -1;
  const QByteArray text = request.text.toLocal8Bit();
  std::fputs(text.constData(), request.action == Action::usageError ? stderr : stdout);
  return request.action == Action::usageError ? 2 : 0;
}

// A quitting signal that reaches a thread of the refusal's before its box can
// hear it: noted here, told to the box once it can be.
volatile sig_atomic_t refusalQuitSignal = 0;
void noteRefusalQuitSignal(int signal) { refusalQuitSignal = signal; }

// The refusal box's private folder, removed too when Qt cannot start (no
// platform: a display gone since it was judged reachable) and aborts.
std::string refusalFolder;
void removeRefusalFolderBeforeAbort(QtMsgType type, const QMessageLogContext& context,
                                    const QString& message) {
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  if (type != QtFatalMsg || refusalFolder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(refusalFolder, ignored);
}

// The refusal to run is printed, and where nobody reads standard error (a
// start from the desktop's menu) shown in a box too. Qt is started for that
// only with every folder it could write in (HOME, the XDG folders) pointed at
// a private folder of its own, removed after, and no session bus: the
// process is still root, and the home it was given is not its to write in.
int refuse(std::string line, int argc, char** argv) {
  // Whatever names the line carries show as text, on the terminal and in
  // the box.
  tamsel::text::TerminalText shown;
  line = shown.pass(line) + shown.rest();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const bool screen =
      qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
  if (::isatty(STDERR_FILENO) || !screen || platform.startsWith("offscreen") ||
      platform.startsWith("minimal") || tamsel::app::unreachableDisplay(arguments(argc, argv)))
    return 1;
  // A signal from here on waits until QuitSignals is there to close the
  // box, so the folder is removed however the box ends: SIGTERM, SIGINT and
  // SIGHUP as its button does, a second one at once, the folder first.
  sigset_t quitting, before;
  ::sigemptyset(&quitting);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&quitting, signal);
  ::pthread_sigmask(SIG_BLOCK, &quitting, &before);
  // Threads started before the mask (the display check's) would otherwise
  // take a signal's default action and leave the folder behind.
  struct sigaction noting {};
  noting.sa_handler = noteRefusalQuitSignal;
  ::sigemptyset(&noting.sa_mask);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &noting, nullptr);
  char folder[] = "/tmp/tamsel-refusal-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  const std::string made = folder;
  refusalFolder = made;
  qInstallMessageHandler(removeRefusalFolderBeforeAbort);
  const auto removeFolder = [made] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  };
  // The display's key stays where HOME put it.
  if (!qEnvironmentVariableIsSet("XAUTHORITY") && qEnvironmentVariableIsSet("HOME"))
    qputenv("XAUTHORITY", qgetenv("HOME") + "/.Xauthority");
  for (const char* variable :
       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR"})
    qputenv(variable, folder);
  // Without one Qt would make its own in the temporary folder, which may be
  // the user's; a given one is where a Wayland display is found.
  if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", folder);
  qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  {
    QApplication application(argc, argv);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Tamsel"), QString::fromStdString(line));
    box.setTextFormat(Qt::PlainText);
    tamsel::app::QuitSignals quitSignals([removeFolder] {
      removeFolder();
      return 1;
    });
    QObject::connect(&quitSignals, &tamsel::app::QuitSignals::quitRequested, &box,
                     &QMessageBox::reject);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (refusalQuitSignal == 0) box.exec();
    removeFolder();
  }
  // Again, for what Qt's teardown may have written there.
  removeFolder();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The names the desktop, the settings file and --version see; set before
  // anything reads them. Nothing here touches a file.
  QCoreApplication::setApplicationName(QStringLiteral("Tamsel"));
  QCoreApplication::setOrganizationName(QStringLiteral("Tamsel"));
  QCoreApplication::setApplicationVersion(
      tamsel::app::AppVersion::shortVersion(tamsel::app::BundleInfo::main()));

  // Help, version and a mistake on the line touch no file and need no
  // display: answered whoever the app would be, before one is opened
  // (QApplication aborts where none can be reached).
  const tamsel::app::CommandLineRequest request =
      tamsel::app::readCommandLine(tamsel::app::withoutToolkitOptions(argumentList(argc, argv)));
  if (const int status = answer(request); status >= 0) return status;
  // The index the line names is the one rule's answer for the whole run,
  // for the app and every probe it starts; it counts in who the app is.
  std::vector<tamsel::process_identity::GivenPath> written;
  if (!request.indexPath.isEmpty()) {
    const std::filesystem::path index(QFile::encodeName(request.indexPath).toStdString());
    tamsel::persistent_index::use_given_index_path(index);
    written.push_back({"--index-path", index});
  }

  // Before Qt, the desktop bus, the accessibility bridge or any file: who
  // the app is decides what the kernel lets it read, write and start.
  const auto settled = tamsel::process_identity::settle("tamsel", written);
  if (!settled.ok()) return refuse(settled.error(), argc, argv);
  // What the user it became cannot reach is told, not left to Qt's abort.
  if (const auto why = tamsel::app::unreachableDisplay(arguments(argc, argv))) {
    const std::string line =
        tamsel::app::unreachableDisplayLine(*why, settled->became, settled->account, "tamsel");
    std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
  }
  tamsel::app::setUpHeap();
  // A file-size limit (ulimit -f, a unit's LimitFSIZE=) then fails a write
  // with EFBIG, which the settings store tells and retries, instead of
  // ending the app with what it has not written yet.
  ::signal(SIGXFSZ, SIG_IGN);
  QGuiApplication::setDesktopFileName(QStringLiteral(TAMSEL_APP_ID));

  QApplication application(argc, argv);
  // QApplication has taken out its own options; the rest must be ours.
  if (const int status = answer(tamsel::app::readCommandLine(QCoreApplication::arguments()));
      status >= 0)
    return status;
  tamsel::app::platform::useFallbackIconTheme();
  tamsel::app::style::useReadableFocusMarks();
  tamsel::app::style::keepFaintTextReadable();
  tamsel::app::settleLayoutsBeforePainting();
  // Before the first window, so no widget is read through Qt's defaults.
  tamsel::app::a11y::installInterfaces();
  QApplication::setWindowIcon(tamsel::app::platform::applicationIcon());

  // Before anything can change: a signal from then on quits as File → Quit,
  // and a second one ends the app after the settings' last write.
  tamsel::app::QuitSignals quitSignals([preferences = tamsel::app::Preferences::standard()] {
    return preferences->writeLast() ? 0 : 1;
  });
  tamsel::app::TamselApp app;
  QObject::connect(&quitSignals, &tamsel::app::QuitSignals::quitRequested, &app,
                   &tamsel::app::TamselApp::quit);
  tamsel::app::MainWindow* first = app.openWindow();
  // Launching has finished once the event loop runs: the second chance.
  QTimer::singleShot(0, &app, [] { tamsel::app::AppSmokeRunner::runIfRequested(); });
  if (qEnvironmentVariableIsSet("TAMSEL_REPORT_FIRST_WINDOW"))
    reportFirstWindow(first, qgetenv("TAMSEL_REPORT_FIRST_WINDOW") != "keep-running");
  const int status = application.exec();
  // A logout gives an app a few seconds. Work that has not stopped by then
  // (a source still being read) is left behind once the store is written:
  // the index it writes rolls back, as after a kill.
  const bool ended = app.finishWork(std::chrono::seconds(1));
  const int exitStatus = app.preferences().writeLast() || status != 0 ? status : 1;
  if (!ended) {
    std::fflush(nullptr);
    ::_exit(exitStatus);
  }
  return exitStatus;
}
