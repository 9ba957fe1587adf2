// Opens one big session in the detail pane, as the window does (its
// preparation on a thread pool), and reports the longest stall of the GUI
// thread while opening it, scrolling it, typing in its search, typing a word
// in the window's session search (the pane's suggested search) and resizing
// it, and the
// memory the pane holds beside the session's loaded messages.
//
//   session_stall_bench [MB ...]   (default 20 60 200)
//
// Each size is a session of Claude Code's make: as many messages as a
// history file of that size held (168,603 in 200 MB), short requests, answers
// of a few paragraphs, tool results of a few kB and now and then a long log,
// over several days. One block per size:
//   session <MB> MB\t<messages>
//   stall open|scroll|search|suggest|resize\t<longest ms>\t<until shown ms>
//   cpu open|scroll|search|suggest|resize\t<GUI thread's CPU in its longest slice, ms>
//   memory\t<session MB>\t<pane MB>
//   row plain|local|global\t<longest ms of one row's making, per keystroke>
// The row is what the session list's size hint and paint make of the open
// session (sessionRowPresentation), with the list's own filter
// (matchesLocalSearch) for each keystroke of a search typed in the list,
// the session's mentions worked out before, off the window's thread, as the
// store works them out when it reads a session whole.
// The session is the resident set its messages added; the pane the resident
// set added once it was opened, scrolled and searched, its widgets scrolled
// away deleted.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimeZone>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

// Under callgrind (--instr-atstart=no) only one step is counted: the
// suggest step, or the one SESSION_STALL_PROFILE names (open, scroll, search,
// resize).
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif
#include "../app_stall/stall_watcher.h"
#include "Models/CoreSessionRules.h"
#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Platform/FakePlatform.h"
#include "Platform/MemoryPolicy.h"
#include "Services/SessionFigures.h"
#include "Views/Detail/DetailMessageFilterBar.h"
#include "Views/Detail/DetailView.h"
#include "Views/Detail/MessageListView.h"
#include "Views/SessionList/SessionRow.h"

using namespace tamsel::app;
using namespace tamsel::bench_stall;

namespace {

// Messages per MB of a Claude Code history file, from the 200 MB session.
constexpr double messagesPerMegabyte = 168603.0 / 200.0;

AgentSession bigSession(int megabytes, const QDateTime& start) {
  AgentSession session;
  session.id = QStringLiteral("claudeCode:big-%1").arg(megabytes);
  session.rawID = QStringLiteral("big-%1").arg(megabytes);
  session.agent = CodeAgent::claudeCode;
  session.title = QStringLiteral("A long refactor");
  const int count = int(megabytes * messagesPerMegabyte);
  const QString paragraph = QStringLiteral(
      "The retry policy moves into the shared network layer, so every client backs off the same "
      "way and the parser no longer sleeps on its own thread.");
  const QString logLine = QStringLiteral("  ok 1234 parser::tokens::split_on_whitespace (0.42 ms)\n");
  session.messages.reserve(count);
  for (int i = 0; i < count; ++i) {
    const int turn = i % 6;
    MessageRole role = MessageRole::assistant;
    std::optional<QString> tool;
    QString text;
    if (turn == 0) {
      role = MessageRole::user;
      text = QStringLiteral("Step %1: look at the parser's retry policy again").arg(i);
    } else if (turn == 1 || turn == 4) {
      text = paragraph.repeated(1 + i % 4);
    } else if (turn == 2) {
      role = MessageRole::tool;
      tool = QStringLiteral("Bash");
      text = QStringLiteral("$ cargo test parser\n") + logLine.repeated(i % 97 == 0 ? 400 : 12);
    } else if (turn == 3) {
      role = MessageRole::tool;
      tool = QStringLiteral("Read");
      text = QStringLiteral("src/parser/retry.rs\n") + paragraph.repeated(3);
    } else {
      text = QStringLiteral("<thinking>") + paragraph + QStringLiteral("</thinking>");
    }
    session.messages.append({QStringLiteral("m%1").arg(i), role, tool, std::move(text),
                             start.addSecs(qint64(i) * 7)});
  }
  session.messageCount = count;
  return session;
}

struct Figures {
  double stall = 0;
  double cpu = 0;
  double shownMs = 0;
};

void print(const char* action, const Figures& f) {
  std::printf("stall %s\t%.1f\t%.0f\ncpu %s\t%.1f\n", action, f.stall, f.shownMs, action, f.cpu);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The heap as the app sets it up: its memory figures are the app's.
  setUpHeap();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::max(1, atoi(argv[i])));
  if (sizes.empty()) sizes = {20, 60, 200};

