// Decoding the probe's and the core's JSON replies strictly, and mapping the
// records onto the app's sessions, messages, edits, statistics and findings.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <optional>

#include "Platform/Paths.h"
#include "Services/ProbeWireRecords.h"
#include "Services/WireDecoding.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

// A message record whose every field decodes. Tests change one field at a time through edited, so
// a failure points at that field. Its createdAtMs of 1700000000000 reappears below as the mapped
// UTC createdAt.
QJsonObject baseMessage() {
  return QJsonObject{{"id", "m1"},
                     {"role", "user"},
                     {"toolName", QJsonValue::Null},
                     {"text", "hello"},
                     {"createdAtMs", qint64(1700000000000)}};
}

// A session record that decodes cleanly and that every session test starts from. Its agent "codex"
// and id "0199-ab" map to the id "codex:0199-ab", and its projectPath "/w/app" maps to
// "codex:/w/app". Its messageCount of 1 matches its one embedded message.
QJsonObject baseSession() {
  return QJsonObject{{"id", "0199-ab"},
                     {"agent", "codex"},
                     {"projectPath", "/w/app"},
                     {"sourcePath", "/h/.codex/sessions/r.jsonl"},
                     {"searchSnippet", QJsonValue::Null},
                     {"searchMatchKind", QJsonValue::Null},
                     {"searchMatchDetail", QJsonValue::Null},
                     {"title", "Fix the parser"},
                     {"summary", "It failed on tabs"},
                     {"model", "gpt-5"},
                     {"updatedAtMs", qint64(1700000000123)},
                     {"inputTokens", 10},
                     {"outputTokens", 20},
                     {"cacheReadTokens", 3},
                     {"cacheCreationTokens", 4},
                     {"messageCount", 1},
                     {"toolCallCount", 0},
                     {"messages", QJsonArray{baseMessage()}}};
}

using Edit = std::function<void(QJsonObject&)>;

// The decoders take a JSON array as the whole reply, so one record is wrapped in a one-element
// array. Compact output keeps the text free of whitespace.
QByteArray reply(const QJsonObject& object) {
  return QJsonDocument(QJsonArray{object}).toJson(QJsonDocument::Compact);
}

// The object is taken by value, so the edit changes only a copy. baseSession and baseMessage
// return the same record again for the next case.
QJsonObject edited(QJsonObject object, const Edit& edit) {
  edit(object);
  return object;
}

// Decodes a one-session reply and maps it to the app's session. On a decoding failure, the EXPECT
// records the error text and a default AgentSession is returned, so the caller's field checks fail
// instead of reading an empty result.
AgentSession decodedSession(const Edit& edit) {
  const auto decoded = decodeProbeSessions(reply(edited(baseSession(), edit)));
  EXPECT_TRUE(decoded.hasValue()) << decoded.error().text.toStdString();
  // A reply that decodes to anything other than exactly one session also yields the default
  // session, which makes the caller's checks fail.
  if (!decoded || decoded->size() != 1) return {};
  return decoded->front().agentSession();
}

TEST(ProbeWireRecords, SessionRepliesThatFailAsAWhole) {
  struct Case {
    const char* name;
    Edit edit;
  };
  // The faults cover required fields that are missing, null or of the wrong type, and optional
  // fields of the wrong type. They also cover times and counts that are negative, fractional or
  // beyond 64 bits, and embedded messages that are faulty or not objects.
  const Case cases[] = {
      {"messages missing", [](QJsonObject& o) { o.remove("messages"); }},
      {"messages null", [](QJsonObject& o) { o["messages"] = QJsonValue::Null; }},
      {"id missing", [](QJsonObject& o) { o.remove("id"); }},
      {"id a number", [](QJsonObject& o) { o["id"] = 7; }},
      {"title null", [](QJsonObject& o) { o["title"] = QJsonValue::Null; }},
      {"optional text of wrong type", [](QJsonObject& o) { o["sourcePath"] = 5; }},
      {"optional count as text", [](QJsonObject& o) { o["messageCount"] = "12"; }},
      {"negative milliseconds", [](QJsonObject& o) { o["updatedAtMs"] = -1; }},
      {"fractional milliseconds", [](QJsonObject& o) { o["updatedAtMs"] = 1.5; }},
      {"fractional count", [](QJsonObject& o) { o["inputTokens"] = 2.25; }},
      {"count beyond 64 bits", [](QJsonObject& o) { o["outputTokens"] = 1e30; }},
      {"bad embedded message",
       [](QJsonObject& o) {
         // The second message has only an id. Its missing role, text and createdAtMs make the
         // whole session, and so the whole reply, fail.
         o["messages"] = QJsonArray{baseMessage(), QJsonObject{{"id", "m2"}}};
       }},
      {"embedded message not an object", [](QJsonObject& o) { o["messages"] = QJsonArray{1}; }},
      {"negative message time",
       [](QJsonObject& o) {
         o["messages"] =
             QJsonArray{edited(baseMessage(), [](QJsonObject& m) { m["createdAtMs"] = -5; })};
       }},
  };
  for (const Case& c : cases) {
    // The faulty record sits second, after a valid one. This shows that one bad record rejects the
    // whole reply rather than being skipped.
    const QByteArray json = QJsonDocument(QJsonArray{baseSession(), edited(baseSession(), c.edit)})
                                .toJson(QJsonDocument::Compact);
    const auto decoded = decodeProbeSessions(json);
    ASSERT_FALSE(decoded.hasValue()) << c.name;
    EXPECT_EQ(decoded.error().kind, ServiceError::Kind::decodingFailed) << c.name;
    // The error must carry a non-empty description, so the failure has text to show.
    EXPECT_FALSE(decoded.error().description.isEmpty()) << c.name;
  }
}

