// The probe's own numbers over one history tree, compared with each other:
// the totals a refresh reports against the index status, and the secret scan
// of the live histories against the scans of the index without and with
// details. The tree holds a Claude Code session read twice (once through a
// custom source naming the same folder, once as a copy in a profile folder)
// and a Codex thread whose summary is a preview plus a tool summary.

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
namespace index_counts_test {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const std::string kBearer = "Authorization: Bearer Q7wErT9yU2iOp4AsDf6GhJk8";
const std::string kGithub = "ghp_Q7wErT9yU2iOp4AsDf6GhJk8LzC1vBnM3Q";
const std::string kWebhook =
    "https://hooks.slack.com/services/T01/B02/Q7wErT9yU2iOp4AsDf6GhJk8";
const std::string kHfToken = "HF_TOKEN=hf_Q7wErT9yU2iOp4AsDf6GhJk8LzC1vBnM3";
const std::string kStripe = "sk_live_Q7wErT9yU2iOp4AsDf6GhJk8";

std::string claude_line(const std::string& role, const std::string& uuid, const std::string& text,
                        int second) {
  return R"({"cwd":"/w/alpha","sessionId":"c-1","type":")" + role +
         R"(","message":{"role":")" + role + R"(","content":")" + text + R"("},"uuid":")" + uuid +
         R"(","timestamp":"2025-03-01T10:00:0)" + std::to_string(second) + "Z\"}\n";
}

// Its stored summary quotes the bearer header twice (task and command) and
// the webhook twice (conclusion and file), and leaves out the middle token.
std::string claude_session() {
  return claude_line("user", "u1",
                     "Deploy fails, what is wrong?\\ncurl -H \\\"" + kBearer +
                         "\\\" https://api.test/v1",
                     1) +
         claude_line("assistant", "a1", "Use the deploy token " + kGithub + " instead.", 2) +
         claude_line("user", "u2", "ok", 3) +
         claude_line("assistant", "a2", "Posted the result to " + kWebhook, 4);
}

std::string rollout_line(const std::string& payload, int second) {
  return R"({"timestamp":"2025-03-02T10:00:0)" + std::to_string(second) +
         R"(Z","type":"response_item","payload":)" + payload + "}\n";
}

void write_codex_thread(const testing::TempHome& home) {
  const fs::path rollout = home.write(
      ".codex/sessions/rollout-t-1.jsonl",
      rollout_line(R"({"type":"message","role":"user","content":[{"type":"input_text","text":")" +
                       kHfToken + R"("}]})",
                   1) +
          rollout_line(R"({"type":"function_call","name":"shell","arguments":"ls","call_id":"k1"})",
                       2) +
          rollout_line(
              R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Rotate )" +
                  kStripe + R"( now"}]})",
              3));
  const fs::path database = home.path() / ".codex/sqlite/state_5.sqlite";
  fs::create_directories(database.parent_path());
  auto db = db::SqliteConnection::open(database, db::kOpenReadWrite);
  if (!db) throw std::runtime_error(db.error().message);
  auto done = db->execute(
      "CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT, model TEXT,"
      " tokens_used INTEGER, created_at_ms INTEGER, updated_at_ms INTEGER, created_at INTEGER,"
      " updated_at INTEGER, preview TEXT, rollout_path TEXT, archived INTEGER);"
      "INSERT INTO threads VALUES ('t-1', '/w/beta', 'Deploy', 'gpt-5', 10, 1740823200000,"
      " 1740823300000, NULL, NULL, " +
      db::sql_string_literal(kHfToken) + ", " + db::sql_string_literal(rollout.string()) +
      ", 0);");
  if (!done) throw std::runtime_error(done.error().message);
}

struct IndexCounts : ::testing::Test {
  testing::TempHome home;
  testing::TempDir index_dir;
  fs::path index = index_dir.path() / "index.sqlite";
  fs::path projects = home.path() / ".claude/projects";

  void SetUp() override {
    home.write(".claude/projects/-w-alpha/c-1.jsonl", claude_session());
    home.write(".claude-profiles/work/projects/-w-alpha/c-1.jsonl", claude_session());
    write_codex_thread(home);
    fixtures::age_tree(home.path());
  }

