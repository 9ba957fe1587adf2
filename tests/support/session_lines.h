#pragma once

// Session files of the agents read one file per session (Claude Code, Pi
// Agent, Factory), written as the agents write them, for the refresh tests.

#include <string>

namespace tamsel::testing {

// A Claude Code session file of `messages` messages, turns alternating.
inline std::string claude_lines(const std::string& id, int messages, const std::string& day) {
  std::string text;
  for (int n = 1; n <= messages; ++n)
    text += R"({"cwd":"/w/p","sessionId":")" + id + R"(","type":")" +
            (n % 2 ? "user" : "assistant") + R"(","message":{"role":")" +
            (n % 2 ? "user" : "assistant") + R"(","content":"step )" + std::to_string(n) + " of " +
            id + R"( fails in src/main.rs"},"uuid":")" + id + "-" + std::to_string(n) +
            R"(","timestamp":")" + day + "T10:0" + std::to_string(n % 10) + ":00Z\"}\n";
  return text;
}

// A Pi Agent session file: a header naming `id`, then `messages` messages.
inline std::string pi_lines(const std::string& id, int messages, const std::string& day) {
  std::string text = R"({"type":"session","id":")" + id + R"(","cwd":"/w/pi","timestamp":")" + day +
                     "T09:00:00Z\"}\n";
  for (int n = 1; n <= messages; ++n)
    text += R"({"type":"message","id":")" + id + "-" + std::to_string(n) + R"(","timestamp":")" +
            day + "T10:0" + std::to_string(n % 10) + R"(:00Z","message":{"role":")" +
            (n % 2 ? "user" : "assistant") + R"(","content":[{"type":"text","text":"pi step )" +
            std::to_string(n) + " of " + id + "\"}]}}\n";
  return text;
}

// A Factory session file without a working folder of its own, so its project
// comes from sessions-index.json.
inline std::string factory_lines(const std::string& id, int messages, const std::string& day) {
  std::string text =
      R"({"type":"session_start","id":")" + id + R"(","title":"Factory )" + id + "\"}\n";
  for (int n = 1; n <= messages; ++n)
    text += R"({"type":"message","id":")" + id + "-" + std::to_string(n) + R"(","timestamp":")" +
            day + "T11:0" + std::to_string(n % 10) + R"(:00Z","message":{"role":")" +
            (n % 2 ? "user" : "assistant") + R"(","content":[{"type":"text","text":"droid step )" +
            std::to_string(n) + " of " + id + "\"}]}}\n";
  return text;
}

// The settings file beside a Factory session file.
inline std::string factory_settings(const std::string& model, int input_tokens) {
  return R"({"model":")" + model + R"(","inputTokens":)" + std::to_string(input_tokens) +
         R"(,"outputTokens":7})";
}

}  // namespace tamsel::testing