TEST(ProbeWireRecords, TextsThatAreNoArrayOfSessionsFail) {
  // Empty text, a truncated array, an object, an array of a number or of null, and non-JSON text
  // all fail. Only an array whose elements are session objects decodes.
  for (const QByteArray& json : {QByteArray(""), QByteArray("["), QByteArray("{}"),
                                 QByteArray("[1]"), QByteArray("[null]"), QByteArray("nope")})
    EXPECT_FALSE(decodeProbeSessions(json).hasValue()) << json.constData();
  // An empty array is a valid reply with no sessions, not an error.
  const auto empty = decodeProbeSessions("[]");
  ASSERT_TRUE(empty.hasValue());
  EXPECT_TRUE(empty->isEmpty());
}

// Slices parse, each on its own, to the elements of the whole array in order;
// a text that is not one well-formed array never slices into texts that all parse.
TEST(WireSlices, SlicesHoldTheWholeArrayOrFailWhereItDoes) {
  // Yields the array only when the text is well-formed JSON whose top level is an array. Any other
  // text, including a valid object, gives nullopt.
  const auto parsed = [](const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    return error.error == QJsonParseError::NoError && document.isArray()
               ? std::optional(document.array())
               : std::nullopt;
  };
  // The inputs put commas, brackets and escaped quotes inside strings, nest arrays and objects,
  // and include non-ASCII text. A cut must therefore follow the JSON structure, not scan for raw
  // commas.
  const QByteArray wellFormed[] = {
      R"([1,2,3,4,5,6])",
      R"( [ {"a":[1,2],"b":"x,y"} , "],[" , "\"," , {"c":{"d":[]}} , [[1],[2,3]] , null ] )",
      "[\"\u00e9,\\\\\",\"\u4e2d\u6587, \u8def\u5f84\",\"a\",\"b\"]",
  };
  for (const QByteArray& json : wellFormed) {
    const auto whole = parsed(json);
    ASSERT_TRUE(whole) << json.constData();
    // With these arguments, each well-formed input must really be cut, into at least two slices.
    const QList<QByteArray> slices = wire::sliceArray(json, 3, 1);
    ASSERT_GE(slices.size(), 2) << json.constData();
    // Appending each slice's elements in slice order must rebuild exactly the whole array. That
    // proves no element is lost, doubled or reordered across a cut.
    QJsonArray joined;
    for (const QByteArray& slice : slices) {
      const auto part = parsed(slice);
      ASSERT_TRUE(part) << slice.constData();
      for (const QJsonValue& value : *part) joined.append(value);
    }
    EXPECT_EQ(joined, *whole) << json.constData();
  }
  // Stray, leading and trailing commas, two arrays, unbalanced brackets, an unterminated string,
  // an object, empty text and trailing garbage.
  const QByteArray malformed[] = {
      "[1,,2,3]", "[1,2,3,]",    "[,1,2,3]", "[1,2] [3,4]", "[1,2],[3,4]",
      "[1,2,3",   "[1,2]]",      "[[1,2,3]", "[1,\"2,3]",   "{\"a\":1,\"b\":2}",
      "",         "[1, 2, 3] x",
  };
  for (const QByteArray& json : malformed) {
    ASSERT_FALSE(parsed(json)) << json.constData();
    const QList<QByteArray> slices = wire::sliceArray(json, 3, 1);
    // Passes when sliceArray returns no slices or when at least one slice fails to parse. It fails
    // only if every slice parses, which would make malformed input look valid.
    EXPECT_FALSE(!slices.isEmpty() &&
                 std::all_of(slices.begin(), slices.end(),
                             [&](const QByteArray& slice) { return parsed(slice).has_value(); }))
        << json.constData();
  }
  // An empty list is how sliceArray reports that it made no cut. The malformed loop above also
  // accepts that outcome.
  EXPECT_TRUE(wire::sliceArray("[1,2,3,4]", 1, 1).isEmpty()) << "one part is no cut";
  EXPECT_TRUE(wire::sliceArray("[1,2,3,4]", 4, 100).isEmpty()) << "too small to cut";
}

