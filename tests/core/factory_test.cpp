/*
 * Tests for the Factory history reader. It is run over a shared fixture tree under kFactory and
 * over temporary folders filled with lines from message_line. The tests check which lines yield
 * messages, and how a session's title, project path, model, tokens and time span are chosen from
 * its start line, settings file, sessions index and folder name. They also cover reading one
 * thread by id, unreadable files reported through SkippedFiles, and the default history folder
 * derived from HOME. The fixture tests depend on read_factory_sessions returning sessions in a
 * fixed order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "factory/factory_reader.h"
#include "support/paths.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel {
namespace {
namespace factory_test {

using models::AgentSession;
using models::ConversationMessage;
using models::MessageRole;
using std::filesystem::path;

// Dereferences the optional from instant_from_millis; every value used in these tests is one it
// accepts.
models::Instant at_ms(std::uint64_t ms) { return *models::instant_from_millis(ms); }

// The fixture history root, placed under the build-time fixtures folder.
const path kFactory = path(TAMSEL_FIXTURES_DIR) / "factory" / "home" / ".factory";

// A session file with a message line that makes it yield a session.
std::string message_line(std::string_view role, std::string_view content,
                         std::string_view extra = "") {
  // Builds one JSON Lines record of type message with string content. extra is spliced in raw
  // before "message", so it must end with a comma. content is inserted without escaping, so a \\n
  // written in C++ reaches the reader as a JSON \n escape.
  return std::string(R"({"type":"message",)") + std::string(extra) + R"("message":{"role":")" +
         std::string(role) + R"(","content":")" + std::string(content) + "\"}}\n";
}

// The fixture has four session files; their sessions come back in the order checked below.
TEST(FactoryReader, ReadsSessionFilesWithSettingsAndIndex) {
  auto sessions = factory::read_factory_sessions(kFactory);
  ASSERT_TRUE(sessions.ok());
  ASSERT_EQ(sessions->size(), 3u);  // only-start.jsonl has no message

  // The first session's settings, start line and message lines each supply some fields, so this
  // session shows which source wins for each field.
  const AgentSession& started = (*sessions)[0];
  const path abc = kFactory / "sessions" / "-Users-me-app" / "abc.jsonl";
  EXPECT_EQ(started.id, "s-start");
  EXPECT_EQ(started.agent, AgentKind::Factory);
  EXPECT_EQ(started.project_path, "/Users/me/app");  // the start line beats the index
  EXPECT_EQ(started.title, "Plain title");
  EXPECT_EQ(started.source_path, abc);
  EXPECT_EQ(started.model, "m2");                // the settings file beats the lines
  EXPECT_EQ(started.input_tokens, 4294967295u);  // 5000000000 saturates
  EXPECT_EQ(started.output_tokens, 0u);          // a quoted number is not a number
  ASSERT_EQ(started.messages.size(), 4u);
  // The second message has no id of its own, so its expected id is the file's display path
  // followed by :2. m3's timestamp is unusable, so it gets kEpoch.
  const std::vector<ConversationMessage> expected = {
      {"m1", MessageRole::User, std::nullopt, "Fix it\n\nplease", at_ms(1736936430500)},
      {paths::display(abc) + ":2", MessageRole::Assistant, std::nullopt, "Done",
       at_ms(1736936460000)},
      {"m3", MessageRole::User, std::nullopt, "spaced", models::kEpoch},
      // Only a "content" holds the message; its other members do not.
      {"m4", MessageRole::Tool, std::nullopt, "fallback", at_ms(1736936520000)},
  };
  EXPECT_EQ(started.messages, expected);
  // created_at is m1's time even though m3 is dated at the epoch, so epoch-dated messages do not
  // pull the span back.
  EXPECT_EQ(started.created_at, at_ms(1736936430500));
  EXPECT_EQ(started.updated_at, at_ms(1736936520000));
  EXPECT_EQ(started.message_count, 4u);
  // Only m4 has the Tool role, and that makes the single tool call.
  EXPECT_EQ(started.tool_call_count, 1u);

  // The index supplies this session's project and title. It has no settings file, so it has no
  // model and zero tokens.
  const AgentSession& indexed = (*sessions)[1];
  EXPECT_EQ(indexed.id, "s-indexed");
  EXPECT_EQ(indexed.project_path, "/indexed/project");
  EXPECT_EQ(indexed.title, "Indexed");
  EXPECT_EQ(indexed.model, std::nullopt);
  EXPECT_EQ(indexed.input_tokens, 0u);

  // With no start line, the id is the file stem and the project is the parent folder's plain name.
  // The title is the first user message up to its line break, while the message text keeps its
  // \r\n.
  const AgentSession& untitled = (*sessions)[2];
  const path untitled_file = kFactory / "sessions" / "untitled.jsonl";
  EXPECT_EQ(untitled.id, "untitled");
  EXPECT_EQ(untitled.project_path, "sessions");
  EXPECT_EQ(untitled.title, "Rename the file");
  ASSERT_EQ(untitled.messages.size(), 2u);
  EXPECT_EQ(untitled.messages[1].id, paths::display(untitled_file) + ":2");
  EXPECT_EQ(untitled.messages[1].text, "Rename the file\r\nand more");
}

// The reader accepts either the history folder or its sessions folder. Only files under sessions/
// are read, so y.jsonl next to it is never picked up.
TEST(FactoryReader, HistoryFolderOrItsSessionsFolderReadTheSame) {
  auto from_root = factory::read_factory_sessions(kFactory);
  auto from_sessions = factory::read_factory_sessions(kFactory / "sessions");
  ASSERT_TRUE(from_root.ok());
  ASSERT_TRUE(from_sessions.ok());
  EXPECT_EQ(*from_root, *from_sessions);

  testing::TempDir dir;
  dir.write("other/sessions/x.jsonl", message_line("user", "hi"));
  dir.write("other/y.jsonl", message_line("user", "outside the sessions folder"));
  auto other = factory::read_factory_sessions(dir.path() / "other");
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other->size(), 1u);
  // Without a start line the session id is the file stem, here "x".
  EXPECT_EQ((*other)[0].id, "x");
}

// An empty role marks a line that must yield no message. A file with only that line yields no
// session at all.
TEST(FactoryReader, MessageLineRules) {
  using Role = std::optional<MessageRole>;
  struct Case {
    const char* name;
    std::string line;
    Role role;
    std::string text;
  };
  const Role none;
  // White space around colons is accepted, and developer maps to System. An unknown role, another
  // type, a missing type, blank content or an array without text blocks each yield nothing. An
  // unknown escape such as \q keeps its letter and drops the backslash.
  const Case cases[] = {
      {"text block",
       R"({"type":"message","message":{"role":"user","content":[{"type":"text","text":"Fix it"}]}})",
       MessageRole::User, "Fix it"},
      {"space after message colon",
       R"({"type":"message","message": {"role":"user","content":"x"}})", MessageRole::User, "x"},
      {"spaced type value kind still read",
       R"({"type": "message","message":{"role":"user","content":"x"}})", MessageRole::User, "x"},
      {"developer is system", R"({"type":"message","message":{"role":"developer","content":"x"}})",
       MessageRole::System, "x"},
      {"unknown role", R"({"type":"message","message":{"role":"bot","content":"x"}})", none, ""},
      {"other kind", R"({"type":"note","message":{"role":"user","content":"x"}})", none, ""},
      {"no kind", R"({"message":{"role":"user","content":"x"}})", none, ""},
      {"white space only", R"({"type":"message","message":{"role":"user","content":" \n "}})", none,
       ""},
      {"content array without text blocks",
       R"({"type":"message","message":{"role":"user","content":[{"type":"image"}]}})", none, ""},
      {"unknown escape kept", R"({"type":"message","message":{"role":"user","content":"a\qb"}})",
       MessageRole::User, "aqb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // Every case gets a fresh folder, so no earlier case's file is read along with it.
    dir.write("sessions/t.jsonl", c.line + "\n");
    auto sessions = factory::read_factory_sessions(dir.path());
    ASSERT_TRUE(sessions.ok());
    if (!c.role) {
      EXPECT_TRUE(sessions->empty());
      continue;
    }
    ASSERT_EQ(sessions->size(), 1u);
    ASSERT_EQ((*sessions)[0].messages.size(), 1u);
    EXPECT_EQ((*sessions)[0].messages[0].role, *c.role);
    EXPECT_EQ((*sessions)[0].messages[0].text, c.text);
  }
}

TEST(FactoryReader, TitleFromStartLineOrFirstUserMessage) {
  struct Case {
    const char* name;
    std::string lines;
    std::string title;
  };
  // Without a user message the title is "Factory Session". A user message gives its first line, a
  // later session_start title replaces it, and a long title is cut to 80 characters: 90 x's give
  // 80.
  const Case cases[] = {
      {"assistant only", message_line("assistant", "hello"), "Factory Session"},
      {"first user line", message_line("assistant", "hi") + message_line("user", "Rename\\nmore"),
       "Rename"},
      {"later start title replaces a message title",
       message_line("user", "from message") + R"({"type":"session_start","sessionTitle":"Chosen"})"
                                              "\n",
       "Chosen"},
      {"cut to 80 characters", message_line("user", std::string(90, 'x')), std::string(80, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    dir.write("sessions/t.jsonl", c.lines);
    auto sessions = factory::read_factory_sessions(dir.path());
    ASSERT_TRUE(sessions.ok());
    ASSERT_EQ(sessions->size(), 1u);
    EXPECT_EQ((*sessions)[0].title, c.title);
  }
}

TEST(FactoryReader, ProjectPathFallsFromStartLineToIndexToFolderName) {
  struct Case {
    const char* name;
    std::string session_file;  // below .factory/sessions
    std::string start_line;
    std::string index;  // .factory/sessions-index.json, none when empty
    std::string project;
  };
  // The session is found in the index by file stem ("abc") unless the start line gives an id
  // ("s9"). An index entry without a cwd falls through to the folder name and never borrows a
  // later entry's cwd. A folder name beginning with '-' is turned back into a path, another name
  // is kept as it is, and a blank name gives "Unknown Project".
  const Case cases[] = {
      {"index entry", "p/abc.jsonl", "", R"([{"sessionId":"abc","cwd":"/from/index"}])",
       "/from/index"},
      {"start line id looks up the index", "p/abc.jsonl", R"({"type":"session_start","id":"s9"})",
       R"([{"sessionId":"abc","cwd":"/wrong"},{"sessionId":"s9","cwd":"/right"}])", "/right"},
      {"entry without cwd never takes a later one's", "p/abc.jsonl", "",
       R"([{"sessionId":"abc"},{"sessionId":"z","cwd":"/later"}])", "p"},
      {"spaced entry is found", "p/abc.jsonl", "", R"([ {"sessionId": "abc", "cwd": "/x"} ])",
       "/x"},
      {"folder name, decoded", "-Users-me-app/abc.jsonl", "", "", "/Users/me/app"},
      {"folder name of no path", "p/abc.jsonl", "", "", "p"},
      {"blank folder name", "  /abc.jsonl", "", "", "Unknown Project"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // The start line comes first and only when given. The message line is always present, so every
    // case yields exactly one session.
    dir.write(".factory/sessions/" + c.session_file,
              c.start_line + (c.start_line.empty() ? "" : "\n") + message_line("user", "hi"));
    if (!c.index.empty()) dir.write(".factory/sessions-index.json", c.index);
    auto sessions = factory::read_factory_sessions(dir.path() / ".factory");
    ASSERT_TRUE(sessions.ok());
    ASSERT_EQ(sessions->size(), 1u);
    EXPECT_EQ((*sessions)[0].project_path, c.project);
  }
}

TEST(FactoryReader, UnusableTimestampsGiveTheMessageTheEpochAndLeaveTheSpan) {
  testing::TempDir dir;
  // The first timestamp has an offset but no fraction and is rejected. The second has a fraction,
  // and its offset is ignored.
  dir.write("sessions/t.jsonl",
            message_line("user", "a", R"("timestamp":"2025-01-15T10:20:30+02:00",)") +
                message_line("user", "b", R"("timestamp":"2025-01-15T10:20:30.123+02:00",)"));
  auto sessions = factory::read_factory_sessions(dir.path());
  ASSERT_TRUE(sessions.ok());
  ASSERT_EQ(sessions->size(), 1u);
  const AgentSession& s = (*sessions)[0];
  EXPECT_EQ(s.messages[0].created_at, models::kEpoch);
  EXPECT_EQ(s.messages[1].created_at, at_ms(1736936430123));  // offset after a fraction ignored
  // The span covers only the message with a usable date, so created_at and updated_at are the
  // same.
  EXPECT_EQ(s.created_at, at_ms(1736936430123));
  EXPECT_EQ(s.updated_at, at_ms(1736936430123));

  // No dated message at all: the session keeps 1970.
  dir.write("sessions/u.jsonl", message_line("user", "c", ""));
  sessions = factory::read_factory_sessions(dir.path());
  ASSERT_TRUE(sessions.ok());
  ASSERT_EQ(sessions->size(), 2u);
  EXPECT_EQ(sessions->back().created_at, models::kEpoch);
  EXPECT_EQ(sessions->back().updated_at, models::kEpoch);
}

// Both files share the start-line id. Reading all sessions still yields two sessions, but the
// thread for that id comes from the file whose message is dated later.
TEST(FactoryReader, OneSessionsMessagesComeFromTheNewestWithThatId) {
  testing::TempDir dir;
  const std::string start = R"({"type":"session_start","id":"same"})"
                            "\n";
  dir.write("sessions/a.jsonl",
            start + message_line("user", "older", R"("timestamp":"2025-01-01T00:00:00Z",)"));
  dir.write("sessions/b.jsonl",
            start + message_line("user", "newer", R"("timestamp":"2025-02-01T00:00:00Z",)"));
  auto sessions = factory::read_factory_sessions(dir.path());
  ASSERT_TRUE(sessions.ok());
  EXPECT_EQ(sessions->size(), 2u);
  auto messages = factory::read_factory_thread_messages(dir.path(), "same");
  ASSERT_TRUE(messages.ok());
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_EQ((*messages)[0].text, "newer");
  // Once a start line names the id, the file stem "a" no longer finds that session's thread.
  auto unknown = factory::read_factory_thread_messages(dir.path(), "a");
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(unknown->empty());
}

TEST(FactoryReader, UnreadableSessionFileFailsButSettingsAndIndexDoNot) {
  testing::TempDir dir;
  // A history folder that does not exist is not an error; it yields no sessions.
  auto missing = factory::read_factory_sessions(dir.path() / "absent");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());

  dir.write(".factory/sessions/a.jsonl", message_line("user", "hi", R"("model":"m1",)"));
  // The settings file and the index are made as directories, so reading them fails. The session is
  // still read: the model comes from its line, its tokens are 0 and its project is the folder
  // name.
  dir.mkdir(".factory/sessions/a.settings.json");
  dir.mkdir(".factory/sessions-index.json");
  auto tolerated = factory::read_factory_sessions(dir.path() / ".factory");
  ASSERT_TRUE(tolerated.ok());
  ASSERT_EQ(tolerated->size(), 1u);
  EXPECT_EQ((*tolerated)[0].model, "m1");
  EXPECT_EQ((*tolerated)[0].input_tokens, 0u);
  EXPECT_EQ((*tolerated)[0].project_path, "sessions");

  // A session file that cannot be read is left out and noted; bad bytes in
  // one that can are repaired.
  dir.write(".factory/sessions/b.jsonl", message_line("user", "b\xff", ""));
  // A FIFO under a session file's name fails to read as a file. That file is left out and listed
  // in skipped with its path and the OS error text, while a.jsonl and b.jsonl are still read.
  const auto fifo = dir.path() / ".factory/sessions/c.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  files::SkippedFiles skipped;
  auto partial = factory::read_factory_sessions(dir.path() / ".factory", &skipped);
  ASSERT_TRUE(partial.ok());
  ASSERT_EQ(partial->size(), 2u);
  EXPECT_EQ(skipped, (files::SkippedFiles{{fifo, "Invalid argument (os error 22)"}}));
  auto repaired = factory::read_factory_thread_messages(dir.path() / ".factory", "b");
  ASSERT_TRUE(repaired.ok());
  ASSERT_EQ(repaired->size(), 1u);
  // The invalid byte in b.jsonl is replaced by U+FFFD, not rejected.
  EXPECT_EQ((*repaired)[0].text, "b\uFFFD");
}

TEST(FactoryReader, DefaultFolderFollowsHome) {
  {
    // TempHome points HOME at a temporary folder, and the default history folder is .factory
    // inside it.
    testing::TempHome home;
    EXPECT_EQ(factory::default_factory_history_dir(), home.path() / ".factory");
  }
  // HOME unset is the account's home: only a process without an account
  // has none.
  testing::WithoutHome no_home;
  // WithoutHome tries to leave the process without a home. If ready() reports that it could not,
  // the check is skipped rather than failed.
  if (!no_home.ready()) GTEST_SKIP() << "this account has a home";
  EXPECT_EQ(factory::default_factory_history_dir(), std::nullopt);
}

}  // namespace factory_test
}  // namespace
}  // namespace tamsel
