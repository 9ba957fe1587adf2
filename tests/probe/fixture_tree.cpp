#include "fixture_tree.h"

#include <stdexcept>

#include "support/test_support.h"

namespace tamsel::tamsel_probe::fixtures {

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

std::string claude_session_lines(const std::string& id, int messages) {
  std::string lines = claude_session_lines(messages);
  const std::string quoted = "\"" + id + "\"";
  for (std::size_t at = 0; (at = lines.find("\"c-1\"", at)) != std::string::npos;
       at += quoted.size())
    lines.replace(at, 5, quoted);
  return lines;
}

std::string pi_session_lines(const std::string& id, int messages) {
  std::string text = R"({"type":"session","id":")" + id +
                     R"(","cwd":"/w/pi","timestamp":"2025-02-20T09:00:00Z"})"
                     "\n";
  for (int n = 1; n <= messages; ++n)
    text += R"({"type":"message","id":")" + id + "-" + std::to_string(n) +
            R"(","timestamp":"2025-02-20T10:0)" + std::to_string(n % 10) +
            R"(:00Z","message":{"role":"user","content":[{"type":"text","text":"pi step )" +
            std::to_string(n) + " of " + id + "\"}]}}\n";
  return text;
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
  testing::write_opencode_database(tree.opencode_db);
  age_tree(home.path());
  return tree;
}

}  // namespace tamsel::tamsel_probe::fixtures
