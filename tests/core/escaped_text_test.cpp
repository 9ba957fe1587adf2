#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "amp/amp_reader.h"
#include "claude/reader.h"
#include "codex/rollout.h"
#include "factory/factory_reader.h"
#include "pi/reader.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

// Message texts as an encoder that escapes everything outside ASCII writes
// them, with what each reader must show. Half a pair is what a string cut in
// the middle of an emoji leaves.
struct Escape {
  const char* name;
  std::string escaped;  // JSON string contents
  std::string decoded;
};
const std::vector<Escape>& escapes() {
  static const std::vector<Escape> list = {
      {"pair", R"(go \ud83d\ude80 now)", "go \xF0\x9F\x9A\x80 now"},
      {"lone high", R"(go \ud83d now)", "go \xEF\xBF\xBD now"},
      {"lone low", R"(go \ude80 now)", "go \xEF\xBF\xBD now"},
      {"high then a non-low escape", R"(go \ud83d\u00e9)", "go \xEF\xBF\xBD\xC3\xA9"},
      {"high cut at the end", R"(go \ud83d)", "go \xEF\xBF\xBD"},
  };
  return list;
}

std::string timestamp(std::size_t i) { return "2025-03-01T09:00:0" + std::to_string(i) + "Z"; }

struct Reader {
  const char* name;
  // One history line holding `text` as the i-th message of session "s".
  std::function<std::string(std::size_t i, const std::string& text)> line;
  const char* first_line;  // before the messages; may be empty
  const char* file;        // below the root
  std::function<Result<std::vector<models::ConversationMessage>, IoError>(const fs::path& root)>
      read;
};

TEST(EscapedText, EveryReaderKeepsMessagesWithSurrogateEscapes) {
  const Reader readers[] = {
      {"claude",
       [](std::size_t i, const std::string& text) {
         return R"({"sessionId":"s","type":"user","message":{"role":"user","content":")" + text +
                R"("},"uuid":"u)" + std::to_string(i) + R"(","timestamp":")" + timestamp(i) +
                R"("})";
       },
       "", "p/s.jsonl",
       [](const fs::path& root) { return claude::read_claude_thread_messages(root, "s"); }},
      {"pi",
       [](std::size_t i, const std::string& text) {
         return R"({"type":"message","timestamp":")" + timestamp(i) +
                R"(","message":{"role":"user","content":[{"type":"text","text":")" + text +
                R"("}]}})";
       },
       "", "sessions/p/s.jsonl",
       [](const fs::path& root) { return pi::read_pi_agent_thread_messages(root, "s"); }},
      {"factory",
       [](std::size_t i, const std::string& text) {
         return R"({"type":"message","id":"m)" + std::to_string(i) + R"(","timestamp":")" +
                timestamp(i) + R"(","message":{"role":"user","content":")" + text + R"("}})";
       },
       R"({"type":"session_start","id":"s","cwd":"/w"})", "sessions/p/s.jsonl",
       [](const fs::path& root) { return factory::read_factory_thread_messages(root, "s"); }},
      {"amp",
       [](std::size_t i, const std::string& text) {
         return R"({"session_id":"s","role":"user","text":")" + text + R"(","timestamp":")" +
                timestamp(i) + R"(","id":"u)" + std::to_string(i) + R"("})";
       },
       "", "a/s.jsonl",
       [](const fs::path& root) { return amp::read_amp_thread_messages(root, "s"); }},
      {"codex",
       [](std::size_t i, const std::string& text) {
         return R"({"timestamp":")" + timestamp(i) +
                R"(","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")" +
                text + R"("}]}})";
       },
       "", "rollout.jsonl",
       [](const fs::path& root) { return codex::read_rollout_messages(root / "rollout.jsonl"); }},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    testing::TempDir dir;
    std::string lines = reader.first_line;
    if (!lines.empty()) lines += "\n";
    for (std::size_t i = 0; i < escapes().size(); ++i)
      lines += reader.line(i, escapes()[i].escaped) + "\n";
    dir.write(reader.file, lines);

    auto messages = reader.read(dir.path());
    ASSERT_TRUE(messages.ok()) << messages.error().message();
    ASSERT_EQ(messages->size(), escapes().size());
    for (std::size_t i = 0; i < escapes().size(); ++i) {
      SCOPED_TRACE(escapes()[i].name);
      EXPECT_EQ((*messages)[i].text, escapes()[i].decoded);
    }
  }
}

}  // namespace
}  // namespace tamsel
