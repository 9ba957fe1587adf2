// The session list over 50,000 sessions: how long a model reset takes, how
// long the list needs to lay out and paint its visible rows after one, and a
// repaint after scrolling. The rows are drawn by the delegate: the counter
// "widgets" shows that no widget is made per row.
//
// Run: session_list_bench [--benchmark_filter=...]; it uses the offscreen
// platform unless QT_QPA_PLATFORM says otherwise.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScrollBar>

#include "Views/SessionList/SessionListModel.h"
#include "Views/SessionList/SessionRowDelegate.h"

namespace {

using namespace tamsel::app;

constexpr int kSessions = 50'000;

QList<AgentSession> library() {
  static const QList<AgentSession> sessions = [] {
    const CodeAgent agents[] = {CodeAgent::claudeCode, CodeAgent::codex,   CodeAgent::cursor,
                                CodeAgent::amp,        CodeAgent::factory, CodeAgent::piAgent,
                                CodeAgent::openCode};
    const QDateTime start(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    QList<AgentSession> out;
    out.reserve(kSessions);
    for (int i = 0; i < kSessions; ++i) {
      AgentSession s;
      s.agent = agents[i % 7];
      s.rawID = QStringLiteral("session-%1").arg(i);
      s.id = rawValue(s.agent) + u':' + s.rawID;
      s.projectID = rawValue(s.agent) + QStringLiteral(":/work/project-%1").arg(i % 120);
      // Every tenth title repeats within its project, so duplicate keys exist.
      s.title = QStringLiteral("Refactor module %1 and update its tests").arg(i % 10 == 0 ? 7 : i);
      s.summary = QStringLiteral(
                      "Moved the parser for module %1 behind an interface, updated the callers "
                      "and added tests for the error paths that were never covered before.")
                      .arg(i);
      s.model = i % 2 ? QStringLiteral("gpt-5-codex") : QStringLiteral("claude-sonnet-4");
      s.updatedAt = start.addSecs(-qint64(i) * 600);
      s.messageCount = 10 + i % 300;
      s.inputTokens = 1000 + i;
      s.outputTokens = 200 + i % 1000;
      out.append(s);
    }
    return out;
  }();
  return sessions;
}

SessionRowContext context(bool searching, int generation) {
  SessionRowContext c;
  c.appLanguage = AppLanguage::english;
  c.showsTokenStats = true;
  c.isSearchingGlobally = searching;
  c.activeSearchQuery = searching ? QStringLiteral("parser tests") : QString();
  c.now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
  // A changing pin set forces a reset, as a toggle in the window would.
  c.pinnedSessionIDs.insert(QStringLiteral("codex:session-%1").arg(generation));
  for (int i = 0; i < 200; ++i)
    c.sessionNotes.insert(QStringLiteral("codex:session-%1").arg(i * 7), "parser tests note");
  return c;
}

void BM_ModelReset(benchmark::State& state) {
  const QList<AgentSession> sessions = library();
  SessionListModel model;
  int generation = 0;
  for (auto _ : state) {
    const bool reset =
        model.setContent(sessions, context(state.range(0) != 0, ++generation), false);
    benchmark::DoNotOptimize(reset);
  }
  state.counters["rows"] = model.rowCount();
}
BENCHMARK(BM_ModelReset)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

struct ListFixture {
  SessionListModel model;
  QListView view;
  SessionRowDelegate* delegate = new SessionRowDelegate(&view);
  QImage frame{420, 800, QImage::Format_ARGB32_Premultiplied};

  ListFixture() {
    view.setModel(&model);
    view.setItemDelegate(delegate);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setLayoutMode(QListView::Batched);
    view.setBatchSize(200);
    view.resize(420, 800);
    view.show();
  }

  void paint() {
    QPainter painter(&frame);
    view.render(&painter);
  }
};

// Reset, lay out and paint the first screen, as the window does after a change.
void BM_ResetAndPaintVisibleRows(benchmark::State& state) {
  ListFixture f;
  const QList<AgentSession> sessions = library();
  int generation = 0;
  for (auto _ : state) {
    f.model.setContent(sessions, context(state.range(0) != 0, ++generation), false);
    QApplication::processEvents();
    f.paint();
  }
  state.counters["widgets"] = double(f.view.findChildren<QWidget*>().size());
}
BENCHMARK(BM_ResetAndPaintVisibleRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One frame after a scroll to a far part of the list.
void BM_ScrollAndPaint(benchmark::State& state) {
  ListFixture f;
  f.model.setContent(library(), context(false, 0), false);
  // Let the batched layout finish before scrolling.
  for (int i = 0; i < 400; ++i) QApplication::processEvents();
  QScrollBar* bar = f.view.verticalScrollBar();
  int step = 0;
  for (auto _ : state) {
    bar->setValue(int((qint64(bar->maximum()) * ((step++ * 37) % 100)) / 100));
    f.paint();
  }
  state.counters["widgets"] = double(f.view.findChildren<QWidget*>().size());
}
BENCHMARK(BM_ScrollAndPaint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
