#include "amp/amp_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <set>
#include <utility>

#include "amp/scanners.h"
#include "blocks/content_blocks.h"
#include "sources/sources.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/work_pool.h"
#include "text/session_name.h"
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
// The thread a line may add to: none for a line that is not one whole object
// or has no known role, which adds to no thread.
std::optional<std::string> line_thread(const LineObject& line, const std::string& fallback_id) {
  if (!line.own.whole()) return std::nullopt;
  auto role_text = line.string("role");
  if (!role_text || !role_from(*role_text)) return std::nullopt;
  return first_string_of(line, {"sessionId", "session_id", "threadId", "conversationId"})
      .value_or(fallback_id);
}

void read_line(std::string_view text, std::size_t line_index, const Path& file,
               const std::string& shown_path, const std::string& fallback_id,
               std::map<std::string, AmpSessionBuilder>& builders,
               std::set<std::string>* threads) {
  const LineObject line(text);
  auto thread = line_thread(line, fallback_id);
  if (!thread) return;
  const auto role = role_from(*line.string("role"));
  if (threads) threads->insert(*thread);
  std::string session_id = std::move(*thread);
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

bool named_thread_file(const files::DirEntry& entry, std::string_view extension) {
  return entry.type != std::filesystem::file_type::directory && entry.name.starts_with("T-") &&
         files::has_extension(entry, extension);
}

// The "T-*.json" and "T-*.log" files directly in `folder`, in listing order;
// a folder that cannot be listed holds none.
void collect_thread_files(const Path& folder, std::vector<Path>& out) {
  auto listed = files::list_dir(folder);
  if (!listed) return;
  for (const auto& entry : *listed)
    if (named_thread_file(entry, "json") || named_thread_file(entry, "log"))
      out.push_back(entry.path);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The folder a "file://" address names; any other address is kept as it is.
std::string folder_of_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return std::string(uri);
  uri.remove_prefix(kScheme.size());
  // "file://host/path": a host before the path (rare; "localhost") is no
  // part of the folder.
  if (!uri.starts_with("/"))
    if (auto slash = uri.find('/'); slash != std::string_view::npos) uri.remove_prefix(slash);
  std::string out;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() && hex_value(uri[i + 1]) >= 0 &&
        hex_value(uri[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(uri[i + 1]) * 16 + hex_value(uri[i + 2])));
      i += 2;
    } else {
      out.push_back(uri[i]);
    }
  }
  if (!text::is_valid_utf8(out)) return std::string(uri);
  // "file:///C:/work": a drive's folder, not one below the root.
  if (out.size() >= 3 && out[0] == '/' && std::isalpha(static_cast<unsigned char>(out[1])) &&
      out[2] == ':')
    out.erase(0, 1);
  return out;
}

// A moment Amp wrote as a number of milliseconds since the epoch (its own
// form), a number of seconds (a thread written by another tool) or an
// RFC 3339 text (an exported thread). A number below 10^11 is read as
// seconds: as milliseconds it would fall in 1973.
std::optional<Instant> moment_of(const json_scan::Object& object, std::string_view key) {
  if (auto number = object.u64(key)) {
    constexpr std::uint64_t kSecondsBelow = 100'000'000'000ULL;
    if (*number < kSecondsBelow)
      return models::instant_from_seconds(static_cast<std::int64_t>(*number));
    return models::instant_from_millis(*number);
  }
  if (auto text = object.string(key)) return parse_rfc3339_millis(*text);
  return std::nullopt;
}