  platform::ThreadPoolExecutor executor;
  platform::FakePlatformServices fakes;
  const QDateTime start(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
  platform::ManualClock clock(start.addDays(30));
  StallWatcher watcher;
  const QByteArray profiled = qEnvironmentVariableIsEmpty("SESSION_STALL_PROFILE")
                                  ? QByteArray("suggest")
                                  : qgetenv("SESSION_STALL_PROFILE");
  const auto startCounting = [&](const char* step) {
    if (profiled == step) {
      CALLGRIND_START_INSTRUMENTATION;
    }
  };
  const auto stopCounting = [&](const char* step) {
    if (profiled == step) {
      CALLGRIND_STOP_INSTRUMENTATION;
    }
  };

  for (const int megabytes : sizes) {
    const double before = residentMegabytes();
    DetailView::Arguments arguments;
    arguments.session = bigSession(megabytes, start);
    const double sessionMb = residentMegabytes() - before;
    std::printf("session %d MB\t%lld\n", megabytes,
                static_cast<long long>(arguments.session->messages.size()));

    auto view = std::make_unique<DetailView>(
        DetailView::Arguments{}, AppLanguage::english,
        DetailView::Environment{fakes.services(), &clock, QTimeZone("UTC")});
    view->prepareOn(executor);
    view->resize(1100, 800);
    view->show();
    runUntil([] { return true; }, 1000, 100);
    MessageListView* list = view->messageList();
    const auto shown = [&] { return !view->isPreparingMessages() && list->rowCount() > 0; };
    const double paneBefore = residentMegabytes();

    // Open: the session handed to the pane, until its rows show.
    Figures open;
    watcher.reset();
    QElapsedTimer timer;
    timer.start();
    startCounting("open");
    QTimer::singleShot(0, [&] { view->update(arguments, AppLanguage::english); });
    runUntil([&] { return timer.elapsed() > 0 && shown(); }, 600000, 0);
    open.shownMs = double(timer.elapsed());
    stopCounting("open");
    runUntil([] { return true; }, 1000, 300);
    open.stall = watcher.longest();
    open.cpu = watcher.takeActionCpu();
    print("open", open);

    // Scroll: a wheel's steps down the top, jumps through the whole list by
    // the scroll bar, and the keys to the end and back.
    Figures scroll;
    watcher.reset();
    timer.restart();
    QScrollBar* bar = list->verticalScrollBar();
    std::vector<std::function<void()>> steps;
    for (int i = 0; i < 40; ++i) steps.push_back([bar] { bar->setValue(bar->value() + 120); });
    for (int i = 1; i <= 20; ++i)
      steps.push_back([bar, i] { bar->setValue(int(qint64(bar->maximum()) * i / 20)); });
    steps.push_back([list] { list->setFocus(); });
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
        {Qt::Key_Home, Qt::ControlModifier}, {Qt::Key_PageDown, Qt::NoModifier},
        {Qt::Key_PageDown, Qt::NoModifier},  {Qt::Key_End, Qt::ControlModifier},
        {Qt::Key_PageUp, Qt::NoModifier},    {Qt::Key_Home, Qt::NoModifier}};
    for (const auto& [key, modifiers] : keys)
      steps.push_back([list, key, modifiers] {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(list, &press);
      });
    startCounting("scroll");
    for (const auto& step : steps) {
      QTimer::singleShot(0, step);
      runUntil([] { return true; }, 1000, 30);
    }
    stopCounting("scroll");
    scroll.shownMs = double(timer.elapsed());
    scroll.stall = watcher.longest();
    scroll.cpu = watcher.takeActionCpu();
    print("scroll", scroll);

    // Search: typed at a typist's pace, then cleared, until the list shows
    // the messages again.
    Figures search;
    QLineEdit* field = view->filterBar()->searchField();
    watcher.reset();
    timer.restart();
    const QString typed = QStringLiteral("retry policy");
    startCounting("search");
    for (qsizetype i = 1; i <= typed.size(); ++i) {
      QTimer::singleShot(0, [field, text = typed.left(i)] { field->setText(text); });
      runUntil([] { return true; }, 1000, 120);
    }
    QTimer::singleShot(0, [field] { field->clear(); });
    runUntil([&] { return shown(); }, 600000, 0);
    stopCounting("search");
    search.shownMs = double(timer.elapsed());
    runUntil([] { return true; }, 1000, 300);
    search.stall = watcher.longest();
    search.cpu = watcher.takeActionCpu();
    print("search", search);

    // Suggest: a word typed in the window's session search with the session
    // open, each keystroke handing the pane a new suggested search, until the
    // list shows its matches.
    Figures suggest;
    watcher.reset();
    timer.restart();
    DetailView::Arguments suggested = arguments;
    startCounting("suggest");
    for (qsizetype i = 1; i <= typed.size(); ++i) {
      suggested.suggestedMessageSearchQuery = typed.left(i);
      QTimer::singleShot(0, [&view, suggested] { view->update(suggested, AppLanguage::english); });
      runUntil([] { return true; }, 1000, 120);
    }
    runUntil([&] { return shown(); }, 600000, 0);
    suggest.shownMs = double(timer.elapsed());
    stopCounting("suggest");
    runUntil([] { return true; }, 1000, 300);
    suggest.stall = watcher.longest();
    suggest.cpu = watcher.takeActionCpu();
    print("suggest", suggest);

    // Resize: the pane made narrower and wider again, a window's edge
    // dragged, each width a new estimate for every row.
    Figures resize;
    watcher.reset();
    timer.restart();
    startCounting("resize");
    for (const int width : {1000, 900, 800, 900, 1000, 1100}) {
      QTimer::singleShot(0, [&view, width] { view->resize(width, 800); });
      runUntil([] { return true; }, 1000, 60);
    }
    stopCounting("resize");
    resize.shownMs = double(timer.elapsed());
    runUntil([] { return true; }, 1000, 300);
    resize.stall = watcher.longest();
    resize.cpu = watcher.takeActionCpu();
    print("resize", resize);

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::printf("memory\t%.0f\t%.0f\n", sessionMb, residentMegabytes() - paneBefore);
    std::fflush(stdout);

    // The session list's row of the open session, as a keystroke in the
    // list's search makes it again.
    AgentSession listed = *arguments.session;
    listed.mentions =
        wholeConversationFigures(listed.messages, listed.projectPath()).mentions;
    for (const auto& [mode, globally] :
         {std::pair{"plain", false}, std::pair{"local", false}, std::pair{"global", true}}) {
      SessionRowContext context;
      context.appLanguage = AppLanguage::english;
      context.isSearchingGlobally = globally;
      double longest = 0;
      const QString typed =
          QByteArray(mode) == "plain" ? QString() : QStringLiteral("retry policy");
      for (qsizetype i = typed.isEmpty() ? 0 : 1; i <= typed.size(); ++i) {
        context.activeSearchQuery = typed.left(i);
        QElapsedTimer row;
        row.start();
        const SessionRowPresentation made =
            sessionRowPresentation(listed, SessionRowFlags{}, context);
        if (!context.activeSearchQuery.isEmpty())
          (void)listed.matchesLocalSearch(context.activeSearchQuery);
        longest = std::max(longest, double(row.nsecsElapsed()) / 1e6);
        if (made.title.isEmpty()) std::printf("?");
      }
      std::printf("row %s\t%.2f\n", mode, longest);
    }
    std::fflush(stdout);
    view.reset();
    executor.waitForRunningWork();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return 0;
}
