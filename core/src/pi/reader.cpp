#include "pi/reader.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "blocks/content_blocks.h"
#include "pi/scanners.h"
#include "support/files.h"
#include "support/json_scan.h"
#include "support/paths.h"
#include "support/project_folder.h"
#include "support/text.h"
#include "support/work_pool.h"
#include "text/session_name.h"
#include "text/users_words.h"

namespace tamsel::pi {
namespace {

namespace fs = std::filesystem;


std::optional<models::MessageRole> role_from_text(std::string_view role) {
  using models::MessageRole;
  if (role == "user") return MessageRole::User;
  if (role == "assistant") return MessageRole::Assistant;
  if (role == "tool" || role == "toolResult") return MessageRole::Tool;
  if (role == "system" || role == "developer") return MessageRole::System;
  return std::nullopt;
}

// The user's words, never the agent's wrapping, title the session.
std::string first_line_title(std::string_view text) { return text::title_line(text); }

// A header's time as text, else the message's own millisecond time, else 1970.
// None when the line gives no usable time.
std::optional<models::Instant> message_time(const json_scan::Object& line,
                                            const json_scan::Object& message) {
  if (auto stamp = line.string("timestamp"))
    if (auto t = parse_rfc3339_millis(*stamp)) return *t;
  if (auto ms = message.u64("timestamp"))
    if (auto t = models::instant_from_millis(*ms)) return *t;
  return std::nullopt;
}

std::string default_session_id(const fs::path& file) {
  std::string stem = paths::file_stem(file);
  if (text::is_valid_utf8(stem)) return stem;
  return "pi-agent-session";
}

std::string fallback_project(const fs::path& file) {
  std::string folder = paths::file_name(file.parent_path());
  // Pi names a project's folder "--" + its path, "/" written as "-", + "--".
  if (folder.size() > 4 && folder.starts_with("--") && folder.ends_with("--") &&
      text::is_valid_utf8(folder))
    return project_folder::decode(std::string_view(folder).substr(2, folder.size() - 4));
  if (text::is_valid_utf8(folder) && !text::trim_whitespace(folder).empty()) return folder;
  return "Unknown Project";
}

class TimeSpan {
 public:
  void widen(models::Instant t) {
    earliest_ = earliest_ ? std::min(*earliest_, t) : t;
    latest_ = latest_ ? std::max(*latest_, t) : t;
  }
  models::Instant earliest() const { return earliest_.value_or(models::kEpoch); }
  models::Instant latest() const { return latest_.value_or(models::kEpoch); }

