#include "factory/factory_reader.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "blocks/content_blocks.h"
#include "factory/scanners.h"
#include "sources/reachability.h"
#include "support/files.h"
#include "support/json_scan.h"
#include "support/paths.h"
#include "support/project_folder.h"
#include "support/text.h"
#include "support/work_pool.h"
#include "text/session_name.h"
#include "text/users_words.h"

namespace tamsel::factory {
namespace {

using models::AgentSession;
using models::ConversationMessage;
using models::Instant;
using models::MessageRole;

std::optional<MessageRole> role_from(std::string_view role) {
  if (role == "user") return MessageRole::User;
  if (role == "assistant") return MessageRole::Assistant;
  if (role == "tool") return MessageRole::Tool;
  if (role == "system" || role == "developer") return MessageRole::System;
  return std::nullopt;
}

// The user's words, never the agent's wrapping, title the session.
std::string first_line_title(std::string_view text) { return text::title_line(text); }

// The sessions-index.json of each ".factory" folder, read at most once per
// call however many session files ask for it. None when it cannot be read.
class SessionIndexCache {
 public:
  // Files are read on several threads; entries are never removed, so the
  // reference handed out stays valid.
  const std::optional<std::string>& index_of(const Path& factory_dir) {
    std::lock_guard lock(mutex_);
    auto it = by_folder_.find(factory_dir);
    if (it == by_folder_.end()) {
      std::optional<std::string> text;
      if (auto read = files::read_file_utf8(factory_dir / "sessions-index.json"))
        text = std::move(*read);
      it = by_folder_.emplace(factory_dir, std::move(text)).first;
    }
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::map<Path, std::optional<std::string>> by_folder_;
};

// The working folder the nearest enclosing ".factory" folder's index records
// for the session: the "cwd" of the session's own entry.
std::optional<Path> enclosing_factory_folder(const Path& session_file) {
  Path p = session_file;
  for (;;) {
    if (paths::file_name(p) == ".factory") return p;
    Path parent = p.parent_path();
    if (parent.empty() || parent == p) return std::nullopt;
    p = std::move(parent);
  }
}

std::optional<std::string> indexed_working_folder(const Path& session_file,
                                                  std::string_view session_id,
                                                  SessionIndexCache& cache) {
  auto folder = enclosing_factory_folder(session_file);
  if (!folder) return std::nullopt;
  const std::optional<std::string>& index = cache.index_of(*folder);
  if (!index) return std::nullopt;
  // The entries are the index's elements, or those of the lists it holds.
  std::vector<std::string_view> lists;
  if (json_scan::is_object(json_scan::value_at(*index, json_scan::skip_space(*index, 0))
                               .value_or(std::string_view()))) {
    for (json_scan::Members m(*index); m.next();)
      if (json_scan::is_array(m.value())) lists.push_back(m.value());
  } else {
    lists.push_back(*index);
  }
  for (std::string_view list : lists)
    for (std::string_view entry : json_scan::array_elements(list)) {
      const json_scan::Object fields(entry);
      if (fields.string("sessionId") == session_id) return fields.string("cwd");
    }
  return std::nullopt;
}

std::string project_path_for(const Path& session_file, const std::string& session_id,
                             std::optional<std::string>&& working_folder,
                             SessionIndexCache& cache) {
  if (working_folder) return std::move(*working_folder);
  if (auto indexed = indexed_working_folder(session_file, session_id, cache))
    return std::move(*indexed);
  std::string folder = paths::file_name(session_file.parent_path());
  // Factory names a project's folder after its path, "/" written as "-".
  if (folder.size() > 1 && folder.front() == '-' && text::is_valid_utf8(folder))
    return project_folder::decode(std::string_view(folder).substr(1));
  if (text::is_valid_utf8(folder) && !text::trim_whitespace(folder).empty()) return folder;
  return "Unknown Project";
}

struct Totals {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cache_read_tokens = 0;
  std::uint32_t cache_creation_tokens = 0;
};

struct Settings : Totals {
  std::optional<std::string> model;
  // The session's own calls alone, without any subagent's.
  Totals own;
  // Factory's own mark of a session run for another: a subagent, a side chat.
  bool callers_work = false;
  // The sessions whose totals droid has folded into the inclusive ones.
  std::set<std::string, std::less<>> counted_children;
};

// The totals a settings file holds. Current droid keeps them nested:
// "tokenUsage" is the session's own calls, "inclusiveTokenUsage" those and
// every subagent's total droid folded in as each finished (its
// "childInclusiveTokenUsageBySessionId"). A subagent is never a row of its
// own, so the inclusive totals count its tokens exactly once, in its caller.
// Older versions wrote flat top-level counts; "lastCallTokenUsage" is one
// call's, never the session's.
//
// The inclusive totals are droid's sum over the session's own, so they hold
// at least those: a count they lack (a stale or emptied sum) is the session's
// own. A fork (a side chat, "/fork") starts from a copy of its source's
// settings with the own totals left out; until droid first opens it and sets
// them to zero, the inclusive totals it holds are its source's, not its own.
// Returns whether the inclusive totals were taken.
bool read_totals(const json_scan::Object& fields, Settings& settings) {
  const std::string_view own_totals = fields.object("tokenUsage");
  const std::string_view inclusive_totals =
      own_totals.empty() ? std::string_view() : fields.object("inclusiveTokenUsage");
  if (own_totals.empty() && !fields.object("inclusiveTokenUsage").empty()) return false;
  const json_scan::Object own(own_totals);
  const json_scan::Object inclusive(inclusive_totals);
  const json_scan::Object& from = own_totals.empty() ? fields : own;
  // Saturated rather than cut to the low 32 bits, so a huge total cannot
  // wrap to a small one.
  auto total = [&](std::string_view key) {
    return models::saturate_u32(
        std::max(from.u64(key).value_or(0), inclusive.u64(key).value_or(0)));
  };
  settings.input_tokens = total("inputTokens");
  settings.output_tokens = total("outputTokens");
  settings.cache_read_tokens = total("cacheReadTokens");
  settings.cache_creation_tokens = total("cacheCreationTokens");
  auto own_total = [&](std::string_view key) {
    return models::saturate_u32(from.u64(key).value_or(0));
  };
  settings.own = Totals{own_total("inputTokens"), own_total("outputTokens"),
                        own_total("cacheReadTokens"), own_total("cacheCreationTokens")};
  return !inclusive_totals.empty();
}

// droid tags a subagent's settings "subagent" and a side chat's "btw-fork".
bool tagged_callers_work(const json_scan::Object& fields) {
  auto tags = fields.get("tags");
  if (!tags) return false;
  for (std::string_view tag : json_scan::array_elements(*tags)) {
    auto name = json_scan::string_member(tag, "name");
    if (name == "subagent" || name == "btw-fork") return true;
  }
  return false;
}

// "abc.jsonl" has its settings in "abc.settings.json"; a missing file gives
// no values. One that is there but cannot be read fails: the session read
// without it would lose its model and token totals.
Result<Settings, IoError> read_settings(const Path& session_file) {
  Settings settings;
  // Something else under that name (a folder) is no settings file at all.
  const Path file = settings_file_of(session_file);
  if (!files::is_file_following_links(file)) {
    // A link that leads nowhere holds settings on a disk that is away: the
    // session waits for them rather than being indexed without them.
    if (auto away = sources::dangling_link_on_way(file); away && *away == file)
      return make_err(IoError::from_errno(ENOENT));
    return settings;
  }
  auto text = files::read_file_utf8(file);
  if (!text) {
    if (files::is_absent(text.error())) return settings;
    return make_err(text.error());
  }
  const json_scan::Object fields(*text);
  settings.model = fields.string("model");
  const bool inclusive = read_totals(fields, settings);
  settings.callers_work = tagged_callers_work(fields);
  if (inclusive)
    for (json_scan::Members child(fields.object("childInclusiveTokenUsageBySessionId")); child.next();)
      settings.counted_children.emplace(child.key());
  return settings;
}

// The sessions folder a session file lies below: its nearest enclosing
// folder named "sessions".
std::optional<Path> sessions_folder_of(const Path& session_file) {
  for (Path p = session_file.parent_path(); !p.empty(); p = p.parent_path()) {
    if (paths::file_name(p) == "sessions") return p;
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

// The caller a session file's start line names, read from its first line
// alone: a side chat holds a copy of its caller's conversation.
std::optional<std::string> calling_session_of(const Path& file) {
  // A start line is short; a file that opens otherwise names no caller.
  constexpr std::size_t kLongestStart = 64 * 1024;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(kLongestStart, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::size_t end = head.find('\n');
  if (end == std::string::npos && head.size() == kLongestStart) return std::nullopt;
  const json_scan::Object line(std::string_view(head).substr(0, end));
  if (line.string("type") != "session_start") return std::nullopt;
  auto caller = line.string("callingSessionId");
  if (!caller || caller->empty()) return std::nullopt;
  return caller;
}

// droid's side chats ("/btw"), by the session each was asked beside, read
// at most once per sessions folder however many sessions ask.
class SideChats {
 public:
  std::vector<Path> of(const Path& sessions_dir, std::string_view caller) {
    std::lock_guard lock(mutex_);
    auto it = by_folder_.find(sessions_dir);
    if (it == by_folder_.end()) {
      std::multimap<std::string, Path, std::less<>> chats;
      std::vector<Path> found;
      collect_jsonl_files(sessions_dir / "btw", found);
      for (Path& file : found)
        if (auto called_by = calling_session_of(file)) chats.emplace(std::move(*called_by), std::move(file));
      it = by_folder_.emplace(sessions_dir, std::move(chats)).first;
    }
    // A side chat asked beside a side chat is its caller's caller's work
    // too: the chats are followed down from the session, each once.
    std::vector<Path> out;
    std::set<std::string, std::less<>> asked{std::string(caller)};
    std::vector<std::string> callers{std::string(caller)};
    while (!callers.empty()) {
      const std::string next = std::move(callers.back());
      callers.pop_back();
      for (auto [first, last] = it->second.equal_range(next); first != last; ++first) {
        if (!asked.insert(paths::file_stem(first->second)).second) continue;
        out.push_back(first->second);
        callers.push_back(paths::file_stem(first->second));
      }
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::map<Path, std::multimap<std::string, Path, std::less<>>> by_folder_;
};

// A side chat's tokens are spent beside its caller, and droid folds them into
// no total: they join the caller's row, each chat once. A subagent's total
// droid folds itself, and one it has folded is not added again.
void add_side_chats(const Path& session_file, const std::string& session_id, Settings& settings,
                    SideChats& side_chats) {
  auto sessions_dir = sessions_folder_of(session_file);
  if (!sessions_dir) return;
  for (const Path& chat : side_chats.of(*sessions_dir, session_id)) {
    if (settings.counted_children.contains(paths::file_stem(chat))) continue;
    auto chat_settings = read_settings(chat);
    if (!chat_settings) continue;
    auto add = [](std::uint32_t& total, std::uint32_t more) {
      total = models::saturate_u32(std::uint64_t{total} + more);
    };
    add(settings.input_tokens, chat_settings->input_tokens);
    add(settings.output_tokens, chat_settings->output_tokens);
    add(settings.cache_read_tokens, chat_settings->cache_read_tokens);
    add(settings.cache_creation_tokens, chat_settings->cache_creation_tokens);
  }
}

// droid's "/compact" moves a conversation on into a new session: its start
// names the session it continues ("parent", with no message it was forked
// at), its first line after the start is the compaction's summary, and its
// own totals start from the parent's own. Those the parent's row already
// counts: the successor's row counts what was spent after them.
void take_out_inherited(const Path& session_file, const std::string& parent, Settings& settings) {
  // A name of droid's own (a UUID); anything that could lead out of the
  // folder names no session.
  if (parent.empty() || parent.front() == '.' ||
      parent.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    return;
  const std::string parent_file = parent + ".jsonl";
  // droid keeps the successor in its parent's working folder's project
  // folder; a parent moved elsewhere is looked for in the other ones.
  std::vector<Path> folders{session_file.parent_path()};
  if (auto sessions_dir = sessions_folder_of(session_file))
    if (auto listed = files::list_dir(*sessions_dir))
      for (const files::DirEntry& entry : *listed)
        if (entry.type == std::filesystem::file_type::directory && entry.path != folders.front())
          folders.push_back(entry.path);
  for (const Path& folder : folders) {
    if (!files::is_file_following_links(settings_file_of(folder / parent_file))) continue;
    auto parents = read_settings(folder / parent_file);
    if (!parents) return;
    auto less = [](std::uint32_t& total, std::uint32_t inherited) {
      total = total > inherited ? total - inherited : 0;
    };
    less(settings.input_tokens, parents->own.input_tokens);
    less(settings.output_tokens, parents->own.output_tokens);
    less(settings.cache_read_tokens, parents->own.cache_read_tokens);
    less(settings.cache_creation_tokens, parents->own.cache_creation_tokens);
    return;
  }
}

// What the lines of one session file have said so far.
struct SessionState {
  std::string id;
  std::string title;
  std::optional<std::string> working_folder;
  std::optional<std::string> model;
  std::optional<Instant> earliest;
  std::optional<Instant> latest;
  std::vector<ConversationMessage> messages;
  blocks::ToolCallPositions calls;
  // The session was started for another one: a Task subagent or a side chat
  // names the session and the call it works for.
  bool callers_work = false;
  // The session a "/compact" successor continues, once its summary follows
  // its start.
  std::optional<std::string> continues;
};

void apply_session_start(const json_scan::Object& line, SessionState& state) {
  if (auto id = line.string("id")) state.id = std::move(*id);
  if (auto title = line.string("sessionTitle")) {
    state.title = std::move(*title);
  } else if (auto plain = line.string("title")) {
    state.title = std::move(*plain);
  }
  if (auto cwd = line.string("cwd")) state.working_folder = std::move(*cwd);
  auto caller = line.string("callingSessionId");
  if (caller && !caller->empty()) state.callers_work = true;
  if (!line.get("forkedAtMessageId")) state.continues = line.string("parent");
}

void apply_message(const json_scan::Object& line, std::size_t line_index,
                   const std::string& shown_path, SessionState& state) {
  const std::string_view message = line.object("message");
  if (message.empty()) return;
  const json_scan::Object said(message);
  auto role_text = said.string("role");
  if (!role_text) return;
  auto role = role_from(*role_text);
  if (!role) return;

  // An undated message keeps the epoch as its own time but does not drag the
  // session's start back to it.
  std::optional<Instant> dated;
  if (auto stamp = line.string("timestamp")) dated = parse_rfc3339_millis(*stamp);
  const Instant time = dated.value_or(models::kEpoch);

  std::string id;
  if (auto own = line.string("id")) {
    id = std::move(*own);
  } else {
    id = shown_path + ":" + std::to_string(line_index);
  }
  // The content is Anthropic's blocks: a tool_use block is a tool call, the
  // tool_result that answers it (in the next user line) joins it, thinking
  // is the model's own working (blocks::append_messages).
  const std::size_t before = state.messages.size();
  if (auto content = said.get("content"))
    blocks::append_messages(*content, *role, id, time, state.messages, state.calls);
  if (state.messages.size() == before) return;
  // droid opens a session with a user message of its own reminders (its id
  // "context-..."): the agent's context, never the user's request.
  for (std::size_t i = before; i < state.messages.size(); ++i) {
    ConversationMessage& m = state.messages[i];
    if (m.role == MessageRole::User && text::is_agents_wrapping(m.text)) m.role = MessageRole::System;
  }

  if (dated) {
    state.earliest = state.earliest ? std::min(*state.earliest, *dated) : *dated;
    state.latest = state.latest ? std::max(*state.latest, *dated) : *dated;
  }
  if (!state.model) state.model = line.string("model");
  if (!state.model) state.model = said.string("model");
  const ConversationMessage& first = state.messages[before];
  // A placeholder title is no name: the first request titles the session.
  if (first.role == MessageRole::User && !text::is_given_name(state.title))
    state.title = first_line_title(first.text);
}

// Fails only when the session's settings file cannot be read.
Result<std::optional<AgentSession>, IoError> read_session_text(const Path& file,
                                                               std::string_view content,
                                                               SessionIndexCache& cache,
                                                               SideChats& side_chats) {
  SessionState state;
  std::string stem = paths::file_stem(file);
  state.id = text::is_valid_utf8(stem) ? std::move(stem) : "factory-session";
  const std::string shown_path = paths::display(file);

  std::size_t line_index = 0;
  // Whether the line after the start is yet to come.
  bool after_start = false;
  for (std::string_view text : text::Lines(content)) {
    const std::size_t index = line_index++;
    const json_scan::Object line(text);
    if (!line.whole()) continue;
    auto kind = line.string("type");
    if (!kind) continue;
    if (after_start && *kind != "compaction_state") state.continues.reset();
    after_start = *kind == "session_start";
    if (*kind == "session_start") {
      apply_session_start(line, state);
    } else if (*kind == "message") {
      apply_message(line, index, shown_path, state);
    }
  }
  // A subagent's or a side chat's work is its caller's: the caller's call
  // shows it, and the caller's totals hold its tokens.
  if (state.messages.empty() || state.callers_work || is_side_chat(file))
    return std::optional<AgentSession>{};

  auto read_settings_file = read_settings(file);
  if (!read_settings_file) return make_err(read_settings_file.error());
  Settings& settings = *read_settings_file;
  if (settings.callers_work) return std::optional<AgentSession>{};
  if (state.continues) take_out_inherited(file, *state.continues, settings);
  add_side_chats(file, state.id, settings, side_chats);
  AgentSession session;
  session.project_path = project_path_for(file, state.id, std::move(state.working_folder), cache);
  session.id = std::move(state.id);
  session.agent = AgentKind::Factory;
  std::string_view title = text::trim_whitespace(state.title);
  session.title = title.empty() ? std::string("Factory Session") : std::string(title);
  session.source_path = file;
  session.model = settings.model ? std::move(settings.model) : std::move(state.model);
  session.created_at = state.earliest.value_or(models::kEpoch);
  session.updated_at = state.latest.value_or(models::kEpoch);
  session.input_tokens = settings.input_tokens;
  session.output_tokens = settings.output_tokens;
  session.cache_read_tokens = settings.cache_read_tokens;
  session.cache_creation_tokens = settings.cache_creation_tokens;
  session.message_count = models::saturate_u32(state.messages.size());
  session.tool_call_count = AgentSession::count_tool_calls(state.messages);
  session.messages = std::move(state.messages);
  return std::optional<AgentSession>{std::move(session)};
}

}  // namespace

std::optional<Path> default_factory_history_dir() {
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return *home / ".factory";
}

void collect_jsonl_files(const Path& folder, std::vector<Path>& files) {
  files::collect_files(
      folder, [](const files::DirEntry& entry) { return files::has_extension(entry, "jsonl"); },
      files);
}

Result<std::vector<Path>, IoError> factory_session_files(const Path& root,
                                                         files::SkippedFiles* skipped) {
  const bool is_sessions_folder = paths::file_name(root) == "sessions";
  const Path sessions_dir = is_sessions_folder ? root : root / "sessions";
  // Below the history folder a "sessions" link is not followed; it could
  // lead anywhere on the machine.
  if (!is_sessions_folder && !files::is_folder_below_root(sessions_dir, skipped)) {
    auto listed = files::list_dir(root);
    if (!listed && !files::is_absent(listed.error())) return make_err(listed.error());
    return std::vector<Path>{};
  }
  // A sessions folder out of reach below a history folder there is away, not
  // a failure: the history folder's source names it and keeps its sessions.
  if (!is_sessions_folder && sources::obstacle_on_way(sessions_dir, sources::LocationKind::Folder))
    return std::vector<Path>{};
  auto listed = files::collect_source_files(
      sessions_dir,
      [](const files::DirEntry& entry) { return files::has_extension(entry, "jsonl"); }, skipped);
  if (!listed) return listed;
  std::sort(listed->begin(), listed->end(),
            [](const Path& a, const Path& b) { return paths::compare_by_component(a, b) < 0; });
  return listed;
}

bool is_side_chat(const Path& session_file) {
  const Path folder = session_file.parent_path();
  return paths::file_name(folder) == "btw" && paths::file_name(folder.parent_path()) == "sessions";
}

Path settings_file_of(const Path& session_file) {
  Path path = session_file;
  path.replace_extension("settings.json");
  return path;
}

std::optional<Path> session_index_file_of(const Path& session_file) {
  auto folder = enclosing_factory_folder(session_file);
  if (!folder) return std::nullopt;
  return *folder / "sessions-index.json";
}

Result<std::optional<AgentSession>, IoError> read_factory_session_file(const Path& file) {
  auto content = files::read_file_utf8(file);
  if (!content) return make_err(content.error());
  SessionIndexCache index_cache;
  SideChats side_chats;
  return read_session_text(file, *content, index_cache, side_chats);
}

Result<std::vector<AgentSession>, IoError> read_factory_sessions(const Path& root,
                                                                 files::SkippedFiles* skipped) {
  auto listed = factory_session_files(root, skipped);
  if (!listed) return make_err(listed.error());
  std::vector<Path>& session_files = *listed;

  // Read and parsed on the pool, taken in path order.
  SessionIndexCache index_cache;
  SideChats side_chats;
  struct FileRead {
    std::optional<AgentSession> session;
    std::optional<std::string> error;
  };
  auto reads = work_pool::map_in_order<FileRead>(session_files.size(), [&](std::size_t i) {
    const Path& file = session_files[i];
    auto content = files::read_file_utf8(file);
    if (!content) return FileRead{std::nullopt, content.error().message()};
    auto session = read_session_text(file, *content, index_cache, side_chats);
    if (!session)
      return FileRead{std::nullopt, "its settings file " + paths::shown(settings_file_of(file)) +
                                        " cannot be read: " + session.error().message()};
    return FileRead{std::move(*session), std::nullopt};
  });
  std::vector<AgentSession> sessions;
  for (std::size_t i = 0; i < session_files.size(); ++i) {
    if (reads[i].error) {
      files::note_skipped(skipped, session_files[i], std::move(*reads[i].error));
      continue;
    }
    if (reads[i].session) sessions.push_back(std::move(*reads[i].session));
  }
  models::sort_newest_first(sessions);
  return sessions;
}

Result<std::vector<ConversationMessage>, IoError> read_factory_thread_messages(
    const Path& root, std::string_view session_id, files::SkippedFiles* skipped) {
  auto sessions = read_factory_sessions(root, skipped);
  if (!sessions) return make_err(sessions.error());
  for (AgentSession& session : *sessions)
    if (session.id == session_id) return std::move(session.messages);
  return std::vector<ConversationMessage>{};
}

}  // namespace tamsel::factory