// `json` without the white space between its tokens: Amp writes its
// documents indented, and a tool's input is shown as its compact form.
std::string compact_json(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < json.size()) {
        out.push_back(json[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (json_scan::is_space(c)) continue;
    if (c == '"') in_string = true;
    out.push_back(c);
  }
  return out;
}

std::uint32_t add_tokens(std::uint32_t total, std::optional<std::uint64_t> more) {
  return models::saturate_u32(static_cast<std::uint64_t>(total) + more.value_or(0));
}

// One thread document: the thread Amp keeps in memory, written whole on each
// change. None when it is not one whole object (cut off or not JSON).
std::optional<AgentSession> read_thread_document(std::string_view text, const Path& file) {
  const json_scan::Object thread(text);
  if (!thread.whole()) return std::nullopt;
  AgentSession session;
  session.agent = AgentKind::Amp;
  session.source_path = file;
  std::string stem = paths::file_stem(file);
  session.id = thread.string("id").value_or(text::is_valid_utf8(stem) ? stem : "amp-thread");
  if (session.id.empty()) session.id = stem;
  session.project_path = "Unknown Project";
  if (auto trees = json_scan::Object(json_scan::Object(thread.object("env")).object("initial"))
                       .get("trees")) {
    const auto listed = json_scan::array_elements(*trees);
    if (!listed.empty())
      if (auto uri = json_scan::string_member(listed.front(), "uri"); uri && !uri->empty())
        session.project_path = folder_of_uri(*uri);
  }
  const std::optional<Instant> created = moment_of(thread, "created");
  Instant time = created.value_or(models::kEpoch);
  std::optional<Instant> earliest = created;
  std::optional<Instant> latest = created;

  blocks::ToolCallPositions calls;
  std::optional<std::string> model;
  std::size_t index = 0;
  const auto messages = thread.get("messages");
  for (std::string_view element : json_scan::array_elements(messages.value_or("[]"))) {
    const json_scan::Object message(element);
    const std::size_t at = index++;
    auto role_text = message.string("role");
    // "info" messages are Amp's own notes (a summary, a shell command the
    // user ran by hand), not a turn of the conversation.
    if (!role_text || (*role_text != "user" && *role_text != "assistant")) continue;
    const MessageRole role = *role_text == "user" ? MessageRole::User : MessageRole::Assistant;
    const std::string_view usage = message.object("usage");
    // A user's turn is dated when it was sent, an answer by its usage; an
    // undated one shares the time of the message before it.
    std::optional<Instant> dated;
    if (role == MessageRole::User) {
      dated = moment_of(json_scan::Object(message.object("meta")), "sentAt");
    } else if (auto stamp = json_scan::string_member(usage, "timestamp")) {
      dated = parse_rfc3339_millis(*stamp);
    }
    if (dated) {
      time = *dated;
      earliest = earliest ? std::min(*earliest, *dated) : *dated;
      latest = latest ? std::max(*latest, *dated) : *dated;
    }
    if (!usage.empty()) {
      const json_scan::Object counts(usage);
      session.input_tokens = add_tokens(session.input_tokens, counts.u64("inputTokens"));
      session.output_tokens = add_tokens(session.output_tokens, counts.u64("outputTokens"));
      session.cache_creation_tokens =
          add_tokens(session.cache_creation_tokens, counts.u64("cacheCreationInputTokens"));
      session.cache_read_tokens =
          add_tokens(session.cache_read_tokens, counts.u64("cacheReadInputTokens"));
      if (auto named = counts.string("model"); named && !named->empty()) model = std::move(named);
    }
    std::string id =
        session.id + ":" +
        (message.u64("messageId") ? std::to_string(*message.u64("messageId")) : std::to_string(at));
    if (auto content = message.get("content"))
      blocks::append_messages(compact_json(*content), role, id, time, session.messages, calls);
  }
  const std::optional<std::string> name = thread.string("title");
  session.title = text::named_session_title(name, session.messages);
  session.model = model.value_or("amp");
  session.created_at = created.value_or(earliest.value_or(models::kEpoch));
  session.updated_at = latest.value_or(session.created_at);
  session.message_count = models::saturate_u32(session.messages.size());
  session.tool_call_count = AgentSession::count_tool_calls(session.messages);
  return session;
}

// A thread's log: records of Amp's logger for the thread ("@timestamp",
// "level", "message", "logger" and the record's own properties). They name
// message kinds and counts, never a word of the thread, so the log tells
// only that the thread exists and when it was worked on here. None when no
// record is read.
std::optional<AgentSession> read_thread_log(std::string_view text, const Path& file) {
  std::optional<Instant> first, last;
  for (std::string_view line : text::Lines(text)) {
    const json_scan::Object record(line);
    if (!record.whole()) continue;
    auto stamp = record.string("@timestamp");
    if (!stamp) continue;
    auto time = parse_rfc3339_millis(*stamp);
    if (!time) continue;
    first = first ? std::min(*first, *time) : *time;
    last = last ? std::max(*last, *time) : *time;
  }
  std::string id = paths::file_stem(file);
  if (!first || !text::is_valid_utf8(id)) return std::nullopt;
  AgentSession session;
  session.id = std::move(id);
  session.agent = AgentKind::Amp;
  session.project_path = "Unknown Project";
  session.source_path = file;
  // Said as its title and its one message, so the row and the opened
  // thread tell why no word of it is here.
  session.title = std::string(kServerThreadTitle);
  ConversationMessage note;
  note.id = session.id + ":log";
  note.role = MessageRole::System;
  note.text = std::string(kServerThreadNote);
  note.created_at = *first;
  session.messages.push_back(std::move(note));
  session.message_count = 1;
  session.model = "amp";
  session.created_at = *first;
  session.updated_at = *last;
  return session;
}

// What one thread document or log holds, read on its own.
struct StoredThread {
  std::optional<AgentSession> session;
  std::optional<std::string> error;  // why the file was left out
  bool is_log = false;
};

StoredThread read_stored_thread(const Path& file) {
  StoredThread out;
  out.is_log = paths::file_name(file).ends_with(".log");
  auto content = files::read_file_utf8(file);
  if (!content) {
    out.error = content.error().message();
    return out;
  }
  out.session = out.is_log ? read_thread_log(*content, file) : read_thread_document(*content, file);
  // A log with no record read is no thread; a document that is not whole
  // is a thread lost, and said.
  if (!out.session && !out.is_log) out.error = "not one whole JSON document (cut off, or not JSON)";
  // A thread opened and left before its first message holds nothing.
  if (out.session && out.session->messages.empty()) out.session.reset();
  return out;
}

// One thread, one session: its document holds it whole, its lines next,
// and its log, which holds no words, only where nothing else does. `stored`
// are the documents and logs to read, in listing order.
std::vector<AgentSession> merge_thread_forms(std::map<std::string, AmpSessionBuilder> builders,
                                             const std::vector<Path>& stored,
                                             files::SkippedFiles* skipped) {
  std::map<std::string, AgentSession> documents;
  std::map<std::string, AgentSession> logs;
  // A document that cannot be read now (cut off while Amp rewrites it, or
  // unreadable) is named after its thread: no lesser form of that thread
  // stands in for it, so the index keeps the row it read from the document.
  std::set<std::string> unread_documents;
  // Each document and log stands alone, so the pool reads them whole; what
  // each holds is taken in listing order.
  auto read = work_pool::map_in_order<StoredThread>(
      stored.size(), [&](std::size_t i) { return read_stored_thread(stored[i]); });
  for (std::size_t i = 0; i < stored.size(); ++i) {
    StoredThread& thread = read[i];
    if (thread.error) {
      files::note_skipped(skipped, stored[i], std::move(*thread.error));
      if (!thread.is_log) unread_documents.insert(paths::file_stem(stored[i]));
    }
    if (!thread.session) continue;
    auto& kept = thread.is_log ? logs : documents;
    std::string id = thread.session->id;
    kept.try_emplace(std::move(id), std::move(*thread.session));
  }

  std::vector<AgentSession> sessions;
  sessions.reserve(builders.size() + documents.size() + logs.size());
  for (auto& [id, session] : logs) {
    auto lines = builders.find(id);
    if (documents.contains(id) || unread_documents.contains(id) ||
        (lines != builders.end() && !lines->second.messages.empty()))
      continue;
    sessions.push_back(std::move(session));
  }
  for (auto& [id, builder] : builders) {
    if (builder.messages.empty() || documents.contains(id) || unread_documents.contains(id))
      continue;
    sessions.push_back(to_session(std::move(builder)));
  }
  for (auto& [id, session] : documents) sessions.push_back(std::move(session));
  models::sort_newest_first(sessions);
  return sessions;
}

}  // namespace

