#include "cursor/workspace.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "cursor/agent.h"
#include "cursor/conversations.h"
#include "cursor/helpers.h"
#include "cursor/locations.h"
#include "cursor/scanners.h"
#include "cursor/token_usage.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "sources/history_files.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/siphash.h"
#include "support/text.h"
#include "text/session_name.h"

namespace tamsel::cursor {
namespace {

using models::AgentSession;
using models::ConversationMessage;
using models::MessageRole;

constexpr std::string_view kDefaultComposerTitle = "Cursor Composer";
constexpr std::string_view kWorkspaceModel = "cursor";
constexpr std::string_view kComposerPart = ":composer:";
// The project of a conversation opened in a window without a folder.
constexpr std::string_view kEmptyWindow = "empty-window";
// The composer the agent's reader merges a conversation under when its
// file's name tells none.
constexpr std::string_view kUnnamedComposer = "cursor-agent";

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

// The global state database read with a workspace folder: opened when a
// composer first needs it. A store that cannot be read is noted once and
// leaves every composer as its workspace names it.
//
// What a read takes is its scope: every session, one session's messages,
// some sessions by id, or no session at all but each one's digest.
struct Scope {
  std::optional<std::string_view> only_session;
  const std::set<std::string>* only_ids = nullptr;
  CursorDigests* digests = nullptr;
  // With only_ids: the agent folder's composers read as well.
  const std::set<std::string>* only_composers = nullptr;
};

void write_field(siphash::Hasher& hasher, std::string_view text) {
  hasher.write(text);
  hasher.write_byte(0xFF);  // never in UTF-8: no two field lists run together
}

class GlobalConversations {
 public:
  GlobalConversations(std::filesystem::path database, files::SkippedFiles* skipped, Scope scope)
      : database_(std::move(database)),
        skipped_(skipped),
        only_session_(scope.only_session),
        only_ids_(scope.only_ids),
        digests_(scope.digests) {}

  // Whether the read takes the session of this id.
  bool wants_session(std::string_view session_id) const {
    if (only_session_) return session_id == *only_session_;
    if (only_ids_) return only_ids_->contains(std::string(session_id));
    return true;
  }

  // Whether the read takes digests in place of sessions.
  bool digesting() const { return digests_ != nullptr; }

  // Records a session's digest; two sessions of one id make the digests
  // unusable, as a read keeps both.
  void record(const std::string& session_id, std::uint64_t digest) {
    if (!digests_->sessions.emplace(session_id, digest).second) digests_->duplicate = true;
  }

  // What the store holds of the composer, without its words; none when it
  // holds nothing of it or cannot be read (then noted).
  std::optional<ComposerState> state_of(const std::string& composer_id) {
    load_states();
    auto found = states_->find(composer_id);
    if (found == states_->end()) return std::nullopt;
    return found->second;
  }

  // The catalogue's entry of the composer.
  std::optional<std::string_view> header_of(const std::string& composer_id) {
    load_states();
    auto found = headers_.find(composer_id);
    if (found == headers_.end()) return std::nullopt;
    return found->second;
  }

  std::optional<ComposerConversation> conversation(std::string_view composer_id,
                                                   const std::string& session_id,
                                                   models::Instant fallback_time) {
    // Reading one session's messages reads no other conversation.
    if (!wants_session(session_id)) return std::nullopt;
    if (!open()) return std::nullopt;
    auto read = store_->read(composer_id, session_id, fallback_time);
    if (!read) return fail(read.error().message);
    return std::move(*read);
  }

  // The composers of Cursor 3's catalogue; none when only a session that is
  // no composer is asked for.
  std::vector<std::string> catalogue() {
    if (only_session_ && only_session_->find(kComposerPart) == std::string_view::npos) return {};
    if (!open()) return {};
    return store_->headers();
  }

  const std::filesystem::path& database() const { return database_; }

  // Whether a read wants this composer's session: every one, or (reading one
  // session's messages) only one whose id ends with it.
  bool wants(std::string_view composer_id) const {
    if (!only_session_) return true;
    return only_session_->ends_with(std::string(kComposerPart) + std::string(composer_id));
  }

 private:
  void load_states() {
    if (!states_) {
      states_.emplace();
      if (open()) {
        auto states = store_->composer_states();
        if (!states) {
          fail(states.error().message);
        } else {
          *states_ = std::move(*states);
          for (const std::string& header : store_->headers())
            if (auto id = extract_json_string_field(header, "composerId"))
              headers_.try_emplace(*id, header);
        }
      }
    }
  }

