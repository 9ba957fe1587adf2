#include "cursor/agent.h"

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "blocks/content_blocks.h"
#include "cursor/helpers.h"
#include "cursor/locations.h"
#include "cursor/scanners.h"
#include "cursor/token_usage.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/project_folder.h"
#include "support/text.h"
#include "support/work_pool.h"
#include "text/session_name.h"
#include "text/users_words.h"

namespace tamsel::cursor {
namespace {

using models::AgentSession;
using models::ConversationMessage;
using models::MessageRole;

constexpr std::string_view kDefaultTitle = "Cursor Agent Session";
constexpr std::string_view kDefaultModel = "cursor-agent";
// Stands in for a file or folder name that is not UTF-8.
constexpr std::string_view kUnnamed = "cursor-agent";
constexpr std::string_view kEmptyWindow = "empty-window";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A listed entry a read goes into below the agent folder: a real folder. A
// link to one is noted and left, as no walk leaves the folder through a link.
bool is_real_folder(const files::DirEntry& entry, files::SkippedFiles* skipped) {
  if (entry.type == std::filesystem::file_type::directory) return true;
  if (entry.type == std::filesystem::file_type::symlink)
    return files::is_folder_below_root(entry.path, skipped);
  return false;
}

std::string utf8_name_or_default(const std::string& name) {
  return text::is_valid_utf8(name) ? name : std::string(kUnnamed);
}

// Cursor names a project folder after the project's path without its first
// "/" and with every other "/" written as "-" ("home-dev-ledger",
// "Users-me-app"); project_folder::decode reads it back for every platform.
// A name without a dash names no folder below the root and is kept as
// written, as is the folder of chats opened without a project.
std::string project_path_from_folder(const files::DirEntry& project) {
  const std::string& name = project.name;
  if (!text::is_valid_utf8(name)) return paths::display(project.path);
  if (name == kEmptyWindow || name.find('-') == std::string::npos) return name;
  return project_folder::decode(name);
}

// The project part of a transcript's session id keeps the form earlier
// releases gave it (only macOS's "Users-" and "var-" folders spelt as
// paths), so a session's id, and the marks and notes kept under it, never
// change with what the disk holds.
std::string session_key_of_folder(const files::DirEntry& project) {
  const std::string& name = project.name;
  if (!text::is_valid_utf8(name)) return paths::display(project.path);
  auto unslug = [](std::string_view root, std::string_view rest) {
    std::string out(root);
    for (char c : rest) out.push_back(c == '-' ? '/' : c);
    return out;
  };
  if (starts_with(name, "Users-")) return unslug("/Users/", std::string_view(name).substr(6));
  if (starts_with(name, "var-")) return unslug("/var/", std::string_view(name).substr(4));
  return name;
}

bool has_component(const std::filesystem::path& path, std::string_view component) {
  for (const auto& piece : path)
    if (piece.native() == component) return true;
  return false;
}

// The composer a session read from this transcript or chat store is merged
// by (cursor_agent_composer_id), known from the file's path alone.
std::string composer_read_from(const std::filesystem::path& file) {
  if (paths::file_name(file) == "store.db")
    return std::string(cursor_agent_composer_id(
        file.native(),
        "cursor-agent-chat::" + utf8_name_or_default(paths::file_name(file.parent_path()))));
  return std::string(
      cursor_agent_composer_id(file.native(), "cursor-agent::" + std::string(kUnnamed)));
}

// ---- chat stores ----

struct ChatMetadata {
  std::optional<std::string> title;
  std::optional<std::string> model;
  std::optional<models::Instant> created_at;
};

std::optional<std::string> decode_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = hex_digit(hex[i]), low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// Missing or malformed metadata is not an error: the chat is still read,
// titled by its first user message.
ChatMetadata read_chat_metadata(db::SqliteConnection& store) {
  ChatMetadata meta;
  auto statement = store.prepare("SELECT value FROM meta ORDER BY key LIMIT 1");
  if (!statement) return meta;
  auto step = statement->step();
  if (!step || *step != db::StepResult::Row) return meta;
  auto hex = statement->column_raw_text(0);
  if (!hex) return meta;
  auto json = decode_hex(*hex);
  if (!json || !text::is_valid_utf8(*json)) return meta;
  meta.title = extract_json_string_field(*json, "name");
  // Its "mode" ("agent", "ask") is how the chat ran, never a model.
  meta.model = extract_json_string_field(*json, "lastUsedModel");
  meta.created_at = millis_field(*json, "createdAt");
  return meta;
}

// Most blobs of a chat store are binary. The first byte that is not ASCII
// white space settles most of them before the whole blob is checked for
// UTF-8; a non-ASCII byte there may still be Unicode white space before the
// brace, so those take the full check.
bool is_json_object_text(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() && static_cast<unsigned char>(data[i]) < 0x80 &&
         text::is_unicode_whitespace(static_cast<unsigned char>(data[i])))
    ++i;
  if (i == data.size()) return false;
  const auto first = static_cast<unsigned char>(data[i]);
  if (first != '{' && first < 0x80) return false;
  if (!text::is_valid_utf8(data)) return false;
  if (first == '{') return true;
  std::string_view rest = text::trim_start_whitespace(data.substr(i));
  return !rest.empty() && rest.front() == '{';
}

db::SqliteResult<std::optional<AgentSession>> read_chat_store(
    const std::filesystem::path& store_path, const std::string& group, const std::string& chat) {
  auto store = db::open_agent_database(store_path);
  if (!store) return make_err(std::move(store).error());
  const models::Instant modified = file_modified_time(store_path);
  // The chat's messages are its blobs; a store without them is left out,
  // named. Without its metadata it is still read.
  auto schema = db::Schema::of(*store);
  if (!schema) return make_err(std::move(schema).error());
  if (!schema->has("blobs", "id") || !schema->has("blobs", "data"))
    return make_err(db::SqliteError{db::missing_table_issue("blobs")});
  ChatMetadata meta = schema->has("meta", "value") ? read_chat_metadata(*store) : ChatMetadata{};

  auto statement = store->prepare("SELECT id, data FROM blobs ORDER BY rowid");
  if (!statement) return make_err(std::move(statement).error());
  std::vector<ConversationMessage> messages;
  blocks::ToolCallPositions calls;
  for (;;) {
    auto step = statement->step();
    if (!step) return make_err(std::move(step).error());
    if (*step == db::StepResult::Done) break;
    if (statement->column_is_null(0)) continue;
    std::string_view data = statement->column_blob(1);
    if (data.empty() || !is_json_object_text(data)) continue;
    auto id = statement->column_raw_text(0);
    // The object starts at its brace, past any Unicode white space before it.
    append_cursor_agent_json_messages(
        text::trim_start_whitespace(data),
        text::lossy_utf8(text::up_to_nul(id.value_or(""))) + ":message", modified, messages, calls);
  }

  return build_cursor_agent_session("cursor-agent-chat:" + group + ":" + chat, group, store_path,
                                    std::move(meta.title), std::move(meta.model),
                                    meta.created_at.value_or(modified), std::move(messages));
}

// A store whose messages cannot be queried is left out and noted.
void read_chat_stores(const std::filesystem::path& chats, std::vector<AgentSession>& sessions,
                      files::SkippedFiles* skipped, const std::set<std::string>* only) {
  if (!files::is_folder_below_root(chats, skipped)) return;
  auto groups = files::list_dir(chats);
  if (!groups) return;
  struct Store {
    std::filesystem::path path;
    std::string group;
    std::string chat;
  };
  std::vector<Store> stores;
  for (const auto& group : *groups) {
    if (group.type != std::filesystem::file_type::directory) continue;
    auto entries = files::list_dir(group.path);
    if (!entries) continue;
    const std::string group_name = utf8_name_or_default(group.name);
    for (const auto& chat : *entries) {
      if (!is_real_folder(chat, skipped)) continue;
      auto store_path = chat.path / "store.db";
      if (only && !only->contains(composer_read_from(store_path))) continue;
      if (!files::exists_following_links(store_path)) continue;
      stores.push_back({std::move(store_path), group_name, utf8_name_or_default(chat.name)});
    }
  }
  // Each store is its own read-only connection, so they are read on the
  // pool and taken in listing order.
  auto reads = work_pool::map_in_order<db::SqliteResult<std::optional<AgentSession>>>(
      stores.size(), [&](std::size_t i) {
        return read_chat_store(stores[i].path, stores[i].group, stores[i].chat);
      });
  for (std::size_t i = 0; i < stores.size(); ++i) {
    auto& session = reads[i];
    if (!session) {
      files::note_skipped(skipped, stores[i].path, session.error().message);
      continue;
    }
    if (*session) sessions.push_back(std::move(**session));
  }
}

// ---- merging ----

// A conversation with a real project beats one opened in an empty window;
// then the fuller record wins.
std::uint64_t duplicate_score(const AgentSession& session) {
  std::uint64_t score = session.project_path != kEmptyWindow ? 1000000000 : 0;
  return score + std::min<std::uint64_t>(session.message_count, 999999);
}

// One session per composer id, at the position where the id was first seen.
std::vector<AgentSession> deduplicate(std::vector<AgentSession> sessions) {
  std::vector<AgentSession> kept;
  std::unordered_map<std::string, std::size_t> position;
  for (auto& session : sessions) {
    auto [slot, inserted] =
        position.try_emplace(std::string(cursor_agent_composer_id(session)), kept.size());
    if (inserted) {
      kept.push_back(std::move(session));
    } else if (duplicate_score(session) > duplicate_score(kept[slot->second])) {
      kept[slot->second] = std::move(session);
    }
  }
  return kept;
}

}  // namespace