 private:
  std::optional<models::Instant> earliest_, latest_;
};

// The session one file holds; none when it yields no message.
std::optional<models::AgentSession> parse_session_file(std::string_view contents,
                                                       const fs::path& file) {
  models::AgentSession s;
  s.agent = AgentKind::PiAgent;
  s.id = default_session_id(file);
  std::optional<std::string> cwd;
  std::string title;
  TimeSpan span;
  std::string path_text;  // built on the first message that needs it

  std::optional<std::string> name;  // the latest session_info's
  blocks::ToolCallPositions calls;
  std::size_t index = 0;
  for (std::string_view text : text::Lines(contents)) {
    const std::size_t line_index = index++;
    const json_scan::Object line(text);
    if (!line.whole()) continue;
    auto kind = line.string("type");
    if (!kind) continue;

    if (*kind == "session") {
      if (auto id = line.string("id")) s.id = std::move(*id);
      if (auto dir = line.string("cwd")) cwd = std::move(*dir);
      if (auto stamp = line.string("timestamp"))
        if (auto t = parse_rfc3339_millis(*stamp)) span.widen(*t);
      continue;
    }
    if (*kind == "model_change") {
      if (auto model = line.string("modelId")) s.model = std::move(*model);
      continue;
    }
    // The name the user gave the session (/name), shown in Pi's own list in
    // place of the first message.
    if (*kind == "session_info") {
      if (auto given = line.string("name")) name = std::move(*given);
      continue;
    }
    // Skipped on purpose: "compaction" and "branch_summary" summarise
    // messages the file still holds (counted once, where they were said);
    // "custom_message" is context an extension injected, said by neither the
    // user nor the model; "custom" (extension state), "label" (a bookmark)
    // and "thinking_level_change" (a setting) are no conversation at all.
    if (*kind != "message") continue;

    const std::string_view message_text = line.object("message");
    if (message_text.empty()) continue;
    const json_scan::Object message(message_text);
    auto role_text = message.string("role");
    if (!role_text) continue;

    if (auto model = message.string("model")) s.model = std::move(*model);
    auto role = role_from_text(*role_text);
    const bool shell = *role_text == "bashExecution";
    // The roles "custom", "branchSummary" and "compactionSummary" are the
    // entries above in message form: skipped for the same reasons.
    if (!role && !shell) continue;
    if (role == models::MessageRole::Assistant) {
      // Added whole and saturating: a count past 32 bits is not cut to its
      // low bits.
      const json_scan::Object usage(message.object("usage"));
      s.input_tokens = models::saturating_add(s.input_tokens, usage.u64("input").value_or(0));
      s.output_tokens = models::saturating_add(s.output_tokens, usage.u64("output").value_or(0));
    }

    // An undated message keeps the epoch as its own time but does not drag
    // the session's start back to it.
    const std::optional<models::Instant> dated = message_time(line, message);
    const models::Instant time = dated.value_or(models::kEpoch);
    std::string id;
    if (auto own = line.string("id")) {
      id = std::move(*own);
    } else {
      if (path_text.empty()) path_text = paths::display(file);
      id = path_text + ":" + std::to_string(line_index);
    }

    const std::size_t before = s.messages.size();
    bool joined = false;
    auto content = message.get("content");
    if (shell) {
      // A command the user ran with "!": a shell call of the session, its
      // output with it.
      std::string text = message.string("command").value_or(std::string());
      if (auto output = message.string("output"); output && !text::trim_whitespace(*output).empty())
        text += "\n" + *output;
      models::ConversationMessage m;
      m.id = std::move(id);
      m.role = models::MessageRole::Tool;
      m.tool_name = "bash";
      m.text = std::move(text);
      m.created_at = time;
      s.messages.push_back(std::move(m));
    } else if (*role == models::MessageRole::Tool) {
      // A tool's result joins the call the assistant's toolCall block made;
      // a result of no call read (an older file) is the call itself.
      std::string output = content ? blocks::text_of(*content) : std::string();
      auto call = message.string("toolCallId");
      const auto error = message.get("isError");
      joined = call && blocks::join_result(*call, output, s.messages, calls,
                                           error && json_scan::is_true(*error));
      if (!joined) {
        models::ConversationMessage m;
        m.id = std::move(id);
        m.role = models::MessageRole::Tool;
        m.tool_name = message.string("toolName");
        m.text = text::trim_whitespace(output).empty() ? m.tool_name.value_or(std::string())
                                                       : std::move(output);
        m.created_at = time;
        s.messages.push_back(std::move(m));
      }
    } else if (content) {
      blocks::append_messages(*content, *role, id, time, s.messages, calls);
    }
    if (s.messages.size() == before && !joined) continue;

    if (dated) span.widen(*dated);
    const models::ConversationMessage& first = s.messages[std::min(before, s.messages.size() - 1)];
    if (!joined && first.role == models::MessageRole::User && text::trim_whitespace(title).empty())
      title = first_line_title(first.text);
  }
  // The name the session was given (session_info) is its title; a
  // placeholder is no name.
  if (name && text::is_given_name(*name)) title = text::named_session_title(*name, {});
  if (s.messages.empty()) return std::nullopt;

  s.project_path = cwd ? std::move(*cwd) : fallback_project(file);
  std::string_view trimmed = text::trim_whitespace(title);
  s.title = trimmed.empty() ? std::string("Pi Agent Session") : std::string(trimmed);
  s.source_path = file;
  s.created_at = span.earliest();
  s.updated_at = span.latest();
  s.message_count = models::saturate_u32(s.messages.size());
  s.tool_call_count = models::AgentSession::count_tool_calls(s.messages);
  return s;
}

// The id a full parse would give the file's session, without reading its
// messages: the last session header's id, else the file's default.
std::string session_id_of(std::string_view contents, const fs::path& file) {
  std::optional<std::string> id;
  for (std::string_view text : text::Lines(contents)) {
    const json_scan::Object line(text);
    if (!line.whole() || line.string("type") != "session") continue;
    if (auto header_id = line.string("id")) id = std::move(*header_id);
  }
  return id ? std::move(*id) : default_session_id(file);
}

fs::path sessions_folder(const fs::path& path) {
  if (paths::file_name(path) == "sessions") return path;
  return path / "sessions";
}

// Session files in ascending path order, component by component. A sessions
// folder that exists but cannot be listed fails.
Result<std::vector<fs::path>, IoError> session_files(const fs::path& path,
                                                     files::SkippedFiles* skipped) {
  // Given the folder above it, a "sessions" link is not followed: it could
  // lead anywhere on the machine.
  const fs::path folder = sessions_folder(path);
  if (folder != path && !files::is_folder_below_root(folder, skipped)) {
    auto listed = files::list_dir(path);
    if (!listed && !files::is_absent(listed.error())) return make_err(listed.error());
    return std::vector<fs::path>{};
  }
  auto listed = files::collect_source_files(
      folder,
      [](const files::DirEntry& entry) { return files::has_extension(entry, "jsonl"); }, skipped);
  if (!listed) return listed;
  std::sort(listed->begin(), listed->end(), [](const fs::path& a, const fs::path& b) {
    return paths::compare_by_component(a, b) < 0;
  });
  return listed;
}

}  // namespace

std::optional<fs::path> default_pi_agent_sessions_dir() {
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return *home / ".pi" / "agent" / "sessions";
}

void collect_jsonl_files(const fs::path& folder, std::vector<fs::path>& list) {
  files::collect_files(
      folder, [](const files::DirEntry& entry) { return files::has_extension(entry, "jsonl"); },
      list);
}

Result<std::vector<fs::path>, IoError> pi_session_files(const fs::path& path,
                                                        files::SkippedFiles* skipped) {
  return session_files(path, skipped);
}

Result<std::optional<models::AgentSession>, IoError> read_pi_agent_session_file(
    const fs::path& file) {
  auto contents = files::read_file_utf8(file);
  if (!contents) return make_err(contents.error());
  return parse_session_file(*contents, file);
}

Result<std::vector<models::AgentSession>, IoError> read_pi_agent_sessions(
    const fs::path& path, files::SkippedFiles* skipped) {
  auto listed = session_files(path, skipped);
  if (!listed) return make_err(listed.error());
  // Read and parsed on the pool, taken in path order.
  struct FileRead {
    std::optional<models::AgentSession> session;
    std::optional<std::string> error;
  };
  auto reads = work_pool::map_in_order<FileRead>(listed->size(), [&](std::size_t i) {
    const auto& file = (*listed)[i];
    auto contents = files::read_file_utf8(file);
    if (!contents) return FileRead{std::nullopt, contents.error().message()};
    return FileRead{parse_session_file(*contents, file), std::nullopt};
  });
  std::vector<models::AgentSession> sessions;
  for (std::size_t i = 0; i < listed->size(); ++i) {
    if (reads[i].error) {
      files::note_skipped(skipped, (*listed)[i], std::move(*reads[i].error));
      continue;
    }
    if (reads[i].session) sessions.push_back(std::move(*reads[i].session));
  }
  models::sort_newest_first(sessions);
  return sessions;
}

Result<std::vector<models::ConversationMessage>, IoError> read_pi_agent_thread_messages(
    const fs::path& path, std::string_view session_id, files::SkippedFiles* skipped) {
  // A file that cannot be read is left out, as the full read leaves it out;
  // only files whose session id matches are parsed.
  auto listed = session_files(path, skipped);
  if (!listed) return make_err(listed.error());
  std::optional<models::AgentSession> best;
  for (const auto& file : *listed) {
    auto contents = files::read_file_utf8(file);
    if (!contents) {
      files::note_skipped(skipped, file, contents.error().message());
      continue;
    }
    if (session_id_of(*contents, file) != session_id) continue;
    auto session = parse_session_file(*contents, file);
    // The newest wins; among equal times the first in path order, as in the
    // full list.
    if (session && (!best || session->updated_at > best->updated_at)) best = std::move(session);
  }
  if (!best) return std::vector<models::ConversationMessage>{};
  return std::move(best->messages);
}

}  // namespace tamsel::pi