// A reply large enough to be read in slices decodes exactly as one read whole:
// every session in reply order, and a fault named by its place in the reply.
TEST(ProbeWireRecords, LargeRepliesDecodeAsAWhole) {
  // Repeating this text 40 times makes each record large. It also places quotes, CJK characters
  // and the bytes "],[" inside strings, where a cut that ignored strings would split an element.
  const QString longSummary =
      QStringLiteral("\u4e2d\u6587 summary, with \"quotes\" and ],[ ").repeated(40);
  QJsonArray sessions;
  // The ids s0 to s2399 are distinct, so the decoded order can be checked element by element
  // against reply order.
  for (int i = 0; i < 2400; ++i)
    sessions.append(edited(baseSession(), [&](QJsonObject& o) {
      o["id"] = QStringLiteral("s%1").arg(i);
      o["summary"] = longSummary;
    }));
  const QByteArray json = QJsonDocument(sessions).toJson(QJsonDocument::Compact);
  // 2 << 20 is 2097152 bytes. The reply must exceed that for this test to exercise the sliced
  // path.
  ASSERT_GT(json.size(), 2 << 20) << "the reply must be large enough to slice";
  const auto decoded = decodeProbeSessions(json);
  ASSERT_TRUE(decoded.hasValue()) << decoded.error().text.toStdString();
  ASSERT_EQ(decoded->size(), 2400);
  for (int i = 0; i < 2400; ++i) {
    ASSERT_EQ(decoded->at(i).id, QStringLiteral("s%1").arg(i));
    ASSERT_EQ(decoded->at(i).summary, longSummary);
  }

  // Faults are placed at the first, a middle and the last element. The error must name the
  // element's index in the whole reply, for example "(element 1700)", not its position within one
  // slice.
  for (const int bad : {0, 1700, 2399}) {
    QJsonArray faulty = sessions;
    // A numeric title is a wrong type for a required text field, just as a null title was above.
    faulty[bad] = edited(sessions[bad].toObject(), [](QJsonObject& o) { o["title"] = 5; });
    const auto failed = decodeProbeSessions(QJsonDocument(faulty).toJson(QJsonDocument::Compact));
    ASSERT_FALSE(failed.hasValue()) << bad;
    EXPECT_TRUE(failed.error().description.contains(QStringLiteral("(element %1)").arg(bad)))
        << failed.error().description.toStdString();
  }
}

// Integers above 2^53 (9007199254740992) lose precision as doubles: 9007199254740993 would round
// to 9007199254740992. 9223372036854775807 is the largest qint64. The record also omits model,
// sourcePath and every optional count, and it still decodes.
TEST(ProbeWireRecords, IntegersAbove2To53StayExact) {
  const QByteArray json =
      R"([{"id":"x","agent":"codex","projectPath":"/p","title":"t","summary":"s",)"
      R"("updatedAtMs":9007199254740993,"inputTokens":9007199254740993,)"
      R"("outputTokens":9223372036854775807,"messages":[]}])";
  const auto decoded = decodeProbeSessions(json);
  ASSERT_TRUE(decoded.hasValue()) << decoded.error().text.toStdString();
  EXPECT_EQ(decoded->front().inputTokens, 9007199254740993LL);
  EXPECT_EQ(decoded->front().outputTokens, 9223372036854775807LL);
  EXPECT_EQ(decoded->front().updatedAtMs, 9007199254740993LL);
}

TEST(ProbeWireRecords, SessionFieldsMapWithTheirDefaults) {
  // Without edits, the id and projectID gain the "codex:" prefix, and updatedAtMs 1700000000123
  // becomes that instant in UTC.
  const AgentSession plain = decodedSession([](QJsonObject&) {});
  EXPECT_EQ(plain.id, "codex:0199-ab");
  EXPECT_EQ(plain.rawID, "0199-ab");
  EXPECT_EQ(plain.projectID, "codex:/w/app");
  EXPECT_EQ(plain.sourcePath, QString("/h/.codex/sessions/r.jsonl"));
  EXPECT_EQ(plain.updatedAt, QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
  EXPECT_EQ(plain.cacheReadTokens, 3);
  EXPECT_EQ(plain.cacheCreationTokens, 4);
  ASSERT_EQ(plain.messages.size(), 1);
  EXPECT_EQ(plain.messages[0].createdAt, QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC));

  // Empty title, summary and model become placeholder texts. Empty sourcePath and
  // searchMatchDetail become nullopt. A removed or null cache count becomes 0. searchSnippet is
  // already null in baseSession.
  const AgentSession emptyTexts = decodedSession([](QJsonObject& o) {
    o["title"] = "";
    o["summary"] = "";
    o["model"] = "";
    o["sourcePath"] = "";
    o["searchMatchDetail"] = "";
    o.remove("cacheReadTokens");
    o["cacheCreationTokens"] = QJsonValue::Null;
  });
  EXPECT_EQ(emptyTexts.title, "Untitled");
  EXPECT_EQ(emptyTexts.summary, "No preview available");
  EXPECT_EQ(emptyTexts.model, "unknown");
  EXPECT_EQ(emptyTexts.sourcePath, std::nullopt);
  EXPECT_EQ(emptyTexts.searchSnippet, std::nullopt);
  EXPECT_EQ(emptyTexts.searchMatchDetail, std::nullopt);
  EXPECT_EQ(emptyTexts.cacheReadTokens, 0);
  EXPECT_EQ(emptyTexts.cacheCreationTokens, 0);

  // Only empty text is replaced, so a one-space title stays as it is. A missing model, like a null
  // one below, still gives "unknown". searchMatchKind "title" maps to the enum value.
  const AgentSession blanks = decodedSession([](QJsonObject& o) {
    o["title"] = " ";
    o.remove("model");
    o["searchSnippet"] = "…the parser…";
    o["searchMatchKind"] = "title";
  });
  EXPECT_EQ(blanks.title, " ");
  EXPECT_EQ(blanks.model, "unknown");
  EXPECT_EQ(blanks.searchSnippet, QString("…the parser…"));
  EXPECT_EQ(blanks.searchMatchKind, SearchMatchKind::title);
  EXPECT_EQ(decodedSession([](QJsonObject& o) { o["model"] = QJsonValue::Null; }).model, "unknown");
}

