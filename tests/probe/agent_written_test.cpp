// Histories written by the agents' own programs (tests/agents/ lets each
// installed version run offline against a scripted model server) read through
// the real probe. Beside each home lies oracle.json, what that server sent:
// the words typed, the calls and answers, the tokens it reported. Whatever
// the probe shows of a session must be what the server's script says.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "claude/reader.h"
#include "db/sqlite.h"
#include "fixture_tree.h"
#include "support/json_scan.h"
#include "support/probe_output.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"
#include "text/users_words.h"

namespace tamsel::tamsel_probe {
namespace {

namespace fs = std::filesystem;
namespace js = json_scan;

// The HOME the fixtures were written under; paths inside them name it.
constexpr const char* kWrittenHome = "/tmp/tamsel-agent-home";

struct Written {
  const char* agent;    // folder under agent-written/
  const char* version;  // the agent's own version
  const char* probe_agent;
  // The agent names a session itself (a title request of its own), so that
  // name, not the first request, is the title.
  bool titles_itself = false;
};

std::ostream& operator<<(std::ostream& out, const Written& w) {
  return out << w.agent << ' ' << w.version;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> strings_of(std::string_view array) {
  std::vector<std::string> out;
  for (auto element : js::array_elements(array)) out.push_back(js::string_value(element).value_or(""));
  return out;
}

std::string_view member(std::string_view object, std::string_view key) {
  return js::member_value(object, key).value_or(std::string_view{});
}

// One conversation as the server's log has it.
struct Expected {
  std::string scenario;
  std::string project;
  std::vector<std::string> prompts;  // the requests typed
  std::vector<std::string> typed;    // every line typed, commands too
  std::string title;
  std::vector<std::string> answers;
  bool answers_exact = true;  // false: the agent adds answers of its own
  std::vector<std::string> call_names;
  std::vector<std::string> edited;
  std::string agent_title;
  std::string tool_output_word;
  std::vector<std::string> answer_words;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

std::vector<Expected> read_oracle(const fs::path& file) {
  const std::string text = read_text(file);
  std::vector<Expected> out;
  for (auto session : js::array_elements(member(text, "sessions"))) {
    Expected e;
    e.scenario = js::string_member(session, "scenario").value_or("");
    e.project = js::string_member(session, "project").value_or("");
    e.prompts = strings_of(member(session, "prompts"));
    e.typed = strings_of(member(session, "typed"));
    if (e.typed.empty()) e.typed = e.prompts;
    e.title = js::string_member(session, "title").value_or(e.prompts.front());
    e.answers = strings_of(member(session, "answers"));
    e.answers_exact = member(session, "answers_exact") != "false";
    e.edited = strings_of(member(session, "edited"));
    e.agent_title = js::string_member(session, "side_text").value_or("");
    for (auto call : js::array_elements(member(session, "calls")))
      e.call_names.push_back(js::string_member(call, "name").value_or(""));
    const auto words = member(session, "words");
    e.tool_output_word = js::string_member(words, "tool_output").value_or("");
    for (const char* key : {"answer", "first_answer"})
      if (auto w = js::string_member(words, key)) e.answer_words.push_back(*w);
    const auto tokens = member(session, "tokens");
    e.input_tokens = js::u64_member(tokens, "input").value_or(0);
    e.output_tokens = js::u64_member(tokens, "output").value_or(0);
    out.push_back(std::move(e));
  }
  return out;
}

void copy_home(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // Codex's state database names each rollout by its absolute path under the
  // HOME it was written in; the copy answers for that HOME here.
  for (const auto& entry : fs::recursive_directory_iterator(to)) {
    const auto name = entry.path().filename().string();
    if (name.rfind("state_", 0) != 0 || entry.path().extension() != ".sqlite") continue;
    auto db = db::SqliteConnection::open(entry.path(), db::kOpenReadWrite);
    ASSERT_TRUE(db.ok()) << entry.path();
    auto update = db->prepare("UPDATE threads SET rollout_path = ?1 || substr(rollout_path, ?2)");
    ASSERT_TRUE(update.ok());
    ASSERT_TRUE(update->bind_text(1, to.string()).ok());
    ASSERT_TRUE(update->bind_int64(2, static_cast<std::int64_t>(std::string(kWrittenHome).size()) + 1).ok());
    ASSERT_TRUE(update->step().ok());
  }
  fixtures::age_tree(to);
}

class AgentWritten : public ::testing::TestWithParam<Written> {
 protected:
  void SetUp() override {
    if (!testing::kProbeBuilt) GTEST_SKIP() << "built without the probe";
    const auto& w = GetParam();
    fixture = fs::path(TAMSEL_FIXTURES_DIR) / "agent-written" / w.agent / w.version;
    ASSERT_TRUE(fs::exists(fixture / "oracle.json")) << fixture;
    copy_home(fixture / "home", home.path());
    expected = read_oracle(fixture / "oracle.json");
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(probe("--refresh-index").find("indexed_sessions=") != std::string::npos);
  }

  std::string probe(const std::string& args) const {
    return testing::probe_output(std::string("--agent ") + GetParam().probe_agent + " " + args, index)
        .value_or("");
  }

  // The listed session of `project` that was written last (an agent that
  // continues a session in a new file leaves the older one beside it).
  std::string listed_session(const std::string& listing, const std::string& project) const {
    std::string best;
    std::uint64_t newest = 0;
    for (auto row : js::array_elements(listing)) {
      if (js::string_member(row, "projectPath") != project) continue;
      const auto updated = js::u64_member(row, "updatedAtMs").value_or(0);
      if (best.empty() || updated >= newest) best = std::string(row), newest = updated;
    }
    return best;
  }

  std::vector<std::string> found_by(const std::string& word) const {
    std::vector<std::string> ids;
    const std::string rows = probe("--search " + word + " --json");
    for (auto row : js::array_elements(rows))
      ids.push_back(js::string_member(row, "id").value_or(""));
    return ids;
  }

  testing::TempHome home;
  testing::ScopedEnv data_home{"XDG_DATA_HOME", (home.path() / ".local/share").string()};
  testing::ScopedEnv config_home{"XDG_CONFIG_HOME", (home.path() / ".config").string()};
  testing::TempDir index_dir;
  fs::path index = index_dir.path() / "index.sqlite";
  fs::path fixture;
  std::vector<Expected> expected;
};

bool holds(const std::vector<std::string>& all, const std::string& one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

TEST_P(AgentWritten, EveryConversationReadsAsTheServerSentIt) {
  const std::string listing = probe("--from-index --json");
  for (const auto& e : expected) {
    SCOPED_TRACE(e.scenario);
    const std::string row = listed_session(listing, e.project);
    ASSERT_FALSE(row.empty()) << "session listed: " << e.project;
    const std::string id = js::string_member(row, "id").value_or("");

    // The row: its name, its task line, the tokens the server reported.
    const std::string title = GetParam().titles_itself ? e.agent_title : e.title;
    EXPECT_EQ(js::string_member(row, "title"), title) << "title";
    const std::string summary = js::string_member(row, "summary").value_or("");
    EXPECT_EQ(summary.substr(0, summary.find('\n')), "Task: " + e.prompts.front()) << "task line";
    EXPECT_EQ(js::u64_member(row, "inputTokens"), e.input_tokens) << "input tokens";
    EXPECT_EQ(js::u64_member(row, "outputTokens"), e.output_tokens) << "output tokens";

    // The page: the words typed as the user's, the answers as the agent's,
    // one tool message per call, and nothing the agent injected.
    std::vector<std::string> users, answers, tools;
    std::string tool_text;
    const std::string page = probe("--session " + id + " --from-index --json");
    const auto messages = js::array_elements(page);
    // The row counts what opening the session shows.
    EXPECT_EQ(js::u64_member(row, "messageCount"), messages.size()) << "message count";
    for (auto message : messages) {
      const auto role = js::string_member(message, "role").value_or("");
      const auto text = js::string_member(message, "text").value_or("");
      // A line end the agent adds after the typed words is not a word.
      if (role == "user") users.push_back(text.substr(0, text.find_last_not_of("\n") + 1));
      else if (role == "assistant") answers.push_back(text);
      else if (role == "tool") tools.push_back(js::string_member(message, "toolName").value_or("")), tool_text += text;
      // What the agent injected stays the agent's, never the user's.
      else if (role != "system") ADD_FAILURE() << "no such message: " << role << ": " << text.substr(0, 80);
    }
    if (e.typed == e.prompts) {
      EXPECT_EQ(users, e.prompts) << "user messages";
    } else {
      // Typed commands may stand as the user's; what they expand into may not.
      for (const auto& prompt : e.prompts) EXPECT_TRUE(holds(users, prompt)) << "user messages: " << prompt;
      // A command reads as it was typed (its name and arguments).
      for (const auto& user : users)
        EXPECT_TRUE(holds(e.typed, user) || holds(e.typed, text::users_words(user)) ||
                    text::is_agents_wrapping(user))
            << "user messages, not typed: " << user.substr(0, 80);
    }
    if (e.answers_exact) {
      EXPECT_EQ(answers, e.answers) << "answers";
    } else {
      for (const auto& answer : e.answers) EXPECT_TRUE(holds(answers, answer)) << "answers: " << answer;
    }
    EXPECT_EQ(tools, e.call_names) << "tool calls";

    // A word only the tool's output holds is shown with its call and found.
    if (!e.tool_output_word.empty()) {
      EXPECT_NE(tool_text.find(e.tool_output_word), std::string::npos) << "tool output shown";
      EXPECT_TRUE(holds(found_by(e.tool_output_word), id)) << "tool output found: " << e.tool_output_word;
    }
    for (const auto& word : e.answer_words) EXPECT_TRUE(holds(found_by(word), id)) << "answer found: " << word;

    // The files the conversation changed.
    std::vector<std::string> edited;
    const std::string edits = probe("--session " + id + " --from-index --file-edits --json");
    for (auto edit : js::array_elements(edits)) {
      const auto name = fs::path(js::string_member(edit, "filePath").value_or("")).filename().string();
      if (!holds(edited, name)) edited.push_back(name);
    }
    std::sort(edited.begin(), edited.end());
    EXPECT_EQ(edited, e.edited) << "files edited";
  }
}

// Claude Code writes more kinds of line with each release: each one any
// written version holds must be a kind the reader knows, so that a new
// release's conversation can never pass for bookkeeping unseen.
TEST(AgentWrittenLines, EveryLineKindClaudeCodeWroteIsKnown) {
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(TAMSEL_FIXTURES_DIR) / "agent-written" / "claude")) {
    if (entry.path().extension() != ".jsonl" || entry.path().parent_path().filename() == ".claude") continue;
    SCOPED_TRACE(entry.path().string());
    ++files;
    claude::LineNotes notes;
    ASSERT_TRUE(claude::read_claude_jsonl_session(entry.path(), &notes).ok());
    EXPECT_EQ(notes.broken_lines, 0u);
    EXPECT_TRUE(notes.unknown_kinds.empty()) << "unknown: " << notes.unknown_kinds.begin()->first;
  }
  EXPECT_GT(files, 0u);
}

std::string version_name(const ::testing::TestParamInfo<Written>& info) {
  std::string name = std::string("v") + info.param.version;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(ClaudeCode, AgentWritten,
                         ::testing::Values(Written{"claude", "2.1.349", "claude"},
                                           Written{"claude", "2.1.348", "claude"},
                                           Written{"claude", "2.0.77", "claude"},
                                           Written{"claude", "1.0.128", "claude"}), version_name);
INSTANTIATE_TEST_SUITE_P(Codex, AgentWritten,
                         ::testing::Values(Written{"codex", "0.177.3", "codex"},
                                           Written{"codex", "0.120.0", "codex"},
                                           Written{"codex", "0.47.0", "codex"}), version_name);
INSTANTIATE_TEST_SUITE_P(OpenCode, AgentWritten,
                         ::testing::Values(Written{"opencode", "1.19.5", "opencode", true},
                                           Written{"opencode", "1.2.27", "opencode", true}), version_name);
INSTANTIATE_TEST_SUITE_P(Pi, AgentWritten,
                         ::testing::Values(Written{"pi", "0.73.1", "piAgent"},
                                           Written{"pi", "0.49.2", "piAgent"}), version_name);
// droid 0.117 and older refuse to run without a login, even with a model of
// the user's own.
INSTANTIATE_TEST_SUITE_P(Factory, AgentWritten,
                         ::testing::Values(Written{"droid", "0.225.2", "factory"},
                                           Written{"droid", "0.215.0", "factory"}), version_name);

}  // namespace
}  // namespace tamsel::tamsel_probe
