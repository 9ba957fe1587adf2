/*
 * Tests the source and index status value types and the decoders for probe and core JSON.
 * SourceStatus keeps identity (agent and path) apart from equality (every field), and classifies
 * itself as Profile, Custom or Default. The source-status decoder is strict, so one malformed
 * record rejects the whole reply. The index decoder requires its core members but maps unknown
 * enum texts to a default. decodeCoreBridgeError picks out the core's error object from any other
 * reply.
 */
#include <gtest/gtest.h>

#include "Services/SourceStatus.h"
#include "Services/SourceStatusServing.h"
#include "Services/SourceStatusWireRecords.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

// Sets only agent, name and path, so every other field keeps its default and the optional fields
// stay absent.
SourceStatus status(CodeAgent agent, QString name, QString path) {
  SourceStatus s;
  s.agent = agent;
  s.name = std::move(name);
  s.path = std::move(path);
  return s;
}

// The id is "agent:path" using the enum's case name, for example "claudeCode:/a/b". The display
// name is left out, while equality and hashing cover every field.
TEST(SourceStatus, IdentityIsAgentAndPathWhileEqualityCoversEveryField) {
  SourceStatus a = status(CodeAgent::claudeCode, u"Claude Code"_qs, u"/a/b"_qs);
  EXPECT_EQ(a.id(), u"claudeCode:/a/b"_qs);
  EXPECT_NE(status(CodeAgent::codex, u"Claude Code"_qs, u"/a/b"_qs).id(), a.id());

  SourceStatus b = a;
  b.isStale = false;  // absent differs from false
  EXPECT_EQ(b.id(), a.id());
  EXPECT_NE(a, b);
  b.isStale.reset();
  EXPECT_EQ(a, b);
  // Values that compare equal must also hash equal.
  EXPECT_EQ(qHash(a), qHash(b));
}

// A path containing a profiles folder, matched regardless of case, gives Profile. Otherwise a name
// containing "custom" in either case gives Custom, and everything else is Default. The singular
// ".claude-profile" does not count as a profiles folder, and the agent is codex in every case, so
// the agent does not decide the kind here.
TEST(SourceStatus, KindTellsProfilesFromCustomFromDefault) {
  const struct {
    const char16_t* name;
    const char16_t* path;
    const char* expected;
  } cases[] = {
      {u"Claude Code", u"/h/.Claude-Profiles/work/projects", "Profile"},
      {u"Codex", u"/h/.codex-profiles/a", "Profile"},
      // The profile folder wins over a name that says custom.
      {u"Codex Custom", u"/h/.CODEX-PROFILES/x", "Profile"},
      {u"my custom logs", u"/h/logs", "Custom"},
      {u"Amp Custom", u"/h/amp", "Custom"},
      {u"Codex", u"/h/.codex", "Default"},
      {u"Claude Code", u"/h/.claude-profile/x", "Default"},
  };
  for (const auto& c : cases) {
    // The trace uses the path because several cases share a name.
    SCOPED_TRACE(QString::fromUtf16(c.path).toStdString());
    EXPECT_EQ(status(CodeAgent::codex, QString::fromUtf16(c.name), QString::fromUtf16(c.path))
                  .sourceKindDescription(),
              QString::fromLatin1(c.expected));
  }
}

// Only an empty message falls back to the fixed sentence, and a whitespace-only message is kept
// untrimmed. toServiceError copies the message into both text and description.
TEST(SourceStatusServiceError, DescriptionIsTheMessageOrTheFixedSentenceWhenEmpty) {
  EXPECT_EQ(SourceStatusServiceError{}.errorDescription(), u"Source discovery failed"_qs);
  EXPECT_EQ(SourceStatusServiceError{u"  "_qs}.errorDescription(), u"  "_qs);
  const ServiceError error = SourceStatusServiceError{u"no index"_qs}.toServiceError();
  EXPECT_EQ(error.text, u"no index"_qs);
  EXPECT_EQ(error.description, u"no index"_qs);
}

