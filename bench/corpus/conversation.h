#pragma once

// The course of one coding session, independent of any agent's file format:
// a request, the agent's notes, tool calls and their results, an answer, a
// follow-up request, and so on. Each agent's writer renders these turns in
// its own format, one at a time, so a session is never held whole.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "corpus/content.h"
#include "corpus/rng.h"
#include "corpus/secrets.h"

namespace tamsel::bench {

enum class TurnKind : std::uint8_t { UserPrompt, AssistantNote, AssistantAnswer, ToolCall, ToolResult };
enum class ToolKind : std::uint8_t { Shell, Edit, Read, Search };

struct Turn {
  TurnKind kind = TurnKind::UserPrompt;
  ToolKind tool = ToolKind::Shell;
  // Prompt, assistant text or tool output.
  std::string text;
  // Tool call: the command line, the file path or the search pattern.
  std::string input;
  // Tool call of kind Edit: the unified diff applied.
  std::string patch;
  // Shared by a tool call and its result.
  std::string call_id;
  bool is_error = false;
  std::int64_t time_ms = 0;
};

struct ConversationSetup {
  std::uint64_t seed = 0;
  // Number of turns; a tool call is always followed by its result, so the
  // count may be passed by one.
  std::uint32_t turns = 10;
  const Project* project = nullptr;
  std::int64_t start_ms = 0;
  // At least one tool result of 100 KB or more.
  bool huge_output = false;
  // Secrets pasted into the first request (and echoed by a later tool).
  std::vector<std::pair<SecretRule, std::uint64_t>> secrets;
};

class Conversation {
 public:
  explicit Conversation(ConversationSetup setup);

  // Fills `turn` with the next turn; false when the session is over.
  bool next(Turn& turn);

  std::int64_t now_ms() const { return now_ms_; }

 private:
  enum class Phase : std::uint8_t { Prompt, Work, Result };

  void make_prompt(Turn& turn);
  void make_tool_call(Turn& turn);
  void make_tool_result(Turn& turn);

  ConversationSetup setup_;
  Rng rng_;
  SessionText text_;
  Phase phase_ = Phase::Prompt;
  std::uint32_t emitted_ = 0;
  int tool_calls_left_ = 0;
  bool first_prompt_ = true;
  bool huge_pending_ = false;
  bool secrets_echoed_ = false;
  ToolKind pending_tool_ = ToolKind::Shell;
  std::string pending_call_id_;
  std::string pending_input_;
  std::int64_t now_ms_ = 0;
};

// Sizes of tool output, tuned so that the corpus averages about two
// kilobytes per message with a long tail.
std::size_t tool_output_size(Rng& rng);

}  // namespace tamsel::bench
