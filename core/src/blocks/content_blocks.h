#pragma once

// The content lists several agents write a message as (Anthropic's blocks
// "text", "tool_use", "tool_result", "thinking"; the AI SDK's "tool-call",
// "tool-result", "reasoning"; Pi's "toolCall"), read once for every reader
// that meets them. What each block becomes:
// - text: the message's words, the blocks joined by a blank line;
// - a tool call: one tool message (its tool's name, its input as written);
// - a tool result: joins the message of the call it answers, so a call is
//   counted once; a result naming a call that is not read (cut away, in
//   another file) is no call, and nothing of it is kept;
// - thinking, reasoning, images and any other block: the model's working or
//   an attachment, never a message.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/models.h"

namespace tamsel::blocks {

// Where each tool call read so far stands in a session's messages, by its
// call id.
using ToolCallPositions = std::unordered_map<std::string, std::size_t>;

// The content list of a message object or line: the "content" member of
// its top level (a string or an array), or of its "message" object. None
// when neither has one.
std::optional<std::string_view> content_of(std::string_view object);

// Appends what the content list `list` says, as a message of `role`: its
// text as one message (when not blank), then one tool message per call, and
// each result joined to its call (through `calls`). Ids are `base_id`, then
// `base_id` + ":1", ":2"... for the further messages. A `list` that is a
// string is the text itself. Returns how many blocks it took (messages
// appended and results joined): none when the list said nothing.
std::size_t append_messages(std::string_view list, models::MessageRole role,
                            const std::string& base_id, models::Instant time,
                            std::vector<models::ConversationMessage>& messages,
                            ToolCallPositions& calls);

// Appends `text`, a message's words read from fields of its own rather than
// a content list, as one message of `role` when it is not blank (true).
bool append_text(std::string text, models::MessageRole role, std::string id, models::Instant time,
                 std::vector<models::ConversationMessage>& messages);

// The words of a content list: the string itself, or its text blocks joined
// by a blank line.
std::string text_of(std::string_view list);

// The most of a tool's output kept from each of its ends.
inline constexpr std::size_t kToolOutputEnd = 2048;

// A tool's output as it joins its call: whole up to twice kToolOutputEnd
// bytes; a longer one (a long log, a whole file read) keeps its first and
// last kToolOutputEnd bytes, cut at characters, with a line "[…]" between
// them. A grep's first hits and a test run's closing failures stay shown
// and searchable, and a session's index rows grow by at most that much per
// call.
std::string bounded_output(std::string_view output);

// The words of a tool result's content (text_of) as bounded_output keeps
// them, decoding only the ends kept of a long string.
std::string bounded_text_of(std::string_view list);

// Joins `output` (bounded_output) to the call `call_id` answers when one
// was read (true); false otherwise.
bool join_result(std::string_view call_id, std::string_view output,
                 std::vector<models::ConversationMessage>& messages,
                 const ToolCallPositions& calls);

}  // namespace tamsel::blocks
