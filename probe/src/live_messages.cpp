#include "live_messages.h"

#include "agent_locations.h"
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

namespace tamsel::tamsel_probe {
namespace {

std::string error_text(const IoError& error) { return error.message(); }
std::string error_text(const db::SqliteError& error) { return error.message; }
std::string error_text(const cursor::CursorError& error) { return error.display(); }
std::string error_text(const opencode::OpenCodeError& error) { return error.message; }

// Adapts one agent's reader to MessageReader: same list, error as its text.
template <class ReadFn>
MessageReader text_errors(ReadFn read) {
  return [read](const Path& location, std::string_view session_id) -> Result<MessageList> {
    auto messages = read(location, session_id);
    if (!messages) return make_err(error_text(messages.error()));
    return std::move(messages).value();
  };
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
        if (may_hold(file, session_id, rule))
          return make_err("could not read " + paths::display(file.path) + ": " + file.error);
    }
    return std::move(messages).value();
  };
}

MessageReader reader_of(AgentFilter agent) {
  switch (agent) {
    case AgentFilter::All:
    case AgentFilter::Codex:
      return text_errors(codex::read_thread_messages);
    case AgentFilter::Claude:
      return naming_unread_files(
          [](const Path& root, std::string_view id, files::SkippedFiles* unread) {
            return claude::read_claude_thread_messages(root, id, unread);
          },
          HeldBy::NamedFile);
    case AgentFilter::Cursor:
      return text_errors(cursor::read_cursor_thread_messages);
    case AgentFilter::Amp:
      return naming_unread_files(amp::read_amp_thread_messages, HeldBy::AnyFile);
    case AgentFilter::Factory:
      return naming_unread_files(factory::read_factory_thread_messages, HeldBy::NamedFile);
    case AgentFilter::Pi:
      return naming_unread_files(pi::read_pi_agent_thread_messages, HeldBy::NamedFile);
    case AgentFilter::OpenCode:
      return text_errors(opencode::read_opencode_thread_messages);
  }
  return text_errors(codex::read_thread_messages);
}

Result<MessageList> read_agent_messages(AgentFilter agent,
                                        std::optional<Path> explicit_history_path,
                                        const CustomSources& custom_sources,
                                        std::string_view session_id) {
  auto locations = message_locations(agent, std::move(explicit_history_path), custom_sources);
  return read_messages_from_locations(locations, message_location_label(agent), session_id,
                                      reader_of(agent));
}

}  // namespace

std::vector<Path> message_locations(AgentFilter agent, std::optional<Path> explicit_history_path,
                                    const CustomSources& custom_sources) {
  if (agent == AgentFilter::All) agent = AgentFilter::Codex;
  std::vector<Path> list;
  if (explicit_history_path) list.push_back(std::move(*explicit_history_path));
  // The folder standing for a Codex database that was not found holds none.
  for (Path& location : agent_default_locations(agent))
    if (agent != AgentFilter::Codex ||
        !discovery::default_holds_no_history(AgentKind::Codex, location))
      list.push_back(std::move(location));
  for (const CustomSource& source : custom_sources)
    if (source.agent == agent) list.push_back(source.path);
  return unique_by_text(std::move(list));
}

std::string_view message_location_label(AgentFilter agent) {
  switch (agent) {
    case AgentFilter::All:
    case AgentFilter::Codex:
      return "Codex state database";
    case AgentFilter::Claude:
      return "Claude projects directory";
    case AgentFilter::Cursor:
      return "Cursor workspace storage directory";
    case AgentFilter::Amp:
      return "Amp history directory";
    case AgentFilter::Factory:
      return "Factory history directory";
    case AgentFilter::Pi:
      return "Pi Agent sessions directory";
    case AgentFilter::OpenCode:
      return "OpenCode database";
  }
  return "";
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
      last_failure = paths::display(location) + " returned 0 messages";
    } else {
      return std::move(messages).value();
    }
  }
  return make_err(std::move(last_failure));
}

Result<MessageList> read_codex_messages_from_sources(std::optional<Path> explicit_history_path,
                                                     const CustomSources& custom_sources,
                                                     std::string_view session_id) {
  return read_agent_messages(AgentFilter::Codex, std::move(explicit_history_path), custom_sources,
                             session_id);
}

Result<MessageList> read_claude_messages_from_sources(std::optional<Path> explicit_history_path,
                                                      const CustomSources& custom_sources,
                                                      std::string_view session_id) {
  return read_agent_messages(AgentFilter::Claude, std::move(explicit_history_path), custom_sources,
                             session_id);
}

Result<MessageList> read_cursor_messages_from_sources(std::optional<Path> explicit_history_path,
                                                      const CustomSources& custom_sources,
                                                      std::string_view session_id) {
  return read_agent_messages(AgentFilter::Cursor, std::move(explicit_history_path), custom_sources,
                             session_id);
}

Result<MessageList> read_amp_messages_from_sources(std::optional<Path> explicit_history_path,
                                                   const CustomSources& custom_sources,
                                                   std::string_view session_id) {
  return read_agent_messages(AgentFilter::Amp, std::move(explicit_history_path), custom_sources,
                             session_id);
}

Result<MessageList> read_factory_messages_from_sources(std::optional<Path> explicit_history_path,
                                                       const CustomSources& custom_sources,
                                                       std::string_view session_id) {
  return read_agent_messages(AgentFilter::Factory, std::move(explicit_history_path), custom_sources,
                             session_id);
}

Result<MessageList> read_pi_agent_messages_from_sources(std::optional<Path> explicit_history_path,
                                                        const CustomSources& custom_sources,
                                                        std::string_view session_id) {
  return read_agent_messages(AgentFilter::Pi, std::move(explicit_history_path), custom_sources,
                             session_id);
}

Result<MessageList> read_opencode_messages_from_sources(std::optional<Path> explicit_history_path,
                                                        const CustomSources& custom_sources,
                                                        std::string_view session_id) {
  return read_agent_messages(AgentFilter::OpenCode, std::move(explicit_history_path),
                             custom_sources, session_id);
}

Result<MessageList> read_messages_from_sources(AgentFilter filter,
                                               std::optional<Path> explicit_history_path,
                                               const CustomSources& custom_sources,
                                               std::string_view session_id) {
  const AgentFilter agent = filter == AgentFilter::All ? AgentFilter::Codex : filter;
  return read_agent_messages(agent, std::move(explicit_history_path), custom_sources, session_id);
}

}  // namespace tamsel::tamsel_probe
