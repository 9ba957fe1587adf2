// The session list over 50,000 sessions: how long a new list or a mark takes
// to apply, how long the list needs to lay out and paint its visible rows
// after one, a repaint after scrolling, and what a mark toggle and a refresh
// cost the view (full resets and rows measured again). The rows are drawn by the delegate: the
// counter "widgets" shows that no widget is made per row.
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
  // A changing pin set, as a toggle in the window makes: two rows redrawn.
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

// What the model told the view after one change: full resets, and the rows
// it must draw and measure again (changed or inserted). Moves keep a row's
// look and height.
struct ChangeCounter {
  explicit ChangeCounter(SessionListModel& model) {
    QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    QObject::connect(
        &model, &QAbstractItemModel::dataChanged,
        [this](const QModelIndex& a, const QModelIndex& b) { rows += b.row() - a.row() + 1; });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [this](const QModelIndex&, int a, int b) { rows += b - a + 1; });
  }
  void report(benchmark::State& state) const {
    state.counters["resets"] =
        benchmark::Counter(double(resets), benchmark::Counter::kAvgIterations);
    state.counters["rows_remeasured"] =
        benchmark::Counter(double(rows), benchmark::Counter::kAvgIterations);
  }
  int resets = 0;
  qint64 rows = 0;
};

// A fresh copy of the library, as a refresh decodes it: `added` new sessions
// on top, and the session at `moved` updated and first after them.
QList<AgentSession> refreshedLibrary(int added, int moved) {
  QList<AgentSession> out;
  out.reserve(kSessions + added);
  for (int i = 0; i < added; ++i) {
    AgentSession s = library().at(i);
    s.rawID = QStringLiteral("new-%1").arg(i);
    s.id = rawValue(s.agent) + u':' + s.rawID;
    out.append(s);
  }
  AgentSession updated = library().at(moved);
  updated.messageCount += 1;
  out.append(updated);
  for (int i = 0; i < kSessions; ++i) {
    if (i == moved) continue;
    AgentSession s = library().at(i);
    s.title = QString(s.title.constData(), s.title.size());  // not shared with the last list
    s.summary = QString(s.summary.constData(), s.summary.size());
    out.append(s);
  }
  return out;
}

// Favouriting one row, laid out and painted: one row redrawn, no reset.
void BM_MarkToggleAndPaint(benchmark::State& state) {
  ListFixture f;
  const QList<AgentSession> sessions = library();
  SessionRowContext c = context(false, 0);
  f.model.setContent(sessions, c, false);
  for (int i = 0; i < 400; ++i) QApplication::processEvents();
  ChangeCounter counter(f.model);
  int generation = 0;
  for (auto _ : state) {
    const QString id = sessions.at(generation++ % 20).id;
    if (!c.favoriteSessionIDs.remove(id)) c.favoriteSessionIDs.insert(id);
    f.model.setContent(sessions, c, false);
    QApplication::processEvents();
    f.paint();
  }
  counter.report(state);
}
BENCHMARK(BM_MarkToggleAndPaint)->Unit(benchmark::kMillisecond);

// A refresh of 50,000 sessions that adds three on top and moves one: applied
// as keyed inserts and a move, laid out and painted.
// Shows `first`, then alternates between the two lists once per iteration,
// each applied, laid out and painted.
void alternateAndPaint(benchmark::State& state, const QList<AgentSession>& first,
                       const QList<AgentSession>& second) {
  ListFixture f;
  const QList<AgentSession>* lists[] = {&first, &second};
  f.model.setContent(first, context(false, 0), false);
  for (int i = 0; i < 400; ++i) QApplication::processEvents();
  ChangeCounter counter(f.model);
  int generation = 0;
  for (auto _ : state) {
    f.model.setContent(*lists[++generation % 2], context(false, 0), false);
    QApplication::processEvents();
    f.paint();
  }
  counter.report(state);
}

void BM_RefreshAppliedAndPaint(benchmark::State& state) {
  alternateAndPaint(state, refreshedLibrary(0, 500), refreshedLibrary(3, 900));
}
BENCHMARK(BM_RefreshAppliedAndPaint)->Unit(benchmark::kMillisecond);

// For comparison: a list of sessions none of which were listed before
// (every id new), which is replaced whole by a reset, laid out and painted.
void BM_NewListResetAndPaint(benchmark::State& state) {
  QList<AgentSession> renamed = refreshedLibrary(0, 900);
  for (AgentSession& s : renamed) s.id += QStringLiteral("-renamed");
  alternateAndPaint(state, refreshedLibrary(0, 500), renamed);
}
BENCHMARK(BM_NewListResetAndPaint)->Unit(benchmark::kMillisecond);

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