// A count stored in the record wins when present. Otherwise messageCount is the number of embedded
// messages, and toolCallCount is the number of messages whose role is exactly "tool".
TEST(ProbeWireRecords, CountsFallBackToTheEmbeddedMessages) {
  const QJsonObject tool = edited(baseMessage(), [](QJsonObject& m) { m["role"] = "tool"; });
  const QJsonObject toolCapital = edited(baseMessage(), [](QJsonObject& m) { m["role"] = "Tool"; });
  struct Case {
    const char* name;
    Edit edit;
    qint64 messageCount;
    qint64 toolCallCount;
  };
  const Case cases[] = {
      {"no messages, no counts",
       [](QJsonObject& o) {
         o["messages"] = QJsonArray{};
         o.remove("messageCount");
         o.remove("toolCallCount");
       },
       0, 0},
      {"stored count kept, tools counted exactly",
       [&](QJsonObject& o) {
         // The role "Tool" is not counted, so the null toolCallCount falls back to 1 of these two
         // messages. The stored messageCount of 12 is kept even though only two messages are
         // carried.
         o["messages"] = QJsonArray{tool, toolCapital};
         o["messageCount"] = 12;
         o["toolCallCount"] = QJsonValue::Null;
       },
       12, 1},
      {"counts from the messages",
       [&](QJsonObject& o) {
         // Two tool messages and one user message with no stored counts give messageCount 3 and
         // toolCallCount 2.
         o["messages"] = QJsonArray{tool, baseMessage(), tool};
         o.remove("messageCount");
         o.remove("toolCallCount");
       },
       3, 2},
      {"stored tool count kept",
       [&](QJsonObject& o) {
         o["messages"] = QJsonArray{tool};
         o["toolCallCount"] = 9;
       },
       1, 9},
  };
  for (const Case& c : cases) {
    const AgentSession s = decodedSession(c.edit);
    EXPECT_EQ(s.messageCount, c.messageCount) << c.name;
    EXPECT_EQ(s.toolCallCount, c.toolCallCount) << c.name;
  }
}

// A row's files, commands and errors are what the core stored when it read
// the session, never worked out again from the messages a reply carries or
// the summary's words.
TEST(ProbeWireRecords, ARowsFilesAreTheStoredOnesNotTheMessagesOrSummarys) {
  // This message names files in its text, to show that the mapping never extracts mentions from
  // message text.
  const QJsonObject mentioning = edited(baseMessage(), [](QJsonObject& m) {
    m["text"] = "see src/other.rs and lib/more.py";
  });
  const Edit stored = [&](QJsonObject& o) {
    o["summary"] = "Files (2): x.rs, y.rs";
    o["messages"] = QJsonArray{mentioning};
    // fileCount 140 is kept as given, even though only two file entries are listed.
    o["fileCount"] = 140;
    o["files"] = QJsonArray{QJsonObject{{"path", "src/main.rs"}, {"mentionedIn", 9}},
                            QJsonObject{{"path", "README.md"}, {"mentionedIn", 1}}};
    o["commands"] = QJsonArray{"cargo test"};
    o["errors"] = QJsonArray{"error: boom"};
  };
  const AgentSession s = decodedSession(stored);
  EXPECT_EQ(s.mentions.fileCount, 140);
  EXPECT_EQ(s.mentions.files, (QList<SessionFileReference>{{"src/main.rs", 9}, {"README.md", 1}}));
  EXPECT_EQ(s.mentions.commands, QStringList{"cargo test"});
  EXPECT_EQ(s.mentions.errors, QStringList{"error: boom"});

  // A reply without the core's facts names nothing: neither its summary's
  // words nor its messages are read for them here.
  const AgentSession without = decodedSession([&](QJsonObject& o) {
    // The summary has a Files and Commands layout, yet the mentions stay equal to a default
    // SessionMentions.
    o["summary"] = "Task: x\nFiles (3): a.rs, b.rs, c.rs\nCommands: cargo test";
    o["messages"] = QJsonArray{mentioning};
  });
  EXPECT_EQ(without.mentions, SessionMentions{});

  // A files entry without mentionedIn fails the whole reply, even when all the other stored facts
  // are valid.
  const auto failed = decodeProbeSessions(reply(edited(baseSession(), [&](QJsonObject& o) {
    stored(o);
    o["files"] = QJsonArray{QJsonObject{{"path", "a.rs"}}};
  })));
  EXPECT_FALSE(failed.hasValue());
}

