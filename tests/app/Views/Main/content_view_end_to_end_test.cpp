#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include "Services/InProcessConversationService.h"
#include "Views/Insights/ActivityHeatmapView.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/Main/content_view_test_support.h"
#include "screenshot.h"
#include "refresh/full_refresh.h"
#include "refresh/snapshots.h"
#include "support/test_support.h"

namespace tamsel::app::testing {
namespace {

using namespace std::chrono_literals;

// Runs the event loop until `done` holds; false when it never did.
bool spinUntil(const std::function<bool()>& done) {
  // A guard against a hang, not a measurement.
  QDeadlineTimer deadline(2min);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

constexpr char kAlpha[] =
    R"({"type":"user","sessionId":"sess-alpha","cwd":"/w/alpha","uuid":"a1","timestamp":"2025-01-15T10:20:30Z","message":{"role":"user","content":"Fix the tokenizer bug"}})"
    "\n"
    R"({"type":"assistant","sessionId":"sess-alpha","uuid":"a2","timestamp":"2025-01-15T10:20:31Z","message":{"id":"msg_1","role":"assistant","content":[{"type":"text","text":"Looking at the tokenizer."}]}})"
    "\n";
constexpr char kBeta[] =
    R"({"type":"user","sessionId":"sess-beta","cwd":"/w/beta","uuid":"b1","timestamp":"2025-02-01T08:00:00Z","message":{"role":"user","content":"Write the release notes"}})"
    "\n";
constexpr char kGamma[] =
    R"({"type":"user","sessionId":"sess-gamma","cwd":"/w/gamma","uuid":"g1","timestamp":"2025-03-01T08:00:00Z","message":{"role":"user","content":"Add a changelog"}})"
    "\n";

// A shown window over the real core, reading histories from a temporary
// home; only the loop's clock is driven by hand.
class ContentViewEndToEndTest : public ::testing::Test {
 protected:
  ContentViewEndToEndTest() {
    home.write(".claude/projects/-w-alpha/sess-alpha.jsonl", kAlpha);
    home.write(".claude/projects/-w-beta/sess-beta.jsonl", kBeta);
    preferences->setValue(PreferenceKeys::hasCompletedOnboarding, true);
    preferences->setValue(PreferenceKeys::appLanguage, QStringLiteral("english"));
  }

  QStringList listed() const {
    QStringList out;
    for (const AgentSession& s : view.derivedState().filteredSessions) out.append(s.id);
    out.sort();
    return out;
  }

  // Shows the window and runs its first task to the end.
  void launch() {
    widget.resize(1200, 760);
    widget.show();
    bool finished = false;
    view.runFirstTask([&] { finished = true; });
    ASSERT_TRUE(spinUntil([&] { return finished; }));
  }

  tamsel::testing::TempHome home;
  tamsel::testing::ScopedEnv index{"TAMSEL_INDEX_PATH", (home.path() / "index.sqlite").string()};
  ScratchPreferences preferences;
  EnglishLocale englishLocale;
  platform::ThreadPoolExecutor executor;
  platform::ManualClock clock{utc(2025, 6, 1, 9)};
  ConversationStore store{
      std::make_shared<InProcessConversationService>(std::make_shared<RefusingService>()), executor,
      clock, QLocale(QLocale::English, QLocale::UnitedStates)};
  ContentView view{store,    *preferences, WindowValues(*preferences, 1),
                   executor, clock,        QTimeZone::utc()};
  ContentViewWidget widget{view, clock};
};

// The heights the heatmap's grid is painted at, while it is watched, beside
// the height it asks for.
class GridPaints final : public QObject {
 public:
  GridPaints() { QCoreApplication::instance()->installEventFilter(this); }
  QStringList squeezed;
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (auto* grid = qobject_cast<HeatmapGrid*>(watched); grid && event->type() == QEvent::Paint) {
      ++count;
      if (grid->height() < grid->minimumSizeHint().height())
        squeezed.append(
            QStringLiteral("%1 of %2").arg(grid->height()).arg(grid->minimumSizeHint().height()));
    }
    return false;
  }
};

TEST_F(ContentViewEndToEndTest, AShownWindowReachesInsightsWithTheListLoaded) {
  // However soon the first task ends, the window paints the dashboard laid
  // out: never the heatmap squeezed into the room it had before.
  GridPaints paints;
  launch();
  // The first task's end is told before the lists it derived and the
  // dashboard's paint land on a slow machine: wait for what is checked.
  const QStringList sessions{"claudeCode:sess-alpha", "claudeCode:sess-beta"};
  ASSERT_TRUE(spinUntil([&] {
    return paints.count > 0 && listed() == sessions && widget.visibleColumnCount() == 2;
  })) << listed().join(", ").toStdString() << " in " << widget.visibleColumnCount() << " columns";
  EXPECT_EQ(paints.squeezed, QStringList());
  EXPECT_EQ(view.currentRoute().kind(), ContentRoute::Kind::insights);
  EXPECT_EQ(store.refreshError(), std::nullopt);
  EXPECT_EQ(listed(), (QStringList{"claudeCode:sess-alpha", "claudeCode:sess-beta"}));
  EXPECT_EQ(widget.visibleColumnCount(), 2);
  EXPECT_FALSE(saveScreenshot(widget, QStringLiteral("content-view-after-launch")).isEmpty());
}

TEST_F(ContentViewEndToEndTest, ANewSessionFileIsListedAfterTheNextLoopStep) {
  launch();
  ASSERT_EQ(listed().size(), 2);
  const qsizetype logBefore = store.activityLog().size();
  home.write(".claude/projects/-w-gamma/sess-gamma.jsonl", kGamma);
  clock.advance(60s);
  ASSERT_TRUE(spinUntil([&] { return listed().size() == 3 && !store.isRefreshing(); }));
  EXPECT_EQ(listed(), (QStringList{"claudeCode:sess-alpha", "claudeCode:sess-beta",
                                   "claudeCode:sess-gamma"}));
  EXPECT_EQ(logLines(store).first(), "success: Index refreshed: 3 sessions across 3 projects");
  EXPECT_EQ(store.activityLog().size(), logBefore + 1) << "the check itself succeeded";
}

// Another process refreshes the index under the open window (the probe's
// refresh is the core's, run here on its own connection) and takes in two
// turns appended to the open session: no source is left changed, yet at the
// next loop step the row and the open session show all four messages, the
// selection where it was.
TEST_F(ContentViewEndToEndTest, AnotherProcesssRefreshReachesTheOpenWindowAtTheNextLoopStep) {
  launch();
  const QString id = QStringLiteral("claudeCode:sess-alpha");
  view.setSidebarSelection(QStringLiteral("/w/alpha"));
  view.setSelectedSessionID(id);
  const auto shows = [&](qsizetype messages) {
    const auto session = store.session(id);
    if (!session || store.isRefreshing() || session->messageCount != messages ||
        session->loadedConversationCount() != messages)
      return false;
    for (const AgentSession& row : view.derivedState().filteredSessions)
      if (row.id == id) return row.messageCount == messages;
    return false;
  };
  ASSERT_TRUE(spinUntil([&] { return shows(2); }));
  const qsizetype logBefore = store.activityLog().size();

  home.write(".claude/projects/-w-alpha/sess-alpha.jsonl",
             std::string(kAlpha) +
                 R"({"type":"user","sessionId":"sess-alpha","cwd":"/w/alpha","uuid":"a3","timestamp":"2025-01-15T10:22:00Z","message":{"role":"user","content":"And the lexer too"}})"
                 "\n"
                 R"({"type":"assistant","sessionId":"sess-alpha","uuid":"a4","timestamp":"2025-01-15T10:22:05Z","message":{"id":"msg_2","role":"assistant","content":[{"type":"text","text":"Fixed both."}]}})"
                 "\n");
  ASSERT_TRUE(refresh::refresh_default_index({}).ok());
  ASSERT_FALSE(refresh::has_source_changes({})) << "the other process took the change in";

  clock.advance(60s);
  ASSERT_TRUE(spinUntil([&] { return shows(4); }));
  EXPECT_EQ(view.selectedSessionID(), id);
  // Read as it stands, not rebuilt: the index, then the open session.
  const QStringList since = logLines(store).mid(0, store.activityLog().size() - logBefore);
  EXPECT_TRUE(since.contains("success: Existing index loaded: 2 sessions across 2 projects"))
      << since.join('\n').toStdString();
  EXPECT_FALSE(since.join('\n').contains("Index refreshed")) << since.join('\n').toStdString();
  EXPECT_EQ(since.first(), "success: Session details loaded: Fix the tokenizer bug · 4 messages");

  // Nothing changed since: the next step reads nothing again.
  const qsizetype logAfter = store.activityLog().size();
  clock.advance(60s);
  ASSERT_TRUE(spinUntil([&] { return !store.isRefreshing(); }));
  EXPECT_EQ(store.activityLog().size(), logAfter);
}

}  // namespace
}  // namespace tamsel::app::testing
