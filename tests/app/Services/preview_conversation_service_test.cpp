// The preview service's sample library: its snapshot, search, pages and the
// statistics computed from it.

#include <gtest/gtest.h>

#include "Services/PreviewConversationService.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

// Checks the preview service's built-in library of four projects, five sessions and ten messages.
// The tests cover the snapshot for either refresh flag, which sessions a query matches, how
// message pages are cut, the shared file edits and scan finding, and the statistics for both the
// library and any session list given to the static statistics function. The idsOf helpers reduce
// results to id lists, and withId builds lookup sessions, so each expectation compares only ids.
// Every test builds its own service and needs no call order.
QStringList idsOf(const QList<AgentSession>& sessions) {
  QStringList ids;
  for (const auto& s : sessions) ids.append(s.id);
  return ids;
}

QStringList idsOf(const QList<ConversationMessage>& messages) {
  QStringList ids;
  for (const auto& m : messages) ids.append(m.id);
  return ids;
}

// Only the id of the helper's session is replaced. The lookups below expect the service to match
// by this id, so the prefixed "codex:s1" finds nothing.
AgentSession withId(const QString& id) {
  AgentSession s = testing::session();
  s.id = id;
  return s;
}

TEST(PreviewConversationService, SnapshotHoldsTheSampleLibraryWhateverTheFlag) {
  const PreviewConversationService service;
  // Both flag values must yield the same library, so the whole check runs once per value.
  for (bool refresh : {false, true}) {
    // before and after bracket the call so relative times can be checked without a fixed clock: s1
    // is expected 900 seconds before loading, and its first message 900 seconds before that.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const auto snapshot = service.loadSnapshot(refresh);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(snapshot.hasValue());
    ASSERT_EQ(snapshot->projects.size(), 4);
    EXPECT_EQ(idsOf(snapshot->sessions), (QStringList{"s1", "s2", "s3", "s4", "s5"}));
    QSet<QString> projectIds;
    for (const auto& p : snapshot->projects) projectIds.insert(p.id);
    qint64 messages = 0;
    for (const auto& s : snapshot->sessions) {
      // Every session must point at one of the projects in the same snapshot; the streamed id
      // names a session that does not.
      EXPECT_TRUE(projectIds.contains(s.projectID)) << s.id.toStdString();
      // Sample ids carry no agent prefix, so rawID and id coincide.
      EXPECT_EQ(s.rawID, s.id);
      messages += s.messages.size();
    }
    EXPECT_EQ(messages, 10);
    const AgentSession& s1 = snapshot->sessions[0];
    EXPECT_GE(s1.updatedAt, before.addSecs(-900));
    EXPECT_LE(s1.updatedAt, after.addSecs(-900));
    EXPECT_EQ(s1.messages[0].createdAt, s1.updatedAt.addSecs(-900));
  }
  // The sample library never changes, so the change check reports false.
  EXPECT_EQ(*service.hasSourceChanges(), false);
}

TEST(PreviewConversationService, SearchLooksAtTextsButNotSourcePaths) {
  // A fixed English locale keeps the case-insensitive matches below from depending on the
  // machine's locale.
  testing::EnglishLocale english;
  const PreviewConversationService service;
  // Queries are trimmed, so the newline-and-tab form matches like "codex". A blank or empty query
  // returns every session in library order. Matching ignores case, so "TAMSEL" reaches the
  // lowercase project ids of s1, s2 and s5. File names such as "rollout" and "state.vscdb" match
  // nothing, because source paths are not searched.
  const struct {
    const char* query;
    QStringList ids;
  } cases[] = {
      {"codex", {"s1", "s2"}},  // project id and model
      {"\n codex \t", {"s1", "s2"}},
      {"jsonl", {"s5"}},
      {"签名", {"s3"}},
      {"README", {"s1"}},  // a message only
      {"TAMSEL", {"s1", "s2", "s5"}},
      {"   ", {"s1", "s2", "s3", "s4", "s5"}},
      {"", {"s1", "s2", "s3", "s4", "s5"}},
      {"rollout", {}},
      {"state.vscdb", {}},
  };
  for (const auto& c : cases) {
    // fromUtf8 keeps the non-ASCII query intact, and each failure is labelled with its query.
    const auto found = service.searchSessions(QString::fromUtf8(c.query));
    ASSERT_TRUE(found.hasValue());
    EXPECT_EQ(idsOf(*found), c.ids) << c.query;
  }
}