std::optional<std::string> extract_tagged_text(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  auto start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  auto end = text.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text::trim_whitespace(text.substr(start, end - start)));
}

namespace {

MessageRole role_of(std::string_view json) {
  auto role_text = extract_json_string_field(json, "role");
  if (!role_text) return MessageRole::User;
  if (*role_text == "assistant") return MessageRole::Assistant;
  if (*role_text == "tool") return MessageRole::Tool;
  if (*role_text == "system") return MessageRole::System;
  return MessageRole::User;
}

}  // namespace

void append_cursor_agent_json_messages(std::string_view json, const std::string& base_id,
                                       models::Instant fallback_time,
                                       std::vector<ConversationMessage>& messages,
                                       blocks::ToolCallPositions& calls) {
  auto time = millis_field(json, "createdAt");
  if (!time) time = millis_field(json, "timestamp");
  const models::Instant when = time.value_or(fallback_time);
  // Transcripts write Anthropic's blocks, chat stores the AI SDK's.
  const auto content = blocks::content_of(json);
  if (content && json_scan::is_array(*content)) {
    blocks::append_messages(*content, role_of(json), base_id, when, messages, calls);
    return;
  }
  std::optional<std::string> text;
  if (content) text = json_scan::string_value(*content, json_scan::UnknownEscape::Fail);
  // Else a "text" of the line's own, or of its message's.
  if (!text) text = extract_json_string_field(json, "text");
  if (!text)
    if (auto message = json_scan::member_value(json, "message"))
      text = extract_json_string_field(*message, "text");
  if (!text || is_blank(*text)) return;
  ConversationMessage message;
  message.id = base_id;
  message.role = role_of(json);
  message.text = std::move(*text);
  message.created_at = when;
  messages.push_back(std::move(message));
}

