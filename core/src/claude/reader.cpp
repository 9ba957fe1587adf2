#include "claude/reader.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>

#include "claude/scanners.h"
#include "support/files.h"
#include "support/json_scan.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/work_pool.h"
#include "text/session_name.h"
#include "text/users_words.h"

namespace tamsel::claude {
namespace {

namespace fs = std::filesystem;

struct TokenValues {
  std::uint32_t input = 0;
  std::uint32_t output = 0;
  std::uint32_t cache_read = 0;
  std::uint32_t cache_creation = 0;
};

// The first key that gives a number wins, even when that number is 0.
std::uint32_t first_count(std::string_view line, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (auto v = extract_json_u32_field(line, key)) return *v;
  return 0;
}

TokenValues line_tokens(std::string_view line) {
  TokenValues t;
  t.input = first_count(line, {"input_tokens"});
  t.output = first_count(line, {"output_tokens"});
  t.cache_read =
      first_count(line, {"cache_read_input_tokens", "cache_read_tokens", "cached_tokens"});
  t.cache_creation = first_count(line, {"cache_creation_input_tokens", "cache_creation_tokens"});
  return t;
}

// Claude Code writes one API response as several lines (one per content
// block), each repeating the response's usage with the same requestId; the
// last of them carries the final output count. Counting every line would
// count the input and cache tokens of such a response several times, so a
// response contributes its last line once. Sums saturate rather than wrap.
class TokenSums {
 public:
  void add_line(std::string_view line) {
    const TokenValues values = line_tokens(line);
    if (auto request = first_json_string_field(line, "requestId")) {
      responses_.insert_or_assign(std::move(*request), values);
    } else {
      add_to(sums_, values);
    }
  }

  TokenValues total() const {
    TokenValues total = sums_;
    for (const auto& [request, values] : responses_) add_to(total, values);
    return total;
  }

 private:
  static void add_to(TokenValues& sums, const TokenValues& v) {
    sums.input = models::saturating_add(sums.input, v.input);
    sums.output = models::saturating_add(sums.output, v.output);
    sums.cache_read = models::saturating_add(sums.cache_read, v.cache_read);
    sums.cache_creation = models::saturating_add(sums.cache_creation, v.cache_creation);
  }

  TokenValues sums_;
  std::unordered_map<std::string, TokenValues> responses_;
};

std::optional<models::MessageRole> role_from_text(std::string_view role) {
  using models::MessageRole;
  if (role == "user") return MessageRole::User;
  if (role == "assistant") return MessageRole::Assistant;
  if (role == "tool") return MessageRole::Tool;
  if (role == "system") return MessageRole::System;
  return std::nullopt;
}

// Every "text" string joined by a blank line; without one, a plain string
// "content" (an array or object content gives nothing).
std::string message_text(std::string_view line) {
  std::vector<std::string> parts = extract_json_string_fields(line, "text");
  if (!parts.empty()) {
    std::string out = std::move(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) {
      out.append("\n\n");
      out.append(parts[i]);
    }
    return out;
  }
  constexpr std::string_view kContent = R"("content":)";
  auto hit = json_scan::find(line, kContent);
  if (!hit) return {};
  auto literal = parse_json_string(line, *hit + kContent.size());
  if (!literal) return {};
  return std::move(literal->first);
}

// The members of a line's own object that say what the line is. A tool's
// input is written as an object inside the line and may hold the same names
// ({"type":"progress"}, "timestamp", "uuid"); only the line's own count.
struct LineMembers {
  std::string type;
  bool sidechain = false;
  bool compact_summary = false;
  std::optional<std::string> session_id, cwd, uuid, timestamp;
};

// Just past the string whose opening quote is at `at`, or the text's end.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i + 1;
  }
  return text.size();
}

