/*
 * Tests for the export_ JSON writers: string escaping, the one-member append helpers, the session,
 * message, file edit, history location and source snapshot arrays, and the statistics and security
 * scan documents. Each test builds model values by hand, runs one exporter and compares its output
 * with a literal whose members stand in a fixed order. The piecewise session writer is checked
 * against sessions_to_json, so both must produce the same bytes. The tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "export/json_writer.h"
#include "export/records_json.h"
#include "export/summary_json.h"
#include "models/models.h"
#include "persistent_index/rows.h"

namespace tamsel {
namespace {
namespace export_test {

using namespace std::chrono_literals;

// Builds an Instant straight from signed milliseconds, so a test can also make instants before the
// epoch.
models::Instant at_ms(std::int64_t ms) { return models::Instant(std::chrono::milliseconds(ms)); }

// Starts from an empty string so each case shows exactly what push_escaped_json_string appends.
// The empty case yields "", so the function adds no surrounding quotes.
std::string escaped(std::string_view text) {
  std::string out;
  export_::push_escaped_json_string(out, text);
  return out;
}

TEST(JsonWriter, EscapesQuotesBackslashesAndEveryControlCharacter) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"", ""},
      {"plain / text", "plain / text"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir", "C:\\\\dir"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0end", 7), "nul\\u0000end"},
      {"\b\f\v", "\\u0008\\u000c\\u000b"},
      {"\x1b[0m\x1f", "\\u001b[0m\\u001f"},
      {"del\x7f", "del\\u007f"},
      {"c1 \xC2\x80 \xC2\x85 \xC2\x9F", "c1 \\u0080 \\u0085 \\u009f"},
      // Neighbours of the C1 range are ordinary characters.
      {"nbsp\xC2\xA0 \xC2\xA9", "nbsp\xC2\xA0 \xC2\xA9"},
      {"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80"},
      // Invalid UTF-8 never reaches the document.
      {"bad\xFF byte", "bad\xEF\xBF\xBD byte"},
      {"cut \xE4\xB8", "cut \xEF\xBF\xBD"},
      {"lone \xC2", "lone \xEF\xBF\xBD"},
  };
  // The expected JSON is streamed into the failure message, so a failing case can be told apart
  // from the others.
  for (const auto& c : cases) EXPECT_EQ(escaped(c.text), c.json) << c.json;
}

// Neither helper writes a separator, so the caller pushes each comma itself. Field values are
// escaped, while numbers are written without quotes. The largest unsigned 64-bit value comes out
// digit for digit.
TEST(JsonWriter, AppendFunctionsWriteOneMemberEach) {
  std::string out;
  export_::push_json_field(out, "k", "v\"");
  out.push_back(',');
  export_::push_json_field(out, "e", "");
  out.push_back(',');
  export_::push_number_field(out, "zero", 0);
  out.push_back(',');
  export_::push_number_field(out, "max", 18446744073709551615ULL);
  EXPECT_EQ(out, R"("k":"v\"","e":"","zero":0,"max":18446744073709551615)");
}

// Every field is set to a value that differs from its default, so the next test shows each
// member's name and position. Several values are edge cases: the largest 32-bit count, a time with
// a sub-millisecond part, and quotes in the title and in a file name.
models::AgentSession full_session() {
  models::AgentSession s;
  s.id = "s-1";
  s.agent = AgentKind::ClaudeCode;
  s.project_path = "/work/app";
  s.title = "Fix \"login\"";
  s.source_path = "/home/u/.claude/projects/a.jsonl";
  s.search_snippet = "the [login] bug";
  s.search_match_kind = "content";
  s.search_match_detail = "message";
  s.model = "claude-sonnet";
  s.created_at = at_ms(1000);
  // The extra 999 microseconds are dropped, and updatedAtMs reads 2500: instants are cut to whole
  // milliseconds, not rounded.
  s.updated_at = at_ms(2500) + 999us;
  s.input_tokens = 10;
  s.output_tokens = 20;
  s.cache_read_tokens = 30;
  s.cache_creation_tokens = 4294967295u;
  s.message_count = 40;  // the count field, not the length of the list below
  s.tool_call_count = 2;
  s.messages.push_back({.id = "m1",
                        .role = models::MessageRole::Tool,
                        .tool_name = "Bash",
                        .text = "line1\nline2",
                        .created_at = at_ms(1500)});
  // What the whole conversation named, kept when it was read.
  s.whole_summary = "Tool calls: 1";
  // The members are the file count (3), the files with their mention counts, the commands and the
  // errors. The export writes fileCount:3 even though only two files are listed, so the count is
  // written as given and not recounted.
  s.whole_facts = models::SessionFacts{
      3, {{"src/a.rs", 2}, {"b \"q\".md", 1}}, {"npm test"}, {"error: x"}};
  return s;
}

// The summary comes from whole_summary and the file, command and error facts follow it.
// messageCount is 40 although only one message is listed, the role is written in lower case and
// the text's line break is escaped.
TEST(RecordsJson, SessionWithEveryFieldInFixedOrder) {
  EXPECT_EQ(
      export_::sessions_to_json({full_session()}),
      R"([{"id":"s-1","agent":"claudeCode","projectPath":"/work/app",)"
      R"("sourcePath":"/home/u/.claude/projects/a.jsonl","searchSnippet":"the [login] bug",)"
      R"("searchMatchKind":"content","searchMatchDetail":"message","title":"Fix \"login\"",)"
      R"("summary":"Tool calls: 1","fileCount":3,"files":[{"path":"src/a.rs","mentionedIn":2},)"
      R"({"path":"b \"q\".md","mentionedIn":1}],"commands":["npm test"],"errors":["error: x"],)"
      R"("model":"claude-sonnet","createdAtMs":1000,"updatedAtMs":2500,)"
      R"("inputTokens":10,"outputTokens":20,"cacheReadTokens":30,"cacheCreationTokens":4294967295,)"
      R"("messageCount":40,"toolCallCount":2,"messages":[{"id":"m1","role":"tool",)"
      R"("toolName":"Bash","text":"line1\nline2","createdAtMs":1500}]}])");
}

// A session read live says what its row says once indexed: never its first
// message's words where that is Claude Code's caveat after /clear.
TEST(RecordsJson, ASessionsSummaryIsItsRowsLiveOrIndexed) {
  // A live session's first message is Claude Code's caveat; the real task is the user message
  // after it.
  models::AgentSession live;
  live.id = "s";
  live.messages = {
      {.id = "m0",
       .role = models::MessageRole::System,
       .tool_name = std::nullopt,
       .text = "<local-command-caveat>Caveat: local commands</local-command-caveat>"},
      {.id = "m1",
       .role = models::MessageRole::User,
       .tool_name = std::nullopt,
       .text = "Fix the flaky login test"}};
  // session_summary passes over the caveat and prefixes the first user words with "Task: ". The
  // ASSERT pins that value, so the export check below compares against the same string.
  const std::string expected = persistent_index::session_summary(live);
  ASSERT_EQ(expected, "Task: Fix the flaky login test");
  EXPECT_NE(export_::sessions_to_json({live}).find(R"("summary":"Task: Fix the flaky login test")"),
            std::string::npos);
  // An indexed session holds its stored summary as the text of one message, under the id
  // summary_stand_in_id derives from the session id. The export writes that text as it was stored.
  models::AgentSession indexed;
  indexed.id = "s";
  indexed.messages = {{.id = persistent_index::summary_stand_in_id("s"),
                       .role = models::MessageRole::User,
                       .tool_name = std::nullopt,
                       .text = "Task: as stored"}};
  EXPECT_NE(export_::sessions_to_json({indexed}).find(R"("summary":"Task: as stored")"),
            std::string::npos);
}

// A default session shows the absent cases. Optional members (sourcePath, the three search
// members, model) are written as null, while plain strings are "" and counts are 0. With no
// messages and no whole_summary the summary is "". Two copies show that objects are joined by one
// comma, with no trailing comma.
TEST(RecordsJson, AbsentOptionalsAreNullAndNoMessagesMeansEmptySummary) {
  models::AgentSession s;
  s.id = "x";
  s.agent = AgentKind::PiAgent;
  EXPECT_EQ(export_::sessions_to_json({s, s}),
            R"([{"id":"x","agent":"piAgent","projectPath":"","sourcePath":null,)"
            R"("searchSnippet":null,"searchMatchKind":null,"searchMatchDetail":null,"title":"",)"
            R"("summary":"","fileCount":0,"files":[],"commands":[],"errors":[],"model":null,"createdAtMs":0,"updatedAtMs":0,"inputTokens":0,)"
            R"("outputTokens":0,"cacheReadTokens":0,"cacheCreationTokens":0,"messageCount":0,)"
            R"("toolCallCount":0,"messages":[]},)"
            R"({"id":"x","agent":"piAgent","projectPath":"","sourcePath":null,)"
            R"("searchSnippet":null,"searchMatchKind":null,"searchMatchDetail":null,"title":"",)"
            R"("summary":"","fileCount":0,"files":[],"commands":[],"errors":[],"model":null,"createdAtMs":0,"updatedAtMs":0,"inputTokens":0,)"
            R"("outputTokens":0,"cacheReadTokens":0,"cacheCreationTokens":0,"messageCount":0,)"
            R"("toolCallCount":0,"messages":[]}])");
}

// Every list exporter writes [] for an empty input, never null and never an empty string.
TEST(RecordsJson, EmptyListsAreEmptyArrays) {
  EXPECT_EQ(export_::sessions_to_json({}), "[]");
  EXPECT_EQ(export_::messages_to_json({}), "[]");
  EXPECT_EQ(export_::file_edits_to_json({}), "[]");
  EXPECT_EQ(export_::history_locations_to_json({}), "[]");
  EXPECT_EQ(export_::source_snapshots_to_json({}), "[]");
}

TEST(RecordsJson, SessionsWrittenInPiecesMakeTheSameDocument) {
  // Escapes and invalid UTF-8 in texts long enough that the document comes in
  // several pieces.
  std::vector<models::AgentSession> sessions(300, full_session());
  // Each session's first message takes the summary id, so its long text also becomes that
  // session's summary. The text is 9000 letters followed by a quote, a newline, a control byte and
  // an invalid byte, so escapes and repairs fall inside the long pieces.
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    sessions[i].id = "s-" + std::to_string(i);
    sessions[i].messages.front().id = persistent_index::summary_stand_in_id(sessions[i].id);
    sessions[i].messages.front().text = std::string(9000, 'a') + "\"\n\x01\xff";
  }
  // Both an empty list and the 300 sessions must join to exactly what sessions_to_json writes in
  // one go.
  for (const auto& list : {std::vector<models::AgentSession>{}, sessions}) {
    std::string joined;
    std::size_t pieces = 0;
    EXPECT_TRUE(export_::write_sessions_json(list, [&](std::string_view piece) {
      joined += piece;
      ++pieces;
      return true;
    }));
    EXPECT_EQ(joined, export_::sessions_to_json(list));
    // The count pins the chunking: one piece ("[]") for an empty list and six for these 300
    // sessions. Changing how much goes into a piece changes this number.
    EXPECT_EQ(pieces, list.empty() ? 1u : 6u);
  }
  // A refused piece ends the writing.
  std::size_t offered = 0;
  // The callback returns false, so write_sessions_json reports failure and offers nothing after
  // the first piece.
  EXPECT_FALSE(export_::write_sessions_json(sessions, [&](std::string_view) {
    ++offered;
    return false;
  }));
  EXPECT_EQ(offered, 1u);
}

// Instants become milliseconds since the epoch, cut toward zero. Anything before the epoch,
// whether 1 ns or a whole day, is written as 0. Instant::max comes out as 9223372036854 whole
// milliseconds with no overflow.
TEST(RecordsJson, InstantsBecomeWholeMillisecondsClampedAtZero) {
  struct Case {
    models::Instant at;
    std::string ms;
  };
  const Case cases[] = {
      {at_ms(1500), "1500"},
      {models::kEpoch + 999999ns, "0"},
      {models::kEpoch - 1ns, "0"},
      {at_ms(-86400000), "0"},
      {models::Instant::max(), "9223372036854"},
  };
  for (const auto& c : cases) {
    models::ConversationMessage m;
    m.id = "m";
    m.text = "t";
    m.created_at = c.at;
    // A default message has the user role and a toolName of null.
    EXPECT_EQ(export_::messages_to_json({m}),
              R"([{"id":"m","role":"user","toolName":null,"text":"t","createdAtMs":)" + c.ms + "}]")
        << c.ms;
  }
}

TEST(RecordsJson, FileEditsLocationsAndSnapshots) {
  // changeKind is the FileChangeKind written as a lower-case word. The two numbers after the kind
  // are the added and removed line counts, in that order.
  EXPECT_EQ(export_::file_edits_to_json({{"m1", "src/a.rs", models::FileChangeKind::Added, 3, 0},
                                         {"m2", "old.txt", models::FileChangeKind::Deleted, 0, 2}}),
            R"([{"messageId":"m1","filePath":"src/a.rs","changeKind":"added","addedLines":3,)"
            R"("removedLines":0},{"messageId":"m2","filePath":"old.txt","changeKind":"deleted",)"
            R"("addedLines":0,"removedLines":2}])");

  // A path that is not UTF-8 is written with U+FFFD in place of the bad byte.
  EXPECT_EQ(export_::history_locations_to_json(
                {{AgentKind::OpenCode, "/h/bad\xFF", true}, {AgentKind::Amp, "/h/amp", false}}),
            "[{\"agent\":\"openCode\",\"name\":\"OpenCode\",\"path\":\"/h/bad\xEF\xBF\xBD\","
            "\"exists\":true},{\"agent\":\"amp\",\"name\":\"Amp\",\"path\":\"/h/amp\","
            "\"exists\":false}]");

  // The constructor arguments map to agent, path, exists, fingerprint, indexedFingerprint,
  // isStale, lastModified and isAway. bare leaves out the last one, which defaults to false and is
  // written as false, not null. Its empty fingerprint stays "", while its empty optionals become
  // null.
  models::SourceSnapshot full{AgentKind::Factory, "/f", true, "fp1", "fp0", true, at_ms(7), true};
  models::SourceSnapshot bare{AgentKind::Cursor, "/c",         false,       "",
                              std::nullopt,      std::nullopt, std::nullopt};
  EXPECT_EQ(export_::source_snapshots_to_json({full, bare}),
            R"([{"agent":"factory","name":"Factory","path":"/f","exists":true,)"
            R"("fingerprint":"fp1","indexedFingerprint":"fp0","isStale":true,)"
            R"("lastModifiedAtMs":7,"isAway":true},{"agent":"cursor","name":"Cursor","path":"/c",)"
            R"("exists":false,"fingerprint":"","indexedFingerprint":null,"isStale":null,)"
            R"("lastModifiedAtMs":null,"isAway":false}])");
}

// conversation_stats_to_json writes each list in the order given, such as model "unknown" before
// "gpt" and project "/b" before "/a". Any sorting therefore has to happen before export.
TEST(SummaryJson, StatisticsDocumentKeepsListOrder) {
  stats::ConversationStats s;
  s.session_count = 3;
  s.project_count = 2;
  s.message_count = 9;
  s.input_tokens = 1;
  s.output_tokens = 2;
  s.cache_read_tokens = 3;
  s.cache_creation_tokens = 4;
  s.agents = {{AgentKind::Amp, 1, 2, 3, 4, 5, 6}, {AgentKind::ClaudeCode, 2, 7, 0, 0, 0, 0}};
  s.models = {{"unknown", 2, 7, 0, 0, 0, 0}, {"gpt", 1, 2, 3, 4, 5, 6}};
  s.projects = {{"/b", 2, 7}, {"/a", 1, 2}};
  s.daily_activity = {{0, 1, 2}, {86400000, 2, 7}};
  EXPECT_EQ(
      export_::conversation_stats_to_json(s),
      R"({"sessionCount":3,"projectCount":2,"messageCount":9,"inputTokens":1,"outputTokens":2,)"
      R"("cacheReadTokens":3,"cacheCreationTokens":4,"agents":[{"agent":"amp","sessionCount":1,)"
      R"("messageCount":2,"inputTokens":3,"outputTokens":4,"cacheReadTokens":5,)"
      R"("cacheCreationTokens":6},{"agent":"claudeCode","sessionCount":2,"messageCount":7,)"
      R"("inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheCreationTokens":0}],)"
      R"("models":[{"model":"unknown","sessionCount":2,"messageCount":7,"inputTokens":0,)"
      R"("outputTokens":0,"cacheReadTokens":0,"cacheCreationTokens":0},{"model":"gpt",)"
      R"("sessionCount":1,"messageCount":2,"inputTokens":3,"outputTokens":4,"cacheReadTokens":5,)"
      R"("cacheCreationTokens":6}],"projects":[{"projectPath":"/b","sessionCount":2,)"
      R"("messageCount":7},{"projectPath":"/a","sessionCount":1,"messageCount":2}],)"
      R"("dailyActivity":[{"dayStartMs":0,"sessionCount":1,"messageCount":2},)"
      R"({"dayStartMs":86400000,"sessionCount":2,"messageCount":7}]})");

  // Default-constructed stats give all counts as 0 and every list as [].
  EXPECT_EQ(export_::conversation_stats_to_json({}),
            R"({"sessionCount":0,"projectCount":0,"messageCount":0,"inputTokens":0,)"
            R"("outputTokens":0,"cacheReadTokens":0,"cacheCreationTokens":0,"agents":[],)"
            R"("models":[],"projects":[],"dailyActivity":[]})");
}

// Each finding's label is written from its kind: environmentSecret gives "Environment secret" and
// jwtToken gives "JWT token". Quotes in ids and session ids are escaped wherever they appear.
TEST(SummaryJson, SecurityFindingObjectCarriesLabelFromItsKind) {
  security::SecurityScanSummary summary;
  summary.finding_count = 2;
  summary.affected_session_count = 1;
  summary.high_risk_count = 1;
  summary.affected_session_ids = {"s\"1"};
  summary.findings.push_back({.id = "Codex:s\"1:0",
                              .session_id = "s\"1",
                              .agent = AgentKind::Codex,
                              .project_path = "/p",
                              .source_path = "/src/rollout.jsonl",
                              .message_id = "m",
                              .kind = security::SecurityFindingKind::EnvironmentSecret,
                              .severity = security::SecuritySeverity::High,
                              .excerpt = "export [redacted secret]"});
  // The JWT finding is a copy of the first with only its id, source path, kind, severity and
  // excerpt changed. Those are the only members that differ between the two expected objects, and
  // the reset source path is written as null.
  auto jwt = summary.findings.back();
  jwt.id = "Codex:s\"1:1";
  jwt.source_path.reset();
  jwt.kind = security::SecurityFindingKind::JwtToken;
  jwt.severity = security::SecuritySeverity::Medium;
  jwt.excerpt = "[redacted JWT]";
  summary.findings.push_back(jwt);
  EXPECT_EQ(export_::security_scan_to_json(summary),
            R"({"findingCount":2,"affectedSessionCount":1,"highRiskCount":1,)"
            R"("affectedSessionIds":["s\"1"],"findings":[{"id":"Codex:s\"1:0","sessionId":"s\"1",)"
            R"("agent":"codex","projectPath":"/p","sourcePath":"/src/rollout.jsonl",)"
            R"("messageId":"m","kind":"environmentSecret","label":"Environment secret",)"
            R"("severity":"high","excerpt":"export [redacted secret]"},{"id":"Codex:s\"1:1",)"
            R"("sessionId":"s\"1","agent":"codex","projectPath":"/p","sourcePath":null,)"
            R"("messageId":"m","kind":"jwtToken","label":"JWT token","severity":"medium",)"
            R"("excerpt":"[redacted JWT]"}]})");
  EXPECT_EQ(export_::security_scan_to_json({}),
            R"({"findingCount":0,"affectedSessionCount":0,"highRiskCount":0,)"
            R"("affectedSessionIds":[],"findings":[]})");
}

// The counts and the affected session ids are written in full (25 each), but only the first 20
// findings become objects. The counts are written as set and are not recounted from the list.
TEST(SummaryJson, ScanDocumentListsTwentyFindingsButCountsTheWholeScan) {
  security::SecurityScanSummary summary;
  for (int i = 0; i < 25; ++i) {
    security::SecurityFinding f;
    f.id = "Amp:s" + std::to_string(i) + ":0";
    f.session_id = "s" + std::to_string(i);
    f.agent = AgentKind::Amp;
    summary.findings.push_back(f);
    summary.affected_session_ids.push_back("s" + std::to_string(i));
  }
  summary.finding_count = 25;
  summary.affected_session_count = 25;
  summary.high_risk_count = 25;
  const std::string json = export_::security_scan_to_json(summary);
  EXPECT_TRUE(json.starts_with(
      R"({"findingCount":25,"affectedSessionCount":25,"highRiskCount":25,"affectedSessionIds":["s0",)"));
  EXPECT_NE(json.find(R"("s24"],"findings":[)"), std::string::npos);
  EXPECT_NE(json.find(R"("id":"Amp:s19:0")"), std::string::npos);
  EXPECT_EQ(json.find(R"("id":"Amp:s20:0")"), std::string::npos);
  std::size_t objects = 0;
  // Each finding object starts with its "id" member, so counting that text counts the objects. The
  // ++p moves past a match so the next find cannot return the same place.
  for (std::size_t p = 0; (p = json.find("{\"id\":", p)) != std::string::npos; ++p) ++objects;
  EXPECT_EQ(objects, 20u);
}

}  // namespace export_test
}  // namespace
}  // namespace tamsel