std::optional<Path> default_amp_history_dir() {
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return *home / ".config" / "amp";
}

namespace {

// An XDG base folder: the variable's value when it is an absolute path,
// else HOME joined with `fallback`.
std::optional<Path> xdg_dir(const char* variable, std::string_view fallback) {
  if (const char* value = std::getenv(variable); value && Path(value).is_absolute())
    return Path(value);
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return sources::join_relative(*home, fallback);
}

}  // namespace

std::optional<Path> default_amp_data_dir() {
  auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!data) return std::nullopt;
  return *data / "amp";
}

std::optional<Path> default_amp_thread_logs_dir() {
  auto cache = xdg_dir("XDG_CACHE_HOME", ".cache");
  if (!cache) return std::nullopt;
  return *cache / "amp" / "logs" / "threads";
}

std::optional<Path> thread_logs_read_with(const Path& root) {
  auto data = default_amp_data_dir();
  if (!data || !paths::equal_by_component(*data, root)) return std::nullopt;
  return default_amp_thread_logs_dir();
}

std::vector<Path> thread_store_files(const Path& root) {
  std::vector<Path> out;
  collect_thread_files(root, out);
  collect_thread_files(root / "threads", out);
  if (auto logs = thread_logs_read_with(root)) collect_thread_files(*logs, out);
  return out;
}