// "pi" and "piAgent" both map to piAgent. The slugs "opencode", "claude" and the empty slug fall
// back to codex. The id and projectID prefix is the mapped agent's name, not the slug sent on the
// wire.
TEST(ProbeWireRecords, AgentSlugsBecomeAgentsAndIdPrefixes) {
  struct Case {
    const char* slug;
    CodeAgent agent;
    const char* id;
    const char* projectID;
  };
  const Case cases[] = {
      {"pi", CodeAgent::piAgent, "piAgent:0199-ab", "piAgent:/w/app"},
      {"piAgent", CodeAgent::piAgent, "piAgent:0199-ab", "piAgent:/w/app"},
      {"opencode", CodeAgent::codex, "codex:0199-ab", "codex:/w/app"},
      {"openCode", CodeAgent::openCode, "openCode:0199-ab", "openCode:/w/app"},
      {"claudeCode", CodeAgent::claudeCode, "claudeCode:0199-ab", "claudeCode:/w/app"},
      {"claude", CodeAgent::codex, "codex:0199-ab", "codex:/w/app"},
      {"", CodeAgent::codex, "codex:0199-ab", "codex:/w/app"},
  };
  for (const Case& c : cases) {
    const AgentSession s = decodedSession([&](QJsonObject& o) { o["agent"] = c.slug; });
    EXPECT_EQ(s.agent, c.agent) << c.slug;
    EXPECT_EQ(s.id, c.id) << c.slug;
    EXPECT_EQ(s.projectID, c.projectID) << c.slug;
  }
  // "cursor" keeps its own prefix. An empty projectPath leaves the projectID as the bare prefix
  // "cursor:".
  const AgentSession noPath = decodedSession([](QJsonObject& o) {
    o["agent"] = "cursor";
    o["projectPath"] = "";
  });
  EXPECT_EQ(noPath.projectID, "cursor:");
}

TEST(ProbeWireRecords, MessagesAndFileEditsMap) {
  const QByteArray messages =
      R"([{"id":"a","role":"developer","toolName":"","text":" x ","createdAtMs":0},)"
      R"({"id":"b","role":"tool","toolName":"Bash","text":"","createdAtMs":1500},)"
      R"({"id":"c","role":"system","text":"s","createdAtMs":2},)"
      R"({"id":"d","role":"assistant","toolName":null,"text":"t","createdAtMs":3}])";
  const auto decoded = decodeProbeMessages(messages);
  ASSERT_TRUE(decoded.hasValue()) << decoded.error().text.toStdString();
  QList<ConversationMessage> mapped;
  for (const auto& m : *decoded) mapped.append(m.conversationMessage());
  ASSERT_EQ(mapped.size(), 4);
  EXPECT_EQ(mapped[0].role, MessageRole::user);
  EXPECT_EQ(mapped[0].toolName, std::nullopt);
  EXPECT_EQ(mapped[0].text, " x ");
  EXPECT_EQ(mapped[1].role, MessageRole::tool);
  EXPECT_EQ(mapped[1].toolName, QString("Bash"));
  EXPECT_EQ(mapped[1].createdAt, QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC));
  EXPECT_EQ(mapped[2].role, MessageRole::system);
  EXPECT_EQ(mapped[3].role, MessageRole::assistant);
  EXPECT_FALSE(decodeProbeMessages(R"([{"id":"a","role":"user","text":"t"}])").hasValue());

  // "added" and "deleted" map directly. The unknown "moved" and the capitalised "Added" both
  // become modified rather than failing.
  const auto edits = decodeProbeFileEdits(
      R"([{"messageId":"m","filePath":"a.rs","changeKind":"added","addedLines":2,"removedLines":0},)"
      R"({"messageId":"m","filePath":"b.rs","changeKind":"deleted","addedLines":0,"removedLines":7},)"
      R"({"messageId":"n","filePath":"c.rs","changeKind":"moved","addedLines":1,"removedLines":1},)"
      R"({"messageId":"n","filePath":"d.rs","changeKind":"Added","addedLines":1,"removedLines":1}])");
  ASSERT_TRUE(edits.hasValue()) << edits.error().text.toStdString();
  ASSERT_EQ(edits->size(), 4);
  EXPECT_EQ((*edits)[0].sessionFileEdit(),
            (SessionFileEdit{"m", "a.rs", SessionFileChangeKind::added, 2, 0}));
  EXPECT_EQ((*edits)[1].sessionFileEdit().changeKind, SessionFileChangeKind::deleted);
  EXPECT_EQ((*edits)[2].sessionFileEdit().changeKind, SessionFileChangeKind::modified);
  EXPECT_EQ((*edits)[3].sessionFileEdit().changeKind, SessionFileChangeKind::modified);
  // addedLines given as text fails the whole reply, even though the text holds a number.
  EXPECT_FALSE(decodeProbeFileEdits(R"([{"messageId":"m","filePath":"a","changeKind":"added",)"
                                    R"("addedLines":"2","removedLines":0}])")
                   .hasValue());
}

