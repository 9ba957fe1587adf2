#include "codex/rollout.h"

#include <string_view>

#include "codex/scanners.h"
#include "support/files.h"
#include "support/json_scan.h"
#include "support/paths.h"
#include "support/text.h"

namespace tamsel::codex {
namespace {

// Recognised by plain text, not by parsing.
constexpr std::string_view kResponseItemMarker = R"("type":"response_item")";
constexpr std::string_view kPayloadMember = R"("payload":)";
constexpr std::string_view kContentMarker = R"("content":)";

bool contains(std::string_view line, std::string_view needle) {
  return json_scan::find(line, needle).has_value();
}

// What a line records: the type of its payload for a rollout item
// ({"type":"response_item","payload":{"type":"custom_tool_call",...}}), the
// line's own type for one written before items were wrapped. Codex puts an
// item's type first, so nothing of its values (a compacted line's history,
// an output's text) is taken for it.
std::optional<std::string> item_kind(std::string_view line) {
  if (auto payload = json_scan::find(line, kPayloadMember))
    return first_json_string_field(line.substr(*payload), "type");
  return first_json_string_field(line, "type");
}

std::optional<models::MessageRole> role_from_text(std::string_view role) {
  using models::MessageRole;
  if (role == "user") return MessageRole::User;
  if (role == "assistant") return MessageRole::Assistant;
  if (role == "tool") return MessageRole::Tool;
  if (role == "system" || role == "developer") return MessageRole::System;
  return std::nullopt;
}

models::Instant line_time(std::string_view line) {
  auto stamp = first_json_string_field(line, "timestamp");
  if (!stamp) return models::kEpoch;
  return parse_rfc3339_millis(*stamp).value_or(models::kEpoch);
}

std::string join(const std::vector<std::string>& parts, std::string_view between) {
  std::size_t size = 0;
  for (const auto& p : parts) size += p.size() + between.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(between);
    out.append(parts[i]);
  }
  return out;
}

// The strings of the array directly after the first "key": (["bash","-lc",
// "ls"]); none past the first value that is not a string.
std::vector<std::string> string_array(std::string_view line, std::string_view key) {
  std::vector<std::string> out;
  const std::string member = json_scan::member_pattern(key);
  auto at = json_scan::find(line, member);
  if (!at) return out;
  std::size_t pos = *at + member.size();
  if (pos >= line.size() || line[pos] != '[') return out;
  ++pos;
  for (;;) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == ',')) ++pos;
    if (pos >= line.size() || line[pos] != '"') return out;
    auto literal = json_scan::parse_string_literal(line, pos, json_scan::UnknownEscape::Fail);
    if (!literal) return out;
    out.push_back(std::move(literal->first));
    pos = literal->second;
  }
}

// What a tool call did, as its message's text: a function's JSON arguments,
// but the patch itself where apply_patch is called as a function with its
// patch as "input", so every apply_patch call reads as the freeform one
// current models make, its files and edits in its own lines.
std::string function_call_text(std::string_view line, std::string_view name) {
  std::string arguments = first_json_string_field(line, "arguments").value_or(std::string());
  if (name == "apply_patch")
    if (auto patch = first_json_string_field(arguments, "input")) return std::move(*patch);
  return arguments;
}

// A web search's query, or the page it opened or searched in.
std::string web_search_text(std::string_view line) {
  for (std::string_view key : {"query", "url", "pattern"})
    if (auto value = first_json_string_field(line, key)) return std::move(*value);
  return {};
}

}  // namespace

Result<std::vector<models::ConversationMessage>, IoError> read_rollout_messages(
    const std::filesystem::path& path) {
  auto contents = files::read_file_utf8(path);
  if (!contents) return make_err(contents.error());
  return rollout_messages(*contents, path);
}

std::vector<models::ConversationMessage> rollout_messages(std::string_view rollout_text,
                                                          const std::filesystem::path& path) {
  const std::string path_text = paths::display(path);
  std::vector<models::ConversationMessage> messages;
  std::size_t index = 0;
  for (std::string_view line : text::Lines(rollout_text)) {
    const std::size_t line_index = index++;
    const std::optional<std::string> kind = item_kind(line);

    // A tool call is one message, whatever kind of call; its output
    // (function_call_output, custom_tool_call_output) belongs to it and is
    // no message of its own.
    std::optional<std::string> tool_name;
    std::string tool_text;
    if (kind == "function_call" || kind == "custom_tool_call") {
      tool_name = first_json_string_field(line, "name");
      if (!tool_name) continue;
      tool_text = kind == "function_call"
                      ? function_call_text(line, *tool_name)
                      : first_json_string_field(line, "input").value_or(std::string());
    } else if (kind == "local_shell_call") {
      tool_name = "local_shell";
      tool_text = join(string_array(line, "command"), " ");
    } else if (kind == "web_search_call") {
      tool_name = "web_search";
      tool_text = web_search_text(line);
    }
    if (tool_name) {
      models::ConversationMessage m;
      auto call_id = first_json_string_field(line, "call_id");
      m.id = call_id ? std::move(*call_id) : path_text + ":tool:" + std::to_string(line_index);
      m.role = models::MessageRole::Tool;
      m.tool_name = std::move(*tool_name);
      m.text = std::move(tool_text);
      m.created_at = line_time(line);
      messages.push_back(std::move(m));
      continue;
    }

    // A message: a response item holding content and a role, unless its
    // payload says it is another kind. A line that is not JSON but holds
    // the searched texts still counts.
    if (!contains(line, kResponseItemMarker) || !contains(line, kContentMarker)) continue;
    if (kind && *kind != "message" && contains(line, kPayloadMember)) continue;
    auto role_text = first_json_string_field(line, "role");
    if (!role_text) continue;
    auto role = role_from_text(*role_text);
    if (!role) continue;
    auto texts = extract_json_string_fields(line, "text");
    if (texts.empty()) continue;
    models::ConversationMessage m;
    m.id = path_text + ":" + std::to_string(line_index);
    m.role = *role;
    m.text = join(texts, "\n\n");
    m.created_at = line_time(line);
    messages.push_back(std::move(m));
  }
  return messages;
}

}  // namespace tamsel::codex