  // Whether the store is there to read, opened on the first call.
  bool open() {
    if (!opened_) {
      opened_ = true;
      auto store = ConversationStore::open(database_);
      if (!store) {
        fail(store.error().message);
        return false;
      }
      store_ = std::move(*store);
    }
    return store_.has_value();
  }

  std::nullopt_t fail(const std::string& error) {
    files::note_skipped(skipped_, database_, error);
    store_.reset();
    return std::nullopt;
  }

  std::filesystem::path database_;
  files::SkippedFiles* skipped_;
  std::optional<std::string_view> only_session_;
  const std::set<std::string>* only_ids_;
  CursorDigests* digests_;
  bool opened_ = false;
  std::optional<ConversationStore> store_;
  std::optional<std::unordered_map<std::string, ComposerState>> states_;
  std::unordered_map<std::string, std::string> headers_;
};

// A generation's digest: all it is read from is its own entry.
std::uint64_t generation_digest(const std::string& id, std::string_view object,
                                const std::string& project_path,
                                const std::filesystem::path& database) {
  siphash::Hasher hasher;
  write_field(hasher, "cursor-generation-v1");
  write_field(hasher, id);
  write_field(hasher, object);
  write_field(hasher, project_path);
  write_field(hasher, paths::display(database));
  return hasher.finish();
}

// A composer's digest: its entry, where it is listed, and its rows in the
// global store. Its place in the list names its session's one message only
// where no conversation can be read; a database's time stands in for a
// composer's start only where the entry names none.
std::uint64_t composer_digest(GlobalConversations& global, const std::string& id,
                              std::string_view object, std::size_t j,
                              const std::string& composer_id, const std::string& project_path,
                              const std::filesystem::path& database, bool needs_conversation,
                              bool has_start) {
  siphash::Hasher hasher;
  write_field(hasher, "cursor-composer-v1");
  write_field(hasher, id);
  write_field(hasher, object);
  write_field(hasher, project_path);
  write_field(hasher, paths::display(database));
  hasher.write_byte(needs_conversation ? 1 : 0);
  const auto state = global.state_of(composer_id);
  hasher.write_byte(state ? 1 : 0);
  if (state) hasher.write_u64_le(state->digest);
  const auto header = global.header_of(composer_id);
  hasher.write_byte(header ? 1 : 0);
  if (header) write_field(hasher, *header);
  if (!has_start)
    hasher.write_u64_le(
        static_cast<std::uint64_t>(file_modified_time(database).time_since_epoch().count()));
  const bool inline_turns =
      !json_scan::array_elements(json_scan::member_value(object, "conversation").value_or(""))
           .empty();
  if (!needs_conversation && !inline_turns && !(state && state->may_converse))
    hasher.write_u64_le(j);
  return hasher.finish();
}

void add_generations(std::string_view value, const std::string& workspace_id,
                     const std::string& project_path, const std::filesystem::path& database,
                     GlobalConversations& global, std::vector<AgentSession>& out) {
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
    if (!global.wants_session(id)) continue;
    if (global.digesting()) {
      global.record(id, generation_digest(id, object, project_path, database));
      continue;
    }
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

// One composer, named by a workspace (or by Cursor 3's catalogue), as a
// session: its conversation when the global store holds one, else its name.
void add_composer(std::string_view object, std::size_t j, const std::string& composer_id,
                  const std::string& workspace_id, const std::string& project_path,
                  const std::filesystem::path& database, GlobalConversations& global,
                  bool needs_conversation, std::vector<AgentSession>& out) {
  std::optional<models::Instant> database_time;

  auto name = extract_json_string_field(object, "name");
  auto subtitle = extract_json_string_field(object, "subtitle");
  const bool has_subtitle = subtitle && !is_blank(*subtitle);
  std::optional<std::string> title;
  if (name && !is_blank(*name))
    title = std::move(*name);
  else if (!name && has_subtitle)
    title = *subtitle;

  auto created = millis_field(object, "createdAt");
  std::string id = workspace_id + std::string(kComposerPart) + composer_id;
  if (!global.wants_session(id)) return;
  if (global.digesting()) {
    global.record(id, composer_digest(global, id, object, j, composer_id, project_path, database,
                                      needs_conversation, created.has_value()));
    return;
  }

  // The conversation itself: in the global store, else (early releases)
  // inline in the workspace's own entry.
  auto fallback_time = [&] {
    if (created) return *created;
    if (!database_time) database_time = file_modified_time(database);
    return *database_time;
  };
  std::optional<ComposerConversation> conversation =
      global.conversation(composer_id, id, fallback_time());
  if ((!conversation || conversation->messages.empty()) &&
      json_scan::member_value(object, "conversation"))
    conversation = read_conversation(object, {}, id, fallback_time());
  if (conversation && conversation->messages.empty()) conversation.reset();
  if (needs_conversation && !conversation) return;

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
  if (!session.model) session.model = composer_model(object);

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

bool is_member_true(std::string_view object, std::string_view key) {
  auto value = json_scan::member_value(object, key);
  return value && json_scan::is_true(*value);
}

// The composers a workspace names; each one's id goes to `listed`, archived
// ones too, so the catalogue never brings one back. A composer an earlier
// workspace named (a workspace's state copied to the folder's new place) is
// that one's session: one conversation is listed once.
void add_composers(std::string_view value, const std::string& workspace_id,
                   const std::string& project_path, const std::filesystem::path& database,
                   GlobalConversations& global, std::unordered_set<std::string>& listed,
                   std::vector<AgentSession>& out) {
  std::string_view composers = extract_json_array_field(value).value_or(value);
  std::size_t position = 0;
  for (std::string_view object : json_objects_in_array(composers)) {
    const std::size_t j = position++;
    auto composer_id = extract_json_string_field(object, "composerId");
    if (!composer_id || !listed.insert(*composer_id).second) continue;
    if (is_member_true(object, "isArchived")) continue;
    add_composer(object, j, *composer_id, workspace_id, project_path, database, global, false, out);
  }
}

struct Workspace {
  std::string id;
  std::string project_path;
};

// Cursor 3 lists its composers in the global store's catalogue and names
// them in no workspace's list: each one no workspace named whose
// conversation the store holds is a session of the workspace its
// "workspaceIdentifier" names, else of its folder, else of a window without
// one. A subagent's conversation is its parent's work.
// `agent_listed` tells a composer the agent folder keeps a conversation of.
void add_catalogue_composers(GlobalConversations& global,
                             const std::unordered_set<std::string>& listed,
                             const std::function<bool(const std::string&)>& agent_listed,
                             const std::unordered_map<std::string, Workspace>& workspaces,
                             std::vector<AgentSession>& out) {
  const std::vector<std::string> headers = global.catalogue();
  for (std::size_t j = 0; j < headers.size(); ++j) {
    const std::string_view header = headers[j];
    auto composer_id = extract_json_string_field(header, "composerId");
    if (!composer_id || listed.contains(*composer_id) || !global.wants(*composer_id)) continue;
    if (is_member_true(header, "isArchived") || is_member_true(header, "isSubagent")) continue;
    json_scan::Object identifier(json_scan::Object(header).object("workspaceIdentifier"));
    Workspace workspace{"global", std::string(kEmptyWindow)};
    if (auto id = identifier.string("id")) {
      if (auto known = workspaces.find(*id); known != workspaces.end())
        workspace = known->second;
      else if (auto folder = json_scan::Object(identifier.object("uri")).string("fsPath"))
        workspace = {*id, *folder};
    }
    if (!global.wants_session(workspace.id + std::string(kComposerPart) + *composer_id) ||
        agent_listed(*composer_id))
      continue;
    add_composer(header, j, *composer_id, workspace.id, workspace.project_path, global.database(),
                 global, true, out);
  }
}

// The id a workspace folder's sessions are named under.
std::string workspace_id_of(const std::string& folder_name) {
  return text::is_valid_utf8(folder_name) ? folder_name : std::string("workspace");
}

// Whether a session of `ids` is one of the workspace's (its generations'
// and composers' ids begin with the workspace's).
bool names_workspace(const std::set<std::string>& ids, const std::string& workspace_id) {
  for (const auto& id : ids)
    if (id.size() > workspace_id.size() && id.starts_with(workspace_id) &&
        id[workspace_id.size()] == ':')
      return true;
  return false;
}

// Reads one workspace folder's sessions into `out`. A database that opened
// but cannot be queried (corrupt, not SQLite, still locked after the wait) is
// left out and noted; the other workspaces still count.
void read_workspace(const files::DirEntry& entry, GlobalConversations& global,
                    std::unordered_set<std::string>& listed,
                    std::unordered_map<std::string, Workspace>& workspaces,
                    std::vector<AgentSession>& out, files::SkippedFiles* skipped) {
  const auto database = entry.path / "state.vscdb";
  if (!files::exists_following_links(database)) return;
  auto connection = db::open_agent_database(database);
  if (!connection) return files::note_skipped(skipped, database, connection.error().message);

  const std::string project_path = workspace_project_path(entry.path);
  const std::string workspace_id = workspace_id_of(entry.name);
  workspaces.try_emplace(entry.name, Workspace{workspace_id, project_path});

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
  if (*generations)
    add_generations(**generations, workspace_id, project_path, database, global, out);
  if (*composers)
    add_composers(**composers, workspace_id, project_path, database, global, listed, out);
}

// What tells the agent folder's conversations changed, into `digests`: the
// status of every file its read takes, each transcript's and chat store's
// with the catalogue's entry of its composer (which gives its context use),
// apart where its path tells its composer, else in the shared state.
Status<CursorError> agent_folder_state(const std::filesystem::path& folder,
                                       GlobalConversations& global, CursorDigests& digests) {
  siphash::Hasher shared;
  write_field(shared, "cursor-agent-folder-v2");
  auto add_status = [](siphash::Hasher& hasher, const std::filesystem::path& file,
                       bool may_be_absent) -> bool {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      if (!may_be_absent || errno != ENOENT) return false;
      hasher.write_byte(0);
      return true;
    }
    hasher.write_byte(1);
    write_field(hasher, paths::display(file));
#ifdef __APPLE__
    const struct timespec modified = st.st_mtimespec, changed = st.st_ctimespec;
#else
    const struct timespec modified = st.st_mtim, changed = st.st_ctim;
#endif
    hasher.write_u64_le(static_cast<std::uint64_t>(st.st_size));
    hasher.write_u64_le(static_cast<std::uint64_t>(modified.tv_sec));
    hasher.write_u64_le(static_cast<std::uint64_t>(modified.tv_nsec));
    hasher.write_u64_le(static_cast<std::uint64_t>(changed.tv_sec));
    hasher.write_u64_le(static_cast<std::uint64_t>(changed.tv_nsec));
    hasher.write_u64_le(static_cast<std::uint64_t>(st.st_mode));
    return true;
  };
  const auto no_status = [](const std::filesystem::path& file) {
    return make_err(CursorError::from_message(paths::display(file) + ": no status"));
  };
  for (const auto& file : sources::cursor_agent_files(folder)) {
    const auto composer = agent_file_composer(file);
    siphash::Hasher own;
    write_field(own, "cursor-agent-file-v1");
    siphash::Hasher& hasher = composer ? own : shared;
    if (!add_status(hasher, file, false)) return no_status(file);
    if (paths::file_name(file) == "store.db" &&
        !add_status(hasher, std::filesystem::path(file.native() + "-wal"), true))
      return no_status(file);
    if (!composer) continue;
    auto header = global.header_of(*composer);
    own.write_byte(header ? 1 : 0);
    if (header) write_field(own, *header);
    digests.agent_files.emplace_back(file, own.finish());
  }
  // A file tied to no composer may be any composer's (the unnamed one's too).
  auto header = global.header_of(std::string(kUnnamedComposer));
  shared.write_byte(header ? 1 : 0);
  if (header) write_field(shared, *header);
  digests.shared = shared.finish();
  return Unit{};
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

// Every session under `path` the scope takes; with one session's, the global
// conversation of that session alone is read, and `conversation_failure`
// tells why the global store could not give it.
CursorResult<std::vector<AgentSession>> read_sessions(
    const std::filesystem::path& path, files::SkippedFiles* skipped, Scope scope,
    std::optional<std::string>* conversation_failure) {
  std::vector<AgentSession> sessions;
  const auto agent_folder = agent_folder_for(path);
  const std::filesystem::path global_database = global_state_db_beside(path);
  files::SkippedFiles global_skipped;
  GlobalConversations global(global_database, &global_skipped, scope);
  std::unordered_set<std::string> listed;
  std::unordered_map<std::string, Workspace> workspaces;
  auto entries = files::list_dir(path);
  if (entries) {
    // By name, so a composer two workspaces name keeps the same one's id.
    std::sort(entries->begin(), entries->end(),
              [](const files::DirEntry& a, const files::DirEntry& b) { return a.name < b.name; });
    for (const auto& entry : *entries) {
      if (entry.type != std::filesystem::file_type::directory) continue;
      // A read of some sessions opens only the workspaces their ids name:
      // an id asked for is the one a read of every workspace gives, so no
      // other workspace names its composer first.
      if (scope.only_ids && !names_workspace(*scope.only_ids, workspace_id_of(entry.name)))
        continue;
      read_workspace(entry, global, listed, workspaces, sessions, skipped);
    }
  } else if (!files::is_absent(entries.error())) {
    // Each store costs only itself: with the agent folder still to read, an
    // unlistable workspace folder is noted (its indexed sessions are kept)
    // rather than failing the whole source.
    if (!agent_folder) return make_err(CursorError::from_io(entries.error()));
    files::note_skipped(skipped, path, entries.error().message());
  }

  std::vector<AgentSession> agent_sessions;
  files::SkippedFiles agent_skipped;
  std::optional<std::unordered_set<std::string>> agent_composers;
  std::optional<CursorError> agent_failure;
  // The agent's conversations, read as a whole. A read of some sessions
  // reads them only to tell a catalogue's composer it wants from one of
  // theirs; digests read none (the agent folder's state is the source's).
  // A read of some sessions reads the conversations of the composers it
  // names alone: those asked for, and those of the catalogue it may list.
  std::optional<std::set<std::string>> agent_scope;
  if (scope.only_ids) {
    agent_scope.emplace();
    if (scope.only_composers) *agent_scope = *scope.only_composers;
    for (const auto& id : *scope.only_ids)
      if (auto part = id.rfind(kComposerPart); part != std::string::npos)
        agent_scope->insert(id.substr(part + kComposerPart.size()));
  }
  auto read_agent = [&] {
    if (agent_composers) return;
    agent_composers.emplace();
    if (!agent_folder) return;
    auto read = read_cursor_agent_sessions(*agent_folder, &agent_skipped,
                                           agent_scope ? &*agent_scope : nullptr);
    if (!read) {
      agent_failure = std::move(read).error();
      return;
    }
    agent_sessions = std::move(*read);
    for (const auto& session : agent_sessions)
      agent_composers->insert(std::string(cursor_agent_composer_id(session)));
  };
  if (global.digesting()) {
    if (agent_folder)
      if (auto state = agent_folder_state(*agent_folder, global, *scope.digests); !state)
        return make_err(std::move(state).error());
  } else if (!scope.only_ids || (scope.only_composers && !scope.only_composers->empty())) {
    read_agent();
  }
  if (agent_failure) return make_err(std::move(*agent_failure));
  // The catalogue's composers come after the agent's conversations, which
  // list one the agent folder keeps too. A custom ".cursor" folder is the
  // agent's, with no global store beside it.
  if (entries && paths::file_name(path) != ".cursor") {
    const auto agent_listed = [&](const std::string& composer_id) {
      if (global.digesting()) return false;
      read_agent();
      return agent_composers->contains(composer_id);
    };
    add_catalogue_composers(global, listed, agent_listed, workspaces, sessions);
    if (agent_failure) return make_err(std::move(*agent_failure));
  }
  for (auto& session : agent_sessions)
    if (global.wants_session(session.id) ||
        (scope.only_composers &&
         scope.only_composers->contains(std::string(cursor_agent_composer_id(session)))))
      sessions.push_back(std::move(session));

  if (!global_skipped.empty() && conversation_failure)
    *conversation_failure = global_skipped.front().error;
  if (skipped)
    for (auto& file : global_skipped) skipped->push_back(std::move(file));

  if (agent_folder) {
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
    const std::filesystem::path& path, files::SkippedFiles* skipped,
    const std::set<std::string>* only, const std::set<std::string>* only_composers) {
  return read_sessions(
      path, skipped, Scope{std::nullopt, only, nullptr, only ? only_composers : nullptr}, nullptr);
}

bool is_composer_session(std::string_view session_id, std::string_view composer_id) {
  return session_id.size() > composer_id.size() + kComposerPart.size() &&
         session_id.ends_with(composer_id) &&
         session_id.substr(0, session_id.size() - composer_id.size()).ends_with(kComposerPart);
}

CursorResult<CursorDigests> session_digests(const std::filesystem::path& path) {
  CursorDigests digests;
  files::SkippedFiles skipped;
  auto read = read_sessions(path, &skipped, Scope{std::nullopt, nullptr, &digests}, nullptr);
  if (!read) return make_err(std::move(read).error());
  if (!skipped.empty())
    return make_err(CursorError::from_message(paths::display(skipped.front().path) + ": " +
                                              skipped.front().error));
  if (digests.duplicate)
    return make_err(CursorError::from_message("two sessions share an id"));
  return digests;
}

CursorResult<std::vector<ConversationMessage>> read_cursor_thread_messages(
    const std::filesystem::path& path, std::string_view session_id) {
  std::optional<std::string> conversation_failure;
  auto sessions =
      read_sessions(path, nullptr, Scope{session_id, nullptr, nullptr}, &conversation_failure);
  if (!sessions) return make_err(std::move(sessions).error());
  // A conversation its store could not give is that store's error, not the
  // composer's name alone.
  if (conversation_failure) return make_err(CursorError::from_message(*conversation_failure));
  for (auto& session : *sessions)
    if (session.id == session_id) return std::move(session.messages);
  return std::vector<ConversationMessage>();
}

}  // namespace tamsel::cursor