TEST(ProbeWireRecords, SourceSnapshotsReadOnlyTheirStaleness) {
  // Only isStale is read: other keys are ignored, even when they hold odd values such as
  // "exists":"x". A null or missing isStale gives nullopt.
  const auto decoded = decodeProbeSourceSnapshots(
      R"([{"agent":"codex","isStale":true},{"isStale":null},{},{"isStale":false,"exists":"x"}])");
  ASSERT_TRUE(decoded.hasValue()) << decoded.error().text.toStdString();
  ASSERT_EQ(decoded->size(), 4);
  EXPECT_EQ((*decoded)[0].isStale, true);
  EXPECT_EQ((*decoded)[1].isStale, std::nullopt);
  EXPECT_EQ((*decoded)[2].isStale, std::nullopt);
  EXPECT_EQ((*decoded)[3].isStale, false);
  // A text isStale fails, and so does a top-level object where an array is required.
  EXPECT_FALSE(decodeProbeSourceSnapshots(R"([{"isStale":"yes"}])").hasValue());
  EXPECT_FALSE(decodeProbeSourceSnapshots(R"({"isStale":true})").hasValue());
}

// The agents list holds claudeCode twice, to check that entries are not merged. The top-level
// cacheReadTokens is null, and cacheCreationTokens is absent.
QJsonObject baseStats() {
  return QJsonObject{
      {"sessionCount", 3},
      {"projectCount", 2},
      {"messageCount", 40},
      {"inputTokens", 100},
      {"outputTokens", 200},
      {"cacheReadTokens", QJsonValue::Null},
      {"agents", QJsonArray{QJsonObject{{"agent", "claudeCode"},
                                        {"sessionCount", 1},
                                        {"messageCount", 10},
                                        {"inputTokens", 5},
                                        {"outputTokens", 6},
                                        {"cacheReadTokens", 7}},
                            QJsonObject{{"agent", "pi"},
                                        {"sessionCount", 1},
                                        {"messageCount", 10},
                                        {"inputTokens", 1},
                                        {"outputTokens", 1}},
                            QJsonObject{{"agent", "claudeCode"},
                                        {"sessionCount", 1},
                                        {"messageCount", 20},
                                        {"inputTokens", 0},
                                        {"outputTokens", 0}}}},
      {"models",
       QJsonArray{QJsonObject{{"model", "gpt-5"}, {"sessionCount", 2}, {"messageCount", 30}}}},
      {"projects",
       QJsonArray{QJsonObject{{"projectPath", "/w/a"}, {"sessionCount", 2}, {"messageCount", 30}}}},
      {"dailyActivity",
       QJsonArray{QJsonObject{
           {"dayStartMs", qint64(1700000000000)}, {"sessionCount", 3}, {"messageCount", 40}}}},
  };
}

ServiceResult<ProbeConversationStats> decodeStats(const QJsonObject& object) {
  return decodeProbeConversationStats(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

TEST(ProbeWireRecords, StatisticsMapInWireOrder) {
  const auto decoded = decodeStats(baseStats());
  ASSERT_TRUE(decoded.hasValue()) << decoded.error().text.toStdString();
  const BackendConversationStats stats = decoded->backendStats();
  EXPECT_EQ(stats.sessionCount, 3);
  EXPECT_EQ(stats.cacheReadTokens, 0);
  EXPECT_EQ(stats.cacheCreationTokens, 0);
  ASSERT_EQ(stats.agents.size(), 3);  // two entries of one agent stay two
  // The second "claudeCode" entry stays separate from the first. Missing cache counts become 0, as
  // both entries show.
  EXPECT_EQ(stats.agents[0], (BackendAgentStats{CodeAgent::claudeCode, 1, 10, 5, 6, 7, 0}));
  EXPECT_EQ(stats.agents[1].agent, CodeAgent::piAgent);
  EXPECT_EQ(stats.agents[2], (BackendAgentStats{CodeAgent::claudeCode, 1, 20, 0, 0, 0, 0}));
  // Model entries carry no token fields, so all four token values map to 0.
  EXPECT_EQ(stats.models, (QList<BackendModelStats>{{"gpt-5", 2, 30, 0, 0, 0, 0}}));
  EXPECT_EQ(stats.projects, (QList<BackendProjectStats>{{"/w/a", 2, 30}}));
  ASSERT_EQ(stats.dailyActivity.size(), 1);
  EXPECT_EQ(stats.dailyActivity[0].dayStart,
            QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC));

  // A missing, null or empty dailyActivity each give an empty list rather than a failure.
  for (const QJsonValue& daily : {QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Null),
                                  QJsonValue(QJsonArray{})}) {
    QJsonObject object = baseStats();
    if (daily.isUndefined())
      object.remove("dailyActivity");
    else
      object["dailyActivity"] = daily;
    const auto withoutDays = decodeStats(object);
    ASSERT_TRUE(withoutDays.hasValue());
    EXPECT_TRUE(withoutDays->backendStats().dailyActivity.isEmpty());
  }
}

