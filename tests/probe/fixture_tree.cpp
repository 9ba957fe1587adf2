#include "fixture_tree.h"

#include <stdexcept>

#include "db/sqlite.h"

namespace tamsel::tamsel_probe::fixtures {
namespace {

void build_opencode_database(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  auto db = db::SqliteConnection::open(file, db::kOpenReadWrite);
  if (!db) throw std::runtime_error(db.error().message);
  auto done = db->execute(R"(
    CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT, title TEXT, model TEXT,
                          tokens_input INTEGER, tokens_output INTEGER, time_created INTEGER,
                          time_updated INTEGER, time_archived INTEGER);
    CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, data TEXT, time_created INTEGER);
    CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, data TEXT);
    INSERT INTO session VALUES ('o-1', '/w/open', 'Open title', NULL, 5, 7,
                                1736900000000, 1737100000000, NULL);
    INSERT INTO message VALUES ('om1', 'o-1', '{"role":"user"}', 1736900000000);
    INSERT INTO part VALUES ('op1', 'om1', '{"type":"text","text":"hello open"}');
  )");
  if (!done) throw std::runtime_error(done.error().message);
}

}  // namespace

std::string amp_thread_lines() {
  return R"({"sessionId":"T-1","role":"user","text":"amp question","cwd":"/w/amp",)"
         R"("timestamp":"2025-01-16T10:00:00Z","id":"a1"})"
         "\n"
         R"({"sessionId":"T-1","role":"assistant","id":"a2","timestamp":"2025-01-16T10:00:01Z",)"
         R"("text":"diff --git a/src/x.rs b/src/x.rs\n--- a/src/x.rs\n+++ b/src/x.rs\n)"
         R"(@@ -1,2 +1,3 @@\n a\n-b\n+c\n+d\n"})"
         "\n"
         R"({"sessionId":"T-1","role":"user","id":"a3","timestamp":"2025-01-16T10:00:02Z",)"
         R"("text":"my token is ghp_Q7wErT9yU2iOp4AsDf6GhJk8LzC1vBnM3Q7w"})"
         "\n";
}

std::string claude_session_lines(int messages) {
  std::string lines;
  for (int n = 1; n <= messages; ++n) {
    const bool user = n % 2 == 1;
    const std::string role = user ? "user" : "assistant";
    lines += R"({"cwd":"/w/alpha","sessionId":"c-1","type":")" + role + R"(","message":{"role":")" +
             role + R"(","content":"message )" + std::to_string(n) + R"("},"uuid":"m)" +
             std::to_string(n) + R"(","timestamp":"2025-01-15T10:00:)" + (n < 10 ? "0" : "") +
             std::to_string(n) + "Z\"}\n";
  }
  return lines;
}

void age_tree(const std::filesystem::path& root, double seconds) {
  namespace fs = std::filesystem;
  for (const auto& entry :
       fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied))
    testing::set_mtime(entry.path(), seconds);
  testing::set_mtime(root, seconds);
}

HistoryTree write_history_tree(const testing::TempHome& home) {
  HistoryTree tree;
  tree.claude_projects = home.path() / ".claude/projects";
  tree.claude_session = home.write(".claude/projects/-w-alpha/c-1.jsonl", claude_session_lines(10));
  tree.amp_dir = home.path() / ".config/amp";
  home.write(".config/amp/threads/T-1.jsonl", amp_thread_lines());
  tree.pi_dir = home.path() / ".pi/agent/sessions";
  home.mkdir(".pi/agent");
  std::filesystem::create_symlink("sessions", tree.pi_dir);
  tree.opencode_db = home.path() / ".local/share/opencode/opencode.db";
  build_opencode_database(tree.opencode_db);
  age_tree(home.path());
  return tree;
}

}  // namespace tamsel::tamsel_probe::fixtures
