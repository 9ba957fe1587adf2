#include "export/records_json.h"

#include "export/json_writer.h"
#include "persistent_index/rows.h"

namespace tamsel::export_ {
namespace {

void push_session_json(std::string& out, const models::AgentSession& s) {
  out.push_back('{');
  push_json_field(out, "id", s.id);
  out.push_back(',');
  push_json_field(out, "agent", slug(s.agent));
  out.push_back(',');
  push_json_field(out, "projectPath", s.project_path);
  out.push_back(',');
  push_optional_path_field(out, "sourcePath", s.source_path);
  out.push_back(',');
  push_optional_json_field(out, "searchSnippet", s.search_snippet);
  out.push_back(',');
  push_optional_json_field(out, "searchMatchKind", s.search_match_kind);
  out.push_back(',');
  push_optional_json_field(out, "searchMatchDetail", s.search_match_detail);
  out.push_back(',');
  push_json_field(out, "title", s.title);
  out.push_back(',');
  // A session read live says what its row in the index says, its summary
  // and what it names made in one pass.
  const persistent_index::SessionDigest digest = persistent_index::shown_digest(s);
  push_json_field(out, "summary", digest.summary);
  out.push_back(',');
  push_number_field(out, "fileCount", digest.facts.file_count);
  push_array_member(out, "files", digest.facts.files,
                    [](std::string& o, const models::SessionFile& file) {
                      o.push_back('{');
                      push_json_field(o, "path", file.path);
                      o.push_back(',');
                      push_number_field(o, "mentionedIn", file.message_count);
                      o.push_back('}');
                    });
  const auto push_string = [](std::string& o, const std::string& item) {
    push_json_string(o, item);
  };
  push_array_member(out, "commands", digest.facts.commands, push_string);
  push_array_member(out, "errors", digest.facts.errors, push_string);
  out.push_back(',');
  push_optional_json_field(out, "model", s.model);
  out.push_back(',');
  push_millis_field(out, "createdAtMs", s.created_at);
  out.push_back(',');
  push_millis_field(out, "updatedAtMs", s.updated_at);
  out.push_back(',');
  push_number_field(out, "inputTokens", s.input_tokens);
  out.push_back(',');
  push_number_field(out, "outputTokens", s.output_tokens);
  out.push_back(',');
  push_number_field(out, "cacheReadTokens", s.cache_read_tokens);
  out.push_back(',');
  push_number_field(out, "cacheCreationTokens", s.cache_creation_tokens);
  out.push_back(',');
  push_number_field(out, "messageCount", s.message_count);
  out.push_back(',');
  push_number_field(out, "toolCallCount", s.tool_call_count);
  push_array_member(out, "messages", s.messages, push_message_json);
  out.push_back('}');
}

void push_file_edit_json(std::string& out, const models::FileEdit& e) {
  out.push_back('{');
  push_json_field(out, "messageId", e.message_id);
  out.push_back(',');
  push_json_field(out, "filePath", e.file_path);
  out.push_back(',');
  push_json_field(out, "changeKind", models::change_kind_name(e.change_kind));
  out.push_back(',');
  push_number_field(out, "addedLines", e.added_lines);
  out.push_back(',');
  push_number_field(out, "removedLines", e.removed_lines);
  out.push_back('}');
}

// The members a location and a snapshot share, in their common order.
void push_location_members(std::string& out, AgentKind agent, const std::filesystem::path& path,
                           bool exists) {
  push_json_field(out, "agent", slug(agent));
  out.push_back(',');
  push_json_field(out, "name", display_name(agent));
  out.push_back(',');
  push_path_field(out, "path", path);
  out.push_back(',');
  push_bool_field(out, "exists", exists);
}

void push_history_location_json(std::string& out, const models::HistoryLocation& l) {
  out.push_back('{');
  push_location_members(out, l.agent, l.path, l.exists);
  out.push_back('}');
}

void push_source_snapshot_json(std::string& out, const models::SourceSnapshot& s) {
  out.push_back('{');
  push_location_members(out, s.agent, s.path, s.exists);
  out.push_back(',');
  push_json_field(out, "fingerprint", s.fingerprint);
  out.push_back(',');
  push_optional_json_field(out, "indexedFingerprint", s.indexed_fingerprint);
  out.push_back(',');
  if (s.is_stale) {
    push_bool_field(out, "isStale", *s.is_stale);
  } else {
    push_null_field(out, "isStale");
  }
  out.push_back(',');
  if (s.last_modified) {
    push_millis_field(out, "lastModifiedAtMs", *s.last_modified);
  } else {
    push_null_field(out, "lastModifiedAtMs");
  }
  out.push_back(',');
  push_bool_field(out, "isAway", s.is_away);
  out.push_back('}');
}

}  // namespace

void push_message_json(std::string& out, const models::ConversationMessage& m) {
  out.push_back('{');
  push_json_field(out, "id", m.id);
  out.push_back(',');
  push_json_field(out, "role", models::role_name(m.role));
  out.push_back(',');
  push_optional_json_field(out, "toolName", m.tool_name);
  out.push_back(',');
  push_json_field(out, "text", m.text);
  out.push_back(',');
  push_millis_field(out, "createdAtMs", m.created_at);
  out.push_back('}');
}

namespace {

// No escape or replacement writes more than six bytes for one byte of text.
constexpr std::size_t kMostJsonBytesPerByte = 6;

std::size_t most_json_bytes(const std::string& text) { return text.size() * kMostJsonBytesPerByte; }

std::size_t most_json_bytes(const std::optional<std::string>& text) {
  return text ? most_json_bytes(*text) : 0;
}

// More than the session's JSON can take: the document is written into one
// allocation, whose pages beyond what is written are never touched, instead
// of being copied at every doubling (a search can answer with many megabytes).
std::size_t most_session_json_bytes(const models::AgentSession& s) {
  constexpr std::size_t kMembers = 1024;  // keys, numbers, punctuation
  std::size_t bytes = kMembers + most_json_bytes(s.id) + most_json_bytes(s.project_path) +
                      most_json_bytes(s.title) + most_json_bytes(s.search_snippet) +
                      most_json_bytes(s.search_match_kind) +
                      most_json_bytes(s.search_match_detail) + most_json_bytes(s.model);
  if (s.source_path) bytes += most_json_bytes(s.source_path->native());
  // The summary: the stand-in's text again, or a digest of bounded lines.
  constexpr std::size_t kDigestMost = 6 * 4096;
  bytes += kDigestMost;
  for (const auto& m : s.messages)
    bytes += kMembers + most_json_bytes(m.id) + most_json_bytes(m.tool_name) +
             2 * most_json_bytes(m.text);
  return bytes;
}

}  // namespace

std::string sessions_to_json(const std::vector<models::AgentSession>& sessions) {
  std::size_t bytes = 2;
  for (const auto& s : sessions) bytes += most_session_json_bytes(s) + 1;
  std::string out;
  // A trailing newline fits too.
  out.reserve(bytes + 1);
  out.push_back('[');
  push_elements(out, sessions, push_session_json);
  out.push_back(']');
  return out;
}

bool write_sessions_json(const std::vector<models::AgentSession>& sessions,
                         const std::function<bool(std::string_view)>& write) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string piece;
  piece.reserve(2 * kPiece);
  piece.push_back('[');
  bool first = true;
  for (const auto& s : sessions) {
    if (!first) piece.push_back(',');
    first = false;
    push_session_json(piece, s);
    if (piece.size() >= kPiece) {
      if (!write(piece)) return false;
      piece.clear();
    }
  }
  piece.push_back(']');
  return write(piece);
}

std::string messages_to_json(const std::vector<models::ConversationMessage>& messages) {
  return array_to_json(messages, push_message_json);
}

std::string file_edits_to_json(const std::vector<models::FileEdit>& edits) {
  return array_to_json(edits, push_file_edit_json);
}

std::string history_locations_to_json(const std::vector<models::HistoryLocation>& locations) {
  return array_to_json(locations, push_history_location_json);
}

std::string source_snapshots_to_json(const std::vector<models::SourceSnapshot>& snapshots) {
  return array_to_json(snapshots, push_source_snapshot_json);
}

}  // namespace tamsel::export_