TEST(ProbeWireRecords, StatisticsThatFailAsAWhole) {
  // Faults that reject the whole reply: a missing agents list, a null models list, dailyActivity
  // given as text, an agent entry lacking messageCount and token counts, a negative dayStartMs,
  // and a fractional projectCount.
  const Edit edits[] = {
      [](QJsonObject& o) { o.remove("agents"); },
      [](QJsonObject& o) { o["models"] = QJsonValue::Null; },
      [](QJsonObject& o) { o["dailyActivity"] = "today"; },
      [](QJsonObject& o) {
        o["agents"] = QJsonArray{QJsonObject{{"agent", "codex"}, {"sessionCount", 1}}};
      },
      [](QJsonObject& o) {
        o["dailyActivity"] = QJsonArray{
            QJsonObject{{"dayStartMs", -86400000}, {"sessionCount", 1}, {"messageCount", 1}}};
      },
      [](QJsonObject& o) { o["projectCount"] = 0.5; },
  };
  for (const Edit& edit : edits) EXPECT_FALSE(decodeStats(edited(baseStats(), edit)).hasValue());
  // The statistics reply must be a JSON object, so an array fails.
  EXPECT_FALSE(decodeProbeConversationStats("[]").hasValue());
}

// A finding record with an empty messageId and a null sourcePath. Its agent defaults to codex
// unless a slug is passed.
QJsonObject finding(const char* session, const char* agent = "codex") {
  return QJsonObject{{"id", QString("f-") + session},
                     {"sessionId", session},
                     {"agent", agent},
                     {"projectPath", "/w/app"},
                     {"sourcePath", QJsonValue::Null},
                     {"messageId", ""},
                     {"kind", "githubToken"},
                     {"label", "GitHub token"},
                     {"severity", "high"},
                     {"excerpt", "token=[redacted GitHub token]"}};
}

// The three counts are kept as given, 9, 7 and 5, even though only four findings exist.
// affectedSessionIds ("zzz") is ignored. The affected sessions come instead from the findings'
// prefixed ids, with the duplicate "b" listed once.
TEST(ProbeWireRecords, SecurityScanTakesAffectedSessionsFromTheFindings) {
  QJsonObject withSource = finding("a");
  withSource["sourcePath"] = "";
  const QJsonObject scan{
      {"findingCount", 9},
      {"affectedSessionCount", 7},
      {"highRiskCount", 5},
      {"affectedSessionIds", QJsonArray{"zzz"}},
      {"findings", QJsonArray{finding("b"), withSource, finding("b"), finding("0199", "pi")}}};
  const auto decoded =
      decodeProbeSecurityScanSummary(QJsonDocument(scan).toJson(QJsonDocument::Compact));
  ASSERT_TRUE(decoded.hasValue()) << decoded.error().text.toStdString();
  const SecurityScanSummary summary = decoded->securitySummary();
  EXPECT_EQ(summary.findingCount, 9);
  EXPECT_EQ(summary.affectedSessionCount, 7);
  EXPECT_EQ(summary.highRiskCount, 5);
  // The findings come in the order b, a, b, 0199, but the list here is codex:a, codex:b,
  // piAgent:0199.
  EXPECT_EQ(summary.affectedSessionIDs, (QStringList{"codex:a", "codex:b", "piAgent:0199"}));
  ASSERT_EQ(summary.findings.size(), 4);
  EXPECT_EQ(summary.findings[0].sessionID, "codex:b");
  EXPECT_EQ(summary.findings[0].sourcePath, std::nullopt);
  // An empty finding sourcePath stays an empty string. A session's empty sourcePath, by contrast,
  // becomes nullopt.
  EXPECT_EQ(summary.findings[1].sourcePath, QString(""));
  EXPECT_EQ(summary.findings[3].agent, CodeAgent::piAgent);
  EXPECT_EQ(summary.findings[3].sessionID, "piAgent:0199");
  EXPECT_EQ(summary.findings[3].excerpt, "token=[redacted GitHub token]");

  QJsonObject badIds = scan;
  // Although affectedSessionIds is not used, a non-text entry in it still fails the decode. A null
  // list, below, is accepted.
  badIds["affectedSessionIds"] = QJsonArray{"a", 1};
  EXPECT_FALSE(decodeProbeSecurityScanSummary(QJsonDocument(badIds).toJson()).hasValue());
  QJsonObject badFinding = scan;
  badFinding["findings"] =
      QJsonArray{edited(finding("a"), [](QJsonObject& f) { f.remove("kind"); })};
  EXPECT_FALSE(decodeProbeSecurityScanSummary(QJsonDocument(badFinding).toJson()).hasValue());
  QJsonObject nullIds = scan;
  nullIds["affectedSessionIds"] = QJsonValue::Null;
  EXPECT_TRUE(decodeProbeSecurityScanSummary(QJsonDocument(nullIds).toJson()).hasValue());
}

