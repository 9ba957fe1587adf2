#include "amp/amp_reader.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <utility>

#include "amp/scanners.h"
#include "blocks/content_blocks.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/work_pool.h"
#include "text/users_words.h"

namespace tamsel::amp {
namespace {

using models::AgentSession;
using models::ConversationMessage;
using models::Instant;
using models::MessageRole;

// One per session id while a folder is read; lines of one session may come
// from several files.
struct AmpSessionBuilder {
  std::string session_id;
  std::string project_path;
  Path source_path;
  std::string title;
  std::vector<ConversationMessage> messages;
  blocks::ToolCallPositions calls;
  std::optional<std::string> model;
  std::optional<Instant> earliest;  // the span of the dated messages
  std::optional<Instant> latest;
};

std::optional<MessageRole> role_from(std::string_view role) {
  if (role == "user") return MessageRole::User;
  if (role == "assistant") return MessageRole::Assistant;
  if (role == "tool") return MessageRole::Tool;
  if (role == "system" || role == "developer") return MessageRole::System;
  return std::nullopt;
}

// One line read structurally: its own members, and those of its "message"
// object where it has one. A name is the line's own member first, then the
// message's; a same-named key nested deeper never answers.
struct LineObject {
  explicit LineObject(std::string_view line) : own(line), message(own.object("message")) {}

  std::optional<std::string> string(std::string_view key) const {
    if (auto value = own.string(key, json_scan::UnknownEscape::Fail)) return value;
    return message.string(key, json_scan::UnknownEscape::Fail);
  }

  std::optional<std::uint64_t> u64(std::string_view key) const {
    if (auto value = own.u64(key)) return value;
    return message.u64(key);
  }

