// The desktop app `tamsel`: one store over the user's histories, and a main
// window over it.

#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "App/MainWindow.h"
#include "App/MemoryPolicy.h"
#include "App/TamselApp.h"
#include "App/AppSmokeRunner.h"
#include "Views/Main/ContentViewWidget.h"

namespace {

// For the app's own start-up test: once the first window is up, prints what
// it shows and quits.
void reportFirstWindowAndQuit(tamsel::app::MainWindow* window) {
  QTimer::singleShot(0, window, [window] {
    auto* sheet = window->contentWidget()->welcomeSheet();
    std::printf("main-window visible=%d minimum=%dx%d columns=%d welcome-sheet=%s\n",
                window->isVisible() ? 1 : 0, window->minimumWidth(), window->minimumHeight(),
                window->contentWidget()->visibleColumnCount(),
                sheet && sheet->isVisible() ? "shown" : "hidden");
    std::fflush(stdout);
    QCoreApplication::quit();
  });
}

}  // namespace

int main(int argc, char** argv) {
  tamsel::app::useOneMallocArena();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tamsel"));
  QApplication::setOrganizationName(QStringLiteral("Tamsel"));

  tamsel::app::TamselApp app;
  tamsel::app::MainWindow* first = app.openWindow();
  // Launching has finished once the event loop runs: the second chance.
  QTimer::singleShot(0, &app, [] { tamsel::app::AppSmokeRunner::runIfRequested(); });
  if (qEnvironmentVariableIsSet("TAMSEL_REPORT_FIRST_WINDOW")) reportFirstWindowAndQuit(first);
  return application.exec();
}
