#include "codex/rollout.h"

#include <string_view>

#include "codex/scanners.h"
#include "support/files.h"
#include "support/json_scan.h"
#include "support/paths.h"
#include "support/text.h"

namespace tamsel::codex {
namespace {

// Recognised by plain text, not by parsing: the closing quote keeps
// "function_call_output" lines out.
constexpr std::string_view kFunctionCallMarker = R"("type":"function_call")";
constexpr std::string_view kResponseItemMarker = R"("type":"response_item")";
constexpr std::string_view kContentMarker = R"("content":)";

bool contains(std::string_view line, std::string_view needle) {
  return json_scan::find(line, needle).has_value();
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

std::string join_with_blank_lines(const std::vector<std::string>& parts) {
  std::size_t size = 0;
  for (const auto& p : parts) size += p.size() + 2;
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append("\n\n");
    out.append(parts[i]);
  }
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
    if (contains(line, kFunctionCallMarker)) {
      auto name = first_json_string_field(line, "name");
      if (!name) continue;
      models::ConversationMessage m;
      auto call_id = first_json_string_field(line, "call_id");
      m.id = call_id ? std::move(*call_id) : path_text + ":tool:" + std::to_string(line_index);
      m.role = models::MessageRole::Tool;
      m.tool_name = std::move(*name);
      m.text = first_json_string_field(line, "arguments").value_or(std::string());
      m.created_at = line_time(line);
      messages.push_back(std::move(m));
      continue;
    }
    if (!contains(line, kResponseItemMarker) || !contains(line, kContentMarker)) continue;
    auto role_text = first_json_string_field(line, "role");
    if (!role_text) continue;
    auto role = role_from_text(*role_text);
    if (!role) continue;
    auto texts = extract_json_string_fields(line, "text");
    if (texts.empty()) continue;
    models::ConversationMessage m;
    m.id = path_text + ":" + std::to_string(line_index);
    m.role = *role;
    m.text = join_with_blank_lines(texts);
    m.created_at = line_time(line);
    messages.push_back(std::move(m));
  }
  return messages;
}

}  // namespace tamsel::codex