  // Every run reads the Claude Code folder a second time as a custom source.
  std::string ok(Args args) {
    args.insert(args.end(), {"--source", "claude", projects.string()});
    return fixtures::ok_run(args, index);
  }
  std::string refreshed(Args extra = {}) {
    extra.insert(extra.begin(), "--refresh-index");
    const std::string line = ok(extra);
    return line.substr(0, line.find(" path="));
  }
  std::string status_totals() {
    const std::string status = ok({"--index-status"});
    return status.substr(0, status.find('\n'));
  }
};

TEST_F(IndexCounts, RefreshReportsTheTotalsTheIndexStatusReads) {
  // The Codex thread stores two rows (its preview and its tool summary) and
  // counts the three messages of its rollout; the session read twice counts
  // once.
  EXPECT_EQ(refreshed(), "indexed_sessions=2 indexed_messages=7");
  EXPECT_EQ(status_totals(), "sessions=2 messages=7");
  EXPECT_EQ(refreshed(), "indexed_sessions=2 indexed_messages=7");  // reused

  // With details the thread holds those three messages: the same count.
  EXPECT_EQ(refreshed({"--include-details"}), "indexed_sessions=2 indexed_messages=7");
  EXPECT_EQ(status_totals(), "sessions=2 messages=7");
}

TEST_F(IndexCounts, SecretScansAgreeLiveAndFromTheIndex) {
  // Live: the Claude Code session is listed twice (the profile copy has its
  // own source path), the Codex thread as its preview.
  EXPECT_EQ(ok({}), "sessions=3\n");
  EXPECT_EQ(ok({"--security-scan"}), "findings=7 affected_sessions=2 high_risk=7\n");

  // The index keeps one copy per session: the same texts less the copy.
  refreshed();
  EXPECT_EQ(ok({"--from-index"}), "sessions=2\n");
  EXPECT_EQ(ok({"--security-scan", "--from-index"}),
            "findings=4 affected_sessions=2 high_risk=4\n");
  const std::string json = ok({"--security-scan", "--from-index", "--json"});
  for (std::string message_id : {"u1", "a1", "a2", "t-1:preview"})
    EXPECT_NE(json.find(R"("messageId":")" + message_id + "\""), std::string::npos)
        << message_id << ": " << json;
  for (const std::string& secret : {kBearer, kGithub, kWebhook, kHfToken})
    EXPECT_EQ(json.find(secret), std::string::npos) << json;
  // A search hit is scanned over its stored messages too.
  EXPECT_EQ(ok({"--security-scan", "--search", "deploy"}),
            "findings=4 affected_sessions=2 high_risk=4\n");

  // With details the thread's whole conversation is stored and scanned: its
  // first message repeats the preview's secret, its last adds one.
  refreshed({"--include-details"});
  EXPECT_EQ(ok({"--security-scan", "--from-index"}),
            "findings=5 affected_sessions=2 high_risk=5\n");
}

// Listed, read whole live, and from an index that holds its preview or its
// whole conversation, a Codex thread counts its three messages; a page of a
// preview is a page of the session read live.
TEST_F(IndexCounts, ACodexThreadsMessagesLiveAndFromTheIndex) {
  const std::string live = ok({"--json", "--agent", "codex"});
  EXPECT_NE(live.find(R"("messageCount":3,)"), std::string::npos) << live;
  EXPECT_EQ(ok({"--session", "t-1", "--agent", "codex"}), "messages=3\n");
  refreshed();
  EXPECT_EQ(ok({"--session", "t-1", "--agent", "codex", "--from-index"}), "messages=3\n");
  const std::string page = ok({"--session", "t-1", "--agent", "codex", "--from-index", "--json",
                               "--message-offset", "1", "--message-limit", "1"});
  EXPECT_EQ(page.find(R"("id":)"), page.rfind(R"("id":)")) << page;  // one message
  EXPECT_NE(page.find(R"("id":"k1")"), std::string::npos) << page;   // the second
  refreshed({"--include-details"});
  EXPECT_EQ(ok({"--session", "t-1", "--agent", "codex", "--from-index"}), "messages=3\n");
}

}  // namespace index_counts_test
}  // namespace
}  // namespace tamsel::tamsel_probe
