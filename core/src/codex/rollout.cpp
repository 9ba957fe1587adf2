#include "codex/rollout.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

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
// an output's text) is taken for it. `wrapper` is the rollout item's own
// type ("response_item", "event_msg", ...), none for an unwrapped line.
struct LineKind {
  std::optional<std::string> wrapper, kind;
};

// The rollout items and response items Codex's protocol defines (codex-rs
// protocol: RolloutItem, ResponseItem), each by its family. A kind not listed
// here takes its family's default by its name (record_family).
constexpr std::pair<std::string_view, RecordFamily> kRolloutItems[] = {
    {"response_item", RecordFamily::Message},
    // The session's settings, the turn's context, the events streamed to the
    // user interface (each repeats a response item), and a compaction's copy
    // of the history above it: none is a message of the conversation.
    {"session_meta", RecordFamily::Skipped},
    {"turn_context", RecordFamily::Skipped},
    {"event_msg", RecordFamily::Skipped},
    {"compacted", RecordFamily::Skipped},
    {"world_state", RecordFamily::Skipped},
    {"inter_agent_communication", RecordFamily::Skipped},
    {"inter_agent_communication_metadata", RecordFamily::Skipped},
};

constexpr std::pair<std::string_view, RecordFamily> kResponseItems[] = {
    {"message", RecordFamily::Message},
    {"function_call", RecordFamily::ToolCall},
    {"custom_tool_call", RecordFamily::ToolCall},
    {"local_shell_call", RecordFamily::ToolCall},
    {"web_search_call", RecordFamily::ToolCall},
    {"tool_search_call", RecordFamily::ToolCall},
    {"image_generation_call", RecordFamily::ToolCall},
    {"function_call_output", RecordFamily::ToolOutput},
    {"custom_tool_call_output", RecordFamily::ToolOutput},
    {"tool_search_output", RecordFamily::ToolOutput},
    // The model's own working, the tools it was offered, a message between
    // agents, the worktree and settings around the calls, and compaction's
    // markers: skipped on purpose.
    {"reasoning", RecordFamily::Skipped},
    {"additional_tools", RecordFamily::Skipped},
    {"agent_message", RecordFamily::Skipped},
    {"configuration_update", RecordFamily::Skipped},
    {"ghost_snapshot", RecordFamily::Skipped},
    {"compaction", RecordFamily::Skipped},
    {"compaction_summary", RecordFamily::Skipped},
    {"compaction_trigger", RecordFamily::Skipped},
    {"context_compaction", RecordFamily::Skipped},
    {"other", RecordFamily::Skipped},
};

bool is_rollout_item(std::string_view type) {
  return std::any_of(std::begin(kRolloutItems), std::end(kRolloutItems),
                     [&](const auto& item) { return item.first == type; });
}

// A line cut short of its payload names only its rollout item.
LineKind line_kind(std::string_view line) {
  if (auto payload = json_scan::find(line, kPayloadMember))
    return {first_json_string_field(line.substr(0, *payload), "type"),
            first_json_string_field(line.substr(*payload), "type")};
  auto type = first_json_string_field(line, "type");
  if (type && is_rollout_item(*type)) return {std::move(type), std::nullopt};
  return {std::nullopt, std::move(type)};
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

RecordClass record_family(const std::optional<std::string>& wrapper, std::string_view kind) {
  auto listed = [](const auto& table, std::string_view name) -> std::optional<RecordFamily> {
    for (const auto& [known, family] : table)
      if (known == name) return family;
    return std::nullopt;
  };
  if (wrapper) {
    const auto family = listed(kRolloutItems, *wrapper);
    if (!family) return {RecordFamily::Skipped, false};
    if (*family == RecordFamily::Skipped) return {RecordFamily::Skipped, true};
  }
  if (auto family = listed(kResponseItems, kind)) return {*family, true};
  // A kind this reader does not know yet: a call of some tool is one tool
  // call whatever it calls, and its output belongs to it; anything else
  // adds nothing rather than a wrong figure.
  if (kind.ends_with("_call")) return {RecordFamily::ToolCall, false};
  if (kind.ends_with("_output")) return {RecordFamily::ToolOutput, false};
  return {RecordFamily::Skipped, false};
}

std::vector<models::ConversationMessage> rollout_messages(std::string_view rollout_text,
                                                          const std::filesystem::path& path,
                                                          UnknownKinds* unknown) {
  const std::string path_text = paths::display(path);
  std::vector<models::ConversationMessage> messages;
  std::size_t index = 0;
  for (std::string_view line : text::Lines(rollout_text)) {
    const std::size_t line_index = index++;
    const LineKind kinds = line_kind(line);
    const std::string kind = kinds.kind.value_or(std::string());
    // A line whose item's type cannot be read is taken for a message only
    // if it holds one (below).
    const RecordClass record =
        kinds.kind ? record_family(kinds.wrapper, kind) : RecordClass{RecordFamily::Message, true};
    if (!record.listed && unknown)
      ++(*unknown)[!kinds.wrapper || is_rollout_item(*kinds.wrapper) ? kind : *kinds.wrapper];

    if (record.family == RecordFamily::ToolCall) {
      // A tool call is one message, whatever kind of call; its output
      // (function_call_output, custom_tool_call_output, tool_search_output)
      // belongs to it by its call id and is no message of its own.
      std::string tool_name;
      std::string tool_text;
      if (kind == "function_call" || kind == "custom_tool_call") {
        auto name = first_json_string_field(line, "name");
        if (!name) continue;
        tool_name = std::move(*name);
        tool_text = kind == "function_call"
                        ? function_call_text(line, tool_name)
                        : first_json_string_field(line, "input").value_or(std::string());
        // A tool of a namespace (an MCP server's, a plugin's) is named
        // within it, so two servers' tools of one name stay apart.
        if (auto space = first_json_string_field(line, "namespace"); space && !space->empty())
          tool_name = *space + "." + tool_name;
      } else if (kind == "local_shell_call") {
        tool_name = "local_shell";
        tool_text = join(string_array(line, "command"), " ");
      } else if (kind == "web_search_call") {
        tool_name = "web_search";
        tool_text = web_search_text(line);
      } else if (kind == "image_generation_call") {
        tool_name = "image_generation";
        tool_text = first_json_string_field(line, "revised_prompt").value_or(std::string());
      } else {
        // The call's own name where it has one, else its kind's
        // (tool_search_call is "tool_search").
        tool_name = first_json_string_field(line, "name")
                        .value_or(kind.substr(0, kind.size() - std::string_view("_call").size()));
        for (std::string_view key : {"arguments", "input", "query"})
          if (auto value = first_json_string_field(line, key)) {
            tool_text = std::move(*value);
            break;
          }
      }
      models::ConversationMessage m;
      auto call_id = first_json_string_field(line, "call_id");
      m.id = call_id ? std::move(*call_id) : path_text + ":tool:" + std::to_string(line_index);
      m.role = models::MessageRole::Tool;
      m.tool_name = std::move(tool_name);
      m.text = std::move(tool_text);
      m.created_at = line_time(line);
      messages.push_back(std::move(m));
      continue;
    }
    if (record.family != RecordFamily::Message) continue;

    // A message: a response item holding content and a role. A line that is
    // not JSON but holds the searched texts still counts.
    if (!contains(line, kResponseItemMarker) || !contains(line, kContentMarker)) continue;
    if (kinds.kind && *kinds.kind != "message" && kinds.wrapper) continue;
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
