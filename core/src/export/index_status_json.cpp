#include "export/index_status_json.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/text.h"

namespace tamsel::export_ {
namespace {

// LEAD: local stand-ins for the export module's shared append functions
// (push_escaped_json_string and the push_*_field family); fold into those
// when the module's writer is merged.

void push_escaped_json_string(std::string& out, std::string_view raw) {
  std::string repaired;
  if (!text::is_valid_utf8(raw)) {
    repaired = text::lossy_utf8(raw);
    raw = repaired;
  }
  constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < raw.size();) {
    auto c = static_cast<unsigned char>(raw[i]);
    char32_t cp = c;
    std::size_t length = 1;
    if (c >= 0x80) {
      auto decoded = text::decode_utf8_at(raw, i);
      cp = decoded.code_point;
      length = decoded.length;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += "\\u00";
          out += kHex[cp >> 4];
          out += kHex[cp & 0xF];
        } else {
          out.append(raw.substr(i, length));
        }
    }
    i += length;
  }
}

void push_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

void push_json_field(std::string& out, std::string_view key, std::string_view value) {
  push_key(out, key);
  out += '"';
  push_escaped_json_string(out, value);
  out += '"';
}

void push_number_field(std::string& out, std::string_view key, std::uint64_t value) {
  push_key(out, key);
  out += std::to_string(value);
}

void push_null_field(std::string& out, std::string_view key) {
  push_key(out, key);
  out += "null";
}

void push_agent(std::string& out, const persistent_index::AgentIndexStatus& agent) {
  out += '{';
  push_json_field(out, "agent", slug(agent.agent));
  out += ',';
  push_number_field(out, "sessionCount", agent.session_count);
  out += ',';
  push_number_field(out, "messageCount", agent.message_count);
  out += '}';
}

void push_issue(std::string& out, const persistent_index::IndexIssue& issue) {
  out += '{';
  push_json_field(out, "severity", persistent_index::issue_severity_name(issue.severity));
  out += ',';
  push_json_field(out, "title", issue.title);
  out += ',';
  push_json_field(out, "message", issue.message);
  out += ',';
  if (issue.path)
    push_json_field(out, "path", *issue.path);
  else
    push_null_field(out, "path");
  out += '}';
}

}  // namespace

std::string index_status_to_json(const persistent_index::IndexStatus& status) {
  std::string out = "{";
  push_json_field(out, "path", text::lossy_utf8(status.path.native()));
  out += ',';
  if (status.last_indexed_at)
    push_number_field(out, "lastIndexedAtMs", models::to_millis(*status.last_indexed_at));
  else
    push_null_field(out, "lastIndexedAtMs");
  out += ',';
  if (status.refresh_strategy)
    push_json_field(out, "refreshStrategy",
                    persistent_index::refresh_strategy_name(*status.refresh_strategy));
  else
    push_null_field(out, "refreshStrategy");
  out += ',';
  push_key(out, "isStale");
  out += !status.is_stale ? "null" : *status.is_stale ? "true" : "false";
  out += ',';
  push_number_field(out, "sessionCount", status.session_count);
  out += ',';
  push_number_field(out, "messageCount", status.message_count);
  out += ",\"agents\":[";
  for (std::size_t i = 0; i < status.agents.size(); ++i) {
    if (i) out += ',';
    push_agent(out, status.agents[i]);
  }
  out += "],\"issues\":[";
  for (std::size_t i = 0; i < status.issues.size(); ++i) {
    if (i) out += ',';
    push_issue(out, status.issues[i]);
  }
  out += "]}";
  return out;
}

}  // namespace tamsel::export_
