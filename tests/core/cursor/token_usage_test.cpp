/*
 * Checks how apply_cursor_agent_token_usage fills session token counts from Cursor's context-usage
 * canvas files and from the contextUsagePercent values in the global state database. Each test
 * builds a temporary home, writes the database and canvas JSON, passes sessions made by
 * session_for, and compares the counts afterwards. A canvas total wins over a percent, and a
 * percent becomes an estimate against a context window. A global database that exists but cannot
 * be queried fails the whole step and changes no session, while one that is absent is no error.
 */
#include "cursor/token_usage.h"

#include <gtest/gtest.h>

#include "cursor_test_support.h"

namespace tamsel::cursor {
namespace {

namespace fs = std::filesystem;
using models::AgentSession;
using testing::make_state_db;

// Places the database below the temporary home at the path where the step finds the global state
// database for that home.
fs::path global_state_db(const tamsel::testing::TempHome& home) {
  return home.path() / testing::kApplicationData / testing::kGlobalStateDb;
}

// A transcript session whose composer id is `composer`, holding tokens that
// show whether the step touched it.
AgentSession session_for(const std::string& composer) {
  AgentSession s;
  s.id = "cursor-agent:/p:" + composer;
  s.source_path = "/p/agent-transcripts/" + composer + ".jsonl";
  // No rule here produces 7 and 3, so finding them after the step means nothing matched this
  // composer; any match sets output_tokens to zero.
  s.input_tokens = 7;
  s.output_tokens = 3;
  return s;
}

TEST(CursorTokenUsage, ContextUsageFilesBeatPercentsWhichBecomeTokenEstimates) {
  tamsel::testing::TempHome home;
  // Headers that repeat an id keep the later percent, so overwritten's 20 wins over its 10. A
  // percent that is too large, not finite, quoted or malformed leaves its session untouched, a
  // negative one zeroes it, and the last header, which has no composerId, is passed over.
  make_state_db(
      global_state_db(home),
      {{"composer.composerHeaders", R"({"allComposers":[)"
                                    R"({"composerId":"file-total","contextUsagePercent":90},)"
                                    R"({"composerId":"percent","contextUsagePercent":12.5},)"
                                    R"({"composerId":"exponent","contextUsagePercent":2.5e1},)"
                                    R"({"composerId":"overwritten","contextUsagePercent":10},)"
                                    R"({"composerId":"overwritten","contextUsagePercent":20},)"
                                    R"({"composerId":"too-big-total","contextUsagePercent":50},)"
                                    R"({"composerId":"huge","contextUsagePercent":1e10},)"
                                    R"({"composerId":"infinite","contextUsagePercent":1e400},)"
                                    R"({"composerId":"negative","contextUsagePercent":-5},)"
                                    R"({"composerId":"quoted","contextUsagePercent":"50"},)"
                                    R"({"composerId":"garbled","contextUsagePercent":1e+-2},)"
                                    R"({"composerId":"chat-9","contextUsagePercent":1},)"
                                    R"({"contextUsagePercent":99}]})"}});
  const fs::path agent = home.path() / ".cursor";
  // Canvas files sit in per-project canvases folders under the agent folder; a name without the
  // context-usage- part is not read, which is why misnamed keeps 7 and 3.
  auto canvas = [&](const std::string& project, const std::string& name, const std::string& json) {
    home.write(".cursor/projects/" + project + "/canvases/" + name, json);
  };
  canvas("p1", "context-usage-1.canvas.data.json",
         R"({"composerId":"file-total","totalTokensUsed":50000,"contextWindowSize":200000})");
  // A zero window size does not stop the file's total from counting.
  canvas("p1", "context-usage-2.canvas.data.json",
         R"({"composerId":"zero-window","totalTokensUsed":80000,"contextWindowSize":0})");
  canvas("p2", "context-usage-3.canvas.data.json",
         R"({"composerId":"too-big-total","totalTokensUsed":4294967296})");
  // The total here needs more than 32 bits, so the file is ignored and the composer's percent
  // applies instead; the next file's window over 32 bits still lets its small total count.
  canvas("p2", "context-usage-4.canvas.data.json",
         R"({"composerId":"big-window","totalTokensUsed":10,"contextWindowSize":4294967296})");
  canvas("p2", "usage-5.canvas.data.json", R"({"composerId":"misnamed","totalTokensUsed":5})");
  canvas("p2", "context-usage-6.canvas.data.json", R"({"composerId":"no-total"})");
  // A folder carrying a canvas file's name is passed over without failing the step.
  home.mkdir(".cursor/projects/p3/canvases/context-usage-7.canvas.data.json");

  struct Case {
    std::string composer;
    std::uint32_t input, output;
  };
  // Percents are estimated against a 200000-token window: 12.5 gives 25000, 2.5e1 gives 50000,
  // overwritten's 20 gives 40000, too-big-total's 50 gives 100000, and chat-9's 1 gives 2000.
  // file-total gets its canvas total of 50000, not 90% of the window.
  const Case cases[] = {
      {"file-total", 50000, 0},  {"zero-window", 80000, 0},
      {"percent", 25000, 0},     {"exponent", 50000, 0},
      {"overwritten", 40000, 0}, {"too-big-total", 100000, 0},
      {"big-window", 10, 0},     {"huge", 7, 3},
      {"infinite", 7, 3},        {"negative", 0, 0},
      {"quoted", 7, 3},          {"garbled", 7, 3},
      {"misnamed", 7, 3},        {"no-total", 7, 3},
      {"unknown", 7, 3},
  };
  std::vector<AgentSession> sessions;
  for (const auto& c : cases) sessions.push_back(session_for(c.composer));
  AgentSession chat;  // a chat store is matched by its chat folder's name
  chat.id = "cursor-agent-chat:g:chat-9";
  chat.source_path = "/x/chats/g/chat-9/store.db";
  sessions.push_back(chat);

  auto applied = apply_cursor_agent_token_usage(agent, sessions);
  ASSERT_TRUE(applied.ok()) << applied.error().display();
  // The sessions were pushed in case order, so index i pairs with cases[i], and the chat session
  // is the one left over at the back.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].composer);
    EXPECT_EQ(sessions[i].input_tokens, cases[i].input);
    EXPECT_EQ(sessions[i].output_tokens, cases[i].output);
  }
  // The chat store is matched through its folder name chat-9, whose 1 percent of the 200000 window
  // is 2000.
  EXPECT_EQ(sessions.back().input_tokens, 2000u);
}

// The failed step leaves the session at its 7 input tokens, and the error is of the Message kind
// with SQLite's text, not an I/O error.
TEST(CursorTokenUsage, GlobalStateDatabaseThatCannotBeQueriedFailsTheStep) {
  tamsel::testing::TempHome home;
  std::vector<AgentSession> sessions = {session_for("a")};
  // Missing database: nothing to do.
  EXPECT_TRUE(apply_cursor_agent_token_usage(home.path() / ".cursor", sessions).ok());

  testing::make_database(global_state_db(home), "CREATE TABLE other(x)");
  auto applied = apply_cursor_agent_token_usage(home.path() / ".cursor", sessions);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().kind, CursorError::Kind::Message);
  EXPECT_EQ(applied.error().display(), "no such table: ItemTable");
  EXPECT_EQ(sessions[0].input_tokens, 7u);
}

// With HOME unset there is no global state database to look at, yet canvas files under the agent
// folder passed in still apply, giving their total as input and zero as output.
TEST(CursorTokenUsage, WithoutHomeOnlyTheAgentFolderCounts) {
  tamsel::testing::TempDir dir;
  dir.write("projects/p/canvases/context-usage-a.canvas.data.json",
            R"({"composerId":"a","totalTokensUsed":123})");
  tamsel::testing::ScopedEnv no_home("HOME", std::nullopt);
  std::vector<AgentSession> sessions = {session_for("a")};
  ASSERT_TRUE(apply_cursor_agent_token_usage(dir.path(), sessions).ok());
  EXPECT_EQ(sessions[0].input_tokens, 123u);
  EXPECT_EQ(sessions[0].output_tokens, 0u);
}

}  // namespace
}  // namespace tamsel::cursor
