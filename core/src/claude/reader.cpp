#include "claude/reader.h"

#include <algorithm>
#include <cstdint>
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

// A count above 4294967295 gives none.
std::optional<std::uint32_t> u32_value(std::string_view value) {
  auto v = json_scan::u64_value(value);
  if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// The members of a usage object; of two names for one count, the first
// that gives a number wins, even when that number is 0.
TokenValues usage_tokens(std::string_view usage) {
  TokenValues t;
  // Rank of the name that gave each count: lower wins, 0 is none yet.
  int input_rank = 0, output_rank = 0, read_rank = 0, creation_rank = 0;
  for (json_scan::Members m(usage); m.next();) {
    const std::string_view key = m.key();
    if (!key.ends_with("tokens")) continue;
    auto take = [&](std::uint32_t& into, int& rank, int given) {
      if (rank != 0 && rank <= given) return;
      if (auto v = u32_value(m.value())) {
        into = *v;
        rank = given;
      }
    };
    if (key == "input_tokens")
      take(t.input, input_rank, 1);
    else if (key == "output_tokens")
      take(t.output, output_rank, 1);
    else if (key == "cache_read_input_tokens")
      take(t.cache_read, read_rank, 1);
    else if (key == "cache_read_tokens")
      take(t.cache_read, read_rank, 2);
    else if (key == "cached_tokens")
      take(t.cache_read, read_rank, 3);
    else if (key == "cache_creation_input_tokens")
      take(t.cache_creation, creation_rank, 1);
    else if (key == "cache_creation_tokens")
      take(t.cache_creation, creation_rank, 2);
  }
  return t;
}

// Claude Code writes one API response as several lines (one per content
// block), each repeating the response's usage with the same requestId; the
// last of them carries the final output count. Counting every line would
// count the input and cache tokens of such a response several times, so a
// response contributes its last line once. Sums saturate rather than wrap.
class TokenSums {
 public:
  void add(std::optional<std::string> request, const TokenValues& values) {
    if (request) {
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

// What one line says, each field the member of the object it belongs to: the
// line's own members say what the line is (a tool's input nested inside may
// hold the same names), its message's members what was said. A line written
// flat, with no message object, is its own message.
struct Line {
  std::string_view type, session_id, cwd, uuid, timestamp, request_id, custom_title;
  bool sidechain = false;
  bool compact_summary = false;
  // The message's own members (or the flat line's).
  std::string_view role, content, text, usage;
};

std::optional<std::string> decoded(std::string_view value) {
  return json_scan::string_value(value, json_scan::UnknownEscape::Fail);
}

// The members of the message part of a line; `usage` keeps a line's own when
// the message has none.
void take_message_members(std::string_view key, std::string_view value, Line& line) {
  if (key == "role")
    line.role = value;
  else if (key == "content")
    line.content = value;
  else if (key == "text")
    line.text = value;
  else if (key == "usage")
    line.usage = value;
}

// None when the line is not one whole object (cut off, or not JSON). The
// message is walked where it stands, not skipped over first.
std::optional<Line> read_line(std::string_view text) {
  Line line;
  std::optional<Line> message;
  json_scan::Members m(text);
  while (m.next()) {
    const std::string_view key = m.key();
    if (key == "message") {
      json_scan::Members inner = m.enter();
      Line said;
      while (inner.next()) take_message_members(inner.key(), inner.value(), said);
      m.leave(inner);
      if (!inner.broken()) message = said;
      continue;
    }
    const std::string_view value = m.value();
    if (key == "type")
      line.type = value;
    else if (key == "sessionId")
      line.session_id = value;
    else if (key == "cwd")
      line.cwd = value;
    else if (key == "uuid")
      line.uuid = value;
    else if (key == "timestamp")
      line.timestamp = value;
    else if (key == "requestId")
      line.request_id = value;
    else if (key == "customTitle")
      line.custom_title = value;
    else if (key == "isSidechain")
      line.sidechain = json_scan::is_true(value);
    else if (key == "isCompactSummary")
      line.compact_summary = json_scan::is_true(value);
    else
      take_message_members(key, value, line);
  }
  if (m.broken()) return std::nullopt;
  if (message) {
    line.role = message->role;
    line.content = message->content;
    line.text = message->text;
    if (!message->usage.empty()) line.usage = message->usage;
  }
  return line;
}

std::optional<models::Instant> line_time(const Line& line) {
  if (line.timestamp.empty()) return std::nullopt;
  auto stamp = decoded(line.timestamp);
  if (!stamp) return std::nullopt;
  return parse_rfc3339_millis(*stamp);
}

// Progress lines stream what a running tool or subagent does (its own
// messages, calls and usage nested inside); they are the subagent's, not
// the session's, and only their time is the session's.
bool is_progress(const Line& line) { return decoded(line.type) == "progress"; }

// Each tool_use block of a message (an assistant's call of a tool: Bash,
// Edit, Task, an MCP tool...): its id, its tool's name and its input as
// written.
struct ToolUse {
  std::optional<std::string> id;
  std::string name;
  std::string input;
};

// What a message's content says: its text blocks' own texts (a tool's input
// may hold a "text" of its own; it is the call's), its calls, and whether it
// answers a call.
struct Content {
  std::vector<std::string> texts;
  std::vector<ToolUse> uses;
  bool tool_result = false;
};

Content read_content(std::string_view content) {
  Content out;
  if (!json_scan::is_array(content)) return out;
  for (std::string_view element : json_scan::array_elements(content)) {
    std::string_view type, text, id, name, input;
    for (json_scan::Members block(element); block.next();) {
      const std::string_view key = block.key();
      if (key == "type")
        type = block.value();
      else if (key == "text")
        text = block.value();
      else if (key == "id")
        id = block.value();
      else if (key == "name")
        name = block.value();
      else if (key == "input")
        input = block.value();
    }
    const std::string kind = decoded(type).value_or(std::string());
    if (kind == "tool_result") {
      out.tool_result = true;
    } else if (kind == "tool_use") {
      auto tool = decoded(name);
      if (!tool) continue;
      out.uses.push_back(ToolUse{decoded(id), std::move(*tool), std::string(input)});
    } else if (auto said = decoded(text)) {
      out.texts.push_back(std::move(*said));
    }
  }
  return out;
}

// The texts joined by a blank line; without any, a plain string content.
std::string message_text(const Line& line, std::vector<std::string>& texts) {
  if (auto own = decoded(line.text)) texts.insert(texts.begin(), std::move(*own));
  if (!texts.empty()) {
    std::string out = std::move(texts[0]);
    for (std::size_t i = 1; i < texts.size(); ++i) {
      out.append("\n\n");
      out.append(texts[i]);
    }
    return out;
  }
  return decoded(line.content).value_or(std::string());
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
  for (std::string_view text : text::Lines(contents)) {
    const std::size_t line_index = index++;
    auto read = read_line(text);
    if (!read) continue;
    const Line& line = *read;
    if (line.sidechain) continue;
    const bool progress = is_progress(line);
    if (!progress && !line.usage.empty())
      tokens.add(decoded(line.request_id), usage_tokens(line.usage));
    if (!session_id) session_id = decoded(line.session_id);
    if (!cwd) cwd = decoded(line.cwd);

    // Every dated line widens the session's span, message or not. Summaries,
    // snapshots and mode changes carry no time and leave the span alone.
    const std::optional<models::Instant> dated = line_time(line);
    if (dated) {
      earliest = earliest ? std::min(*earliest, *dated) : *dated;
      latest = latest ? std::max(*latest, *dated) : *dated;
    }
    const models::Instant time = dated.value_or(models::kEpoch);
    if (progress) continue;
    // /rename writes the name the user gave the session; a later one
    // replaces it.
    if (decoded(line.type) == "custom-title") {
      if (auto name = decoded(line.custom_title)) custom_title = std::move(*name);
      continue;
    }

    auto role_text = decoded(line.role);
    if (!role_text) continue;
    auto role = role_from_text(*role_text);
    if (!role) continue;
    Content content = read_content(line.content);
    // A tool's result comes back in a user line; it belongs to its call,
    // and is neither the user's words nor a message of its own.
    if (*role == models::MessageRole::User && content.tool_result) continue;
    // Only an assistant calls tools.
    if (*role != models::MessageRole::Assistant) content.uses.clear();
    std::string said = message_text(line, content.texts);
    if (!said.empty()) {
      models::ConversationMessage m;
      if (auto uuid = decoded(line.uuid)) {
        m.id = std::move(*uuid);
      } else {
        if (path_text.empty()) path_text = paths::display(file);
        m.id = path_text + ":" + std::to_string(line_index);
      }
      const bool agents_own = line.compact_summary;
      m.role = agents_own ? models::MessageRole::System : *role;
      m.text = std::move(said);
      m.created_at = time;
      messages.push_back(std::move(m));
    }
    for (ToolUse& use : content.uses) {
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
// the first line of the session's own whose "sessionId" member is a string.
std::optional<std::string> first_session_id(std::string_view contents) {
  // Lines are read up to the first that says; most files say on their first.
  for (std::string_view text : text::Lines(contents))
    if (auto line = read_line(text); line && !line->sidechain)
      if (auto id = decoded(line->session_id)) return id;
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