std::optional<ConversationMessage> parse_cursor_agent_json_message(std::string_view json,
                                                                   std::uint64_t index,
                                                                   models::Instant fallback_time) {
  std::vector<ConversationMessage> messages;
  blocks::ToolCallPositions calls;
  append_cursor_agent_json_messages(json, "cursor-agent-message-" + std::to_string(index),
                                    fallback_time, messages, calls);
  if (messages.empty()) return std::nullopt;
  return std::move(messages.front());
}

std::optional<AgentSession> build_cursor_agent_session(std::string id, std::string project_path,
                                                       std::filesystem::path source_path,
                                                       std::optional<std::string> title,
                                                       std::optional<std::string> model,
                                                       models::Instant time,
                                                       std::vector<ConversationMessage> messages) {
  if (messages.empty()) return std::nullopt;

  AgentSession session;
  // The chat's name, unless it is a placeholder; else the user's words,
  // which agent prompts wrap in tags after injected context.
  session.title = text::named_session_title(title, messages);
  if (session.title.empty()) session.title = kDefaultTitle;

  session.id = std::move(id);
  session.agent = AgentKind::Cursor;
  session.project_path = std::move(project_path);
  session.source_path = std::move(source_path);
  session.model = model ? std::move(*model) : std::string(kDefaultModel);
  session.created_at = time;
  session.updated_at = messages.front().created_at;
  for (const auto& message : messages)
    if (message.created_at > session.updated_at) session.updated_at = message.created_at;
  session.message_count = models::saturate_u32(messages.size());
  session.tool_call_count = AgentSession::count_tool_calls(messages);
  session.messages = std::move(messages);
  return session;
}

