#include "diff/diff.h"

#include "diff/tool_edits.h"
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

void append_message_file_edits(std::vector<models::FileEdit>& edits,
                               const models::ConversationMessage& message) {
  PendingEdit pending;
  for (std::string_view line : text::Lines(message.text)) {
    if (line.starts_with(kPatchMarker)) {
      if (line.starts_with(kPatchUpdate)) {
        // Its first hunk may go without an "@@" line.
        flush_pending(edits, message.id, pending);
        pending.old_path = normalize_diff_path(line.substr(kPatchUpdate.size()));
        pending.new_path = pending.old_path;
        pending.in_hunk = true;
      } else if (line.starts_with(kPatchAdd)) {
        flush_pending(edits, message.id, pending);
        pending.old_path = std::string(kDevNull);
        pending.new_path = normalize_diff_path(line.substr(kPatchAdd.size()));
        pending.in_hunk = true;
      } else if (line.starts_with(kPatchDelete)) {
        // A deletion has no lines: the header alone is the edit.
        flush_pending(edits, message.id, pending);
        pending.old_path = normalize_diff_path(line.substr(kPatchDelete.size()));
        pending.new_path = std::string(kDevNull);
        pending.in_hunk = true;
      } else if (line.starts_with(kPatchMove)) {
        pending.new_path = normalize_diff_path(line.substr(kPatchMove.size()));
      } else if (line.starts_with("*** End Patch") || line.starts_with("*** Begin Patch")) {
        flush_pending(edits, message.id, pending);
      }
      // "*** End of File" closes a hunk at the file's end, and nothing else.
      continue;
    }
    if (line.starts_with(kGitHeader)) {
      const auto pieces = text::split_whitespace(line.substr(kGitHeader.size()));
      flush_pending(edits, message.id, pending);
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
        flush_pending(edits, message.id, pending);
        break;
    }
  }
  flush_pending(edits, message.id, pending);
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