// "pi" decodes as piAgent, and an agent text it does not know, "gemini" here, maps to codex. The
// unknown "extra" member is ignored, and null optional members become nullopt.
TEST(ProbeSourceStatus, DecodesAndMapsEveryField) {
  const auto decoded = decodeProbeSourceStatuses(R"([
    {"agent":"pi","name":"Pi Agent","path":"/h/.pi","exists":true,"fingerprint":"12",
     "indexedFingerprint":"11","isStale":true,"lastModifiedAtMs":1700000000123,"isAway":true,
     "extra":[1]},
    {"agent":"piAgent","name":"P","path":"/p","exists":false,"fingerprint":null,
     "lastModifiedAtMs":null},
    {"agent":"gemini","name":"G","path":"/g","exists":true}
  ])");
  ASSERT_TRUE(decoded) << decoded.error().description.toStdString();
  ASSERT_EQ(decoded->size(), 3);
  const SourceStatus first = decoded->at(0).sourceStatus();
  EXPECT_EQ(first.agent, CodeAgent::piAgent);
  EXPECT_EQ(first.name, u"Pi Agent"_qs);
  EXPECT_EQ(first.path, u"/h/.pi"_qs);
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(first.fingerprint, u"12"_qs);
  EXPECT_EQ(first.indexedFingerprint, u"11"_qs);
  EXPECT_EQ(first.isStale, true);
  // 1700000000123 ms after the epoch is 2023-11-14 22:13:20.123 UTC.
  EXPECT_EQ(first.lastModifiedAt, QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20, 123), Qt::UTC));
  EXPECT_TRUE(first.isAway());

  const SourceStatus second = decoded->at(1).sourceStatus();
  EXPECT_EQ(second.agent, CodeAgent::piAgent);
  EXPECT_FALSE(second.exists);
  EXPECT_EQ(second.fingerprint, std::nullopt);
  EXPECT_EQ(second.isStale, std::nullopt);
  EXPECT_EQ(second.lastModifiedAt, std::nullopt);
  // isAway is true only when the flag is present and true.
  EXPECT_FALSE(second.isAway());  // absent: not away

  EXPECT_EQ(decoded->at(2).sourceStatus().agent, CodeAgent::codex);
}

// Any negative or fractional milliseconds, missing or mistyped required member, later bad record,
// top-level object or empty text rejects the reply. An empty array is valid and decodes to no
// statuses.
TEST(ProbeSourceStatus, OneBadRecordFailsTheWholeReply) {
  const struct {
    const char* name;
    const char* json;
  } cases[] = {
      {"negative milliseconds",
       R"([{"agent":"codex","name":"C","path":"/c","exists":true,"lastModifiedAtMs":-1}])"},
      {"fractional milliseconds",
       R"([{"agent":"codex","name":"C","path":"/c","exists":true,"lastModifiedAtMs":1.5}])"},
      {"no exists", R"([{"agent":"codex","name":"C","path":"/c"}])"},
      {"no name", R"([{"agent":"codex","path":"/c","exists":true}])"},
      {"exists as text", R"([{"agent":"codex","name":"C","path":"/c","exists":"yes"}])"},
      {"stale as number",
       R"([{"agent":"codex","name":"C","path":"/c","exists":true,"isStale":1}])"},
      {"good then bad",
       R"([{"agent":"codex","name":"C","path":"/c","exists":true},{"agent":"codex"}])"},
      {"an object, not an array", R"({"agent":"codex","name":"C","path":"/c","exists":true})"},
      {"the empty text", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decodeProbeSourceStatuses(c.json));
  }
  const auto empty = decodeProbeSourceStatuses("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->isEmpty());
}

// Agent aliases decode in the per-agent counts ("pi" becomes piAgent), and an issue without a path
// gets a nullopt path.
TEST(ProbeIndexStatus, DecodesAndMapsEveryField) {
  const auto decoded = decodeProbeIndexStatus(R"({
    "path":"/h/index.sqlite","lastIndexedAtMs":1700000000123,"refreshStrategy":"sourceLevel",
    "isStale":false,"sessionCount":3,"messageCount":40,
    "agents":[{"agent":"claudeCode","sessionCount":2,"messageCount":30},
              {"agent":"pi","sessionCount":1,"messageCount":10}],
    "issues":[{"severity":"error","title":"Codex source failed","message":"denied","path":"/h/.codex"},
              {"severity":"info","title":"Note","message":"m"}]})");
  ASSERT_TRUE(decoded) << decoded.error().description.toStdString();
  const IndexStatus status = decoded->indexStatus();
  EXPECT_EQ(status.path, u"/h/index.sqlite"_qs);
  EXPECT_EQ(status.lastIndexedAt, QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20, 123), Qt::UTC));
  EXPECT_EQ(status.refreshStrategy, IndexRefreshStrategy::sourceLevel);
  EXPECT_EQ(status.isStale, false);
  EXPECT_EQ(status.sessionCount, 3);
  EXPECT_EQ(status.messageCount, 40);
  EXPECT_EQ(status.agents,
            (QList<AgentIndexStatus>{{CodeAgent::claudeCode, 2, 30}, {CodeAgent::piAgent, 1, 10}}));
  EXPECT_EQ(status.issues,
            (QList<IndexIssue>{{IndexIssueSeverity::error, u"Codex source failed"_qs, u"denied"_qs,
                                u"/h/.codex"_qs},
                               {IndexIssueSeverity::info, u"Note"_qs, u"m"_qs, std::nullopt}}));
}