LineMembers line_members(std::string_view line) {
  LineMembers out;
  int depth = 0;
  bool key_next = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      std::size_t end = string_end(line, i);
      if (depth == 1 && key_next) {
        key_next = false;
        const std::string_view key = line.substr(i + 1, end - i - 2);
        std::size_t v = end;
        while (v < line.size() && (line[v] == ' ' || line[v] == ':')) ++v;
        const std::string_view value = line.substr(v);
        if (key == "isSidechain") out.sidechain = value.starts_with("true");
        if (key == "isCompactSummary") out.compact_summary = value.starts_with("true");
        if (value.starts_with('"')) {
          std::optional<std::string>* field = key == "sessionId"   ? &out.session_id
                                              : key == "cwd"       ? &out.cwd
                                              : key == "uuid"      ? &out.uuid
                                              : key == "timestamp" ? &out.timestamp
                                                                   : nullptr;
          if (field || key == "type") {
            auto literal = parse_json_string(line, v);
            if (literal && field && !*field) *field = std::move(literal->first);
            if (literal && !field && out.type.empty()) out.type = std::move(literal->first);
          }
          end = string_end(line, v);
        } else {
          end = v;
        }
      }
      i = end - 1;
    } else if (c == '{' || c == '[') {
      key_next = ++depth == 1 && c == '{';
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      key_next = true;
    }
  }
  return out;
}

std::optional<models::Instant> line_time(const LineMembers& members) {
  if (!members.timestamp) return std::nullopt;
  return parse_rfc3339_millis(*members.timestamp);
}

// Progress lines stream what a running tool or subagent does (its own
// messages, calls and usage nested inside); they are the subagent's, not
// the session's, and only their time is the session's.
bool is_progress(const LineMembers& members) { return members.type == "progress"; }

// Where the JSON value starting at `pos` ends (just after it): an object or
// array to its matching close, strings inside skipped; any other value to
// the next ',', '}' or ']'. The end of the text when it is cut short.
std::size_t json_value_end(std::string_view text, std::size_t pos) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = pos; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
    } else if (c == ',' && depth == 0) {
      return i;
    }
  }
  return text.size();
}

constexpr std::string_view kToolUseMarker = R"("type":"tool_use")";
constexpr std::string_view kToolResultMarker = R"("type":"tool_result")";

// Each tool_use block of a line (an assistant's call of a tool: Bash, Edit,
// Task, an MCP tool...): its id, its tool's name and its input as written.
struct ToolUse {
  std::optional<std::string> id;
  std::string name;
  std::string input;
};

// The tool_use blocks of a line, and the line without them (`rest`), whose
// texts are the message's own: a tool's input may hold a "text" of its own.
std::vector<ToolUse> tool_uses(std::string_view line, std::string& rest) {
  rest.clear();
  std::size_t kept = 0;
  std::vector<ToolUse> out;
  std::size_t from = 0;
  while (auto hit = json_scan::find(line, kToolUseMarker, from)) {
    // Claude Code writes a block's type first, so its object opens just
    // before it.
    const std::size_t open = line.rfind('{', *hit);
    from = *hit + kToolUseMarker.size();
    if (open == std::string_view::npos || open < kept) continue;
    const std::string_view block = line.substr(open, json_value_end(line, open) - open);
    auto name = first_json_string_field(block, "name");
    if (!name) continue;
    ToolUse use{first_json_string_field(block, "id"), std::move(*name), {}};
    constexpr std::string_view kInput = R"("input":)";
    if (auto at = json_scan::find(block, kInput)) {
      const std::size_t start = *at + kInput.size();
      use.input = std::string(block.substr(start, json_value_end(block, start) - start));
    }
    out.push_back(std::move(use));
    rest.append(line.substr(kept, open - kept));
    kept = open + block.size();
    from = std::max(from, kept);
  }
  rest.append(line.substr(std::min(kept, line.size())));
  return out;
}

