#include "cursor/workspace.h"

#include <algorithm>
#include <string>
#include <utility>

#include "cursor/agent.h"
#include "cursor/conversations.h"
#include "cursor/helpers.h"
#include "cursor/locations.h"
#include "cursor/scanners.h"
#include "cursor/token_usage.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/text.h"
#include "text/session_name.h"

namespace tamsel::cursor {
namespace {

using models::AgentSession;
using models::ConversationMessage;
using models::MessageRole;

constexpr std::string_view kDefaultComposerTitle = "Cursor Composer";
constexpr std::string_view kWorkspaceModel = "cursor";

// Percent-decoding of a folder URI; a "%" without two hex digits after it is
// kept as written.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && text.size() - i >= 3) {
      int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return text::lossy_utf8(bytes);
}

// The folder a workspace was opened on, from its "workspace.json"; the storage
// folder itself when that names none.
std::string workspace_project_path(const std::filesystem::path& workspace) {
  if (auto contents = files::read_file_utf8(workspace / "workspace.json")) {
    if (auto folder = extract_json_string_field(*contents, "folder")) {
      std::string_view uri = *folder;
      constexpr std::string_view kFileScheme = "file://";
      if (uri.substr(0, kFileScheme.size()) == kFileScheme) uri.remove_prefix(kFileScheme.size());
      return percent_decode(uri);
    }
  }
  return paths::display(workspace);
}

AgentSession workspace_session(std::string id, const std::string& project_path,
                               const std::filesystem::path& database, std::string title,
                               std::string model, ConversationMessage message,
                               models::Instant created_at, models::Instant updated_at) {
  AgentSession session;
  session.id = std::move(id);
  session.agent = AgentKind::Cursor;
  session.project_path = project_path;
  session.title = std::move(title);
  session.messages.push_back(std::move(message));
  session.source_path = database;
  session.model = std::move(model);
  session.created_at = created_at;
  session.updated_at = updated_at;
  session.message_count = 1;
  return session;
}

void add_generations(std::string_view value, const std::string& workspace_id,
                     const std::string& project_path, const std::filesystem::path& database,
                     std::vector<AgentSession>& out) {
  std::size_t position = 0;
  for (std::string_view object : json_objects_in_array(value)) {
    const std::size_t i = position++;
    auto prompt = extract_json_string_field(object, "textDescription");
    if (!prompt) prompt = extract_json_string_field(object, "text");
    if (!prompt || is_blank(*prompt)) continue;

    std::string id = workspace_id;
    if (auto uuid = extract_json_string_field(object, "generationUUID"))
      id += ":generation:" + *uuid;
    else
      id += ":generation-" + std::to_string(i);
    const models::Instant time = millis_field(object, "unixMs").value_or(models::kEpoch);

    ConversationMessage message;
    message.id = id + ":prompt";
    message.role = MessageRole::User;
    message.created_at = time;
    std::string title = first_line(*prompt);
    message.text = std::move(*prompt);
    out.push_back(workspace_session(std::move(id), project_path, database, std::move(title),
                                    std::string(kWorkspaceModel), std::move(message), time, time));
  }
}

// The global state database read with a workspace folder: opened when a
// composer first needs it. A store that cannot be read is noted once and
// leaves every composer as its workspace names it.
class GlobalConversations {
 public:
  GlobalConversations(std::filesystem::path database, files::SkippedFiles* skipped,
                      std::optional<std::string_view> only_session)
      : database_(std::move(database)), skipped_(skipped), only_session_(only_session) {}

  std::optional<ComposerConversation> conversation(std::string_view composer_id,
                                                   const std::string& session_id,
                                                   models::Instant fallback_time) {
    // Reading one session's messages reads no other conversation.
    if (only_session_ && session_id != *only_session_) return std::nullopt;
    if (!opened_) {
      opened_ = true;
      auto store = ConversationStore::open(database_);
      if (!store) return fail(store.error().message);
      store_ = std::move(*store);
    }
    if (!store_) return std::nullopt;
    auto read = store_->read(composer_id, session_id, fallback_time);
    if (!read) return fail(read.error().message);
    return std::move(*read);
  }

 private:
  std::nullopt_t fail(const std::string& error) {
    files::note_skipped(skipped_, database_, error);
    store_.reset();
    return std::nullopt;
  }

