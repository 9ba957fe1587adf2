// The rows the probe lists live and from the index over stores that hold a
// subagent's work, a renamed thread and a call of a kind no table lists yet:
// one row per session the agent shows, titled and counted alike whether read
// live or from the index.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"
#include "db/sqlite.h"
#include "fixture_tree.h"
#include "ok_run.h"
#include "probe_run.h"
#include "support/test_support.h"

namespace tamsel::tamsel_probe {
namespace {
namespace agent_stores_rows_test {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

std::string rollout_line(const std::string& payload, int second) {
  return R"({"timestamp":"2025-03-02T10:00:0)" + std::to_string(second) +
         R"(Z","type":"response_item","payload":)" + payload + "}\n";
}

void execute(const fs::path& database, const std::string& sql) {
  fs::create_directories(database.parent_path());
  auto db = db::SqliteConnection::open(database, db::kOpenReadWrite);
  if (!db) throw std::runtime_error(db.error().message);
  auto done = db->execute(sql);
  if (!done) throw std::runtime_error(done.error().message);
}

// A renamed Codex thread of three calls (one of a kind no table lists) and
// the thread of the subagent it spawned.
void write_codex(const testing::TempHome& home) {
  const fs::path parent = home.write(
      ".codex/sessions/rollout-t-1.jsonl",
      rollout_line(
          R"({"type":"message","role":"user","content":[{"type":"input_text","text":"fix the ledger"}]})",
          1) +
          rollout_line(R"({"type":"function_call","name":"shell","arguments":"ls","call_id":"k1"})",
                       2) +
          rollout_line(
              R"({"type":"tool_search_call","call_id":"k2","execution":"client","arguments":{}})",
              3) +
          rollout_line(R"({"type":"computer_call","call_id":"k3","action":{}})", 4));
  const fs::path child = home.write(
      ".codex/sessions/rollout-t-2.jsonl",
      rollout_line(
          R"({"type":"message","role":"user","content":[{"type":"input_text","text":"explore"}]})",
          1));
  auto thread = [](const std::string& id, const fs::path& rollout, const std::string& parent,
                   const std::string& name) {
    return "INSERT INTO threads VALUES ('" + id + "', '/w/ledger', 'fix the ledger', 'gpt-5', 10," +
           " 1740823200000, 1740823300000, NULL, NULL, 'fix the ledger', " +
           db::sql_string_literal(rollout.string()) + ", 0, " + parent + ", " + name + ");";
  };
  execute(home.path() / ".codex/sqlite/state_5.sqlite",
          "CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT, model TEXT,"
          " tokens_used INTEGER, created_at_ms INTEGER, updated_at_ms INTEGER, created_at INTEGER,"
          " updated_at INTEGER, preview TEXT, rollout_path TEXT, archived INTEGER,"
          " parent_thread_id TEXT, name TEXT);" +
              thread("t-1", parent, "NULL", "'Ledger work'") +
              thread("t-2", child, "'t-1'", "NULL"));
}

// An OpenCode session of the first layout and the child session its task
// tool started.
void write_opencode(const testing::TempHome& home) {
  std::string sql =
      "CREATE TABLE session (id text PRIMARY KEY, project_id text NOT NULL, parent_id text,"
      " slug text NOT NULL, directory text NOT NULL, title text NOT NULL, version text NOT NULL,"
      " time_created integer NOT NULL, time_updated integer NOT NULL, time_archived integer);"
      "CREATE TABLE message (id text PRIMARY KEY, session_id text NOT NULL,"
      " time_created integer NOT NULL, time_updated integer NOT NULL, data text NOT NULL);"
      "CREATE TABLE part (id text PRIMARY KEY, message_id text NOT NULL, session_id text NOT NULL,"
      " time_created integer NOT NULL, time_updated integer NOT NULL, data text NOT NULL);";
  for (const auto& [id, parent, title] :
       {std::tuple<std::string, std::string, std::string>{"ses_a", "NULL",
                                                          "New session - 2025-03-02T10:00:00.000Z"},
        {"ses_c", "'ses_a'", "Child session - 2025-03-02T10:00:05.000Z"}})
    sql += "INSERT INTO session VALUES ('" + id + "', 'p', " + parent + ", 's', '/w/ledger', '" +
           title + "', '1', 1740909600000, 1740909700000, NULL);" +
           "INSERT INTO message VALUES ('" + id + "_m', '" + id +
           R"(', 1740909600000, 1740909600000, '{"role":"user"}');)" +
           "INSERT INTO part VALUES ('" + id + "_p', '" + id + "_m', '" + id +
           R"(', 1740909600000, 1740909600000, '{"type":"text","text":"total the ledger"}');)";
  execute(home.path() / ".local/share/opencode/opencode.db", sql);
}

struct AgentStoresRows : ::testing::Test {
  testing::TempHome home;
  testing::TempDir index_dir;
  fs::path index = index_dir.path() / "index.sqlite";

  void SetUp() override {
    write_codex(home);
    write_opencode(home);
    fixtures::age_tree(home.path());
  }

  std::string ok(const Args& args) {
    return fixtures::ok_run(args, index);
  }
};

TEST_F(AgentStoresRows, TheProbeAndTheIndexListTheSessionsTheAgentsShow) {
  EXPECT_EQ(ok({}), "sessions=2\n");
  const std::string refreshed = ok({"--refresh-index"});
  EXPECT_TRUE(refreshed.starts_with("indexed_sessions=2 ")) << refreshed;
  EXPECT_EQ(ok({"--from-index"}), "sessions=2\n");

  for (const Args& from : {Args{}, Args{"--from-index"}}) {
    SCOPED_TRACE(from.empty() ? "live" : "from the index");
    Args json = {"--json"};
    json.insert(json.end(), from.begin(), from.end());
    const std::string listed = ok(json);
    for (std::string shown : {R"("id":"t-1")", R"("id":"ses_a")", R"("title":"Ledger work")",
                              R"("title":"total the ledger")", R"("toolCallCount":3)"})
      EXPECT_NE(listed.find(shown), std::string::npos) << shown << ": " << listed;
    // By the id's own member: a temporary folder's name may hold "t-2".
    for (std::string hidden : {R"("id":"t-2")", "ses_c", "Child session", "New session"})
      EXPECT_EQ(listed.find(hidden), std::string::npos) << hidden << ": " << listed;

    Args session = {"--session", "t-1", "--agent", "codex"};
    session.insert(session.end(), from.begin(), from.end());
    EXPECT_EQ(ok(session), "messages=4\n");
  }
}

}  // namespace agent_stores_rows_test
}  // namespace
}  // namespace tamsel::tamsel_probe
