#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "amp/amp_reader.h"
#include "support/paths.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel {
namespace {

using models::AgentSession;
using models::ConversationMessage;
using models::MessageRole;
using std::filesystem::path;

models::Instant at_ms(std::uint64_t ms) { return *models::instant_from_millis(ms); }

const path kHistory = path(TAMSEL_FIXTURES_DIR) / "amp" / "history";

std::vector<std::string> ids_of(const std::vector<ConversationMessage>& messages) {
  std::vector<std::string> ids;
  for (const auto& m : messages) ids.push_back(m.id);
  return ids;
}

TEST(AmpReader, GathersSessionsAcrossFilesByIdNewestFirst) {
  auto sessions = amp::read_amp_sessions(kHistory);
  ASSERT_TRUE(sessions.ok());
  ASSERT_EQ(sessions->size(), 3u);
  const std::string first = paths::display(kHistory / "a" / "first.jsonl");
  const std::string second = paths::display(kHistory / "b" / "second.jsonl");

  // T-1 spans two files; the first line read decides project, file and title.
  const AgentSession& t1 = (*sessions)[0];
  EXPECT_EQ(t1.id, "T-1");
  EXPECT_EQ(t1.agent, AgentKind::Amp);
  EXPECT_EQ(t1.project_path, "/work/app");
  EXPECT_EQ(t1.source_path, kHistory / "a" / "first.jsonl");
  EXPECT_EQ(t1.title, "Plan the move");
  EXPECT_EQ(ids_of(t1.messages), (std::vector<std::string>{"u1", "a1", "u2", second + ":1"}));
  EXPECT_EQ(t1.messages[1].text, "Step one\n\nStep two");
  EXPECT_EQ(t1.messages[1].role, MessageRole::Assistant);
  EXPECT_EQ(t1.messages[1].created_at, at_ms(1736936500000));  // createdAtMs
  EXPECT_EQ(t1.messages[2].created_at, at_ms(1737014400000));  // ".5" counts 0 ms
  EXPECT_EQ(t1.model, "gpt-x");  // from a later line, the first that has one
  EXPECT_EQ(t1.created_at, at_ms(1736936430123));
  EXPECT_EQ(t1.updated_at, at_ms(1737014401123));
  EXPECT_EQ(t1.message_count, 4u);
  EXPECT_EQ(t1.tool_call_count, 0u);

  // A "+00:00" timestamp is not read; "timestampMs" is.
  const AgentSession& t2 = (*sessions)[1];
  EXPECT_EQ(t2.id, "T-2");
  EXPECT_EQ(t2.project_path, "/ws");
  EXPECT_EQ(t2.model, "amp");
  ASSERT_EQ(t2.messages.size(), 1u);
  EXPECT_EQ(t2.messages[0].role, MessageRole::System);
  EXPECT_EQ(t2.messages[0].text, "Be brief");
  EXPECT_EQ(t2.messages[0].id, first + ":4");
  EXPECT_EQ(t2.updated_at, at_ms(1736900000000));

  // Lines without a session id belong to their file's stem, in any folder.
  const AgentSession& orphan = (*sessions)[2];
  EXPECT_EQ(orphan.id, "second");
  EXPECT_EQ(orphan.project_path, "Unknown Project");
  EXPECT_EQ(orphan.title, "Orphan line");
  EXPECT_EQ(orphan.model, "m-late");
  ASSERT_EQ(orphan.messages.size(), 2u);
  EXPECT_EQ(orphan.messages[0].id, second + ":3");  // the blank line counts
  // Its undated message keeps 1970 for itself but leaves the span alone.
  EXPECT_EQ(orphan.messages[0].created_at, models::kEpoch);
  EXPECT_EQ(orphan.created_at, at_ms(5000));
  EXPECT_EQ(orphan.updated_at, at_ms(5000));
  EXPECT_EQ(orphan.tool_call_count, 1u);

  for (const auto& s : *sessions) {
    SCOPED_TRACE(s.id);
    EXPECT_EQ(s.input_tokens + s.output_tokens + s.cache_read_tokens + s.cache_creation_tokens, 0u);
    EXPECT_EQ(s.message_count, s.messages.size());
  }
}

TEST(AmpReader, OneSessionsMessagesOrEmpty) {
  auto messages = amp::read_amp_thread_messages(kHistory, "T-1");
  ASSERT_TRUE(messages.ok());
  EXPECT_EQ(messages->size(), 4u);
  auto unknown = amp::read_amp_thread_messages(kHistory, "T-9");  // its only line had no role
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(unknown->empty());
}

TEST(AmpReader, LineRules) {
  using Role = std::optional<MessageRole>;
  struct Case {
    const char* name;
    std::string line;
    Role role;
    std::string text;
  };
  const Role none;
  const Case cases[] = {
      {"developer is system", R"({"role":"developer","text":"x"})", MessageRole::System, "x"},
      {"tool", R"({"role":"tool","text":"x"})", MessageRole::Tool, "x"},
      {"unknown role", R"({"role":"function","text":"x"})", none, ""},
      {"role is case-sensitive", R"({"role":"User","text":"x"})", none, ""},
      {"no role", R"({"text":"x"})", none, ""},
      {"white space only", R"({"role":"user","text":" \n\t"})", none, ""},
      {"own text, content ignored, a nested text not the line's",
       R"({"role":"user","text":"a","content":"c","x":{"text":"b"}})", MessageRole::User, "a"},
      {"content array falls to message", R"({"role":"user","content":[1],"message":"hi"})",
       MessageRole::User, "hi"},
      {"empty content does not fall through", R"({"role":"user","content":"","message":"hi"})",
       none, ""},
      {"spaced text is read", R"({"role":"user","text": "a","content":"c"})", MessageRole::User,
       "a"},
      {"text kept untrimmed", R"({"role":"user","text":"  a  "})", MessageRole::User, "  a  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    dir.write("t.jsonl", c.line + "\n");
    auto sessions = amp::read_amp_sessions(dir.path());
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

// The title is the first line of the user's words, its white space
// collapsed, cut at 80 characters.
TEST(AmpReader, FirstLineCutsAtBreakAndEightyCharacters) {
  const std::string e_acute = "\xC3\xA9";
  std::string long_accented;
  for (int i = 0; i < 81; ++i) long_accented += e_acute;
  std::string expected_accented;
  for (int i = 0; i < 80; ++i) expected_accented += e_acute;
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"", ""},
      {"\nlater", "later"},
      {"one\r\ntwo", "one"},
      {"a\rb", "a b"},
      {"  padded  ", "padded"},
      {"<bash-input>make test</bash-input>", ""},
      {std::string(100, 'x'), std::string(80, 'x')},
      {long_accented, expected_accented},
  };
  for (const auto& c : cases) EXPECT_EQ(amp::first_line(c.text), c.expected) << c.text;
}

TEST(AmpReader, MissingFolderIsEmptyBadBytesAreRepairedUnreadableFilesLeftOut) {
  testing::TempDir dir;
  auto missing = amp::read_amp_sessions(dir.path() / "absent");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());

  dir.write("a.jsonl", R"({"role":"user","text":"fine"})"
                       "\n");
  dir.write("b.jsonl", "{\"role\":\"user\",\"text\":\"\xff\"}\n");
  const auto zero = dir.path() / "zero.jsonl";
  std::filesystem::create_symlink("/dev/zero", zero);
  files::SkippedFiles skipped;
  auto read = amp::read_amp_sessions(dir.path(), &skipped);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->size(), 2u);
  EXPECT_EQ(skipped, (files::SkippedFiles{{zero, "Invalid argument (os error 22)"}}));
  auto messages = amp::read_amp_thread_messages(dir.path(), "b");
  ASSERT_TRUE(messages.ok());
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_EQ((*messages)[0].text, "\uFFFD");
}

TEST(AmpReader, LinksToFoldersAreNotFollowed) {
  testing::TempDir outside;
  outside.write("elsewhere.jsonl", R"({"role":"user","text":"outside"})"
                                   "\n");
  testing::TempDir dir;
  dir.write("inside.jsonl", R"({"role":"user","text":"inside"})"
                            "\n");
  std::filesystem::create_directory_symlink(outside.path(), dir.path() / "link");
  auto sessions = amp::read_amp_sessions(dir.path());
  ASSERT_TRUE(sessions.ok());
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ((*sessions)[0].id, "inside");
}

TEST(AmpReader, DefaultFolderFollowsHome) {
  {
    testing::TempHome home;
    EXPECT_EQ(amp::default_amp_history_dir(), home.path() / ".config" / "amp");
  }
  // HOME unset is the account's home: only a process without an account
  // has none.
  testing::WithoutHome no_home;
  if (!no_home.ready()) GTEST_SKIP() << "this account has a home";
  EXPECT_EQ(amp::default_amp_history_dir(), std::nullopt);
}

}  // namespace
}  // namespace tamsel
