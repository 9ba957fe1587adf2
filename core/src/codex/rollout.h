#pragma once

// Codex rollout files: one JSON object per line, of which only tool calls
// and response-item messages are read.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.h"
#include "support/io_error.h"
#include "support/result.h"

namespace tamsel::codex {

// The messages of one rollout file in file order; fails with the I/O error
// when the file is missing or not UTF-8.
Result<std::vector<models::ConversationMessage>, IoError> read_rollout_messages(
    const std::filesystem::path& path);

// What one line adds to a conversation.
enum class RecordFamily { Message, ToolCall, ToolOutput, Skipped };

struct RecordClass {
  RecordFamily family;
  bool listed;  // one of the kinds Codex's protocol defines, as this reader knows them
};

// The family of a line whose rollout item is `wrapper` (none for a line
// written before items were wrapped) and whose item is of `kind`. A response
// item of a kind not listed takes its family's default: a type ending in
// "_call" is a tool call, one ending in "_output" a call's output, anything
// else is skipped; so is a rollout item not listed.
RecordClass record_family(const std::optional<std::string>& wrapper, std::string_view kind);

// How many lines of each kind not listed a read skipped or took by its
// family's default, by kind: what a new Codex release writes that this
// reader has not been told of.
using UnknownKinds = std::map<std::string, std::size_t>;

// The same from the file's text, read already; `path` names its messages.
std::vector<models::ConversationMessage> rollout_messages(std::string_view rollout_text,
                                                          const std::filesystem::path& path,
                                                          UnknownKinds* unknown = nullptr);

// The tokens a thread used as Codex reported them: the input without its
// cached part, which is apart.
struct RolloutTokens {
  std::uint64_t input = 0, output = 0, cache_read = 0;
  bool operator==(const RolloutTokens&) const = default;
};

// What one rollout file says of its thread: its messages, its own record of
// its id, folder, model and start (session_meta, turn_context), and the
// tokens its last count reported (none where it reports none).
struct Rollout {
  std::vector<models::ConversationMessage> messages;
  std::string thread_id, cwd, model;
  models::Instant started_at = models::kEpoch;
  std::optional<RolloutTokens> tokens;
  // The responses' own usage summed (token_usage_record), where no running
  // total is written.
  RolloutTokens response_tokens;
  bool responses_counted = false;
};

// The whole of a rollout's text, read in one pass. A user turn that is
// Codex's own context is a System message: where the rollout records what
// the user typed (user_message events) that record decides, elsewhere the
// tags Codex wraps its context in.
Rollout read_rollout(std::string_view rollout_text, const std::filesystem::path& path,
                     UnknownKinds* unknown = nullptr);

}  // namespace tamsel::codex