  std::filesystem::path database_;
  files::SkippedFiles* skipped_;
  std::optional<std::string_view> only_session_;
  bool opened_ = false;
  std::optional<ConversationStore> store_;
};

void add_composers(std::string_view value, const std::string& workspace_id,
                   const std::string& project_path, const std::filesystem::path& database,
                   GlobalConversations& global, std::vector<AgentSession>& out) {
  std::string_view composers = extract_json_array_field(value).value_or(value);
  std::size_t position = 0;
  std::optional<models::Instant> database_time;
  for (std::string_view object : json_objects_in_array(composers)) {
    const std::size_t j = position++;
    if (auto archived = json_scan::member_value(object, "isArchived");
        archived && json_scan::is_true(*archived))
      continue;
    auto composer_id = extract_json_string_field(object, "composerId");
    if (!composer_id) continue;

    auto name = extract_json_string_field(object, "name");
    auto subtitle = extract_json_string_field(object, "subtitle");
    const bool has_subtitle = subtitle && !is_blank(*subtitle);
    std::optional<std::string> title;
    if (name && !is_blank(*name))
      title = std::move(*name);
    else if (!name && has_subtitle)
      title = *subtitle;

    auto created = millis_field(object, "createdAt");
    std::string id = workspace_id + ":composer:" + *composer_id;

    // The conversation itself: in the global store, else (early releases)
    // inline in the workspace's own entry.
    auto fallback_time = [&] {
      if (created) return *created;
      if (!database_time) database_time = file_modified_time(database);
      return *database_time;
    };
    std::optional<ComposerConversation> conversation =
        global.conversation(*composer_id, id, fallback_time());
    if ((!conversation || conversation->messages.empty()) &&
        json_scan::member_value(object, "conversation"))
      conversation = read_conversation(object, {}, id, fallback_time());
    if (conversation && conversation->messages.empty()) conversation.reset();

    if (!created && conversation) created = conversation->created_at;
    if (!created) created = fallback_time();
    std::optional<models::Instant> updated = millis_field(object, "lastUpdatedAt");
    if (!updated && conversation) updated = conversation->updated_at;
    if (!updated) updated = created;

    AgentSession session;
    if (conversation) {
      if (!title) {
        std::string named = text::named_session_title(conversation->name, conversation->messages);
        if (!named.empty()) title = std::move(named);
      }
      session.messages = std::move(conversation->messages);
      for (const auto& message : session.messages)
        if (message.created_at > *updated) updated = message.created_at;
      session.model = std::move(conversation->model);
    } else {
      ConversationMessage message;
      message.id = id + ":summary-" + std::to_string(j);
      message.role = MessageRole::User;
      message.text = title.value_or(std::string(kDefaultComposerTitle));
      if (has_subtitle) message.text += "\n" + *subtitle;
      message.created_at = *created;
      session.messages.push_back(std::move(message));
    }
    // The mode a composer ran in ("agent", "chat") is never its model.
    if (!session.model)
      if (auto model_config = json_scan::member_value(object, "modelConfig"))
        if (auto model = extract_json_string_field(*model_config, "modelName");
            model && !is_blank(*model) && *model != "default")
          session.model = std::move(model);

    session.id = std::move(id);
    session.agent = AgentKind::Cursor;
    session.project_path = project_path;
    session.title = title.value_or(std::string(kDefaultComposerTitle));
    session.source_path = database;
    session.created_at = *created;
    session.updated_at = *updated;
    session.message_count = models::saturate_u32(session.messages.size());
    session.tool_call_count = AgentSession::count_tool_calls(session.messages);
    // The context in use, as the agent's sessions count it.
    std::optional<double> percent = conversation ? conversation->context_usage_percent : std::nullopt;
    if (!percent) percent = context_usage_percent(object);
    if (percent)
      if (auto tokens = tokens_from_percent(*percent)) session.input_tokens = *tokens;
    out.push_back(std::move(session));
  }
}

// Reads one workspace folder's sessions into `out`. A database that opened
// but cannot be queried (corrupt, not SQLite, still locked after the wait) is
// left out and noted; the other workspaces still count.
void read_workspace(const files::DirEntry& entry, GlobalConversations& global,
                    std::vector<AgentSession>& out, files::SkippedFiles* skipped) {
  const auto database = entry.path / "state.vscdb";
  if (!files::exists_following_links(database)) return;
  auto connection = db::open_agent_database(database);
  if (!connection) return files::note_skipped(skipped, database, connection.error().message);

  const std::string project_path = workspace_project_path(entry.path);
  const std::string workspace_id =
      text::is_valid_utf8(entry.name) ? entry.name : std::string("workspace");

  // A Cursor release whose database holds no item table has nothing here
  // this reader knows how to read: an empty workspace, with the issue named.
  auto schema = db::Schema::of(*connection);
  if (!schema) return files::note_skipped(skipped, database, schema.error().message);
  if (!schema->has("ItemTable", "key") || !schema->has("ItemTable", "value"))
    return files::note_skipped(skipped, database, db::missing_table_issue("ItemTable"));
  auto generations = read_cursor_workspace_item(*connection, "aiService.generations");
  if (!generations) return files::note_skipped(skipped, database, generations.error().message);
  auto composers = read_cursor_workspace_item(*connection, "composer.composerData");
  if (!composers) return files::note_skipped(skipped, database, composers.error().message);
  if (*generations) add_generations(**generations, workspace_id, project_path, database, out);
  if (*composers)
    add_composers(**composers, workspace_id, project_path, database, global, out);
}

// The agent folder whose sessions belong with a read of `path`
// (agent_folder_read_with); the home folder's only when it is there: without
// it an unlistable workspace folder fails the source.
std::optional<std::filesystem::path> agent_folder_for(const std::filesystem::path& path) {
  auto agent = agent_folder_read_with(path);
  if (agent && *agent != path && !files::exists_following_links(*agent)) return std::nullopt;
  return agent;
}

}  // namespace