void collect_jsonl_transcripts(const std::filesystem::path& folder, const std::string& project_path,
                               const std::string& session_key, std::vector<AgentSession>& sessions,
                               files::SkippedFiles* skipped, const std::set<std::string>* only) {
  std::vector<std::filesystem::path> transcripts;
  files::collect_files_below_root(
      folder,
      [only](const files::DirEntry& entry) {
        // Sub-agents' transcripts repeat work their parent conversation shows.
        return files::has_extension(entry, "jsonl") && !has_component(entry.path, "subagents") &&
               (!only || only->contains(composer_read_from(entry.path)));
      },
      transcripts, skipped);

  // Read and parsed on the pool, taken in walk order.
  struct FileRead {
    std::optional<AgentSession> session;
    std::optional<std::string> error;
  };
  auto reads = work_pool::map_in_order<FileRead>(transcripts.size(), [&](std::size_t i) {
    const auto& path = transcripts[i];
    auto contents = files::read_file_utf8(path);
    if (!contents) return FileRead{std::nullopt, contents.error().message()};
    const models::Instant modified = file_modified_time(path);
    std::string stem = paths::file_stem(path);
    if (!text::is_valid_utf8(stem)) stem = kUnnamed;

    std::vector<ConversationMessage> messages;
    blocks::ToolCallPositions calls;
    std::uint64_t line_number = 0;
    for (std::string_view line : text::Lines(*contents))
      append_cursor_agent_json_messages(
          line, "cursor-agent-message-" + std::to_string(line_number++), modified, messages, calls);
    return FileRead{
        build_cursor_agent_session("cursor-agent:" + session_key + ":" + stem, project_path, path,
                                   std::nullopt, std::nullopt, modified, std::move(messages)),
        std::nullopt};
  });
  for (std::size_t i = 0; i < transcripts.size(); ++i) {
    if (reads[i].error) {
      files::note_skipped(skipped, transcripts[i], std::move(*reads[i].error));
      continue;
    }
    if (reads[i].session) sessions.push_back(std::move(*reads[i].session));
  }
}

CursorResult<std::vector<AgentSession>> read_cursor_agent_sessions(
    const std::filesystem::path& folder, files::SkippedFiles* skipped,
    const std::set<std::string>* only) {
  std::vector<AgentSession> sessions;
  // An agent folder that is there but cannot be listed holds sessions the
  // index keeps, named as its store, until it can be read again.
  if (auto listed = files::list_dir(folder); !listed && !files::is_absent(listed.error())) {
    if (skipped)
      skipped->push_back(files::SkippedFile{folder, "the folder cannot be listed: " +
                                                        listed.error().message(),
                                            folder});
    return sessions;
  }

  // Below the agent folder no folder link is followed: one could lead the
  // read anywhere on the machine.
  const auto projects_dir = folder / "projects";
  if (files::is_folder_below_root(projects_dir, skipped)) {
    if (auto projects = files::list_dir(projects_dir)) {
      for (const auto& project : *projects) {
        if (!is_real_folder(project, skipped)) continue;
        const auto transcripts = project.path / "agent-transcripts";
        if (!files::exists_following_links(transcripts)) continue;
        collect_jsonl_transcripts(transcripts, project_path_from_folder(project),
                                  session_key_of_folder(project), sessions, skipped, only);
      }
    }
  }

  read_chat_stores(folder / "chats", sessions, skipped, only);

  sessions = deduplicate(std::move(sessions));
  // Without the usage figures the sessions are still worth listing.
  if (auto usage = apply_cursor_agent_token_usage(folder, sessions); !usage)
    files::note_skipped(skipped, default_cursor_global_storage_state_db().value_or(folder),
                        usage.error().display());
  return sessions;
}

std::optional<std::string> agent_file_composer(const std::filesystem::path& file) {
  const std::string name = paths::file_name(file);
  if (name != "store.db" && paths::extension(file) != std::optional<std::string>("jsonl"))
    return std::nullopt;
  std::string composer = composer_read_from(file);
  if (composer == kUnnamed) return std::nullopt;
  return composer;
}

}  // namespace tamsel::cursor
