/*
 * Tests the Pi agent session reader against checked-in fixtures and against small files written
 * into temporary folders. `read_pi_agent_sessions` is checked for the sessions it finds, their
 * order, titles, projects, token sums, time spans and messages, and for how it repairs bad bytes
 * and reports files it cannot read. `read_pi_agent_thread_messages` is checked for how it picks
 * among sessions sharing an id. The last test covers which files `collect_jsonl_files` gathers and
 * how `default_pi_agent_sessions_dir` follows the home folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "pi/reader.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::pi {
namespace {

using models::MessageRole;
namespace fs = std::filesystem;

// The fixture root. Both it and its "sessions" child are passed to the reader, and the two reads
// must give equal results.
const fs::path kAgent = fs::path(TAMSEL_FIXTURES_DIR) / "pi" / "agent";
const fs::path kSessions = kAgent / "sessions";
// These are the two fixture files that yield sessions. They serve as the expected `source_path`,
// and as the prefix of the path-and-line ids given to messages that carry no id.
const fs::path kAlpha = kSessions / "--w-alpha--" / "2025-03-01_pi-1.jsonl";
const fs::path kXyz = kSessions / "--w-beta--" / "deep" / "nested" / "xyz.jsonl";

// Turns a millisecond count into the `Instant` that expected messages compare against. The
// optional is dereferenced at once, so only counts known to convert are passed.
models::Instant at_ms(std::uint64_t ms) { return *models::instant_from_millis(ms); }

TEST(PiAgentSessions, ReadsEveryFileThatHoldsMessagesNewestFirst) {
  auto from_agent = read_pi_agent_sessions(kAgent);
  auto from_sessions = read_pi_agent_sessions(kSessions);
  ASSERT_TRUE(from_agent.ok() && from_sessions.ok());
  EXPECT_EQ(*from_agent, *from_sessions);  // "sessions" is appended when missing

  // One row per session, listed in the order the reader returns them (newest first), so row i is
  // compared with session i.
  struct Expected {
    std::string id, project, title;
    std::optional<std::string> model;
    fs::path source;
    std::uint64_t created_ms, updated_ms;
    std::uint32_t input, output, messages, tool_calls;
  };
  // Not read: upper.JSONL. No session: the file with only a header and a
  // model change.
  const Expected expected[] = {
      // The first user message starts with a blank line: its first line of
      // words titles the session; the last model seen wins.
      {"pi-1", "/w/alpha", "First line blank", "claude-opus-4", kAlpha, 1740819600000,
       1740819606250, 130, 25, 4, 1},
      // No header: the file stem and the holding folder's name. A message
      // without any time leaves the span to the dated one.
      {"xyz", "nested", "hello from xyz", std::nullopt, kXyz, 1740000000123, 1740000000123, 0, 0, 2,
       0},
  };
  // Asserting the count first stops the test when the sizes differ, so the loop below indexes both
  // sequences only within range.
  ASSERT_EQ(from_agent->size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& e = expected[i];
    const auto& s = (*from_agent)[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(s.id, e.id);
    EXPECT_EQ(s.agent, AgentKind::PiAgent);
    EXPECT_EQ(s.project_path, e.project);
    EXPECT_EQ(s.title, e.title);
    EXPECT_EQ(s.model, e.model);
    EXPECT_EQ(s.source_path, e.source);
    EXPECT_EQ(models::to_millis(s.created_at), e.created_ms);
    EXPECT_EQ(models::to_millis(s.updated_at), e.updated_ms);
    EXPECT_EQ(s.input_tokens, e.input);
    EXPECT_EQ(s.output_tokens, e.output);
    // The fixtures carry no cache tokens, so the two cache counters must sum to zero.
    EXPECT_EQ(s.cache_read_tokens + s.cache_creation_tokens, 0u);
    EXPECT_EQ(s.message_count, e.messages);
    // `message_count` and the kept messages are compared with the same number, so the count cannot
    // drift from what was actually stored.
    EXPECT_EQ(s.messages.size(), e.messages);
    EXPECT_EQ(s.tool_call_count, e.tool_calls);
  }
}

TEST(PiAgentSessions, MessagesTakeTextItemsIdsAndTimes) {
  auto sessions = read_pi_agent_sessions(kSessions);
  ASSERT_TRUE(sessions.ok());
  const std::string alpha = kAlpha.string();
  const std::vector<models::ConversationMessage> expected = {
      // The line's text time wins over the message's millisecond time.
      {"m1", MessageRole::User, std::nullopt, "\nFirst line blank", at_ms(1740819602500)},
      // Thinking items contribute nothing; a tool call is a tool message its
      // result joins.
      {"m2", MessageRole::Assistant, std::nullopt, "a\n\nb", at_ms(1740819603000)},
      {"m3", MessageRole::Tool, "bash", "{\"command\":\"ls\"}\n\nfile.txt", at_ms(1740819604000)},
      // No id: path and line index. An offset after a fraction is ignored.
      {alpha + ":6", MessageRole::User, std::nullopt, "Second ask\nmore", at_ms(1740819606250)},
  };
  // The front session is the newest one, pi-1 from kAlpha.
  EXPECT_EQ(sessions->front().messages, expected);
  // Without a text time, the message's own milliseconds; without either, 1970.
  const std::string xyz = kXyz.string();
  // The back session is xyz. Its second line has no time at all and falls to the epoch.
  const std::vector<models::ConversationMessage> expected_xyz = {
      {xyz + ":0", MessageRole::User, std::nullopt, "hello from xyz", at_ms(1740000000123)},
      {xyz + ":1", MessageRole::Assistant, std::nullopt, "no time", models::kEpoch},
  };
  EXPECT_EQ(sessions->back().messages, expected_xyz);
}

TEST(PiAgentSessions, LineRulesAndFallbacks) {
  struct Case {
    const char* name;
    const char* file;  // relative to the sessions folder
    std::string lines;
    std::string id, project, title;
    std::uint32_t input, output;
    std::uint64_t created_ms, updated_ms;
  };
  const std::string user_hi =
      R"({"type":"message","timestamp":"2025-03-01T09:00:00Z","message":{"role":"user","content":[{"type":"text","text":"hi"}]}})";
  // Worked sums for the first case: input 4294967296 + 1 clamps to 4294967295 instead of becoming
  // 1 from the low 32 bits, and output 5 + 4294967291 = 4294967296 clamps the same way. In the
  // header-time case, the zoneless 08:00:00 gives 1740816000000, which is 09:00Z (1740819600000)
  // minus 3600000, so the time is read as UTC.
  const Case cases[] = {
      {"token sums saturate; a count past 32 bits is not cut to its low bits", "p/s.jsonl",
       user_hi + "\n" +
           R"({"type":"message","message":{"role":"assistant","content":[],"usage":{"input":4294967296,"output":5}}})"
           "\n" +
           R"({"type":"message","message":{"role":"assistant","content":[],"usage":{"input":1,"output":4294967291}}})",
       "s", "p", "hi", 4294967295u, 4294967295u, 1740819600000, 1740819600000},
      {"usage of a user message is not counted", "p/s.jsonl",
       R"({"type":"message","timestamp":"2025-03-01T09:00:00Z","message":{"role":"user","content":[{"type":"text","text":"hi"}],"usage":{"input":9,"output":9}}})",
       "s", "p", "hi", 0, 0, 1740819600000, 1740819600000},
      {"header id and an empty cwd are used as they are", "p/s.jsonl",
       R"({"type":"session","id":"x","cwd":"","timestamp":"not a time"})"
       "\n" +
           user_hi,
       "x", "", "hi", 0, 0, 1740819600000, 1740819600000},
      {"a later header replaces the id; one without an id keeps it", "p/s.jsonl",
       R"({"type":"session","id":"x"})"
       "\n"
       R"({"type":"session","id":"y","cwd":"/y"})"
       "\n"
       R"({"type":"session","cwd":"/z"})"
       "\n" +
           user_hi,
       "y", "/z", "hi", 0, 0, 1740819600000, 1740819600000},
      {"a blank folder name is no project", "   /s.jsonl", user_hi, "s", "Unknown Project", "hi", 0,
       0, 1740819600000, 1740819600000},
      {"header times count; a message without text does not", "p/s.jsonl",
       R"({"type":"session","timestamp":"2025-03-01T08:00:00"})"
       "\n" +
           user_hi + "\n" +
           R"({"type":"message","timestamp":"2025-03-01T10:00:00Z","message":{"role":"user","content":[{"type":"image","data":"x"}]}})",
       "s", "p", "hi", 0, 0, 1740816000000, 1740819600000},
      {"a user message that opens with blank lines is titled by its first words", "p/s.jsonl",
       R"({"type":"message","timestamp":"2025-03-01T09:00:00Z","message":{"role":"user","content":[{"type":"text","text":"\n\nlater"}]}})"
       "\n"
       R"({"type":"message","timestamp":"2025-03-01T09:00:00Z","message":{"role":"user","content":[{"type":"text","text":"   \nx"}]}})",
       "s", "p", "later", 0, 0, 1740819600000, 1740819600000},
      {"the title is the first line trimmed and cut to 80 characters", "p/s.jsonl",
       R"({"type":"message","timestamp":"2025-03-01T09:00:00Z","message":{"role":"user","content":[{"type":"text","text":"  )" +
           std::string(100, 'y') + R"("}]}})",
       "s", "p", std::string(80, 'y'), 0, 0, 1740819600000, 1740819600000},
      {"a message object read across white space; usage is the message's own", "p/s.jsonl",
       user_hi + "\n" +
           R"({"type":"message","message": {"role":"assistant","x":{"usage":{"input":9}},"content":[{"type":"text","text":"x"}],"usage": {"input":3}}})",
       "s", "p", "hi", 3, 0, 1740819600000, 1740819600000},
  };
  // Each case writes its one file into a fresh `TempDir`, so exactly one session is expected and
  // no earlier case's file can be read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // The folder holding the file ("p", or the blank "   ") is the project fallback when no header
    // gives a cwd.
    dir.write(std::string("sessions/") + c.file, c.lines);
    auto sessions = read_pi_agent_sessions(dir.path() / "sessions");
    ASSERT_TRUE(sessions.ok());
    ASSERT_EQ(sessions->size(), 1u);
    const auto& s = sessions->front();
    EXPECT_EQ(s.id, c.id);
    EXPECT_EQ(s.project_path, c.project);
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.input_tokens, c.input);
    EXPECT_EQ(s.output_tokens, c.output);
    EXPECT_EQ(models::to_millis(s.created_at), c.created_ms);
    EXPECT_EQ(models::to_millis(s.updated_at), c.updated_ms);
  }
}

TEST(PiAgentSessions, BadBytesAreRepairedAndUnreadableFilesLeftOut) {
  testing::TempDir dir;
  fs::copy(kSessions, dir.path() / "sessions", fs::copy_options::recursive);
  dir.write(
      "sessions/zz/latin1.jsonl",
      "{\"type\":\"session\",\"id\":\"caf\xe9\"}\n"
      R"({"type":"message","id":"m1","message":{"role":"user","content":[{"type":"text","text":"hi"}]}})"
      "\n");
  // A link that points at itself cannot be opened. The reader must list it in `skipped` with the
  // OS error text and still return the other sessions.
  const fs::path loop = dir.path() / "sessions/zz/loop.jsonl";
  fs::create_symlink("loop.jsonl", loop);
  // The unmodified fixtures give the baseline count; the copy must hold exactly one more session,
  // the Latin-1 file.
  auto clean = read_pi_agent_sessions(kSessions.parent_path());
  ASSERT_TRUE(clean.ok());
  files::SkippedFiles skipped;
  auto sessions = read_pi_agent_sessions(dir.path(), &skipped);
  ASSERT_TRUE(sessions.ok()) << sessions.error().message();
  // Every clean session plus the repaired one; the file read as text whose id
  // holds U+FFFD in place of the Latin-1 byte.
  EXPECT_EQ(sessions->size(), clean->size() + 1);
  EXPECT_TRUE(std::any_of(sessions->begin(), sessions->end(),
                          [](const auto& s) { return s.id == "caf\uFFFD"; }));
  EXPECT_EQ(skipped,
            (files::SkippedFiles{{loop, "Too many levels of symbolic links (os error 40)"}}));
  // Looking up a thread must still succeed in a folder that also holds the unreadable link.
  auto messages = read_pi_agent_thread_messages(dir.path(), "pi-1");
  ASSERT_TRUE(messages.ok());

  // A sessions folder that does not exist reads as an empty list, not as an error.
  auto missing = read_pi_agent_sessions(dir.path() / "missing");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());
}

TEST(PiAgentThreadMessages, ReturnsTheNewestSessionWithThatId) {
  struct Case {
    const char* id;
    std::size_t count;
  };
  // "2025-03-01_pi-1" is kAlpha's file stem, but its header id is pi-1, so a lookup by the stem
  // finds nothing. The header-only file has no messages, so it also returns zero.
  const Case cases[] = {
      {"pi-1", 4}, {"xyz", 2}, {"header-only", 0}, {"2025-03-01_pi-1", 0}, {"nope", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto messages = read_pi_agent_thread_messages(kAgent, c.id);
    ASSERT_TRUE(messages.ok());
    EXPECT_EQ(messages->size(), c.count);
  }

  // Same id in three files: the newest wins, and of equal times the first
  // in path order.
  testing::TempDir dir;
  // Each file holds a header with the id "dup" and one user message, whose time and text tell the
  // files apart.
  auto file = [&](const char* rel, const char* time, const char* text) {
    dir.write(std::string("sessions/") + rel,
              std::string(R"({"type":"session","id":"dup"})") + "\n" +
                  R"({"type":"message","timestamp":")" + time +
                  R"(","message":{"role":"user","content":[{"type":"text","text":")" + text +
                  R"("}]}})");
  };
  file("a.jsonl", "2025-01-01T00:00:00Z", "old");
  file("b.jsonl", "2025-01-02T00:00:00Z", "first newest");
  file("c/a.jsonl", "2025-01-02T00:00:00Z", "second newest");
  // b.jsonl and c/a.jsonl tie on the newest time. "b.jsonl" sorts before "c/a.jsonl", so "first
  // newest" must be returned, and only its single message.
  auto messages = read_pi_agent_thread_messages(dir.path() / "sessions", "dup");
  ASSERT_TRUE(messages.ok());
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_EQ(messages->front().text, "first newest");
}

TEST(PiAgentSessionsDir, DefaultFollowsHomeAndCollectingSkipsOtherExtensions) {
  std::vector<fs::path> list;
  // The collection order is not part of the contract, so the list is sorted before comparing.
  // upper.JSONL is left out, and header-only.jsonl is listed even though it yields no session.
  collect_jsonl_files(kSessions, list);
  std::sort(list.begin(), list.end());
  const std::vector<fs::path> expected = {
      kAlpha, kSessions / "--w-beta--" / "deep" / "nested" / "xyz.jsonl",
      kSessions / "--w-beta--" / "header-only.jsonl"};
  EXPECT_EQ(list, expected);

  {
    // While `TempHome` is in scope, the default folder must sit under that home, as
    // .pi/agent/sessions.
    testing::TempHome home;
    EXPECT_EQ(default_pi_agent_sessions_dir(), home.path() / ".pi" / "agent" / "sessions");
  }
  // HOME unset is the account's home: only a process without an account
  // has none. The checkout's fixtures are read before: that account may not
  // reach them.
  testing::WithoutHome no_home;
  // `WithoutHome` is ready only when the process has no account home. Otherwise the test skips
  // instead of asserting a nullopt it cannot produce.
  if (!no_home.ready()) GTEST_SKIP() << "this account has a home";
  EXPECT_EQ(default_pi_agent_sessions_dir(), std::nullopt);
}

}  // namespace
}  // namespace tamsel::pi