namespace {

// Every session under `path`; with `only_session`, the global conversation
// of that session alone is read, and `conversation_failure` tells why the
// global store could not give it.
CursorResult<std::vector<AgentSession>> read_sessions(
    const std::filesystem::path& path, files::SkippedFiles* skipped,
    std::optional<std::string_view> only_session, std::optional<std::string>* conversation_failure) {
  std::vector<AgentSession> sessions;
  const auto agent_folder = agent_folder_for(path);
  const std::filesystem::path global_database = global_state_db_beside(path);
  files::SkippedFiles global_skipped;
  GlobalConversations global(global_database, &global_skipped, only_session);
  if (auto entries = files::list_dir(path)) {
    for (const auto& entry : *entries) {
      if (entry.type != std::filesystem::file_type::directory) continue;
      read_workspace(entry, global, sessions, skipped);
    }
  } else if (!files::is_absent(entries.error())) {
    // Each store costs only itself: with the agent folder still to read, an
    // unlistable workspace folder is noted (its indexed sessions are kept)
    // rather than failing the whole source.
    if (!agent_folder) return make_err(CursorError::from_io(entries.error()));
    files::note_skipped(skipped, path, entries.error().message());
  }
  if (!global_skipped.empty() && conversation_failure)
    *conversation_failure = global_skipped.front().error;
  if (skipped)
    for (auto& file : global_skipped) skipped->push_back(std::move(file));

  if (agent_folder) {
    files::SkippedFiles agent_skipped;
    auto agent_sessions = read_cursor_agent_sessions(*agent_folder, &agent_skipped);
    if (!agent_sessions) return make_err(std::move(agent_sessions).error());
    for (auto& session : *agent_sessions) sessions.push_back(std::move(session));
    // Files of the agent folder are named with it; the global state database
    // lies beside the workspace folder and needs no store named, and is
    // named once though both its readers found it unreadable.
    const std::string agent_prefix = paths::display(*agent_folder / "");
    for (auto& file : agent_skipped) {
      if (paths::display(file.path).starts_with(agent_prefix)) file.store = *agent_folder;
      if (!global_skipped.empty() && paths::equal_by_component(file.path, global_database))
        continue;
      if (skipped) skipped->push_back(std::move(file));
    }
  }

  models::sort_newest_first(sessions);
  return sessions;
}

}  // namespace

CursorResult<std::vector<AgentSession>> read_cursor_workspace_sessions(
    const std::filesystem::path& path, files::SkippedFiles* skipped) {
  return read_sessions(path, skipped, std::nullopt, nullptr);
}

CursorResult<std::vector<ConversationMessage>> read_cursor_thread_messages(
    const std::filesystem::path& path, std::string_view session_id) {
  std::optional<std::string> conversation_failure;
  auto sessions = read_sessions(path, nullptr, session_id, &conversation_failure);
  if (!sessions) return make_err(std::move(sessions).error());
  // A conversation its store could not give is that store's error, not the
  // composer's name alone.
  if (conversation_failure) return make_err(CursorError::from_message(*conversation_failure));
  for (auto& session : *sessions)
    if (session.id == session_id) return std::move(session.messages);
  return std::vector<ConversationMessage>();
}

}  // namespace tamsel::cursor