// Builds a session whose id and projectID follow the "agent:value" form the decoder produces,
// using rawValue(agent) as the prefix.
AgentSession sessionIn(CodeAgent agent, const QString& projectPath, const QString& id = "s") {
  AgentSession s = testing::session();
  s.agent = agent;
  s.id = rawValue(agent) + u':' + id;
  s.rawID = id;
  s.projectID = rawValue(agent) + u':' + projectPath;
  return s;
}

TEST(BuildProjects, GroupsByCanonicalFolderWhateverTheAgent) {
  testing::EnglishLocale english;
  // "/w/app", "/w/app/" and "/w/./app" are one canonical folder across codex and claudeCode,
  // giving one project of three sessions. An empty path groups under its projectID "cursor:",
  // which also serves as that project's id, path and name.
  const QList<AgentProject> projects = buildProjects({
      sessionIn(CodeAgent::codex, "/w/app", "1"),
      sessionIn(CodeAgent::claudeCode, "/w/app/", "2"),
      sessionIn(CodeAgent::codex, "/w/./app", "3"),
      sessionIn(CodeAgent::cursor, "", "4"),
  });
  ASSERT_EQ(projects.size(), 2);
  const AgentProject& app = projects[0];
  EXPECT_EQ(app.id, "/w/app");
  EXPECT_EQ(app.path, "/w/app");
  EXPECT_EQ(app.name, "app");
  EXPECT_EQ(app.agents, (QSet<CodeAgent>{CodeAgent::codex, CodeAgent::claudeCode}));
  // claudeCode leads over codex here, by the display-name rule tested next.
  EXPECT_EQ(app.agent, CodeAgent::claudeCode);
  EXPECT_EQ(app.sessionCount, 3);
  const AgentProject& noPath = projects[1];
  EXPECT_EQ(noPath.id, "cursor:");
  EXPECT_EQ(noPath.path, "cursor:");
  EXPECT_EQ(noPath.name, "cursor:");
  EXPECT_EQ(noPath.sessionCount, 1);

  EXPECT_TRUE(buildProjects({}).isEmpty());
}

TEST(BuildProjects, LeadingAgentComesFirstByDisplayName) {
  testing::EnglishLocale english;
  struct Case {
    QList<CodeAgent> agents;
    CodeAgent leading;
  };
  // Within each case, the leading agent is the one whose display name sorts first under the
  // English locale that EnglishLocale sets. It does not depend on the order the sessions come in.
  const Case cases[] = {
      {{CodeAgent::piAgent, CodeAgent::openCode, CodeAgent::factory}, CodeAgent::factory},
      {{CodeAgent::cursor, CodeAgent::codex}, CodeAgent::codex},
      {{CodeAgent::codex, CodeAgent::amp, CodeAgent::claudeCode}, CodeAgent::amp},
      {{CodeAgent::piAgent}, CodeAgent::piAgent},
  };
  for (const Case& c : cases) {
    QList<AgentSession> sessions;
    for (CodeAgent agent : c.agents) sessions.append(sessionIn(agent, "/w/x"));
    const QList<AgentProject> projects = buildProjects(sessions);
    ASSERT_EQ(projects.size(), 1);
    EXPECT_EQ(projects[0].agent, c.leading) << displayName(c.leading).toStdString();
  }
}

TEST(BuildProjects, SortsByNameIgnoringCaseAndKeepsEqualNamesInGroupOrder) {
  testing::EnglishLocale english;
  // Names are compared ignoring case, so "Alpha" and "alpha" tie and stay in group order. The
  // root's name is "/". "~/gamma" gets an id with the home folder expanded, while its path keeps
  // the "~".
  const QList<AgentProject> projects = buildProjects({
      sessionIn(CodeAgent::codex, "/w/beta"),
      sessionIn(CodeAgent::codex, "/x/Alpha"),
      sessionIn(CodeAgent::codex, "/y/alpha"),
      sessionIn(CodeAgent::codex, "/"),
      sessionIn(CodeAgent::codex, "~/gamma"),
  });
  QStringList names;
  QStringList ids;
  for (const auto& p : projects) {
    names.append(p.name);
    ids.append(p.id);
  }
  EXPECT_EQ(names, (QStringList{"/", "Alpha", "alpha", "beta", "gamma"}));
  EXPECT_EQ(ids[1], "/x/Alpha");
  EXPECT_EQ(ids[2], "/y/alpha");
  EXPECT_EQ(ids[4], platform::homeDirectory() + "/gamma");
  EXPECT_EQ(projects[4].path, "~/gamma");
}

}  // namespace
}  // namespace tamsel::app
