/*
 * Runs one check in two windows. The first is a global search panel given a single made-up
 * session, whose result is pressed through its accessibility marker. The second is a detail view
 * of the same session, whose search target and scroll target are compared with expected IDs.
 * runIfRequested() guards with didStart, builds the session with makeSmokeSession(), and runs the
 * detail check only if the panel check passed. It then writes a START line, followed by either a
 * PASS line on stdout or a FAIL line on stderr, and calls exitProcess. Widgets are found by object
 * name through a recursive walk of each window's child widgets.
 */
#include "App/AppSmokeRunner.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "Models/DetailMessageNavigation.h"
#include "Models/SearchMatchReason.h"
#include "Platform/Clock.h"
#include "Platform/Qt/AccessibilityMarkerView.h"
#include "Services/SessionFigures.h"
#include "Views/Detail/DetailView.h"
#include "Views/GlobalSearch/GlobalSearchPanel.h"
#include "Views/GlobalSearch/GlobalSearchPanelWidget.h"

namespace tamsel::app {

namespace {

// The check's name is both the accepted TAMSEL_APP_SMOKE value and the tag on every START, PASS
// and FAIL line.
const char* const checkName = "global-search-navigation";
// The object name that must appear under the panel window and whose widget is pressed.
const QString resultIdentifier = QStringLiteral("global-search-result-smoke-session");

// UTC keeps the fixed timestamps independent of the machine's time zone.
QDateTime secondsAfter1970(qint64 seconds) {
  return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
}

void writeFailLine(const QString& message) {
  // Flushed at once so the line is written even when a test's replacement exitProcess does not
  // flush.
  std::fprintf(stderr, "TAMSEL_SMOKE_FAIL %s: %s\n", checkName, message.toUtf8().constData());
  std::fflush(stderr);
}

// A window of exactly `size` showing `content`, laid out before returning.
std::unique_ptr<QWidget> hostWindow(QWidget* content, QSize size, const QString& title) {
  // No parent, so this is a top-level window that the returned unique_ptr deletes.
  auto window = std::make_unique<QWidget>(nullptr, Qt::Window);
  window->setWindowTitle(title);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  // A fixed size on the content plus AlignCenter keeps the content at exactly size, whatever the
  // window's final size.
  content->setFixedSize(size);
  layout->addWidget(content, 0, Qt::AlignCenter);
  window->resize(size);
  window->show();
  window->raise();
  window->activateWindow();
  window->ensurePolished();
  // Runs the layout now rather than on a later event-loop pass, so the checks that follow need no
  // event processing.
  layout->activate();
  return window;
}

// One walk serves both queries: names gathers each distinct non-empty object name in depth-first,
// first-seen order, and found gathers widgets whose name equals identifier. A null names or found
// skips that work, and only QWidget children are followed.
void walk(QWidget* element, const QString* identifier, QStringList* names, QList<QWidget*>* found) {
  if (!element) return;
  const QString name = element->objectName();
  if (names && !name.isEmpty() && !names->contains(name)) names->append(name);
  if (found && identifier && name == *identifier) found->append(element);
  for (QObject* child : element->children())
    if (auto* widget = qobject_cast<QWidget*>(child)) walk(widget, identifier, names, found);
}

}  // namespace

bool AppSmokeRunner::didStart = false;

// Both streams are flushed first because std::_Exit does not flush stdio buffers.
std::function<void(int)> AppSmokeRunner::exitProcess = [](int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Ends here, without unwinding a start-up that is still on the stack.
  std::_Exit(status);
};

bool AppSmokeRunner::isRequested(const QProcessEnvironment& environment,
                                 const QStringList& arguments) {
  // The variable is tested first; another value still leaves the argument.
  if (environment.value(QStringLiteral("TAMSEL_APP_SMOKE")) == QLatin1String(checkName))
    return true;
  // The argument must match exactly; an --option=value form does not count.
  return arguments.contains(QStringLiteral("--tamsel-smoke-global-search-navigation"));
}

void AppSmokeRunner::runIfRequested() {
  if (!isRequested(QProcessEnvironment::systemEnvironment(), QCoreApplication::arguments())) return;
  // The flag is set before any work, so a second call returns at once, even if a replaced
  // exitProcess returned.
  if (didStart) return;
  didStart = true;
  std::fprintf(stderr, "TAMSEL_SMOKE_START %s\n", checkName);
  std::fflush(stderr);

  const AgentSession session = makeSmokeSession();
  std::optional<SmokeFailure> failure = verifyGlobalSearchPanelWindow(session);
  // The detail check runs only after the panel check passed, so a FAIL line reports the first
  // failure only.
  if (!failure) failure = verifyDetailWindow(session);
  if (failure) {
    writeFailLine(failure->message);
    exitProcess(1);
    // This return matters only when a test's exitProcess returns instead of ending the process.
    return;
  }
  std::printf("TAMSEL_SMOKE_PASS %s\n", checkName);
  std::fflush(stdout);
  exitProcess(0);
}

AgentSession AppSmokeRunner::makeSmokeSession() {
  AgentSession session;
  session.id = QStringLiteral("smoke-session");
  session.rawID = QStringLiteral("smoke-session");
  session.agent = CodeAgent::codex;
  // The agent prefix the model keeps in front of the project folder.
  session.projectID = QStringLiteral("codex:/Users/example/workspace/tamsel");
  session.title = QStringLiteral("Smoke search navigation");
  session.summary = QStringLiteral("Search result navigation smoke");
  session.model = QStringLiteral("gpt-5-codex");
  session.updatedAt = secondsAfter1970(1'700'000'000);
  session.messageCount = 3;
  session.toolCallCount = 2;
  session.messages = {
      {QStringLiteral("m1"), MessageRole::assistant, std::nullopt,
       QStringLiteral("Reviewed the implementation plan."), secondsAfter1970(1'700'000'001)},
      {QStringLiteral("m2"), MessageRole::tool, QStringLiteral("exec_command"),
       QStringLiteral("cmake --build build"), secondsAfter1970(1'700'000'002)},
      {QStringLiteral("m3"), MessageRole::tool, QStringLiteral("exec_command"),
       QStringLiteral("git diff --check"), secondsAfter1970(1'700'000'003)},
  };
  // Mentions are computed from the three messages and the project path rather than written by
  // hand.
  session.mentions = wholeConversationFigures(session.messages, session.projectPath()).mentions;
  return session;
}

QStringList AppSmokeRunner::accessibilityIdentifiers(const QWidget* root) {
  QStringList names;
  // walk takes a non-const pointer but only reads names, so root is not modified.
  walk(const_cast<QWidget*>(root), nullptr, &names, nullptr);
  return names;
}

QList<QWidget*> AppSmokeRunner::accessibilityObjects(QWidget* root, const QString& identifier) {
  QList<QWidget*> found;
  walk(root, &identifier, nullptr, &found);
  return found;
}

std::optional<SmokeFailure> AppSmokeRunner::verifyGlobalSearchPanelWindow(
    const AgentSession& session, const PanelHost& host) {
  // Static, so the clock is made once and outlives the panel.
  static platform::SystemClock clock;
  std::optional<GlobalSearchNavigationState> navigation;
  // The search callback answers any query at once with the smoke session. The pick callback
  // records navigation only for that session with a detail query of git, and otherwise fails the
  // process.
  auto panel = std::make_unique<GlobalSearchPanel>(
      clock, AppLanguage::english,
      [session](const QString&, const platform::SupersededFlag&,
                GlobalSearchPanel::SearchCompletion done) { done(QList<AgentSession>{session}); },
      [&navigation](const AgentSession& picked, const QString& query) {
        const QString project = AgentSession::canonicalProjectID(picked.projectPath());
        const QString detailQuery = SearchMatchReason::messageSearchQuery(query);
        if (picked.id == QLatin1String("smoke-session") &&
            detailQuery == QLatin1String("git")) {
          // navigation is a local captured by reference; the check after the press reads what this
          // line stores.
          navigation = GlobalSearchNavigationState{project, picked.id, detailQuery};
          return;
        }
        writeFailLine(QStringLiteral("unexpected global search selection"));
        exitProcess(1);
      },
      [] {}, GlobalSearchPanelInitialState{QStringLiteral("tool:exec_command git"), {session}});
  // Ownership of the panel passes to the host widget, which the layout in hostWindow reparents to
  // the window.
  QWidget* content = host ? host(std::move(panel)) : new GlobalSearchPanelWidget(std::move(panel));
  const std::unique_ptr<QWidget> window =
      hostWindow(content, QSize(760, 560), QStringLiteral("Tamsel Global Search Smoke"));
  if (!window->isVisible())
    return SmokeFailure{QStringLiteral("expected a visible global search window")};

  const QStringList identifiers = accessibilityIdentifiers(window.get());
  for (const QString& required :
       {QStringLiteral("global-search-panel"), QStringLiteral("global-search-field"),
        QStringLiteral("global-search-results"), resultIdentifier})
    if (!identifiers.contains(required))
      return SmokeFailure{QStringLiteral("missing global search accessibility identifier: ") +
                          required};

  bool pressed = false;
  // Each widget named resultIdentifier is tried until one is an AccessibilityMarkerView whose
  // press succeeds; others with that name are skipped.
  for (QWidget* element : accessibilityObjects(window.get(), resultIdentifier)) {
    auto* marker = qobject_cast<platform::AccessibilityMarkerView*>(element);
    if (marker && marker->accessibilityPerformPress()) {
      pressed = true;
      break;
    }
  }
  if (!pressed)
    return SmokeFailure{QStringLiteral("global search result did not expose a press action: ") +
                        resultIdentifier};
  // A press that reached the callback with other values would already have ended the process, so
  // this catches a press that never called back.
  if (!navigation || navigation->selectedSessionID != QLatin1String("smoke-session") ||
      navigation->detailSearchQuery != QLatin1String("git"))
    return SmokeFailure{
        QStringLiteral("global search result press did not select the expected session")};
  window->close();
  return std::nullopt;
}

std::optional<SmokeFailure> AppSmokeRunner::verifyDetailWindow(const AgentSession& session) {
  const QString suggested =
      SearchMatchReason::messageSearchQuery(u"project:tamsel tool:exec_command git");
  DetailView::Arguments arguments;
  arguments.session = session;
  arguments.showsTokenStats = true;
  arguments.suggestedMessageSearchQuery = suggested;
  arguments.onUpdateNote = [](QString, QString) {};
  arguments.onTogglePinned = [](QString) {};
  arguments.onToggleFavorite = [](QString) {};
  arguments.onToggleArchive = [](QString) {};
  arguments.onLoadMoreMessages = [](QString) {};
  arguments.onLoadAllMessages = [](QString) {};
  auto* detail = new DetailView(std::move(arguments), AppLanguage::english);
  const std::unique_ptr<QWidget> window =
      hostWindow(detail, QSize(1120, 720), QStringLiteral("Tamsel Smoke"));

  // Counts every visible top-level window in the application, not only this one; the panel window
  // was closed before this check.
  int visible = 0;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isWindow() && top->isVisible()) ++visible;
  if (!window->isVisible() || visible < 1)
    return SmokeFailure{QStringLiteral("expected a visible app window")};

  const QStringList identifiers = accessibilityIdentifiers(window.get());
  for (const QString& required :
       {QStringLiteral("detail-view"), QStringLiteral("detail-message-search-field"),
        QStringLiteral("detail-message-m3")})
    if (!identifiers.contains(required))
      return SmokeFailure{QStringLiteral("missing accessibility identifier: ") + required};

  // Example: projectID codex:/Users/example/workspace/tamsel must give the canonical project
  // /Users/example/workspace/tamsel, with the agent prefix gone.
  const QString project = AgentSession::canonicalProjectID(session.projectPath());
  if (project != QLatin1String("/Users/example/workspace/tamsel"))
    return SmokeFailure{QStringLiteral("unexpected selected project: ") + project};
  if (session.id != QLatin1String("smoke-session"))
    return SmokeFailure{QStringLiteral("unexpected selected session: ") + session.id};
  // Expects messageSearchQuery to drop the project: and tool: filters and keep only the plain word
  // git.
  if (suggested != QLatin1String("git"))
    return SmokeFailure{QStringLiteral("unexpected detail search query: ") + suggested};
  const QString query = suggested.trimmed();
  // Of the three messages only m3's text, git diff --check, contains git, so m3 is the only
  // acceptable first match.
  const std::optional<QString> target = session.firstMessageID(query);
  if (!target) return SmokeFailure{QStringLiteral("detail navigation did not select messages")};
  if (*target != QLatin1String("m3"))
    return SmokeFailure{QStringLiteral("unexpected detail target: ") + *target};
  const std::optional<QString> scroll =
      DetailMessageNavigationState::scrollTargetMessageID(session, session.messages, query);
  if (scroll != QStringLiteral("m3"))
    return SmokeFailure{QStringLiteral("unexpected scroll target: ") +
                        scroll.value_or(QStringLiteral("nil"))};
  window->close();
  return std::nullopt;
}

}  // namespace tamsel::app
