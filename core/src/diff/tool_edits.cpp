#include "diff/tool_edits.h"

#include <array>

#include "blocks/content_blocks.h"
#include "support/json_scan.h"
#include "support/text.h"

namespace tamsel::diff {
namespace {

using enum ToolAction;

// Looked up in each agent's own tool definitions: Claude Code's tools
// reference, OpenCode's packages/opencode/src/tool, Pi's coding-agent tools
// (0.49 edits one oldText, 0.73 a list of them), Factory's and Amp's tool
// schemas as their CLIs ship them, Cursor's agent tools. A name may stand
// twice: the row whose fields the input holds answers.
constexpr std::array kEditTools{
    EditTool{"Claude Code", "Edit", replace, "file_path", "old_string", "new_string", {}},
    EditTool{"Claude Code", "MultiEdit", replace_list, "file_path", "old_string", "new_string",
             "edits"},
    EditTool{"Claude Code", "Write", write, "file_path", {}, "content", {}},
    EditTool{"Claude Code", "NotebookEdit", replace, "notebook_path", {}, "new_source", {}},
    EditTool{"Claude Code", "Read", read, "file_path", {}, {}, {}},
    EditTool{"OpenCode", "edit", replace, "filePath", "oldString", "newString", {}},
    EditTool{"OpenCode", "multiedit", replace_list, "filePath", "oldString", "newString", "edits"},
    EditTool{"OpenCode", "write", write, "filePath", {}, "content", {}},
    EditTool{"OpenCode", "read", read, "filePath", {}, {}, {}},
    EditTool{"Pi Agent", "edit", replace_list, "path", "oldText", "newText", "edits"},
    EditTool{"Pi Agent", "edit", replace, "path", "oldText", "newText", {}},
    EditTool{"Pi Agent", "write", write, "path", {}, "content", {}},
    EditTool{"Pi Agent", "read", read, "path", {}, {}, {}},
    EditTool{"Factory", "Edit", replace, "file_path", "old_str", "new_str", {}},
    EditTool{"Factory", "MultiEdit", replace_list, "file_path", "old_str", "new_str", "edits"},
    EditTool{"Factory", "Create", write, "file_path", {}, "content", {}},
    EditTool{"Factory", "Read", read, "file_path", {}, {}, {}},
    EditTool{"Amp", "edit_file", replace, "path", "old_str", "new_str", {}},
    EditTool{"Amp", "create_file", write, "path", {}, "content", {}},
    EditTool{"Amp", "Read", read, "path", {}, {}, {}},
    // Amp's older names for create_file and Read, which its program still
    // counts as theirs.
    EditTool{"Amp", "write_file", write, "path", {}, "content", {}},
    EditTool{"Amp", "read_file", read, "path", {}, {}, {}},
    // Cursor's edit_file takes a sketch of the change, not its lines.
    EditTool{"Cursor", "edit_file", replace, "target_file", {}, {}, {}},
    EditTool{"Cursor", "search_replace", replace, "file_path", "old_string", "new_string", {}},
    EditTool{"Cursor", "write", write, "file_path", {}, "contents", {}},
    EditTool{"Cursor", "read_file", read, "target_file", {}, {}, {}},
};

// The call's input: the JSON object that opens a tool message's text.
std::string_view tool_input(std::string_view text) {
  const std::size_t start = json_scan::skip_space(text, 0);
  if (start >= text.size() || text[start] != '{') return {};
  return json_scan::value_at(text, start).value_or(std::string_view{});
}

std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct LineCounts {
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
};

// The lines that differ between an old and a new text, as a diff of the two
// counts them where they differ in one run: the lines both start and end
// with are context.
LineCounts changed_lines(std::string_view old_text, std::string_view new_text) {
  std::vector<std::string_view> before, after;
  for (std::string_view line : text::Lines(old_text)) before.push_back(line);
  for (std::string_view line : text::Lines(new_text)) after.push_back(line);
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  std::size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
    ++tail;
  return {models::saturate_u32(after.size() - head - tail),
          models::saturate_u32(before.size() - head - tail)};
}

void add(LineCounts& into, LineCounts more) {
  into.added = models::saturating_add(into.added, more.added);
  into.removed = models::saturating_add(into.removed, more.removed);
}

std::string string_field(const json_scan::Object& fields, std::string_view key) {
  if (key.empty()) return {};
  return fields.string(key).value_or(std::string());
}

}  // namespace

std::span<const EditTool> edit_tools() { return kEditTools; }

bool same_file(std::string_view a, std::string_view b) {
  if (a.size() < b.size()) std::swap(a, b);
  if (b.empty()) return a.empty();
  if (!a.ends_with(b)) return false;
  if (a.size() == b.size()) return true;
  const char before = a[a.size() - b.size() - 1];
  return before == '/' || before == '\\';
}

bool ToolEdits::seen(std::string_view path) const {
  auto found = seen_.find(std::string(file_name(path)));
  if (found == seen_.end()) return false;
  for (const auto& known : found->second)
    if (same_file(known, path)) return true;
  return false;
}

void ToolEdits::remember(std::string_view path) {
  seen_[std::string(file_name(path))].emplace_back(path);
}

std::optional<models::FileEdit> ToolEdits::edit_of(const models::ConversationMessage& message) {
  if (message.role != models::MessageRole::Tool || !message.tool_name) return std::nullopt;
  const std::string_view input = tool_input(message.text);
  if (input.empty()) return std::nullopt;
  // A call the agent reported refused or failed ("String to replace not
  // found", "File has not been read yet") changed and read nothing.
  const auto input_end = static_cast<std::size_t>(input.data() - message.text.data()) + input.size();
  if (blocks::output_says_failed(message.text, input_end)) return std::nullopt;
  const json_scan::Object fields(input);
  for (const EditTool& tool : kEditTools) {
    if (tool.name != *message.tool_name) continue;
    auto path = fields.string(tool.path);
    if (!path || text::trim_whitespace(*path).empty()) continue;
    // Agents share tool names (Claude Code's and Factory's Edit and
    // MultiEdit): the row whose old-text field the input holds is the tool's.
    if (tool.action == replace && !tool.old_text.empty() && !fields.get(tool.old_text)) continue;
    // A write without its content fails the tool's own check of its input.
    if (tool.action == write && !fields.get(tool.new_text)) continue;
    std::optional<std::string_view> list;
    if (tool.action == replace_list) {
      list = fields.get(tool.list);
      if (!list || !json_scan::is_array(*list)) continue;
      const auto changes = json_scan::array_elements(*list);
      if (!changes.empty() && !json_scan::member_value(changes.front(), tool.old_text)) continue;
    }

    const bool known = seen(*path);
    remember(*path);
    if (tool.action == read) return std::nullopt;

    auto kind = models::FileChangeKind::Modified;
    LineCounts counts;
    if (tool.action == write) {
      counts.added = changed_lines({}, string_field(fields, tool.new_text)).added;
      if (!known) kind = models::FileChangeKind::Added;
    } else if (tool.action == replace) {
      const auto old_text = tool.old_text.empty() ? std::nullopt : fields.string(tool.old_text);
      counts = changed_lines(old_text.value_or(std::string()), string_field(fields, tool.new_text));
      // An empty old text on a file the session never met writes a new file
      // (Claude Code's Edit creates one so).
      if (old_text && old_text->empty() && !known) kind = models::FileChangeKind::Added;
    } else {
      for (std::string_view element : json_scan::array_elements(*list)) {
        const json_scan::Object change(element);
        add(counts, changed_lines(string_field(change, tool.old_text),
                                  string_field(change, tool.new_text)));
      }
    }
    return models::FileEdit{
        .message_id = message.id,
        .file_path = std::move(*path),
        .change_kind = kind,
        .added_lines = counts.added,
        .removed_lines = counts.removed,
    };
  }
  return std::nullopt;
}

void append_tool_edit(std::vector<models::FileEdit>& edits, std::size_t from, ToolEdits& tools,
                      const models::ConversationMessage& message) {
  auto edit = tools.edit_of(message);
  if (!edit) return;
  // OpenCode writes an edit's diff beside its input: the diff's counts are
  // the file's own, so the diff stands for the call.
  for (std::size_t i = from; i < edits.size(); ++i)
    if (same_file(edits[i].file_path, edit->file_path)) return;
  edits.push_back(std::move(*edit));
}

}  // namespace tamsel::diff
