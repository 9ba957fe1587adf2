// A refresh answering only what changed in the index's lists: compared with
// the whole lists read before and after the same refresh, the changes name
// exactly the sessions that differ, and nothing else.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/operations.h"
#include "export/records_json.h"
#include "persistent_index/read_index.h"
#include "refresh/full_refresh.h"
#include "refresh/source_refresh.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
namespace index = persistent_index;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

// Builds one Claude Code user line, ending in a newline, whose cwd defaults to /w/demo. The text,
// times and ids are spliced into the JSON as they are, so they must not hold quotes or
// backslashes.
std::string claude_line(const std::string& session, const std::string& uuid,
                        const std::string& text, const std::string& time,
                        const std::string& cwd = "/w/demo") {
  return R"({"cwd":")" + cwd + R"(","sessionId":")" + session +
         R"(","type":"user","message":{"role":"user","content":")" + text + R"("},"uuid":")" +
         uuid + R"(","timestamp":")" + time + "\"}\n";
}

// An assistant line holding a single tool_use block named `tool`, with a fixed timestamp and the
// uuid "<session>-tool". Appending it to a session's file gives that session a tool for its listed
// row to show.
std::string claude_tool_line(const std::string& session, const std::string& tool) {
  return R"({"cwd":"/w/demo","sessionId":")" + session + R"(","type":"assistant","uuid":")" +
         session +
         R"(-tool","timestamp":"2025-02-05T10:00:00Z","message":{"id":"msg_t","role":"assistant",)"
         R"("content":[{"type":"tool_use","id":"toolu_1","name":")" +
         tool + R"(","input":{}}]}})" + "\n";
}

// What a listed session shows, by key: the whole record the app is sent.
using Listing = std::map<std::pair<AgentKind, std::string>, std::string>;

// Each session is exported on its own, so two Listings compare the exact JSON the app receives for
// every session. The key pairs agent and id, so equal ids under different agents stay apart.
Listing listing(const std::vector<models::AgentSession>& sessions) {
  Listing out;
  for (const auto& s : sessions) out[{s.agent, s.id}] = export_::sessions_to_json({s});
  return out;
}

// Each test gets its own HOME and index file. index_env points TAMSEL_INDEX_PATH at index_path for
// the fixture's whole life, so every refresh and bridge call below writes there. The members must
// keep this order: index_path is built from index_dir, and index_env from index_path.
class ListChanges : public ::testing::Test {
 public:
  TempHome home;
  TempDir index_dir;
  fs::path index_path = index_dir.path() / "index.sqlite";
  ScopedEnv index_env{"TAMSEL_INDEX_PATH", index_path.string()};

  // Replaces the session's file with `lines` user lines. Their days cycle with i % 8, so i = 0
  // gives 2025-02-01 and i = 8 gives 2025-02-01 again.
  void write_session(const std::string& id, int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i)
      text += claude_line(id, id + "-u" + std::to_string(i), "step " + std::to_string(i),
                          "2025-02-0" + std::to_string(1 + i % 8) + "T10:00:00Z");
    home.write(".claude/projects/-w-demo/" + id + ".jsonl", text);
  }
  fs::path session_file(const std::string& id) const {
    return home.path() / ".claude/projects/-w-demo" / (id + ".jsonl");
  }
  // Files and folders dated in the past, so any later change moves a time.
  void age_everything() {
    // The recursive iterator does not yield its root, so .claude itself is dated separately on the
    // next line.
    for (const auto& entry : fs::recursive_directory_iterator(home.path() / ".claude"))
      testing::set_mtime(entry.path(), 1600000000);
    testing::set_mtime(home.path() / ".claude", 1600000000);
  }
};

