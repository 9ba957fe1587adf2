#include "parsers/parsers.h"

#include "amp/amp_reader.h"
#include "claude/reader.h"
#include "codex/threads.h"
#include "cursor/workspace.h"
#include "factory/factory_reader.h"
#include "opencode/opencode_reader.h"
#include "pi/reader.h"
#include "sources/locations.h"
#include "support/paths.h"

namespace tamsel::parsers {
namespace {

std::string error_text(const IoError& e) { return e.message(); }
std::string error_text(const db::SqliteError& e) { return e.message; }
std::string error_text(const opencode::OpenCodeError& e) { return e.message; }
std::string error_text(const cursor::CursorError& e) { return e.display(); }

// Passes the list through; turns the reader's error into a Message.
template <class R>
ParseResult wrap(R&& result) {
  if (result.ok()) return std::move(result).value();
  return make_err(ParseError::message(error_text(result.error())));
}

}  // namespace

std::string ParseError::display() const {
  if (auto* io = std::get_if<Io>(&value_)) return "failed to read history file: " + io->error.message();
  if (auto* m = std::get_if<Message>(&value_)) return m->text;
  return "history file format is not supported yet";
}

ParseResult CodexParser::parse_path(const Path& p, files::SkippedFiles* skipped) const {
  return wrap(codex::read_thread_summaries(p, skipped));
}
ParseResult ClaudeCodeParser::parse_path(const Path& p, files::SkippedFiles* skipped) const {
  return wrap(claude::read_claude_project_sessions(p, skipped));
}
ParseResult CursorParser::parse_path(const Path& p, files::SkippedFiles* skipped) const {
  return wrap(cursor::read_cursor_workspace_sessions(p, skipped));
}
ParseResult AmpParser::parse_path(const Path& p, files::SkippedFiles* skipped) const {
  return wrap(amp::read_amp_sessions(p, skipped));
}
ParseResult OpenCodeParser::parse_path(const Path& p, files::SkippedFiles* skipped) const {
  return wrap(opencode::read_opencode_sessions(p, skipped));
}
ParseResult FactoryParser::parse_path(const Path& p, files::SkippedFiles* skipped) const {
  return wrap(factory::read_factory_sessions(p, skipped));
}
ParseResult PiAgentParser::parse_path(const Path& p, files::SkippedFiles* skipped) const {
  return wrap(pi::read_pi_agent_sessions(p, skipped));
}

ParseResult parse_history_source(AgentKind agent, const Path& path, files::SkippedFiles* skipped) {
  switch (agent) {
    case AgentKind::ClaudeCode: return ClaudeCodeParser{}.parse_path(path, skipped);
    case AgentKind::Codex: return CodexParser{}.parse_path(path, skipped);
    case AgentKind::Cursor: return CursorParser{}.parse_path(path, skipped);
    case AgentKind::OpenCode: return OpenCodeParser{}.parse_path(path, skipped);
    case AgentKind::Amp: return AmpParser{}.parse_path(path, skipped);
    case AgentKind::Factory: return FactoryParser{}.parse_path(path, skipped);
    case AgentKind::PiAgent: return PiAgentParser{}.parse_path(path, skipped);
  }
  return make_err(ParseError::unsupported());
}

SourceRead read_history_source(AgentKind agent, const Path& path, bool added_by_user) {
  const auto away = sources::away_locations(agent, path, added_by_user);
  if (sources::wholly_away(agent, path, away))
    return SourceRead{make_err(ParseError::message(away.front().reason)), {}, true};
  files::SkippedFiles skipped;
  SourceRead read{parse_history_source(agent, path, &skipped), std::move(skipped), !away.empty()};
  for (const auto& location : away) {
    files::SkippedFile file{location.path, location.reason};
    if (!paths::equal_by_component(location.path, path)) file.store = location.path;
    read.skipped.push_back(std::move(file));
  }
  return read;
}

std::string source_failure_notice(AgentKind agent, const Path& path, const ParseError& error) {
  std::string out(display_name(agent));
  out += " source failed at ";
  out += paths::shown(path);
  out += ": ";
  out += error.display();
  return out;
}

std::string skipped_file_notice(AgentKind agent, const Path& path, const files::SkippedFile& file) {
  // One file left out of a source that was read: the source did not fail.
  // A file of another store than the source's own folder says whose it is.
  std::string out(display_name(agent));
  out += " source at " + paths::shown(path) + ": skipped " + paths::shown(file.path);
  if (file.store && !paths::equal_by_component(*file.store, path))
    out += " of the store at " + paths::shown(*file.store);
  out += ": " + file.error;
  return out;
}

}  // namespace tamsel::parsers
