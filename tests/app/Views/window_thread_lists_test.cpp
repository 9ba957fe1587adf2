// Lists of sessions with long loaded conversations, handed to the views
// again in other memory (a refresh's new list, a conversation read anew),
// are told from the shown ones without reading a message's text on the
// window's thread. Every conversation text here lies in memory readable
// only while the executor's work runs: a read of one on the window's
// thread ends the program.

#include <gtest/gtest.h>

#include <QApplication>

#include "Models/SameShownSession.h"
#include "Platform/Clock.h"
#include "Platform/FakePlatform.h"
#include "Views/Insights/InsightsView.h"
#include "Views/Main/ContentRoute.h"
#include "Views/SessionList/SessionListModel.h"
#include "Views/SessionList/SessionListView.h"
#include "app_test_support.h"
#include "unreadable_texts.h"

namespace tamsel::app {
namespace {

using testing::UnreadableTexts;
using testing::WhileTextsOpenExecutor;

// listedConversationTexts makes 3 × 1500 = 4500 texts, and longConversations uses them in the same
// order, so both rely on these two counts.
constexpr int listedSessionCount = 3;
constexpr int listedConversationLength = 1500;

// Texts are made session by session: session 1, step 4 is text 1 × 1500 + 4 = 1504. All of them
// differ, and two calls give equal lists that can be held in separate memory.
QStringList listedConversationTexts() {
  QStringList texts;
  for (int s = 0; s < listedSessionCount; ++s)
    for (int i = 0; i < listedConversationLength; ++i)
      texts << QStringLiteral("Session %1 step %2: edited src/retry%2.rs\nerror: retry %2 failed")
                   .arg(s)
                   .arg(i);
  return texts;
}

// One project's sessions whose loaded conversations are `texts`, tool calls
// among them so the figures have something to count.
QList<AgentSession> longConversations(const UnreadableTexts& texts) {
  QList<AgentSession> sessions;
  // next walks the texts in the order they were made, so message i of session s takes text s ×
  // 1500 + i.
  qsizetype next = 0;
  for (int s = 0; s < listedSessionCount; ++s) {
    AgentSession session;
    session.rawID = QStringLiteral("long%1").arg(s);
    session.id = QStringLiteral("claudeCode:") + session.rawID;
    session.agent = CodeAgent::claudeCode;
    session.projectID = QStringLiteral("claudeCode:/work/parser");
    session.title = QStringLiteral("Refactor %1").arg(s);
    session.summary = QStringLiteral("Reworked the parser's retries.");
    session.model = QStringLiteral("claude-sonnet-4");
    // Each session is 600 s older than the one before, so long0 is the newest and long2 the
    // oldest, 1200 s before long0.
    session.updatedAt = testing::utc(2026, 3, 1, 12, 0).addSecs(-600 * s);
    session.inputTokens = 9000;
    session.outputTokens = 3000;
    for (int i = 0; i < listedConversationLength; ++i) {
      // Every third message (i = 2, 5, 8, …) is a Bash tool call: 500 of the 1500, matching
      // toolCallCount below.
      const bool tool = i % 3 == 2;
      // Message i is stamped 1500 − i seconds before updatedAt, so the messages run oldest first
      // and the last is one second before updatedAt.
      session.messages.append(ConversationMessage{
          QStringLiteral("m%1").arg(i), tool ? MessageRole::tool : MessageRole::assistant,
          tool ? std::optional<QString>(QStringLiteral("Bash")) : std::nullopt,
          texts.texts()[next++], session.updatedAt.addSecs(i - listedConversationLength)});
    }
    session.messageCount = session.messages.size();
    session.toolCallCount = listedConversationLength / 3;
    session.mentions.fileCount = 1;
    session.mentions.files = {{QStringLiteral("src/retry1.rs"), 2}};
    sessions.append(session);
  }
  return sessions;
}

// Members are built in declaration order and destroyed in reverse, so both text sets exist before
// the executor takes their addresses and outlive it.
struct ListedConversations {
  UnreadableTexts shown{listedConversationTexts()};
  UnreadableTexts reread{listedConversationTexts()};
  WhileTextsOpenExecutor executor{{&shown, &reread}};
};

TEST(WindowThreadLists, SameShownSessionTellsAListReadAnewWithoutItsTexts) {
  ListedConversations c;
  ASSERT_TRUE(c.shown.ok() && c.reread.ok());
  const QList<AgentSession> shown = longConversations(c.shown);
  const QList<AgentSession> reread = longConversations(c.reread);
  AgentSession retitled = shown[0];
  retitled.title = QStringLiteral("Another title");
  AgentSession onePageMore = shown[0];
  // onePageMore equals shown[0] plus one message taken from shown[1].
  onePageMore.messages.append(shown[1].messages.first(1));
  // A session as the index lists it: its summary stand-in, no conversation.
  const auto standIns = [](const QString& summary) {
    AgentSession s;
    s.rawID = QStringLiteral("idx");
    s.id = QStringLiteral("codex:idx");
    s.messages = {{QStringLiteral("idx:summary"), MessageRole::assistant, std::nullopt, summary, {}}};
    return s;
  };
  const struct {
    const char* name;
    AgentSession a, b;
    bool same;
  } cases[] = {
      {"a copy", shown[0], shown[0], true},
      {"the conversation read anew", shown[0], reread[0], false},
      {"another field changed", shown[0], retitled, false},
      {"a page more loaded", shown[0], onePageMore, false},
      {"no messages in other memory", AgentSession{}, AgentSession{}, true},
      {"the index's stand-ins read anew", standIns("Fixed it"), standIns("Fixed it"), true},
      {"the index's stand-ins changed", standIns("Fixed it"), standIns("Broke it"), false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case is also checked the other way round, so the comparison must be symmetric.
    EXPECT_EQ(sameShownSession(k.a, k.b), k.same);
    EXPECT_EQ(sameShownSession(k.b, k.a), k.same);
  }
  // A new list built from the same sessions counts as the same, while the reread list does not.
  EXPECT_TRUE(sameShownSessions(shown, QList<AgentSession>(shown.begin(), shown.end())));
  EXPECT_FALSE(sameShownSessions(shown, reread));
  // securityResults follow the same split: equal for the shown list, unequal against the reread
  // one.
  EXPECT_EQ(ContentRoute::securityResults(shown), ContentRoute::securityResults(shown));
  EXPECT_NE(ContentRoute::securityResults(shown), ContentRoute::securityResults(reread));
}

TEST(WindowThreadLists, InsightsTakeAListReadAnewAndComputeItsFiguresElsewhere) {
  ListedConversations c;
  ASSERT_TRUE(c.shown.ok() && c.reread.ok());
  InsightsView::Arguments arguments;
  arguments.sessions = longConversations(c.shown);
  // The view starts empty and gets the executor before the long list arrives, so the first figures
  // asked for are those of the update below.
  InsightsView view(InsightsView::Arguments{}, AppLanguage::english);
  view.computeFiguresOn(c.executor);
  view.update(arguments, AppLanguage::english);
  // drain runs what the executor holds and reports a count: here one figures job for the new list.
  EXPECT_EQ(c.executor.drain(), 1);
  const InsightsFigures first = view.figures();

  // The same list again (the window redraws for many reasons) asks nothing.
  view.update(arguments, AppLanguage::english);
  // An equal list asks for no new figures, so nothing is waiting in the executor.
  EXPECT_EQ(c.executor.drain(), 0);

  // A refresh's list, each conversation read anew: new figures, made
  // elsewhere, and equal to the first.
  arguments.sessions = longConversations(c.reread);
  view.update(arguments, AppLanguage::english);
  // The reread list counts as new, so one job runs. Its texts are equal in content, so the figures
  // match the first ones.
  EXPECT_EQ(c.executor.drain(), 1);
  EXPECT_EQ(view.figures(), first);
}

TEST(WindowThreadLists, TheSessionListAndItsCardTakeAListReadAnew) {
  ListedConversations c;
  ASSERT_TRUE(c.shown.ok() && c.reread.ok());
  platform::FakePlatformServices fakes;
  platform::ManualClock clock(testing::utc(2026, 3, 1, 12, 0));
  const auto arguments = [](QList<AgentSession> sessions) {
    SessionListView::Arguments a;
    a.sessions = std::move(sessions);
    // The stats give the session count of whatever list is passed, so each update's stats agree
    // with its sessions.
    a.stats = ConversationStats{1, qint64(a.sessions.size()), 0, 0, {}};
    return a;
  };
  {
    SessionListView pane(arguments({}), AppLanguage::english, fakes.services(), clock);
    pane.computeOn(c.executor);
    pane.resize(420, 720);
    pane.show();
    // Processing events lets the work finished on the executor reach the pane before
    // memorySnapshot is read.
    QApplication::processEvents();
    pane.update(arguments(longConversations(c.shown)), AppLanguage::english);
    EXPECT_GE(c.executor.drain(), 1);
    QApplication::processEvents();
    ASSERT_TRUE(pane.memorySnapshot());
    const ProjectMemorySnapshot first = *pane.memorySnapshot();

    pane.update(arguments(longConversations(c.reread)), AppLanguage::english);
    EXPECT_GE(c.executor.drain(), 1);
    QApplication::processEvents();
    ASSERT_TRUE(pane.memorySnapshot());
    // Equal texts read anew give the same summaries and file activities.
    EXPECT_EQ(pane.memorySnapshot()->recentTaskSummaries, first.recentTaskSummaries);
    EXPECT_EQ(pane.memorySnapshot()->fileActivities, first.fileActivities);
    // long2, the oldest of the three sessions, is expected at row 3 once the reread list has
    // replaced the shown one.
    EXPECT_EQ(pane.model()->rowOf(QStringLiteral("claudeCode:long2")), 3);
    // Any work still queued runs while the pane and the texts both exist.
    c.executor.drain();
  }
  // Work queued as the pane was destroyed runs here, before the texts and the executor go.
  c.executor.drain();
}

}  // namespace
}  // namespace tamsel::app
