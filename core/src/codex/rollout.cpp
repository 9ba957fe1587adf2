#include "codex/rollout.h"

#include <string_view>

#include "codex/scanners.h"
#include "support/files.h"
#include "support/json_scan.h"
#include "support/paths.h"
#include "support/text.h"

namespace tamsel::codex {
namespace {

std::optional<std::string> decoded(std::string_view value) {
  return json_scan::string_value(value, json_scan::UnknownEscape::Fail);
}

// One rollout line: a rollout item ({"type":"response_item","payload":
// {"type":"custom_tool_call",...}}) or, written before items were wrapped,
// the item itself. Each field is the item's own member, so nothing of its
// values (a compacted line's history, an output's text, a call's action) is
// taken for it.
struct Item {
  std::string_view line_type, timestamp;
  bool wrapped = false;  // has a payload object
  // The item's own members.
  std::string_view type, name, arguments, input, call_id, action, command, role, content;
  std::string_view query, url, pattern;
};

void take_item_member(std::string_view key, std::string_view value, Item& item) {
  if (key == "type")
    item.type = value;
  else if (key == "name")
    item.name = value;
  else if (key == "arguments")
    item.arguments = value;
  else if (key == "input")
    item.input = value;
  else if (key == "call_id")
    item.call_id = value;
  else if (key == "action")
    item.action = value;
  else if (key == "command")
    item.command = value;
  else if (key == "role")
    item.role = value;
  else if (key == "content")
    item.content = value;
  else if (key == "query")
    item.query = value;
  else if (key == "url")
    item.url = value;
  else if (key == "pattern")
    item.pattern = value;
}

// None when the line is not one whole object. The payload is walked where
// it stands, not skipped over first.
std::optional<Item> read_item(std::string_view line) {
  Item item;
  std::optional<Item> payload;
  json_scan::Members m(line);
  while (m.next()) {
    if (m.key() == "payload") {
      json_scan::Members inner = m.enter();
      Item own;
      while (inner.next()) take_item_member(inner.key(), inner.value(), own);
      m.leave(inner);
      if (!inner.broken()) payload = own;
      continue;
    }
    if (m.key() == "timestamp") item.timestamp = m.value();
    take_item_member(m.key(), m.value(), item);
  }
  if (m.broken()) return std::nullopt;
  item.line_type = item.type;
  if (payload) {
    payload->line_type = item.line_type;
    payload->timestamp = item.timestamp;
    payload->wrapped = true;
    return payload;
  }
  return item;
}

std::optional<models::MessageRole> role_from_text(std::string_view role) {
  using models::MessageRole;
  if (role == "user") return MessageRole::User;
  if (role == "assistant") return MessageRole::Assistant;
  if (role == "tool") return MessageRole::Tool;
  if (role == "system" || role == "developer") return MessageRole::System;
  return std::nullopt;
}

models::Instant line_time(const Item& item) {
  auto stamp = decoded(item.timestamp);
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

// The strings of an array (["bash","-lc","ls"]); none past the first value
// that is not a string.
std::vector<std::string> string_array(std::string_view array) {
  std::vector<std::string> out;
  for (std::string_view element : json_scan::array_elements(array)) {
    auto text = decoded(element);
    if (!text) break;
    out.push_back(std::move(*text));
  }
  return out;
}

// What a tool call did, as its message's text: a function's JSON arguments,
// but the patch itself where apply_patch is called as a function with its
// patch as "input", so every apply_patch call reads as the freeform one
// current models make, its files and edits in its own lines.
std::string function_call_text(const Item& item, std::string_view name) {
  std::string arguments = decoded(item.arguments).value_or(std::string());
  if (name == "apply_patch")
    if (auto patch = json_scan::string_member(arguments, "input", json_scan::UnknownEscape::Fail))
      return std::move(*patch);
  return arguments;
}

// A member of a call's action, or of the call itself where it has no action.
std::string_view action_member(const Item& item, std::string_view key, std::string_view own) {
  if (json_scan::is_object(item.action))
    if (auto value = json_scan::member_value(item.action, key)) return *value;
  return own;
}

// A web search's query, or the page it opened or searched in.
std::string web_search_text(const Item& item) {
  const std::pair<std::string_view, std::string_view> keys[] = {
      {"query", item.query}, {"url", item.url}, {"pattern", item.pattern}};
  for (const auto& [key, own] : keys)
    if (auto value = decoded(action_member(item, key, own))) return std::move(*value);
  return {};
}

// The own texts of a message's content blocks.
std::vector<std::string> content_texts(std::string_view content) {
  std::vector<std::string> out;
  for (std::string_view block : json_scan::array_elements(content))
    if (auto value = json_scan::member_value(block, "text"))
      if (auto text = decoded(*value)) out.push_back(std::move(*text));
  return out;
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
    const std::optional<Item> item = read_item(line);
    if (!item) continue;
    const std::optional<std::string> kind = decoded(item->type);

    // A tool call is one message, whatever kind of call; its output
    // (function_call_output, custom_tool_call_output) belongs to it and is
    // no message of its own.
    std::optional<std::string> tool_name;
    std::string tool_text;
    if (kind == "function_call" || kind == "custom_tool_call") {
      tool_name = decoded(item->name);
      if (!tool_name) continue;
      tool_text = kind == "function_call" ? function_call_text(*item, *tool_name)
                                          : decoded(item->input).value_or(std::string());
    } else if (kind == "local_shell_call") {
      tool_name = "local_shell";
      tool_text = join(string_array(action_member(*item, "command", item->command)), " ");
    } else if (kind == "web_search_call") {
      tool_name = "web_search";
      tool_text = web_search_text(*item);
    }
    if (tool_name) {
      models::ConversationMessage m;
      auto call_id = decoded(item->call_id);
      m.id = call_id ? std::move(*call_id) : path_text + ":tool:" + std::to_string(line_index);
      m.role = models::MessageRole::Tool;
      m.tool_name = std::move(*tool_name);
      m.text = std::move(tool_text);
      m.created_at = line_time(*item);
      messages.push_back(std::move(m));
      continue;
    }

    // A message: a response item holding content and a role, unless its
    // payload says it is another kind.
    if (decoded(item->line_type) != "response_item" || item->content.empty()) continue;
    if (kind && *kind != "message" && item->wrapped) continue;
    auto role_text = decoded(item->role);
    if (!role_text) continue;
    auto role = role_from_text(*role_text);
    if (!role) continue;
    auto texts = content_texts(item->content);
    if (texts.empty()) continue;
    models::ConversationMessage m;
    m.id = path_text + ":" + std::to_string(line_index);
    m.role = *role;
    m.text = join(texts, "\n\n");
    m.created_at = line_time(*item);
    messages.push_back(std::move(m));
  }
  return messages;
}

}  // namespace tamsel::codex
