#pragma once

// The built-in smoke test "global-search-navigation": a search result pressed
// in the real global search panel leads to the session's detail with the
// matching message as target. Asked for by TAMSEL_APP_SMOKE or a command-line
// argument; the app calls runIfRequested() at three points of its start, and
// the test runs at most once per process, then ends the process (0 pass,
// 1 fail).

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/GlobalSearchNavigationState.h"

class QProcessEnvironment;
class QWidget;

namespace tamsel::app {

class GlobalSearchPanel;

struct SmokeFailure {
  QString message;
};

class AppSmokeRunner {
 public:
  AppSmokeRunner() = delete;

  static void runIfRequested();

  // For tests: the request rule and the steps on their own.
  static bool isRequested(const QProcessEnvironment& environment, const QStringList& arguments);
  static AgentSession makeSmokeSession();
  // Builds the widget that hosts the panel; the real panel widget unless a
  // test gives another.
  using PanelHost = std::function<QWidget*(std::unique_ptr<GlobalSearchPanel>)>;
  static std::optional<SmokeFailure> verifyGlobalSearchPanelWindow(const AgentSession& session,
                                                                   const PanelHost& host = {});
  static std::optional<SmokeFailure> verifyDetailWindow(const AgentSession& session);
  // Identifiers (object names) found under `root`, and the widgets carrying
  // one, in walk order.
  static QStringList accessibilityIdentifiers(const QWidget* root);
  static QList<QWidget*> accessibilityObjects(QWidget* root, const QString& identifier);

  // Ends the process; tests replace it.
  static std::function<void(int)> exitProcess;
  static bool didStart;
};

}  // namespace tamsel::app