  json_scan::Object own;
  json_scan::Object message;
};

// The first key, in precedence order, that has a string value. A present but
// empty string wins; it does not fall through.
std::optional<std::string> first_string_of(const LineObject& line,
                                           std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (auto value = line.string(key)) return value;
  return std::nullopt;
}

std::string message_text(const LineObject& line) {
  std::vector<std::string> texts;
  for (const json_scan::Object* object : {&line.own, &line.message})
    if (auto text = object->string("text", json_scan::UnknownEscape::Fail))
      texts.push_back(std::move(*text));
  if (!texts.empty()) {
    std::string joined = std::move(texts[0]);
    for (std::size_t i = 1; i < texts.size(); ++i) {
      joined.append("\n\n");
      joined.append(texts[i]);
    }
    return joined;
  }
  return first_string_of(line, {"content", "message"}).value_or(std::string());
}

// None when the line gives no usable time.
std::optional<Instant> message_time(const LineObject& line) {
  if (auto stamp = line.string("timestamp"))
    if (auto t = parse_rfc3339_millis(*stamp)) return *t;
  for (std::string_view key : {"createdAtMs", "timestampMs"}) {
    if (auto ms = line.u64(key))
      if (auto t = models::instant_from_millis(*ms)) return *t;
  }
  return std::nullopt;
}

// Adds the messages of one line to its session's builder; lines without a
// known role or without text, and lines that are not one whole object, add
// nothing and register no session.
void read_line(std::string_view text, std::size_t line_index, const Path& file,
               const std::string& shown_path, const std::string& fallback_id,
               std::map<std::string, AmpSessionBuilder>& builders) {
  const LineObject line(text);
  if (!line.own.whole()) return;
  auto role_text = line.string("role");
  if (!role_text) return;
  auto role = role_from(*role_text);
  if (!role) return;

  std::string session_id =
      first_string_of(line, {"sessionId", "session_id", "threadId", "conversationId"})
          .value_or(fallback_id);
  const std::optional<Instant> dated = message_time(line);
  const Instant time = dated.value_or(models::kEpoch);
  std::string id =
      first_string_of(line, {"id", "uuid"}).value_or(shown_path + ":" + std::to_string(line_index));

  auto it = builders.find(session_id);
  AmpSessionBuilder opened;
  AmpSessionBuilder& builder = it != builders.end() ? it->second : opened;
  const std::size_t before = builder.messages.size();
  bool joined = false;
  // Blocks: a tool_use is a tool call, its result joins it, thinking is the
  // model's own working (blocks::append_messages). A list that says nothing
  // leaves the line to its text fields.
  auto content = blocks::content_of(text);
  if (content && content->front() == '[' &&
      blocks::append_messages(*content, *role, id, time, builder.messages, builder.calls) > 0) {
    joined = builder.messages.size() == before;
  } else {
    std::string text = message_text(line);
    // A tool line answering a call read before is that call's output.
    if (*role == MessageRole::Tool) {
      if (auto call = first_string_of(line, {"toolUseID", "tool_use_id", "toolCallId"}))
        joined = blocks::join_result(*call, text, builder.messages, builder.calls);
    }
    if (!joined) blocks::append_text(std::move(text), *role, std::move(id), time, builder.messages);
  }
  if (builder.messages.size() == before && !joined) return;

  if (&builder == &opened) {
    builder.session_id = session_id;
    // Only the line that opens a session decides its project, file and title.
    builder.project_path =
        first_string_of(line, {"cwd", "projectPath", "workspace"}).value_or("Unknown Project");
    builder.source_path = file;
    builder.title = first_line(builder.messages[before].text);
  }
  // An undated message keeps the epoch as its own time but does not drag the
  // session's start back to it.
  if (dated) {
    builder.earliest = builder.earliest ? std::min(*builder.earliest, *dated) : *dated;
    builder.latest = builder.latest ? std::max(*builder.latest, *dated) : *dated;
  }
  if (!builder.model) builder.model = line.string("model");
  if (&builder == &opened) builders.emplace(std::move(session_id), std::move(opened));
}

AgentSession to_session(AmpSessionBuilder&& builder) {
  AgentSession session;
  session.id = std::move(builder.session_id);
  session.agent = AgentKind::Amp;
  session.project_path = std::move(builder.project_path);
  session.title = std::move(builder.title);
  session.source_path = std::move(builder.source_path);
  session.model = builder.model ? std::move(*builder.model) : std::string("amp");
  session.created_at = builder.earliest.value_or(models::kEpoch);
  session.updated_at = builder.latest.value_or(models::kEpoch);
  session.message_count = models::saturate_u32(builder.messages.size());
  session.tool_call_count = AgentSession::count_tool_calls(builder.messages);
  session.messages = std::move(builder.messages);
  return session;
}

}  // namespace

std::optional<Path> default_amp_history_dir() {
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return *home / ".config" / "amp";
}

void collect_jsonl_files(const Path& folder, std::vector<Path>& files) {
  files::collect_files(
      folder, [](const files::DirEntry& entry) { return files::has_extension(entry, "jsonl"); },
      files);
}

// The user's words, never the agent's wrapping, title the session.
std::string first_line(std::string_view text) { return text::title_line(text); }

Result<std::vector<AgentSession>, IoError> read_amp_sessions(const Path& root,
                                                             files::SkippedFiles* skipped) {
  auto listed = files::collect_source_files(
      root, [](const files::DirEntry& entry) { return files::has_extension(entry, "jsonl"); },
      skipped);
  if (!listed) return make_err(listed.error());
  std::vector<Path>& history_files = *listed;
  std::sort(history_files.begin(), history_files.end(),
            [](const Path& a, const Path& b) { return paths::compare_by_component(a, b) < 0; });

  // Ordered by the id's bytes: the order sessions are emitted in before the
  // stable sort by time.
  std::map<std::string, AmpSessionBuilder> builders;
  // One session's lines may lie in several files, so the lines are taken on
  // this thread in path order; the pool reads the next few files meanwhile.
  // A window of files at a time keeps the buffers held at once few.
  const std::size_t window = 2 * work_pool::worker_count();
  for (std::size_t first = 0; first < history_files.size(); first += window) {
    const std::size_t count = std::min(window, history_files.size() - first);
    auto contents = work_pool::map_in_order<Result<std::string, IoError>>(
        count, [&](std::size_t i) { return files::read_file_utf8(history_files[first + i]); });
    for (std::size_t i = 0; i < count; ++i) {
      const Path& file = history_files[first + i];
      auto& content = contents[i];
      if (!content) {
        files::note_skipped(skipped, file, content.error().message());
        continue;
      }
      std::string stem = paths::file_stem(file);
      const std::string fallback_id = text::is_valid_utf8(stem) ? std::move(stem) : "amp-session";
      const std::string shown_path = paths::display(file);
      std::size_t line_index = 0;
      for (std::string_view line : text::Lines(*content))
        read_line(line, line_index++, file, shown_path, fallback_id, builders);
      *content = std::string();  // released before the next file is parsed
    }
  }

  std::vector<AgentSession> sessions;
  sessions.reserve(builders.size());
  for (auto& [id, builder] : builders) {
    if (builder.messages.empty()) continue;
    sessions.push_back(to_session(std::move(builder)));
  }
  models::sort_newest_first(sessions);
  return sessions;
}

Result<std::vector<models::ConversationMessage>, IoError> read_amp_thread_messages(
    const Path& root, std::string_view session_id, files::SkippedFiles* skipped) {
  auto sessions = read_amp_sessions(root, skipped);
  if (!sessions) return make_err(sessions.error());
  for (AgentSession& session : *sessions)
    if (session.id == session_id) return std::move(session.messages);
  return std::vector<ConversationMessage>{};
}

}  // namespace tamsel::amp
