#pragma once

// File edits read from the unified diffs that appear in message texts, and
// from the calls of the agents' edit tools (diff/tool_edits.h). The counts
// are those written in the diff or the tool's input; nothing is read from
// disk.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.h"

namespace tamsel::diff {

// The file section being read. "/dev/null" stays a path: it marks the side of
// an added or deleted file.
struct PendingEdit {
  std::optional<std::string> old_path;
  std::optional<std::string> new_path;
  std::uint32_t added_lines = 0;
  std::uint32_t removed_lines = 0;
  bool in_hunk = false;

  bool operator==(const PendingEdit&) const = default;
};

// The edits of every message, in message order, then section order; an edit
// tool's call adds its edit after its message's diffs unless one of them
// names its file.
std::vector<models::FileEdit> extract_file_edits(
    const std::vector<models::ConversationMessage>& messages);

// The edits of the diffs in one message's text, in the order their sections
// end.
std::vector<models::FileEdit> extract_message_file_edits(
    const models::ConversationMessage& message);

// Closes `pending`: appends at most one edit (a section with a hunk or counted
// lines and a real path) and resets it to the empty pending edit.
void flush_pending(std::vector<models::FileEdit>& edits, std::string_view message_id,
                   PendingEdit& pending);

// Cleans a path as written in a diff header: surrounding white space, quotes
// and backticks, trailing carriage returns, and one leading "a/" or "b/".
// None when nothing is left.
std::optional<std::string> normalize_diff_path(std::string_view text);

}  // namespace tamsel::diff
