#include "detail/live_messages.h"

#include "amp/amp_reader.h"
#include "claude/reader.h"
#include "codex/threads.h"
#include "cursor/workspace.h"
#include "discovery/discovery.h"
#include "factory/factory_reader.h"
#include "opencode/opencode_reader.h"
#include "pi/reader.h"
#include "support/files.h"
#include "support/paths.h"

namespace tamsel::detail {
namespace {

std::string error_text(const IoError& error) { return error.message(); }
std::string error_text(const db::SqliteError& error) { return error.message; }
std::string error_text(const cursor::CursorError& error) { return error.display(); }
std::string error_text(const opencode::OpenCodeError& error) { return error.message; }

// Adapts one agent's reader to MessageReader: same list, error as its text,
// naming the location where the text does not ("unable to open database
// file" says nothing of which).
template <class ReadFn>
MessageReader text_errors(ReadFn read) {
  return [read](const Path& location, std::string_view session_id) -> Result<MessageList> {
    auto messages = read(location, session_id);
    if (!messages) {
      std::string text = error_text(messages.error());
      const std::string where = paths::shown(location);
      if (text.find(where) == std::string::npos) text = "could not read " + where + ": " + text;
      return make_err(std::move(text));
    }
    return std::move(messages).value();
  };
}

std::string unread_error(const files::SkippedFile& file) {
  return "could not read " + paths::shown(file.path) + ": " + file.error;
}

// Which unread file may have held the session asked for.
enum class HeldBy {
  NamedFile,  // a file named after the session ("<id>" or "<anything>_<id>")
  AnyFile,    // any file: a session's lines may be spread over several
};

bool may_hold(const files::SkippedFile& file, std::string_view session_id, HeldBy rule) {
  if (rule == HeldBy::AnyFile) return true;
  const std::string stem = paths::file_stem(file.path);
  return stem == session_id || (stem.size() > session_id.size() && stem.ends_with(session_id) &&
                                stem[stem.size() - session_id.size() - 1] == '_');
}

// A session file that cannot be read would otherwise look like a session
// that is not there: when nothing was found and a file that may have held the
// session was left out, that file and why is the answer's error.
template <class ReadFn>
MessageReader naming_unread_files(ReadFn read, HeldBy rule) {
  return [read, rule](const Path& location, std::string_view session_id) -> Result<MessageList> {
    files::SkippedFiles unread;
    auto messages = read(location, session_id, &unread);
    if (!messages) return make_err(error_text(messages.error()));
    if (messages->empty()) {
      for (const auto& file : unread)
        if (may_hold(file, session_id, rule)) return make_err(unread_error(file));
    }
    return std::move(messages).value();
  };
}

// Codex answers a thread whose rollout cannot be read with the thread's
// preview: what the index already holds, so the rollout is the answer's error.
MessageReader codex_reader() {
  return [](const Path& database, std::string_view thread_id) -> Result<MessageList> {
    files::SkippedFiles unread;
    auto messages = codex::read_thread_messages(database, thread_id, &unread);
    if (!messages)
      return make_err("could not read " + paths::shown(database) + ": " +
                      error_text(messages.error()));
    if (!unread.empty()) return make_err(unread_error(unread.front()));
    return std::move(messages).value();
  };
}

}  // namespace

std::vector<Path> message_locations(AgentKind agent, std::optional<Path> explicit_history_path,
                                    std::vector<Path> custom_paths) {
  std::vector<Path> list;
  if (explicit_history_path) list.push_back(std::move(*explicit_history_path));
  // The folder standing for a Codex database that was not found holds none.
  for (Path& location : discovery::agent_reading_locations(agent))
    if (agent != AgentKind::Codex || !discovery::default_holds_no_history(agent, location))
      list.push_back(std::move(location));
  for (Path& path : custom_paths) list.push_back(std::move(path));
  return paths::unique_by_text(std::move(list));
}

std::string_view message_location_label(AgentKind agent) {
  switch (agent) {
    case AgentKind::Codex:
      return "Codex state database";
    case AgentKind::ClaudeCode:
      return "Claude projects directory";
    case AgentKind::Cursor:
      return "Cursor workspace storage directory";
    case AgentKind::Amp:
      return "Amp history directory";
    case AgentKind::Factory:
      return "Factory history directory";
    case AgentKind::PiAgent:
      return "Pi Agent sessions directory";
    case AgentKind::OpenCode:
      return "OpenCode database";
  }
  return "";
}

MessageReader message_reader(AgentKind agent) {
  switch (agent) {
    case AgentKind::Codex:
      return codex_reader();
    case AgentKind::ClaudeCode:
      return naming_unread_files(
          [](const Path& root, std::string_view id, files::SkippedFiles* unread) {
            return claude::read_claude_thread_messages(root, id, unread);
          },
          HeldBy::NamedFile);
    case AgentKind::Cursor:
      return text_errors(cursor::read_cursor_thread_messages);
    case AgentKind::Amp:
      return naming_unread_files(amp::read_amp_thread_messages, HeldBy::AnyFile);
    case AgentKind::Factory:
      return naming_unread_files(factory::read_factory_thread_messages, HeldBy::NamedFile);
    case AgentKind::PiAgent:
      return naming_unread_files(pi::read_pi_agent_thread_messages, HeldBy::NamedFile);
    case AgentKind::OpenCode:
      return text_errors(opencode::read_opencode_thread_messages);
  }
  return codex_reader();
}

std::vector<Path> files_read_for(AgentKind agent, const Path& location,
                                 std::string_view session_id) {
  if (agent != AgentKind::Codex && agent != AgentKind::OpenCode) return {};
  Path log = location;
  log += "-wal";
  std::vector<Path> files{location, std::move(log)};
  if (agent == AgentKind::Codex)
    if (auto rollout = codex::thread_rollout_file(location, session_id))
      files.push_back(std::move(*rollout));
  return files;
}

Result<MessageList> read_messages_from_locations(const std::vector<Path>& locations,
                                                 std::string_view label,
                                                 std::string_view session_id,
                                                 const MessageReader& reader) {
  // "a" before every label, "Amp" and "OpenCode" included: the text callers
  // already match on.
  if (locations.empty()) return make_err("could not find a " + std::string(label));
  std::string last_failure;
  for (const Path& location : locations) {
    auto messages = reader(location, session_id);
    if (!messages) {
      last_failure = std::move(messages).error();
    } else if (messages->empty()) {
      last_failure = paths::shown(location) + " returned 0 messages";
    } else {
      return std::move(messages).value();
    }
  }
  return make_err(std::move(last_failure));
}

Result<MessageList> read_session_messages(AgentKind agent,
                                          std::optional<Path> explicit_history_path,
                                          std::vector<Path> custom_paths,
                                          std::string_view session_id) {
  return read_messages_from_locations(
      message_locations(agent, std::move(explicit_history_path), std::move(custom_paths)),
      message_location_label(agent), session_id, message_reader(agent));
}

}  // namespace tamsel::detail
