// A Cursor composer as the probe shows it live and from the index: its
// conversation from the editor's global state, the same before and after
// it is opened, and found by the words of its answers and its tools' output.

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
namespace cursor_conversations_test {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

void execute(const fs::path& database, const std::string& sql) {
  fs::create_directories(database.parent_path());
  auto db = db::SqliteConnection::open(database, db::kOpenReadWrite);
  if (!db) throw std::runtime_error(db.error().message);
  auto done = db->execute(sql);
  if (!done) throw std::runtime_error(done.error().message);
}

std::string row(const std::string& key, const std::string& value) {
  return "INSERT INTO cursorDiskKV VALUES (" + db::sql_string_literal(key) + ", CAST(" +
         db::sql_string_literal(value) + " AS BLOB));";
}

struct CursorConversations : ::testing::Test {
  testing::TempHome home;
  testing::TempDir index_dir;
  fs::path index = index_dir.path() / "index.sqlite";
  fs::path user = home.path() / testing::kCursorUserDir;
  const std::string id = "ws1:composer:c1";

  void SetUp() override {
    home.write(std::string(testing::kCursorUserDir) + "/workspaceStorage/ws1/workspace.json",
               R"({"folder":"file:///home/me/ledger"})");
    execute(user / "workspaceStorage/ws1/state.vscdb",
            "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
            "INSERT INTO ItemTable VALUES ('composer.composerData', "
            R"('{"allComposers":[{"composerId":"c1","name":"Ledger drift","unifiedMode":"agent",)"
            R"("createdAt":1762077600000,"lastUpdatedAt":1762077700000}]}');)");
    execute(
        user / "globalStorage/state.vscdb",
        "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
        "CREATE TABLE cursorDiskKV (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);" +
            row("composerData:c1",
                R"({"composerId":"c1","fullConversationHeadersOnly":[{"bubbleId":"u1","type":1},)"
                R"({"bubbleId":"a1","type":2},{"bubbleId":"e1","type":2},{"bubbleId":"a2","type":2}]})") +
            row("bubbleId:c1:u1", R"({"type":1,"text":"why does the ledger drift"})") +
            row("bubbleId:c1:a1",
                R"({"type":2,"toolFormerData":{"name":"run_terminal_cmd","status":"completed",)"
                R"("rawArgs":"{\"command\":\"cargo test\"}","result":"{\"output\":\"running 1 test\\nquokka mismatch\"}"}})") +
            row("bubbleId:c1:e1",
                R"({"type":2,"toolFormerData":{"name":"search_replace","status":"completed",)"
                R"("rawArgs":"{\"file_path\":\"src/ledger.rs\",\"old_string\":\"a\\nb\",)"
                R"(\"new_string\":\"a\\nc\\nd\"}"}})") +
            row("bubbleId:c1:a2",
                R"({"type":2,"text":"rounding happens twice","modelInfo":{"modelName":"gpt-5"}})"));
    fixtures::age_tree(home.path());
  }

  std::string ok(const Args& args) {
    return fixtures::ok_run(args, index);
  }
};

TEST_F(CursorConversations, LiveAndFromTheIndexTheComposerIsItsConversation) {
  EXPECT_EQ(ok({"--agent", "cursor"}), "sessions=1\n");
  const std::string refreshed = ok({"--refresh-index"});
  EXPECT_TRUE(refreshed.starts_with("indexed_sessions=1 indexed_messages=4 ")) << refreshed;

  std::string opened_live;
  for (const Args& from : {Args{}, Args{"--from-index"}}) {
    SCOPED_TRACE(from.empty() ? "live" : "from the index");
    Args json = {"--json", "--agent", "cursor"};
    json.insert(json.end(), from.begin(), from.end());
    const std::string listed = ok(json);
    for (std::string shown :
         {R"("id":"ws1:composer:c1")", R"("title":"Ledger drift")", R"("messageCount":4)",
          R"("toolCallCount":2)", R"("model":"gpt-5")", R"("projectPath":"/home/me/ledger")"})
      EXPECT_NE(listed.find(shown), std::string::npos) << shown << ": " << listed;
    EXPECT_EQ(listed.find(R"("model":"agent")"), std::string::npos) << listed;

    Args session = {"--session", id, "--agent", "cursor"};
    session.insert(session.end(), from.begin(), from.end());
    EXPECT_EQ(ok(session), "messages=4\n");
    Args edits = session;
    edits.push_back("--file-edits");
    EXPECT_EQ(ok(edits), "file_edits=1\nsrc/ledger.rs\tmodified\t+2\t-1\n");
    session.push_back("--json");
    const std::string opened = ok(session);
    for (std::string words :
         {"why does the ledger drift", "cargo test", "quokka mismatch", "rounding happens twice"})
      EXPECT_NE(opened.find(words), std::string::npos) << words << ": " << opened;
    if (from.empty())
      opened_live = opened;
    else
      EXPECT_EQ(opened, opened_live);
  }

  // Found by the words of an answer and of a tool's output, one that opens
  // a line of it too.
  for (std::string word : {"rounding", "quokka", "drift"})
    EXPECT_EQ(ok({"--search", word}), "sessions=1\n") << word;
  EXPECT_EQ(ok({"--search", "agent"}), "sessions=0\n");
}

}  // namespace cursor_conversations_test
}  // namespace
}  // namespace tamsel::tamsel_probe