TEST_F(ListChanges, NameExactlyTheSessionsTheRefreshChanged) {
  struct Case {
    const char* name;
    std::function<void(ListChanges&)> change;
  };
  // Each case changes the same starting state: four sessions of three lines each, with s4 also
  // showing a Bash tool.
  const std::vector<Case> cases = {
      {"nothing changed", [](ListChanges&) {}},
      {"a line appended to one session",
       [](ListChanges& t) {
         std::ofstream(t.session_file("s2"), std::ios::app)
             << claude_line("s2", "s2-late", "one more", "2025-03-01T10:00:00Z");
       }},
      {"a session added", [](ListChanges& t) { t.write_session("s9", 2); }},
      {"a session's file removed", [](ListChanges& t) { fs::remove(t.session_file("s3")); }},
      {"a session added and another removed",
       [](ListChanges& t) {
         t.write_session("s8", 1);
         fs::remove(t.session_file("s1"));
       }},
      // The session's stored row stays byte for byte the same: only the
      // tool its row shows differs.
      {"a tool renamed in place",
       [](ListChanges& t) {
         // Rewriting s4 drops its Bash line, and the appended line then gives it Read instead.
         t.write_session("s4", 3);
         std::ofstream(t.session_file("s4"), std::ios::app) << claude_tool_line("s4", "Read");
       }},
      {"a session moved to another project",
       [](ListChanges& t) {
         // Same file and same messages; only the cwd moves from /w/demo to /w/other.
         t.home.write(".claude/projects/-w-demo/s3.jsonl",
                      claude_line("s3", "s3-u0", "step 0", "2025-02-01T10:00:00Z", "/w/other") +
                          claude_line("s3", "s3-u1", "step 1", "2025-02-02T10:00:00Z", "/w/other") +
                          claude_line("s3", "s3-u2", "step 2", "2025-02-03T10:00:00Z", "/w/other"));
       }},
      {"a session's first words changed, so its title",
       [](ListChanges& t) {
         // Only the first message changes, from "step 0" to "step 9".
         t.home.write(".claude/projects/-w-demo/s1.jsonl",
                      claude_line("s1", "s1-u0", "step 9", "2025-02-01T10:00:00Z") +
                          claude_line("s1", "s1-u1", "step 1", "2025-02-02T10:00:00Z") +
                          claude_line("s1", "s1-u2", "step 2", "2025-02-03T10:00:00Z"));
       }},
      {"the agent's whole history gone",
       [](ListChanges& t) { fs::remove_all(t.home.path() / ".claude/projects/-w-demo"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Home and index are both wiped, so each case begins from a fresh build and not from the state
    // the previous case left.
    fs::remove_all(home.path() / ".claude");
    fs::remove(index_path);
    for (const char* id : {"s1", "s2", "s3", "s4"}) write_session(id, 3);
    std::ofstream(session_file("s4"), std::ios::app) << claude_tool_line("s4", "Bash");
    age_everything();
    // before_rows is the baseline read_list_changes diffs against. before is the whole list the
    // oracle below diffs against.
    ASSERT_TRUE(refresh::refresh_default_index_only({}).ok());
    auto before_rows = index::read_listed_rows(index_path);
    auto before = index::read_index(index_path);
    ASSERT_TRUE(before_rows.ok() && before.ok());

    c.change(*this);
    ASSERT_TRUE(refresh::refresh_default_index_only({}).ok());
    // No case changes anything near 256 sessions, so the optional must hold changes; the next line
    // asserts that.
    auto changes = index::read_list_changes(index_path, *before_rows, 256);
    auto after = index::read_index_with_generation(index_path);
    ASSERT_TRUE(changes.ok() && *changes && after.ok());
    // The changes carry the generation the index now stands at, so a caller can adopt them as its
    // new baseline.
    EXPECT_EQ((*changes)->generation, after->generation);

    // The oracle: the whole lists compared.
    const Listing was = listing(*before), now = listing(after->sessions);
    Listing expected_changed;
    std::vector<std::pair<AgentKind, std::string>> expected_removed;
    // A key counts as changed if it is new or its JSON differs. A key counts as removed if it is
    // no longer listed. Removed keys come in the map's key order, and the comparison below expects
    // that same order.
    for (const auto& [key, shown] : now)
      if (auto it = was.find(key); it == was.end() || it->second != shown)
        expected_changed[key] = shown;
    for (const auto& [key, shown] : was)
      if (!now.contains(key)) expected_removed.push_back(key);
    // Every case except "nothing changed" must alter the lists, or its checks would prove nothing.
    EXPECT_EQ(expected_changed.empty() && expected_removed.empty(),
              std::string_view(c.name) == "nothing changed");
    EXPECT_EQ(listing((*changes)->changed), expected_changed);
    EXPECT_EQ((*changes)->removed, expected_removed);

    // Changed sessions come in the lists' own order.
    std::vector<std::string> order, expected_order;
    for (const auto& s : (*changes)->changed) order.push_back(s.id);
    for (const auto& s : after->sessions)
      if (expected_changed.contains({s.agent, s.id})) expected_order.push_back(s.id);
    EXPECT_EQ(order, expected_order);
  }
}

// Three sessions are listed, then s4 and s5 are added: two changes against a limit of 1. An empty
// optional means the caller must take the whole lists.
TEST_F(ListChanges, TooManyChangesAnswerTheWholeLists) {
  for (const char* id : {"s1", "s2", "s3"}) write_session(id, 2);
  age_everything();
  ASSERT_TRUE(refresh::refresh_default_index_only({}).ok());
  auto before = index::read_listed_rows(index_path);
  ASSERT_TRUE(before.ok());
  write_session("s4", 1);
  write_session("s5", 1);
  ASSERT_TRUE(refresh::refresh_default_index_only({}).ok());
  auto changes = index::read_list_changes(index_path, *before, 1);
  ASSERT_TRUE(changes.ok());
  EXPECT_FALSE(changes->has_value());
}

// A rewrite of many sessions, as a branch switch or an agent's import makes
// one: the reply is the whole lists, never hundreds of changes.
TEST_F(ListChanges, HundredsOfChangedSessionsAnswerTheWholeLists) {
  write_session("s0", 1);
  age_everything();
  ASSERT_TRUE(refresh::refresh_default_index_only({}).ok());
  auto listed = index::read_index_with_generation(index_path);
  ASSERT_TRUE(listed.ok() && listed->generation);
  // The bridge call below runs the refresh that picks these 300 new files up.
  for (int i = 1; i <= 300; ++i) write_session("n" + std::to_string(i), 1);
  // The caller's generation is that of the one-session list. The changes since it far exceed any
  // limit, so the reply falls back to the whole lists.
  const std::string reply = bridge::tamsel_refresh_index_changes_json("", *listed->generation);
  EXPECT_EQ(reply.find("changesSince"), std::string::npos) << reply.substr(0, 200);
  auto after = index::read_index(index_path);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->size(), 301u);
  EXPECT_NE(reply.find("\"id\":\"s0\""), std::string::npos);
  EXPECT_NE(reply.find("\"id\":\"n300\""), std::string::npos);
}

// The bridge's reply: changes only when the index stood where the caller's
// lists were read; the whole lists otherwise (another writer came between,
// or no lists to start from).
TEST_F(ListChanges, TheReplyHoldsChangesOnlySinceTheCallersGeneration) {
  for (const char* id : {"s1", "s2"}) write_session(id, 2);
  age_everything();
  ASSERT_TRUE(refresh::refresh_default_index_only({}).ok());
  auto listed = index::read_index_with_generation(index_path);
  ASSERT_TRUE(listed.ok() && listed->generation);

  // The index still stands at the caller's generation, so the reply is only a change list: s3
  // added, nothing removed, and s1 absent because it did not change.
  write_session("s3", 1);
  const std::string since = std::to_string(*listed->generation);
  const std::string changed = bridge::tamsel_refresh_index_changes_json("", *listed->generation);
  EXPECT_NE(changed.find(",\"changesSince\":" + since + ",\"removed\":[],\"sessions\":["),
            std::string::npos)
      << changed;
  EXPECT_NE(changed.find("\"id\":\"s3\""), std::string::npos);
  EXPECT_EQ(changed.find("\"id\":\"s1\""), std::string::npos);

  // The first call refreshed the index past the generation passed again here, so this reply is the
  // whole lists: s2 is present, and s1 is missing only because its file is gone.
  fs::remove(session_file("s1"));
  const std::string stale = bridge::tamsel_refresh_index_changes_json("", *listed->generation);
  EXPECT_EQ(stale.find("changesSince"), std::string::npos) << stale;
  EXPECT_NE(stale.find("\"id\":\"s2\""), std::string::npos);
  EXPECT_EQ(stale.find("\"id\":\"s1\""), std::string::npos);
}

}  // namespace
}  // namespace tamsel
