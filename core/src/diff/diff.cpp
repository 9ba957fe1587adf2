#include "diff/diff.h"

#include "blocks/content_blocks.h"
#include "diff/tool_edits.h"
#include "support/json_scan.h"
#include "support/text.h"

namespace tamsel::diff {
namespace {

constexpr std::string_view kDevNull = "/dev/null";
constexpr std::string_view kGitHeader = "diff --git ";

// Codex's apply_patch envelope: "*** Begin Patch", per file one of these
// headers and its "@@" hunks (an added file's lines are all "+"), "*** End
// Patch". The headers stand where a unified diff's "---"/"+++" stand.
constexpr std::string_view kPatchUpdate = "*** Update File: ";
constexpr std::string_view kPatchAdd = "*** Add File: ";
constexpr std::string_view kPatchDelete = "*** Delete File: ";
constexpr std::string_view kPatchMove = "*** Move to: ";
constexpr std::string_view kPatchMarker = "*** ";

std::string_view trim_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

bool is_real_path(const std::optional<std::string>& path) { return path && *path != kDevNull; }

}  // namespace

std::optional<std::string> normalize_diff_path(std::string_view text) {
  std::string_view s = text::trim_whitespace(text);
  s = trim_char(s, '"');
  s = trim_char(s, '`');
  while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  if (s == kDevNull) return std::string(kDevNull);
  if (s.size() > 1 && (s.starts_with("a/") || s.starts_with("b/"))) s.remove_prefix(2);
  return std::string(s);
}

void flush_pending(std::vector<models::FileEdit>& edits, std::string_view message_id,
                   PendingEdit& pending) {
  PendingEdit section = std::move(pending);
  pending = PendingEdit{};
  if (!section.in_hunk && section.added_lines == 0 && section.removed_lines == 0) return;

  const std::optional<std::string>* path = nullptr;
  if (is_real_path(section.new_path)) {
    path = &section.new_path;
  } else if (is_real_path(section.old_path)) {
    path = &section.old_path;
  } else {
    return;
  }

  auto kind = models::FileChangeKind::Modified;
  if (section.old_path == kDevNull) {
    kind = models::FileChangeKind::Added;
  } else if (section.new_path == kDevNull) {
    kind = models::FileChangeKind::Deleted;
  }
  edits.push_back(models::FileEdit{
      .message_id = std::string(message_id),
      .file_path = std::move(**path),
      .change_kind = kind,
      .added_lines = section.added_lines,
      .removed_lines = section.removed_lines,
  });
}

namespace {

void append_text_file_edits(std::vector<models::FileEdit>& edits, std::string_view message_id,
                            std::string_view text) {
  PendingEdit pending;
  for (std::string_view line : text::Lines(text)) {
    if (line.starts_with(kPatchMarker)) {
      if (line.starts_with(kPatchUpdate)) {
        // Its first hunk may go without an "@@" line.
        flush_pending(edits, message_id, pending);
        pending.old_path = normalize_diff_path(line.substr(kPatchUpdate.size()));
        pending.new_path = pending.old_path;
        pending.in_hunk = true;
      } else if (line.starts_with(kPatchAdd)) {
        flush_pending(edits, message_id, pending);
        pending.old_path = std::string(kDevNull);
        pending.new_path = normalize_diff_path(line.substr(kPatchAdd.size()));
        pending.in_hunk = true;
      } else if (line.starts_with(kPatchDelete)) {
        // A deletion has no lines: the header alone is the edit.
        flush_pending(edits, message_id, pending);
        pending.old_path = normalize_diff_path(line.substr(kPatchDelete.size()));
        pending.new_path = std::string(kDevNull);
        pending.in_hunk = true;
      } else if (line.starts_with(kPatchMove)) {
        pending.new_path = normalize_diff_path(line.substr(kPatchMove.size()));
      } else if (line.starts_with("*** End Patch") || line.starts_with("*** Begin Patch")) {
        flush_pending(edits, message_id, pending);
      }
      // "*** End of File" closes a hunk at the file's end, and nothing else.
      continue;
    }
    if (line.starts_with(kGitHeader)) {
      const auto pieces = text::split_whitespace(line.substr(kGitHeader.size()));
      flush_pending(edits, message_id, pending);
      if (pieces.size() > 0) pending.old_path = normalize_diff_path(pieces[0]);
      if (pieces.size() > 1) pending.new_path = normalize_diff_path(pieces[1]);
      continue;
    }
    // File header lines name the paths even inside a hunk, and close nothing.
    if (line.starts_with("--- ")) {
      pending.old_path = normalize_diff_path(line.substr(4));
      continue;
    }
    if (line.starts_with("+++ ")) {
      pending.new_path = normalize_diff_path(line.substr(4));
      continue;
    }
    if (line.starts_with("@@")) {
      pending.in_hunk = true;
      continue;
    }
    if (!pending.in_hunk) continue;
    if (line.starts_with("+++") || line.starts_with("---")) continue;
    if (line.empty()) continue;
    switch (line.front()) {
      case ' ':
      case '\\':  // "\ No newline at end of file"
        break;
      case '+':
        pending.added_lines = models::saturating_add(pending.added_lines, 1);
        break;
      case '-':
        pending.removed_lines = models::saturating_add(pending.removed_lines, 1);
        break;
      default:
        // Anything else (prose, a closing code fence) ends the section.
        flush_pending(edits, message_id, pending);
        break;
    }
  }
  flush_pending(edits, message_id, pending);
}

constexpr std::string_view kBeginPatch = "*** Begin Patch";
constexpr std::string_view kApplyPatch = "apply_patch";

// The patch a shell argument hands apply_patch: the argument itself where
// it is the patch (["apply_patch", "*** Begin Patch..."]), or the heredoc
// of a command that runs apply_patch (apply_patch <<'PATCH' ... PATCH,
// inside bash -lc or not). Code the agent writes that merely holds a patch
// (a file's content) names no apply_patch before it and is no edit.
std::optional<std::string_view> patch_handed_over(std::string_view argument) {
  const auto begin = json_scan::find(argument, kBeginPatch);
  if (!begin) return std::nullopt;
  const std::string_view before = argument.substr(0, *begin);
  if (!text::trim_whitespace(before).empty() && before.find(kApplyPatch) == std::string_view::npos)
    return std::nullopt;
  return argument.substr(*begin);
}

// Every patch a tool call's JSON input hands apply_patch through a shell,
// whichever member or element carries it.
void append_handed_patches(std::vector<models::FileEdit>& edits, std::string_view message_id,
                           std::string_view value, int depth) {
  if (depth > 8 || value.empty()) return;
  if (value.front() == '"') {
    if (!json_scan::find(value, kBeginPatch)) return;
    if (auto text = json_scan::string_value(value))
      if (auto patch = patch_handed_over(*text)) append_text_file_edits(edits, message_id, *patch);
    return;
  }
  if (json_scan::is_array(value)) {
    for (std::string_view element : json_scan::array_elements(value))
      append_handed_patches(edits, message_id, element, depth + 1);
    return;
  }
  if (json_scan::is_object(value)) {
    json_scan::Members m(value);
    while (m.next()) append_handed_patches(edits, message_id, m.value(), depth + 1);
  }
}

// Whether a call's JSON input is a shell's command line (Bash, shell,
// exec_command, every agent's bash): what the command printed is what it
// read or showed, so a diff in it (git show, git diff) is no edit of the
// session's, where an edit tool's own result diff is.
bool runs_a_command(std::string_view input) {
  for (json_scan::Members m(input); m.next();)
    if (m.key() == "command" || m.key() == "cmd") return true;
  return false;
}

void append_message_file_edits(std::vector<models::FileEdit>& edits,
                               const models::ConversationMessage& message) {
  // A tool call's input as JSON opens its text, its output joined after
  // it; a patch it hands apply_patch is escaped inside the input.
  std::optional<std::string_view> input;
  if (message.role == models::MessageRole::Tool) {
    const std::size_t start = json_scan::skip_space(message.text, 0);
    if (start < message.text.size() && message.text[start] == '{')
      input = json_scan::value_at(message.text, start);
  }
  const bool command = input && runs_a_command(*input);
  // An edit tool the agent reported failed (a patch that did not apply)
  // changed nothing. A command's failure is its exit status, which says
  // nothing of a patch it ran before.
  if (input && !command &&
      blocks::output_says_failed(
          message.text, static_cast<std::size_t>(input->data() - message.text.data()) + input->size()))
    return;
  if (!command) append_text_file_edits(edits, message.id, message.text);
  if (input && json_scan::find(*input, kBeginPatch))
    append_handed_patches(edits, message.id, *input, 0);
}

}  // namespace

std::vector<models::FileEdit> extract_message_file_edits(
    const models::ConversationMessage& message) {
  std::vector<models::FileEdit> edits;
  append_message_file_edits(edits, message);
  return edits;
}

std::vector<models::FileEdit> extract_file_edits(
    const std::vector<models::ConversationMessage>& messages) {
  std::vector<models::FileEdit> edits;
  ToolEdits tools;
  for (const auto& message : messages) {
    const std::size_t from = edits.size();
    append_message_file_edits(edits, message);
    append_tool_edit(edits, from, tools, message);
  }
  return edits;
}

}  // namespace tamsel::diff
