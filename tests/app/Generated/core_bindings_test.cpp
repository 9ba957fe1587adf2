/*
 * Tests the generated bindings that wrap each history-core function by running them against
 * ScopedFakeCore, which installs a recording function table for its scope. The checks cover
 * several paths. Text arguments must cross as UTF-8 buffers and replies must come back unchanged.
 * Every buffer made on either side must be freed exactly once, on failure paths too. Failing,
 * unknown and cancelled statuses must end a call as expected. The contract version and the 15
 * checksums must be read once per installed core, in a fixed order, stopping at the first
 * difference.
 */
#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <thread>
#include <vector>

#include "Generated/CoreCall.h"
#include "Generated/TamselCoreBindings.h"
#include "Generated/fake_core.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

using testing::CoreApi;
using testing::FakeCoreReply;
using testing::ScopedFakeCore;

// One row per binding: the API it must reach, a call through the binding, and the exact text
// arguments the fake must receive, in order.
struct BindingCase {
  const char* name;
  CoreApi api;
  std::function<QString()> call;
  std::vector<std::string> arguments;
};

TEST(CoreBindings, EachBindingPassesItsTextsAndReturnsTheReplyUnchanged) {
  // Some bindings return QString and some QByteArray; the byte ones are wrapped in fromUtf8 so
  // every row compares the same decoded text.
  const std::vector<BindingCase> cases = {
      {"version", CoreApi::bridgeVersion, [] { return tamselBridgeVersion(); }, {}},
      {"current snapshots",
       CoreApi::loadCurrentSourceSnapshotsJson,
       [] { return tamselLoadCurrentSourceSnapshotsJson(u"codex\t/a\namp\t/b"_qs); },
       {"codex\t/a\namp\t/b"}},
      {"file edits",
       CoreApi::loadFileEditsJson,
       [] { return tamselLoadFileEditsJson(u"piAgent"_qs, u"0199"_qs); },
       {"piAgent", "0199"}},
      {"index status",
       CoreApi::loadIndexStatusJson,
       [] { return tamselLoadIndexStatusJson(); },
       {}},
      {"messages",
       CoreApi::loadMessagesJson,
       [] { return QString::fromUtf8(tamselLoadMessagesJson(u"claude"_qs, u"s-1"_qs)); },
       {"claude", "s-1"}},
      {"security scan",
       CoreApi::loadSecurityScanJson,
       [] { return tamselLoadSecurityScanJson(); },
       {}},
      {"sessions", CoreApi::loadSessionsJson, [] { return QString::fromUtf8(tamselLoadSessionsJson()); }, {}},
      {"stored snapshots",
       CoreApi::loadSourceSnapshotsJson,
       [] { return tamselLoadSourceSnapshotsJson(); },
       {}},
      {"statistics", CoreApi::loadStatisticsJson, [] { return tamselLoadStatisticsJson(); }, {}},
      // An empty text still crosses as a buffer the core made.
      {"refresh without custom sources",
       CoreApi::refreshIndexJson,
       [] { return QString::fromUtf8(tamselRefreshIndexJson(QString())); },
       {""}},
      {"refresh answering its changes",
       CoreApi::refreshIndexChangesJson,
       [] { return QString::fromUtf8(tamselRefreshIndexChangesJson(u"amp\t/x"_qs, 7)); },
       {"amp\t/x"}},
      {"search keeps blanks and non-ASCII",
       CoreApi::searchSessionsJson,
       [] { return QString::fromUtf8(tamselSearchSessionsJson(u"  caf\u00e9 \u4e2d "_qs)); },
       {"  caf\xc3\xa9 \xe4\xb8\xad "}},
  };
  // A fresh fake per row keeps call records and the buffer ledger separate. bufferFromBytesCalls
  // equal to the argument count shows one buffer per text argument, the empty text included.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFakeCore core;
    // The reply carries a non-ASCII key as UTF-8 bytes, so any decoding other than UTF-8 would
    // fail the comparison on the next line.
    core->replies[c.api].text = "{\"\xc3\xa9\":[1]}";
    EXPECT_EQ(c.call(), u"{\"\u00e9\":[1]}"_qs);
    ASSERT_EQ(core->callCount(c.api), 1);
    EXPECT_EQ(core->calls[c.api][0].texts, c.arguments);
    EXPECT_EQ(core->bufferFromBytesCalls, static_cast<int>(c.arguments.size()));
    EXPECT_TRUE(core->everyBufferFreedOnce());
  }
}

TEST(CoreBindings, NumbersPassAsGiven) {
  ScopedFakeCore core;
  core->replies[CoreApi::loadMessagesPageJson].text = "[]";
  // 4294967295 is the largest uint32 offset; the fake must record it unchanged, so no narrowing or
  // sign change may happen on the way.
  EXPECT_EQ(tamselLoadMessagesPageJson(u"codex"_qs, u"0199"_qs, 4294967295u, 80), "[]");
  const auto& call = core->calls[CoreApi::loadMessagesPageJson].at(0);
  EXPECT_EQ(call.texts, (std::vector<std::string>{"codex", "0199"}));
  EXPECT_EQ(call.offset, 4294967295u);
  EXPECT_EQ(call.limit, 80u);
  // An index count past 32 bits keeps its high half.
  EXPECT_EQ(tamselRefreshIndexChangesJson(QString(), 0x1'0000'0002ULL), "[]");
  EXPECT_EQ(core->calls[CoreApi::refreshIndexChangesJson].at(0).since, 0x1'0000'0002ULL);
  EXPECT_TRUE(core->everyBufferFreedOnce());
}