std::optional<models::AgentSession> parse_session(std::string_view contents, const fs::path& file) {
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  std::optional<models::Instant> earliest, latest;
  TokenSums tokens;
  std::vector<models::ConversationMessage> messages;
  std::string path_text;  // built on the first message that needs it
  std::optional<std::string> custom_title;

  std::size_t index = 0;
  for (std::string_view line : text::Lines(contents)) {
    const std::size_t line_index = index++;
    LineMembers members = line_members(line);
    if (members.sidechain) continue;
    const bool progress = is_progress(members);
    if (!progress) tokens.add_line(line);
    if (!session_id) session_id = std::move(members.session_id);
    if (!cwd) cwd = std::move(members.cwd);

    // Every dated line widens the session's span, message or not. Summaries,
    // snapshots and mode changes carry no time and leave the span alone.
    const std::optional<models::Instant> dated = line_time(members);
    if (dated) {
      earliest = earliest ? std::min(*earliest, *dated) : *dated;
      latest = latest ? std::max(*latest, *dated) : *dated;
    }
    const models::Instant time = dated.value_or(models::kEpoch);
    if (progress) continue;
    // /rename writes the name the user gave the session; a later one
    // replaces it.
    if (members.type == "custom-title") {
      if (auto name = first_json_string_field(line, "customTitle")) custom_title = std::move(*name);
      continue;
    }

    auto role_text = first_json_string_field(line, "role");
    if (!role_text) continue;
    auto role = role_from_text(*role_text);
    if (!role) continue;
    // A tool's result comes back in a user line; it belongs to its call,
    // and is neither the user's words nor a message of its own.
    if (*role == models::MessageRole::User && json_scan::find(line, kToolResultMarker)) continue;
    std::string rest;
    std::vector<ToolUse> uses;
    if (*role == models::MessageRole::Assistant) uses = tool_uses(line, rest);
    std::string text = message_text(uses.empty() ? line : std::string_view(rest));
    if (!text.empty()) {
      models::ConversationMessage m;
      if (members.uuid) {
        m.id = std::move(*members.uuid);
      } else {
        if (path_text.empty()) path_text = paths::display(file);
        m.id = path_text + ":" + std::to_string(line_index);
      }
      const bool agents_own = members.compact_summary;
      m.role = agents_own ? models::MessageRole::System : *role;
      m.text = std::move(text);
      m.created_at = time;
      messages.push_back(std::move(m));
    }
    for (ToolUse& use : uses) {
      models::ConversationMessage m;
      if (use.id) {
        m.id = std::move(*use.id);
      } else {
        if (path_text.empty()) path_text = paths::display(file);
        m.id = path_text + ":" + std::to_string(line_index) + ":tool";
      }
      m.role = models::MessageRole::Tool;
      m.tool_name = std::move(use.name);
      m.text = std::move(use.input);
      m.created_at = time;
      messages.push_back(std::move(m));
    }
  }
  if (!session_id) return std::nullopt;

  models::AgentSession s;
  s.id = std::move(*session_id);
  s.agent = AgentKind::ClaudeCode;
  s.project_path = cwd ? std::move(*cwd) : std::string("Unknown Project");
  // Titled by the name the user gave it, else by the user's words, as the
  // task line is: never a command's or a caveat's wrapping.
  s.title = text::named_session_title(custom_title, messages);
  if (s.title.empty()) s.title = "Claude Code Session";
  s.source_path = file;
  s.model = std::string("claude");
  s.created_at = earliest.value_or(models::kEpoch);
  s.updated_at = latest.value_or(models::kEpoch);
  const TokenValues sums = tokens.total();
  s.input_tokens = sums.input;
  s.output_tokens = sums.output;
  s.cache_read_tokens = sums.cache_read;
  s.cache_creation_tokens = sums.cache_creation;
  s.message_count = models::saturate_u32(messages.size());
  s.tool_call_count = models::AgentSession::count_tool_calls(messages);
  s.messages = std::move(messages);
  return s;
}

// The session id a full parse would give, found without parsing the rest:
// the first line of the session's own whose first "sessionId" value is a
// string.
std::optional<std::string> first_session_id(std::string_view contents) {
  constexpr std::string_view kMember = R"("sessionId":)";
  std::size_t from = 0;
  while (auto hit = json_scan::find(contents, kMember, from)) {
    const std::size_t before = contents.rfind('\n', *hit);
    const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    std::size_t end = contents.find('\n', *hit);
    if (end == std::string_view::npos) end = contents.size();
    std::string_view line = contents.substr(start, end - start);
    if (end < contents.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    LineMembers members = line_members(line);
    if (!members.sidechain && members.session_id) return std::move(members.session_id);
    from = end;
  }
  return std::nullopt;
}

}  // namespace

