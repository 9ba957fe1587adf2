#pragma once

// A tool's output the index keeps cut to its ends (blocks::bounded_output),
// read whole again from its session's own file when the user asks for it.
// The file is only read. What is answered is the message the shown text was
// cut from, or why it cannot be: never another output.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detail/live_messages.h"
#include "models/models.h"
#include "support/result.h"

namespace tamsel::detail {

// Whether a message's text as shown had an output cut from it.
bool output_was_cut(std::string_view shown);

// Whether `whole` is a text `shown` may have been cut from: `shown` begins
// and ends as `whole` does, and every part between two cuts stands in
// `whole` in its order. Holds for any bound the cut kept.
bool cut_from(std::string_view whole, std::string_view shown);

struct WholeOutputError {
  enum class Kind {
    Unreadable,  // the session's file is gone or cannot be read
    Changed,     // read, it no longer holds the message as it was shown
  };
  Kind kind = Kind::Unreadable;
  std::string message;  // what the user is told
};

using WholeText = Result<std::string, WholeOutputError>;

// The whole text of the message `message_id` of the session, of which
// `shown` is the text as it was read with its outputs cut: read from the
// session's file at the locations the session's messages are read from
// (read_session_messages), keeping whole only the outputs that may be the
// ones cut from `shown`.
WholeText read_whole_message_text(AgentKind agent, std::optional<Path> explicit_history_path,
                                  std::vector<Path> custom_paths, std::string_view session_id,
                                  std::string_view message_id, std::string_view shown);

// The same, read where the index at `index_path` read the session from.
WholeText read_whole_message_text(const Path& index_path, AgentKind agent,
                                  std::string_view session_id, std::string_view message_id,
                                  std::string_view shown);

}  // namespace tamsel::detail