TEST(CoreBindings, ReplyWithoutDataIsTheEmptyTextAndIsStillReleased) {
  ScopedFakeCore core;
  // Resetting text makes the fake answer a buffer with null data. The binding must return empty
  // bytes and still hand that buffer back, which counts as one empty-buffer free.
  core->replies[CoreApi::loadSessionsJson].text.reset();
  EXPECT_EQ(tamselLoadSessionsJson(), QByteArray());
  EXPECT_EQ(core->emptyBufferFrees, 1);
  EXPECT_TRUE(core->everyBufferFreedOnce());
}

// Replies that carry sessions come as bytes; ill-formed UTF-8 in them must
// reach the JSON reader as the replacement character, as in a text reply.
TEST(CoreBindings, ByteRepliesAreWellFormedUtf8) {
  const struct {
    const char* name;
    std::string reply;
    QByteArray expected;
  } cases[] = {
      {"valid bytes pass unchanged", "[\"caf\xc3\xa9 \xe4\xb8\xad\"]",
       QByteArray("[\"caf\xc3\xa9 \xe4\xb8\xad\"]")},
      {"a stray byte becomes U+FFFD", "[\"a\xffz\"]", QByteArray("[\"a\xef\xbf\xbdz\"]")},
      {"each byte of a cut sequence becomes U+FFFD", "[\"a\xe4\xb8\"]",
       QByteArray("[\"a\xef\xbf\xbd\xef\xbf\xbd\"]")},
  };
  // In the cut case the three-byte sequence keeps only two bytes, so two replacement characters
  // appear, one for each byte, and the closing quote and bracket are consumed into the cut
  // sequence.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFakeCore core;
    core->replies[CoreApi::searchSessionsJson].text = c.reply;
    EXPECT_EQ(tamselSearchSessionsJson(u"q"_qs), c.expected);
    EXPECT_TRUE(core->everyBufferFreedOnce());
  }
}