void collect_jsonl_files(const Path& folder, std::vector<Path>& files) {
  files::collect_files(
      folder, [](const files::DirEntry& entry) { return files::has_extension(entry, "jsonl"); },
      files);
}

// The user's words, never the agent's wrapping, title the session.
std::string first_line(std::string_view text) { return text::title_line(text); }

namespace {

// The thread of a file's lines that name none: the file's own name.
std::string fallback_thread(const Path& file) {
  std::string stem = paths::file_stem(file);
  return text::is_valid_utf8(stem) ? std::move(stem) : "amp-session";
}

// Takes the lines of the JSON Lines files `history_files` into `builders`,
// in path order.
void read_line_files(std::vector<Path> history_files,
                     std::map<std::string, AmpSessionBuilder>& builders,
                     files::SkippedFiles* skipped, LineFileThreads* threads = nullptr) {
  std::sort(history_files.begin(), history_files.end(),
            [](const Path& a, const Path& b) { return paths::compare_by_component(a, b) < 0; });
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
      const std::string fallback_id = fallback_thread(file);
      const std::string shown_path = paths::display(file);
      std::set<std::string>* held = threads ? &(*threads)[file] : nullptr;
      std::size_t line_index = 0;
      for (std::string_view line : text::Lines(*content))
        read_line(line, line_index++, file, shown_path, fallback_id, builders, held);
      *content = std::string();  // released before the next file is parsed
    }
  }
}

}  // namespace

Result<std::vector<AgentSession>, IoError> read_amp_sessions(const Path& root,
                                                             files::SkippedFiles* skipped) {
  auto listed = files::collect_source_files(
      root, [](const files::DirEntry& entry) { return files::has_extension(entry, "jsonl"); },
      skipped);
  if (!listed) return make_err(listed.error());
  // Ordered by the id's bytes: the order sessions are emitted in before the
  // stable sort by time.
  std::map<std::string, AmpSessionBuilder> builders;
  read_line_files(std::move(*listed), builders, skipped);

  std::vector<AgentSession> sessions =
      merge_thread_forms(std::move(builders), thread_store_files(root), skipped);
  models::sort_newest_first(sessions);
  return sessions;
}

std::vector<AgentSession> read_amp_thread_files(const std::vector<Path>& files,
                                               files::SkippedFiles* skipped,
                                               LineFileThreads* threads) {
  std::vector<Path> lines, stored;
  for (const Path& file : files)
    (paths::file_name(file).ends_with(".jsonl") ? lines : stored).push_back(file);
  std::map<std::string, AmpSessionBuilder> builders;
  read_line_files(std::move(lines), builders, skipped, threads);
  return merge_thread_forms(std::move(builders), stored, skipped);
}

Result<std::set<std::string>, IoError> line_file_threads(const Path& file) {
  auto content = files::read_file_utf8(file);
  if (!content) return make_err(content.error());
  const std::string fallback_id = fallback_thread(file);
  std::set<std::string> threads;
  for (std::string_view text : text::Lines(*content))
    if (auto thread = line_thread(LineObject(text), fallback_id)) threads.insert(std::move(*thread));
  return threads;
}

Result<std::vector<models::ConversationMessage>, IoError> read_amp_thread_messages(
    const Path& root, std::string_view session_id, files::SkippedFiles* skipped) {
  // A thread's document holds it whole and wins over every other form, so
  // where it is named after the thread it is read alone.
  if (session_id.starts_with("T-") && session_id.find('/') == std::string_view::npos)
    for (const Path& folder : {root, root / "threads"}) {
      const Path file = folder / (std::string(session_id) + ".json");
      if (!files::is_file_following_links(file)) continue;
      StoredThread thread = read_stored_thread(file);
      if (thread.session && thread.session->id == session_id)
        return std::move(thread.session->messages);
    }
  auto sessions = read_amp_sessions(root, skipped);
  if (!sessions) return make_err(sessions.error());
  for (AgentSession& session : *sessions)
    if (session.id == session_id) return std::move(session.messages);
  return std::vector<ConversationMessage>{};
}

}  // namespace tamsel::amp
