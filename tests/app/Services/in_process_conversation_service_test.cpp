/*
 * Drives InProcessConversationService against a fake core whose reply to each call a test sets,
 * with a CountingConversationService behind it as fallback. Each helper wraps one service call in
 * a lambda that reduces the answer to a short text, "fallback", "core N" with an optional "at G",
 * or the error, so one table can state for each reply whether the core's answer is used, an error
 * is told, or the fallback is asked once. Further tests cover stopped searches, calls that skip
 * the core, a failing fallback, the arguments and clamped bounds sent to the core, and the custom
 * source payload.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "Generated/fake_core.h"
#include "Models/CustomHistorySource.h"
#include "Services/InProcessConversationService.h"
#include "Services/counting_services.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

using testing::CoreApi;
using testing::CountingConversationService;
using testing::kFallbackCount;
using testing::kFallbackMarker;
using testing::ScopedFakeCore;

// One pi session with raw id 0199 in project /w/app; the service names it piAgent:0199.
constexpr char kOneSession[] =
    R"([{"id":"0199","agent":"pi","projectPath":"/w/app","title":"T","summary":"S",)"
    R"("updatedAtMs":1700000000000,"inputTokens":1,"outputTokens":2,"messages":[]}])";
// One user message m1, for the cases where the core's messages are used.
constexpr char kOneMessage[] = R"([{"id":"m1","role":"user","text":"hi","createdAtMs":1}])";
// One added file for message m1, for the cases where the core's edits are used.
constexpr char kOneEdit[] =
    R"([{"messageId":"m1","filePath":"/w/a.txt","changeKind":"added","addedLines":1,"removedLines":0}])";
// sessionCount 7 differs from kFallbackCount 999, so the core's statistics show as "core 7".
constexpr char kStats[] =
    R"({"sessionCount":7,"projectCount":1,"messageCount":2,"inputTokens":0,"outputTokens":0,)"
    R"("agents":[],"models":[],"projects":[]})";
// findingCount 7 differs from kFallbackCount 999, so the core's scan shows as "core 7".
constexpr char kScan[] =
    R"({"findingCount":7,"affectedSessionCount":0,"highRiskCount":0,"findings":[]})";
// A failure the core reports; the table shows whether each call tells it or asks the fallback.
constexpr char kErrorObject[] = R"({"error":"database is locked"})";

// Matches kOneSession, so per-session calls reach the core as agent piAgent and raw id 0199.
AgentSession piSession() {
  AgentSession s = testing::session();
  s.agent = CodeAgent::piAgent;
  s.id = u"piAgent:0199"_qs;
  s.rawID = u"0199"_qs;
  return s;
}

// What an answer was: the fallback's, the core's (with how many items), or
// an error.
template <class T>
QString outcome(const ServiceResult<T>& result, std::function<QString(const T&)> describe) {
  // The noIndex kind gets its own prefix, so the table can tell a missing index from other errors.
  if (!result)
    return (result.error().kind == ServiceError::Kind::noIndex ? u"no index: "_qs : u"error: "_qs) +
           result.error().description;
  return describe(*result);
}

// One row of the table: which core call gets which reply, how the service is called, and what must
// follow.
struct FallbackCase {
  const char* name;
  CoreApi api;
  std::optional<std::string> reply;  // absent: a reply without data
  std::function<QString(const InProcessConversationService&)> call;
  QString expected;  // "fallback", "core N" or "error: <description>"
  // The exact calls the fallback must record, in order; empty when the fallback must not be asked.
  QStringList fallbackCalls;
};

// Only a single marked session counts as the fallback's; any other list, an empty one too, is the
// core's.
QString sessionsOutcome(const QList<AgentSession>& sessions) {
  if (sessions.size() == 1 && sessions[0].id == kFallbackMarker) return u"fallback"_qs;
  return u"core %1"_qs.arg(sessions.size());
}

QString messagesOutcome(const QList<ConversationMessage>& messages) {
  if (messages.size() == 1 && messages[0].id == kFallbackMarker) return u"fallback"_qs;
  return u"core %1"_qs.arg(messages.size());
}

// Adds the generation when present, so one session read at 42 shows as "core 1 at 42".
auto snapshot(bool refresh) {
  return [refresh](const InProcessConversationService& s) {
    return outcome<ConversationSnapshot>(s.loadSnapshot(refresh), [](const auto& v) {
      return sessionsOutcome(v.sessions) +
             (v.indexGeneration ? u" at %1"_qs.arg(*v.indexGeneration) : QString());
    });
  };
}
auto search(QString query) {
  return [query](const InProcessConversationService& s) {
    return outcome<QList<AgentSession>>(s.searchSessions(query), sessionsOutcome);
  };
}
auto messages() {
  return [](const InProcessConversationService& s) {
    return outcome<QList<ConversationMessage>>(s.loadMessages(piSession()), messagesOutcome);
  };
}
// Captures the bounds by value, so they reach the call unchanged after page returns.
auto page(qint64 offset, qint64 limit) {
  return [=](const InProcessConversationService& s) {
    return outcome<QList<ConversationMessage>>(s.loadMessagesPage(piSession(), offset, limit),
                                               messagesOutcome);
  };
}
auto fileEdits() {
  return [](const InProcessConversationService& s) {
    return outcome<QList<SessionFileEdit>>(s.loadFileEdits(piSession()), [](const auto& v) {
      if (v.size() == 1 && v[0].filePath == kFallbackMarker) return u"fallback"_qs;
      return u"core %1"_qs.arg(v.size());
    });
  };
}
// A count equal to kFallbackCount marks the fallback's statistics; anything else is the core's.
auto statistics(bool refresh) {
  return [refresh](const InProcessConversationService& s) {
    return outcome<BackendConversationStats>(s.loadStatistics(refresh), [](const auto& v) {
      return v.sessionCount == kFallbackCount ? u"fallback"_qs : u"core %1"_qs.arg(v.sessionCount);
    });
  };
}
auto securityScan(bool refresh) {
  return [refresh](const InProcessConversationService& s) {
    return outcome<SecurityScanSummary>(s.loadSecurityScan(refresh), [](const auto& v) {
      return v.findingCount == kFallbackCount ? u"fallback"_qs : u"core %1"_qs.arg(v.findingCount);
    });
  };
}

// A reply that does not decode, or that has no data, goes once to the fallback; an error object is
// mostly told as it is, but statistics and the scan go to the fallback for it; empty lists are the
// core's answer, except for a whole session's messages.
TEST(InProcessConversationService, FallsBackOnceExactlyWhereTheRulesSay) {
  const std::vector<FallbackCase> cases = {
      {"snapshot with sessions",
       CoreApi::loadSessionsJson,
       kOneSession,
       snapshot(false),
       u"core 1"_qs,
       {}},
      // The count the lists were read at comes with them.
      {"snapshot with its count",
       CoreApi::loadSessionsJson,
       std::string(R"({"indexGeneration":42,"sessions":)") + kOneSession + "}",
       snapshot(false),
       u"core 1 at 42"_qs,
       {}},
      {"refresh with its count",
       CoreApi::refreshIndexJson,
       R"({"indexGeneration":9007199254740992,"sessions":[]})",
       snapshot(true),
       u"core 0 at 9007199254740992"_qs,
       {}},
      // No session is the user's empty library, not a reason for sample data.
      {"snapshot of an empty index",
       CoreApi::loadSessionsJson,
       "[]",
       snapshot(false),
       u"core 0"_qs,
       {}},
      {"refresh that found no session",
       CoreApi::refreshIndexJson,
       "[]",
       snapshot(true),
       u"core 0"_qs,
       {}},
      {"snapshot reply without data",
       CoreApi::loadSessionsJson,
       std::nullopt,
       snapshot(false),
       u"fallback"_qs,
       {u"loadSnapshot(false)"_qs}},
      // The core read and failed: told, never turned into the probe's or
      // the sample's answer over the index the user has.
      {"refresh that failed in the core",
       CoreApi::refreshIndexJson,
       kErrorObject,
       snapshot(true),
       u"error: database is locked"_qs,
       {}},
      {"snapshot that failed in the core",
       CoreApi::loadSessionsJson,
       kErrorObject,
       snapshot(false),
       u"error: database is locked"_qs,
       {}},
      // Before the first refresh: its own kind, for the store to build it.
      {"snapshot without an index",
       CoreApi::loadSessionsJson,
       R"({"error":"index file /i: there is no index yet","kind":"noIndex"})",
       snapshot(false),
       u"no index: index file /i: there is no index yet"_qs,
       {}},
      {"refresh that found sessions",
       CoreApi::refreshIndexJson,
       kOneSession,
       snapshot(true),
       u"core 1"_qs,
       {}},
      {"search without hits",
       CoreApi::searchSessionsJson,
       "[]",
       search(u"  "_qs),
       u"core 0"_qs,
       {}},
      // The core searched the index and failed: told, not asked again.
      {"search that failed in the core",
       CoreApi::searchSessionsJson,
       kErrorObject,
       search(u"q"_qs),
       u"error: database is locked"_qs,
       {}},
      // Before the first refresh: told as its own kind, for the panel to say
      // how to build the index.
      {"search without an index",
       CoreApi::searchSessionsJson,
       R"({"error":"index file /i: there is no index yet","kind":"noIndex"})",
       search(u"q"_qs),
       u"no index: index file /i: there is no index yet"_qs,
       {}},
      {"search reply that is not JSON",
       CoreApi::searchSessionsJson,
       "[{",
       search(u"q"_qs),
       u"fallback"_qs,
       {u"searchSessions(q)"_qs}},
      {"whole session", CoreApi::loadMessagesJson, kOneMessage, messages(), u"core 1"_qs, {}},
      {"whole session without messages",
       CoreApi::loadMessagesJson,
       "[]",
       messages(),
       u"fallback"_qs,
       {u"loadMessages(piAgent:0199)"_qs}},
      // The core read the agent's files and could not: the probe would read
      // the same files, so the reason is told and the probe is not asked.
      {"whole session the core could not read",
       CoreApi::loadMessagesJson,
       kErrorObject,
       messages(),
       u"error: database is locked"_qs,
       {}},
      {"whole session reply of the wrong shape",
       CoreApi::loadMessagesJson,
       "{}",
       messages(),
       u"fallback"_qs,
       {u"loadMessages(piAgent:0199)"_qs}},
      {"page past the end", CoreApi::loadMessagesPageJson, "[]", page(400, 80), u"core 0"_qs, {}},
      {"page that does not decode keeps the caller's bounds",
       CoreApi::loadMessagesPageJson,
       std::nullopt,
       page(-5, 0),
       u"fallback"_qs,
       {u"loadMessagesPage(piAgent:0199,-5,0)"_qs}},
      {"file edits", CoreApi::loadFileEditsJson, kOneEdit, fileEdits(), u"core 1"_qs, {}},
      {"no file edits", CoreApi::loadFileEditsJson, "[]", fileEdits(), u"core 0"_qs, {}},
      {"file edits that do not decode",
       CoreApi::loadFileEditsJson,
       "[1]",
       fileEdits(),
       u"fallback"_qs,
       {u"loadFileEdits(piAgent:0199)"_qs}},
      {"statistics", CoreApi::loadStatisticsJson, kStats, statistics(false), u"core 7"_qs, {}},
      {"statistics error object",
       CoreApi::loadStatisticsJson,
       kErrorObject,
       statistics(false),
       u"fallback"_qs,
       {u"loadStatistics(false)"_qs}},
      {"security scan",
       CoreApi::loadSecurityScanJson,
       kScan,
       securityScan(false),
       u"core 7"_qs,
       {}},
      {"security scan error object",
       CoreApi::loadSecurityScanJson,
       kErrorObject,
       securityScan(false),
       u"fallback"_qs,
       {u"loadSecurityScan(false)"_qs}},
  };
  // Each case gets a fresh fake core and fallback, so counts start at zero; one core call means
  // the core was never retried, and every buffer it handed out must be freed once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFakeCore core;
    core->replies[c.api].text = c.reply;
    auto fallback = std::make_shared<CountingConversationService>();
    const InProcessConversationService service(fallback);
    EXPECT_EQ(c.call(service), c.expected);
    EXPECT_EQ(fallback->calls, c.fallbackCalls);
    EXPECT_EQ(core->callCount(c.api), 1);
    EXPECT_TRUE(core->everyBufferFreedOnce());
  }
}

// The stop flag is set before the call, so the search arrives already stopped.
TEST(InProcessConversationService, AStoppedSearchAnswersNothingAndNeverAsksTheFallback) {
  // A stopped core search answers "[]"; whatever reply it leaves, the
  // service answers no sessions and runs no second search.
  for (const char* reply : {"[]", "[{", kOneSession}) {
    SCOPED_TRACE(reply);
    ScopedFakeCore core;
    core->replies[CoreApi::searchSessionsJson].text = reply;
    auto fallback = std::make_shared<CountingConversationService>();
    const InProcessConversationService service(fallback);
    std::atomic<bool> superseded = true;
    const auto found = service.searchSessions(u"q"_qs, &superseded);
    ASSERT_TRUE(found.hasValue());
    EXPECT_TRUE(found->isEmpty());
    EXPECT_TRUE(fallback->calls.isEmpty());
    EXPECT_TRUE(core->everyBufferFreedOnce());
  }
}

// With refreshIndex true, statistics and the scan never reach the core: its call log stays empty
// and the fallback records both calls.
TEST(InProcessConversationService, RebuildingStatisticsAndScansGoStraightToTheFallback) {
  ScopedFakeCore core;
  auto fallback = std::make_shared<CountingConversationService>();
  const InProcessConversationService service(fallback);
  EXPECT_EQ(statistics(true)(service), u"fallback"_qs);
  EXPECT_EQ(securityScan(true)(service), u"fallback"_qs);
  EXPECT_EQ(fallback->calls,
            (QStringList{u"loadStatistics(true)"_qs, u"loadSecurityScan(true)"_qs}));
  EXPECT_TRUE(core->calls.empty());
}

// "[{" does not decode, so the fallback is asked; its error is the answer as it stands, and the
// fallback is asked only once.
TEST(InProcessConversationService, FallbackFailureIsTheAnswerAndIsNotRetried) {
  ScopedFakeCore core;
  core->replies[CoreApi::loadSessionsJson].text = "[{";
  auto fallback = std::make_shared<CountingConversationService>();
  fallback->failWith = ServiceError{ServiceError::Kind::readerFailed, u"boom"_qs, u"boom"_qs};
  const InProcessConversationService service(fallback);
  const auto result = service.loadSnapshot(false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().description, u"boom"_qs);
  EXPECT_EQ(fallback->calls, QStringList{u"loadSnapshot(false)"_qs});
}

// Bounds are clamped before the core sees them: offset -5 becomes 0 and limit 0 becomes 1, 3 and
// 80 pass as they are, and 5,000,000,000 for each is held at 4294967295.
TEST(InProcessConversationService, PerSessionCallsNameTheAgentSlugAndRawIdWithClampedBounds) {
  ScopedFakeCore core;
  const InProcessConversationService service(std::make_shared<CountingConversationService>());
  (void)service.loadMessages(piSession());
  (void)service.loadFileEdits(piSession());
  (void)service.loadMessagesPage(piSession(), -5, 0);
  (void)service.loadMessagesPage(piSession(), 3, 80);
  // Bounds past what the core can take are held at its largest page, not
  // wrapped round to some earlier one.
  (void)service.loadMessagesPage(piSession(), 5'000'000'000, 5'000'000'000);
  // Per-session calls pass the agent slug and raw id as two texts, not the combined id
  // piAgent:0199.
  const std::vector<std::string> args{"piAgent", "0199"};
  EXPECT_EQ(core->calls[CoreApi::loadMessagesJson].at(0).texts, args);
  EXPECT_EQ(core->calls[CoreApi::loadFileEditsJson].at(0).texts, args);
  const auto& pages = core->calls[CoreApi::loadMessagesPageJson];
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].texts, args);
  EXPECT_EQ(std::pair(pages[0].offset, pages[0].limit), std::pair(0u, 1u));
  EXPECT_EQ(std::pair(pages[1].offset, pages[1].limit), std::pair(3u, 80u));
  EXPECT_EQ(std::pair(pages[2].offset, pages[2].limit), std::pair(4294967295u, 4294967295u));
}

// The project list is built from the sessions' projectPath, here one project /w/app; without
// refreshIndex the refresh call is never made.
TEST(InProcessConversationService, SnapshotMapsTheReplyAndBuildsItsProjects) {
  ScopedFakeCore core;
  core->replies[CoreApi::loadSessionsJson].text = kOneSession;
  const InProcessConversationService service(std::make_shared<CountingConversationService>());
  const auto snapshot = service.loadSnapshot(false);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->sessions.size(), 1);
  EXPECT_EQ(snapshot->sessions[0].id, u"piAgent:0199"_qs);
  ASSERT_EQ(snapshot->projects.size(), 1);
  EXPECT_EQ(snapshot->projects[0].id, u"/w/app"_qs);
  EXPECT_EQ(core->callCount(CoreApi::refreshIndexJson), 0);
}

// The custom sources are saved between two refreshes, so the first refresh carries the empty
// payload and the second the saved one.
TEST(InProcessConversationService, RefreshAndSourceChangeCheckPassTheCustomSourcePayload) {
  tamsel::testing::TempHome home;
  const QString homePath = QString::fromStdString(home.path().string());
  ScopedFakeCore core;
  const InProcessConversationService service(std::make_shared<CountingConversationService>());
  (void)service.loadSnapshot(true);
  CustomHistorySourceStore::save({{QUuid::createUuid(), CodeAgent::piAgent, u"~/pi-logs"_qs},
                                  {QUuid::createUuid(), CodeAgent::claudeCode, u"/abs/claude"_qs}},
                                 *Preferences::standard());
  (void)service.loadSnapshot(true);
  (void)service.hasSourceChanges();
  // Clears the saved sources, so later tests again see the empty payload.
  CustomHistorySourceStore::save({}, *Preferences::standard());

  // One line per source, agent slug, tab, path, joined by newlines with none at the end:
  // "~/pi-logs" becomes the temporary home plus /pi-logs, and claudeCode is sent as claude.
  const std::string payload =
      (u"piAgent\t"_qs + homePath + u"/pi-logs\nclaude\t/abs/claude"_qs).toStdString();
  const auto& refreshes = core->calls[CoreApi::refreshIndexJson];
  ASSERT_EQ(refreshes.size(), 2u);
  EXPECT_EQ(refreshes[0].texts, std::vector<std::string>{""});
  EXPECT_EQ(refreshes[1].texts, std::vector<std::string>{payload});
  EXPECT_EQ(core->calls[CoreApi::hasSourceChanges].at(0).texts, std::vector<std::string>{payload});
}

// Code 0 gives the changed flag as yes or no; code 2 turns the reply's message into the error; in
// every case the fallback is not asked.
TEST(InProcessConversationService, SourceChangeCheckNeverAsksTheFallback) {
  const struct {
    const char* name;
    std::int8_t code;
    std::int8_t changed;
    QString expected;
  } cases[] = {
      {"changed", 0, 1, u"yes"_qs},
      {"unchanged", 0, 0, u"no"_qs},
      {"core panic", 2, 1, u"error: reader thread died"_qs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFakeCore core;
    // The reply carries the status code, the message that becomes the error description, and the
    // changed flag.
    core->replies[CoreApi::hasSourceChanges] =
        testing::FakeCoreReply{"", c.code, "reader thread died", c.changed};
    auto fallback = std::make_shared<CountingConversationService>();
    const InProcessConversationService service(fallback);
    const auto answer = service.hasSourceChanges();
    EXPECT_EQ(
        answer ? (*answer ? u"yes"_qs : u"no"_qs) : u"error: "_qs + answer.error().description,
        c.expected);
    EXPECT_TRUE(fallback->calls.isEmpty());
    EXPECT_TRUE(core->everyBufferFreedOnce());
  }
}

}  // namespace
}  // namespace tamsel::app