// The core answers an int8. Every non-zero value must read as true, so -1 and 2 give true like 1
// does.
TEST(CoreBindings, AnyNonZeroSourceChangeAnswerIsYes) {
  const struct {
    std::int8_t answer;
    bool expected;
  } cases[] = {{0, false}, {1, true}, {2, true}, {-1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScopedFakeCore core;
    core->replies[CoreApi::hasSourceChanges].changed = c.answer;
    EXPECT_EQ(tamselHasSourceChanges(u"claude\t/x"_qs), c.expected);
    EXPECT_EQ(core->calls[CoreApi::hasSourceChanges].at(0).texts,
              std::vector<std::string>{"claude\t/x"});
    EXPECT_TRUE(core->everyBufferFreedOnce());
  }
}

// A failing status never ends the app: the text bindings answer the empty
// text (which no caller decodes) and the source-change question raises.
TEST(CoreBindings, FailingStatusGivesEmptyTextOrRaisesAndFreesEveryBuffer) {
  using Kind = CoreCallInternalError::Kind;
  // Covers code 2 (panic, with or without a message), code 1 (a declared error with no error class
  // to build), an unknown positive code and a negative one. For each, the statistics binding
  // yields an empty QString, and hasSourceChanges throws with the row's kind and description.
  const struct {
    const char* name;
    std::int8_t code;
    std::optional<std::string> errorText;
    Kind kind;
    QString description;
  } cases[] = {
      {"panic with its message", 2, "index went away", Kind::corePanic, u"index went away"_qs},
      {"panic without a message", 2, std::nullopt, Kind::corePanic,
       QString::fromUtf16(kCorePanicWithoutMessage)},
      {"declared error without a handler", 1, "ignored", Kind::unexpectedCoreCallError,
       u"CALL_ERROR but no errorClass specified"_qs},
      {"status the contract does not know", 7, "x", Kind::unexpectedCoreCallStatusCode,
       u"The history core answered an unexpected call status code"_qs},
      {"negative status", -1, std::nullopt, Kind::unexpectedCoreCallStatusCode,
       u"The history core answered an unexpected call status code"_qs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFakeCore core;
    // The fake still hands back reply text with the failing status: it must
    // be released, not read.
    core->replies[CoreApi::loadStatisticsJson] = FakeCoreReply{"{}", c.code, c.errorText, 0};
    // changed is set to 1, so a binding that ignored the failing status would return a value
    // instead of throwing, and the test would add a failure.
    core->replies[CoreApi::hasSourceChanges] = FakeCoreReply{"", c.code, c.errorText, 1};
    EXPECT_EQ(tamselLoadStatisticsJson(), QString());
    try {
      tamselHasSourceChanges(QString());
      ADD_FAILURE() << "no error raised";
    } catch (const CoreCallInternalError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(error.errorDescription(), c.description);
    }
    EXPECT_TRUE(core->everyBufferFreedOnce());
  }
}

TEST(CoreBindings, ArgumentThatFailsToLowerReleasesTheOnesBeforeIt) {
  ScopedFakeCore core;
  // The second buffer_from_bytes, for the session argument, reports a panic. The binding must free
  // the agent buffer already made, plus the failed call's empty buffer and error buffer, return
  // the empty text, and never reach the core.
  core->panicOnBufferFromBytesCall = 2;
  EXPECT_EQ(tamselLoadFileEditsJson(u"codex"_qs, u"0199"_qs), QString());
  EXPECT_EQ(core->callCount(CoreApi::loadFileEditsJson), 0);
  EXPECT_TRUE(core->everyBufferFreedOnce());
}

TEST(CoreBindings, ContractCheckStopsAtTheFirstDifference) {
  // wrongChecksum flips the low bit of one of the 15 checksums. Comparison stops at the first
  // mismatch, so checksumsRead is that index plus one (9 gives 10), and a version mismatch reads
  // none. Checksums of functions the app never calls are compared too. Calling
  // initializationResult twice while the version is read once shows the result is cached per
  // installed core.
  const struct {
    const char* name;
    std::uint32_t version;
    int wrongChecksum;  // index in comparison order, -1 for none
    InitializationResult expected;
    int checksumsRead;
  } cases[] = {
      {"matching", 31, -1, InitializationResult::ok, 15},
      {"older contract", 30, -1, InitializationResult::contractVersionMismatch, 0},
      {"newer contract", 32, -1, InitializationResult::contractVersionMismatch, 0},
      {"version function never called by the app", 31, 0, InitializationResult::apiChecksumMismatch,
       1},
      {"stored snapshots, never called by the app", 31, 9,
       InitializationResult::apiChecksumMismatch, 10},
      {"last checksum", 31, 14, InitializationResult::apiChecksumMismatch, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFakeCore core;
    core->contractVersion = c.version;
    if (c.wrongChecksum >= 0) core->checksums[c.wrongChecksum] ^= 1;
    EXPECT_EQ(initializationResult(), c.expected);
    EXPECT_EQ(initializationResult(), c.expected);
    EXPECT_EQ(core->contractVersionCalls, 1);
    EXPECT_EQ(core->checksumCalls, c.checksumsRead);
  }
}

TEST(CoreBindings, ContractIsCheckedOnceForConcurrentFirstCalls) {
  ScopedFakeCore core;
  std::vector<std::thread> threads;
  // Eight threads race into their first binding call. The contract must still be read once, with
  // all 15 checksums read once, and a later call on this thread must read nothing more.
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { (void)tamselLoadIndexStatusJson(); });
  for (auto& thread : threads) thread.join();
  (void)tamselSearchSessionsJson(u"later"_qs);
  EXPECT_EQ(core->contractVersionCalls, 1);
  EXPECT_EQ(core->checksumCalls, 15);
}

using CoreBindingsDeathTest = ::testing::Test;

TEST_F(CoreBindingsDeathTest, ContractMismatchStopsBeforeAnyArgumentIsMade) {
  // In threadsafe style, googletest re-runs the test binary to execute each death statement
  // instead of forking the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // dieOnBufferFromBytes aborts with a different message if an argument buffer is made, so
  // matching the contract message proves the check runs before the search text is lowered.
  EXPECT_DEATH(
      {
        ScopedFakeCore core;
        core->contractVersion = 25;
        core->dieOnBufferFromBytes = true;
        tamselSearchSessionsJson(u"q"_qs);
      },
      "contract version does not match.*Clean and rebuild");
  // Raising checksum 0 by one leaves the version matching, so the checksum comparison is the one
  // that fails.
  EXPECT_DEATH(
      {
        ScopedFakeCore core;
        core->checksums[0] += 1;
        core->dieOnBufferFromBytes = true;
        tamselRefreshIndexJson(u""_qs);
      },
      "API checksum does not match.*Clean and rebuild");
}

TEST_F(CoreBindingsDeathTest, CancelledCallStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Status 3 must stop the process with the cancellation message rather than be turned into an
  // empty reply like the other failing statuses.
  EXPECT_DEATH(
      {
        ScopedFakeCore core;
        core->replies[CoreApi::loadSessionsJson].statusCode = 3;
        tamselLoadSessionsJson();
      },
      "Cancellation not supported yet");
}

// The constants carried here must be the linked library's.
TEST(CoreBindings, LinkedCorePassesTheContractCheck) {
  // No fake is installed here, so this reaches the real linked core and its own version and
  // checksums.
  EXPECT_EQ(initializationResult(), InitializationResult::ok);
  EXPECT_EQ(tamselBridgeVersion(), u"0.1.0"_qs);
}

}  // namespace
}  // namespace tamsel::app