TEST(PreviewConversationService, MessagesAndPagesOfASampleSession) {
  const PreviewConversationService service;
  // A sample id returns its messages in order. The agent-prefixed id finds no session and gives an
  // empty list, not an error.
  EXPECT_EQ(idsOf(*service.loadMessages(withId("s1"))), (QStringList{"m1", "m2", "m3"}));
  EXPECT_TRUE(service.loadMessages(withId("codex:s1"))->isEmpty());
  // Traced on s1's three messages: offset 1 limit 1 gives m2. -4 and 0 give m1, as offset 0 with
  // limit 1 would. Offset 3 is past the end, so the page is empty. A limit past the end stops at
  // the last message, and the largest qint64 limit from offset 2 still gives m3. s5's second
  // message is m10, and an unknown session gives an empty page.
  const struct {
    const char* session;
    qint64 offset;
    qint64 limit;
    QStringList ids;
  } pages[] = {
      {"s1", 1, 1, {"m2"}},
      {"s1", -4, 0, {"m1"}},
      {"s1", 3, 10, {}},
      {"s1", 0, 100, {"m1", "m2", "m3"}},
      {"s1", 2, std::numeric_limits<qint64>::max(), {"m3"}},
      {"s5", 1, 5, {"m10"}},
      {"nope", 0, 5, {}},
  };
  // The streamed values label which page went wrong.
  for (const auto& p : pages)
    EXPECT_EQ(idsOf(*service.loadMessagesPage(withId(p.session), p.offset, p.limit)), p.ids)
        << p.session << " " << p.offset << " " << p.limit;
}

TEST(PreviewConversationService, FileEditsAndScanAreTheSameForEverySession) {
  const PreviewConversationService service;
  // s3's edits serve as the reference; the next line expects even an unknown id to get the
  // identical list.
  const auto edits = *service.loadFileEdits(withId("s3"));
  EXPECT_EQ(*service.loadFileEdits(withId("not-a-sample")), edits);
  ASSERT_EQ(edits.size(), 2);
  EXPECT_EQ(edits[0].messageID, "m5");
  EXPECT_EQ(edits[0].changeKind, SessionFileChangeKind::modified);
  EXPECT_EQ(edits[0].addedLines, 42);
  EXPECT_EQ(edits[0].removedLines, 8);
  EXPECT_EQ(edits[1].changeKind, SessionFileChangeKind::added);
  EXPECT_EQ(edits[1].addedLines, 28);

  // The sample message names the edited file, so a detail view shows a reference.
  const auto s2 = *service.loadMessages(withId("s2"));
  EXPECT_TRUE(s2[1].text.contains(edits[0].filePath));

  // The single high-risk finding sits in s1's message m1. It has no source path, and its excerpt
  // ends with the secret replaced by a redaction marker.
  const SecurityScanSummary scan = *service.loadSecurityScan(true);
  EXPECT_EQ(scan.findingCount, 1);
  EXPECT_EQ(scan.highRiskCount, 1);
  EXPECT_EQ(scan.affectedSessionIDs, QStringList{"s1"});
  ASSERT_EQ(scan.findings.size(), 1);
  EXPECT_EQ(scan.findings[0].id, "preview-secret");
  EXPECT_EQ(scan.findings[0].messageID, "m1");
  EXPECT_EQ(scan.findings[0].sourcePath, std::nullopt);
  EXPECT_TRUE(scan.findings[0].excerpt.endsWith("=[redacted secret]"));
}