// Strategy texts match exactly, so "Full" is unknown. An unknown or absent strategy becomes
// nullopt, and any unknown severity, including "Error" and the empty text, becomes warning without
// failing the decode.
TEST(ProbeIndexStatus, UnknownTextsMapToNoStrategyAndWarningWithoutFailing) {
  const struct {
    const char* strategyMember;
    std::optional<IndexRefreshStrategy> strategy;
    const char* severity;
    IndexIssueSeverity expected;
  } cases[] = {
      {R"("refreshStrategy":"full",)", IndexRefreshStrategy::full, "warning",
       IndexIssueSeverity::warning},
      {R"("refreshStrategy":"reused",)", IndexRefreshStrategy::reused, "info",
       IndexIssueSeverity::info},
      {R"("refreshStrategy":"Full",)", std::nullopt, "Error", IndexIssueSeverity::warning},
      {R"("refreshStrategy":"partial",)", std::nullopt, "fatal", IndexIssueSeverity::warning},
      {"", std::nullopt, "", IndexIssueSeverity::warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategyMember);
    // Each strategyMember ends with its own comma or is empty, so the spliced object stays valid
    // JSON either way.
    const QByteArray json = QByteArray("{\"path\":\"/i\",") + c.strategyMember +
                            R"("sessionCount":0,"messageCount":0,"agents":[],)" +
                            R"("issues":[{"severity":")" + c.severity +
                            R"(","title":"t","message":"m"}]})";
    const auto decoded = decodeProbeIndexStatus(json);
    ASSERT_TRUE(decoded) << decoded.error().description.toStdString();
    const IndexStatus status = decoded->indexStatus();
    EXPECT_EQ(status.refreshStrategy, c.strategy);
    ASSERT_EQ(status.issues.size(), 1);
    EXPECT_EQ(status.issues[0].severity, c.expected);
  }
}

// Issues are optional, and absent, empty or null issues all give an empty list. The path, the
// agents, each agent's counts and each issue's title are required. The core's error object fails
// because it lacks these.
TEST(ProbeIndexStatus, MissingIssuesGiveNoneAndMissingRequiredMembersFail) {
  const struct {
    const char* name;
    const char* json;
    bool decodes;
  } cases[] = {
      {"no issues", R"({"path":"/i","sessionCount":0,"messageCount":0,"agents":[]})", true},
      {"empty issues", R"({"path":"/i","sessionCount":0,"messageCount":0,"agents":[],"issues":[]})",
       true},
      {"null issues",
       R"({"path":"/i","sessionCount":0,"messageCount":0,"agents":[],"issues":null})", true},
      {"no agents", R"({"path":"/i","sessionCount":0,"messageCount":0})", false},
      {"no path", R"({"sessionCount":0,"messageCount":0,"agents":[]})", false},
      {"agent without counts",
       R"({"path":"/i","sessionCount":0,"messageCount":0,"agents":[{"agent":"amp"}]})", false},
      {"issue without title",
       R"({"path":"/i","sessionCount":0,"messageCount":0,"agents":[],)"
       R"("issues":[{"severity":"info","message":"m"}]})",
       false},
      {"the core's error object", R"({"error":"no such table: sessions"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decodeProbeIndexStatus(c.json);
    ASSERT_EQ(bool(decoded), c.decodes);
    if (decoded) {
      EXPECT_TRUE(decoded->indexStatus().issues.isEmpty());
    }
  }
}

// Any top-level object whose "error" is a string counts as a core error, even with other members
// or leading whitespace, and JSON escapes in it are decoded. A non-string error, an array, a
// normal index status and the empty text are not errors. Only "kind":"noIndex" sets noIndex.
TEST(CoreBridgeError, AnyObjectWithAnErrorTextIsOne) {
  const struct {
    const char* json;
    std::optional<QString> error;
    // noIndex defaults to false, so only the noIndex case needs to set it.
    bool noIndex = false;
  } cases[] = {
      {R"({"error":"disk I/O error"})", u"disk I/O error"_qs},
      {R"({"path":"/i","error":"a \"quoted\" \\ text\n"})", u"a \"quoted\" \\ text\n"_qs},
      {" \n\t{\"error\":\"x\"}", u"x"_qs},
      {R"({"error":"index file /i: no index","kind":"noIndex"})", u"index file /i: no index"_qs,
       true},
      {R"({"error":"x","kind":"other"})", u"x"_qs},
      {R"({"error":5})", std::nullopt},
      {R"({"error":null})", std::nullopt},
      {R"([{"error":"x"}])", std::nullopt},
      {" \r\n[{\"error\":\"x\"}]", std::nullopt},
      {R"({"path":"/i","sessionCount":0,"messageCount":0,"agents":[]})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto decoded = decodeCoreBridgeError(c.json);
    // The decoded error is turned into an optional so that both the present and the absent
    // outcomes compare with one check.
    EXPECT_EQ(decoded ? std::optional<QString>(decoded->error) : std::nullopt, c.error);
    if (decoded) {
      EXPECT_EQ(decoded->noIndex, c.noIndex);
    }
  }
}

}  // namespace
}  // namespace tamsel::app
