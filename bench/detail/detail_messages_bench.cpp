// Opens the detail pane on a session of many messages and scrolls it from
// top to bottom, reporting how long opening and scrolling took and how many
// rows were built at most. Runs on the offscreen platform.
//
//   detail_messages_bench [message count, default 5000]
//
// The memory figure is the resident set after scrolling, once the widgets
// scrolled away have been deleted as the app's event loop would delete them.
//
// With BENCH_NO_PAINT set, scrolling skips the repaints, which separates the
// list's own work from drawing; BENCH_OPEN_ONLY stops after opening.

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimeZone>
#include <QEvent>
#include <QFile>
#include <cstdio>

#include "Platform/Clock.h"
#include "Platform/FakePlatform.h"
#include "Views/Detail/DetailView.h"
#include "Views/Detail/MessageListView.h"
#include "../app_stall/stall_watcher.h"

using namespace tamsel::app;
using tamsel::bench_stall::residentMegabytes;

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;

  AgentSession session;
  session.id = "codex:bench";
  session.rawID = "bench";
  session.title = "Benchmark session";
  const QDateTime start(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
  for (int i = 0; i < count; ++i) {
    const MessageRole role = i % 4 == 0   ? MessageRole::user
                             : i % 4 == 3 ? MessageRole::tool
                                          : MessageRole::assistant;
    QString text = QString("Message %1: ").arg(i);
    for (int words = 0; words < (i % 7) * 12 + 5; ++words) text += "parser token ";
    if (i % 50 == 0)
      for (int line = 0; line < 30; ++line) text += QString("\nline %1").arg(line);
    session.messages.append(
        {QString("m%1").arg(i), role,
         role == MessageRole::tool ? std::optional<QString>("exec_command") : std::nullopt, text,
         start.addSecs(i * 97)});
  }
  session.messageCount = count;

  tamsel::app::platform::FakePlatformServices fakes;
  tamsel::app::platform::ManualClock clock(start.addDays(30));
  DetailView::Arguments arguments;
  arguments.session = session;
  QElapsedTimer timer;
  timer.start();
  DetailView view(arguments, AppLanguage::english, {fakes.services(), &clock, QTimeZone("UTC")});
  view.resize(1100, 800);
  view.show();
  app.processEvents();
  const qint64 openMs = timer.elapsed();

  if (qEnvironmentVariableIsSet("BENCH_OPEN_ONLY")) {
    std::printf("open %lld ms\n", static_cast<long long>(openMs));
    return 0;
  }
  MessageListView* list = view.messageList();
  QScrollBar* bar = list->verticalScrollBar();
  int mostBuilt = list->builtRowCount();
  int steps = 0;
  timer.restart();
  while (bar->value() < bar->maximum()) {
    bar->setValue(bar->value() + list->viewport()->height() / 2);
    if (!qEnvironmentVariableIsSet("BENCH_NO_PAINT")) app.processEvents();
    mostBuilt = std::max(mostBuilt, list->builtRowCount());
    ++steps;
  }
  const qint64 scrollMs = timer.elapsed();
  timer.restart();
  list->scrollToMessage(QString("m%1").arg(count / 2));
  const qint64 jumpMs = timer.elapsed();

  std::printf("messages %d rows %d\n", count, list->rowCount());
  std::printf("open %lld ms\n", static_cast<long long>(openMs));
  std::printf("scroll %d half-screens in %lld ms (%.2f ms each)\n", steps,
              static_cast<long long>(scrollMs), steps ? double(scrollMs) / steps : 0.0);
  std::printf("jump to the middle %lld ms\n", static_cast<long long>(jumpMs));
  std::printf("most rows built at once %d\n", mostBuilt);
  // Rows scrolled away are deleted later; the event loop would have done so
  // long before a person looks at the memory.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::printf("resident memory %.0f MB\n", residentMegabytes());
  return 0;
}