TEST(PreviewConversationService, StatisticsOfTheSampleLibrary) {
  const PreviewConversationService service;
  // Totals over the five sessions: the agent rows below sum to them, sessions 1+1+2+1=5, messages
  // 2+2+5+1=10, input tokens 8120+7100+1440=16660, output 2310+5400+940=8650.
  const BackendConversationStats stats = *service.loadStatistics(false);
  EXPECT_EQ(stats.sessionCount, 5);
  EXPECT_EQ(stats.projectCount, 4);
  EXPECT_EQ(stats.messageCount, 10);
  EXPECT_EQ(stats.inputTokens, 16660);
  EXPECT_EQ(stats.outputTokens, 8650);
  EXPECT_EQ(stats.cacheReadTokens, 640);
  EXPECT_EQ(stats.cacheCreationTokens, 120);
  // Each row gives agent, sessions, messages, input, output, cache-read and cache-creation tokens;
  // only the Claude Code row has cache tokens, matching the 640 and 120 totals.
  EXPECT_EQ(stats.agents, (QList<BackendAgentStats>{
                              {CodeAgent::amp, 1, 2, 0, 0, 0, 0},
                              {CodeAgent::claudeCode, 1, 2, 8120, 2310, 640, 120},
                              {CodeAgent::codex, 2, 5, 7100, 5400, 0, 0},
                              {CodeAgent::cursor, 1, 1, 1440, 940, 0, 0},
                          }));
  // The model with 2 sessions and 5 messages comes first, and the one-session models follow in
  // name order.
  EXPECT_EQ(stats.models, (QList<BackendModelStats>{
                              {"gpt-5-codex", 2, 5, 7100, 5400, 0, 0},
                              {"amp", 1, 2, 0, 0, 0, 0},
                              {"claude-sonnet-4", 1, 2, 8120, 2310, 640, 120},
                              {"cursor-default", 1, 1, 1440, 940, 0, 0},
                          }));
  // Projects follow the same rule: tamsel-codex with 2 sessions leads, then the single-session
  // projects by name.
  EXPECT_EQ(stats.projects, (QList<BackendProjectStats>{
                                {"tamsel-codex", 2, 5},
                                {"amp-tamsel", 1, 2},
                                {"infra-claude", 1, 2},
                                {"site-cursor", 1, 1},
                            }));
  // Sample times are relative to now, so the sessions span one or two local days depending on when
  // the test runs; only the bounds and sums are checked.
  ASSERT_GE(stats.dailyActivity.size(), 1);
  ASSERT_LE(stats.dailyActivity.size(), 2);
  qint64 sessions = 0, messages = 0;
  for (qsizetype i = 0; i < stats.dailyActivity.size(); ++i) {
    const auto& day = stats.dailyActivity[i];
    // Each bucket starts at local midnight, and buckets ascend.
    EXPECT_EQ(day.dayStart.toLocalTime().time(), QTime(0, 0));
    if (i > 0) {
      EXPECT_LT(stats.dailyActivity[i - 1].dayStart, day.dayStart);
    }
    sessions += day.sessionCount;
    messages += day.messageCount;
  }
  EXPECT_EQ(sessions, 5);
  EXPECT_EQ(messages, 10);
}

TEST(PreviewConversationService, StatisticsGroupAndOrderAnyList) {
  // a and c share piAgent, and c's model differs from a's only in case. a's and b's project paths,
  // with the agent prefix dropped, name the same folder ("/w/x/" and "/w/./x"). The expected
  // result is two projects, one for that folder and one for /w/y.
  AgentSession a = withId("a");
  a.agent = CodeAgent::piAgent;
  a.model = "b-model";
  a.projectID = "piAgent:/w/x/";
  a.messageCount = 4;
  a.updatedAt = testing::utc(2024, 3, 1, 12);
  AgentSession b = withId("b");
  b.agent = CodeAgent::openCode;
  b.model = "a-model";
  b.projectID = "openCode:/w/./x";
  b.messageCount = 1;
  b.updatedAt = testing::utc(2024, 1, 1, 12);
  AgentSession c = withId("c");
  c.agent = CodeAgent::piAgent;
  c.model = "B-model";
  c.projectID = "piAgent:/w/y";
  c.updatedAt = testing::utc(2024, 3, 1, 12, 5);

  const BackendConversationStats stats = PreviewConversationService::statistics({a, b, c});
  EXPECT_EQ(stats.projectCount, 2);
  ASSERT_EQ(stats.agents.size(), 2);
  EXPECT_EQ(stats.agents[0].agent, CodeAgent::openCode);  // "OpenCode" < "Pi Agent"
  EXPECT_EQ(stats.agents[1].sessionCount, 2);
  QStringList models;
  for (const auto& m : stats.models) models.append(m.model);
  EXPECT_EQ(models, (QStringList{"B-model", "a-model", "b-model"}));  // code-point order
  ASSERT_EQ(stats.projects.size(), 2);
  // The merged project is reported as "/w/x/" with a and b, so 2 sessions and 4+1=5 messages.
  EXPECT_EQ(stats.projects[0], (BackendProjectStats{"/w/x/", 2, 5}));
  // b falls on 1 January, and a and c fall five minutes apart on 1 March, giving two day buckets
  // of 1 and 2 sessions.
  ASSERT_EQ(stats.dailyActivity.size(), 2);
  EXPECT_EQ(stats.dailyActivity[0].sessionCount, 1);
  EXPECT_EQ(stats.dailyActivity[1].sessionCount, 2);
}

}  // namespace
}  // namespace tamsel::app