bool is_session_file(const files::DirEntry& entry) {
  return files::has_extension(entry, "jsonl") && !entry.name.starts_with("agent-");
}

std::optional<fs::path> default_claude_projects_dir() {
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return *home / ".claude" / "projects";
}

// Session files in walk order: each direct sub-folder of `root` (links to
// folders are not followed), and in it each session file. A root that
// exists but cannot be listed fails; a project folder that cannot be listed
// is skipped and noted.
Result<std::vector<fs::path>, IoError> claude_session_files(const fs::path& root,
                                                            files::SkippedFiles* skipped) {
  std::vector<fs::path> out;
  auto projects = files::list_dir(root);
  if (!projects) {
    if (files::is_absent(projects.error())) return out;
    return make_err(projects.error());
  }
  for (const auto& project : *projects) {
    if (project.type != fs::file_type::directory) continue;
    auto entries = files::list_dir(project.path);
    if (!entries) {
      if (!files::is_absent(entries.error()))
        files::note_skipped(skipped, project.path, entries.error().message());
      continue;
    }
    for (const auto& entry : *entries)
      if (is_session_file(entry)) out.push_back(entry.path);
  }
  return out;
}

Result<std::vector<models::AgentSession>, IoError> read_claude_jsonl_session(const fs::path& file) {
  auto contents = files::read_file_utf8(file);
  if (!contents) return make_err(contents.error());
  std::vector<models::AgentSession> out;
  if (auto session = parse_session(*contents, file)) out.push_back(std::move(*session));
  return out;
}

Result<std::vector<models::AgentSession>, IoError> read_claude_project_sessions(
    const fs::path& root, files::SkippedFiles* skipped) {
  auto listed = claude_session_files(root, skipped);
  if (!listed) return make_err(listed.error());
  // Files are read and parsed on the pool; what they gave is taken in walk
  // order, so the sessions and the skipped files come out as one thread's.
  auto reads = work_pool::map_in_order<Result<std::vector<models::AgentSession>, IoError>>(
      listed->size(), [&](std::size_t i) { return read_claude_jsonl_session((*listed)[i]); });
  std::vector<models::AgentSession> sessions;
  for (std::size_t i = 0; i < listed->size(); ++i) {
    const auto& file = (*listed)[i];
    auto& read = reads[i];
    if (!read) {
      files::note_skipped(skipped, file, read.error().message());
      continue;
    }
    for (auto& s : *read) sessions.push_back(std::move(s));
  }
  models::sort_newest_first(sessions);
  return sessions;
}

Result<std::vector<models::ConversationMessage>, IoError> read_claude_thread_messages(
    const fs::path& root, std::string_view session_id, files::SkippedFiles* skipped) {
  // A file that cannot be read is left out, as the full read leaves it out;
  // only files whose session id matches are parsed.
  auto listed = claude_session_files(root, skipped);
  if (!listed) return make_err(listed.error());
  struct Match {
    std::optional<models::AgentSession> session;
    std::optional<IoError> error;
  };
  auto matches = work_pool::map_in_order<Match>(listed->size(), [&](std::size_t i) -> Match {
    const auto& file = (*listed)[i];
    auto contents = files::read_file_utf8(file);
    if (!contents) return Match{std::nullopt, contents.error()};
    auto id = first_session_id(*contents);
    if (!id || *id != session_id) return Match{};
    return Match{parse_session(*contents, file), std::nullopt};
  });
  std::optional<models::AgentSession> best;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    auto& session = matches[i].session;
    if (matches[i].error) files::note_skipped(skipped, (*listed)[i], matches[i].error->message());
    // The newest wins; among equal times the first found, as in the full list.
    if (session && (!best || session->updated_at > best->updated_at)) best = std::move(session);
  }
  if (!best) return std::vector<models::ConversationMessage>{};
  return std::move(best->messages);
}

}  // namespace tamsel::claude
