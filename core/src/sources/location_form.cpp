#include "sources/location_form.h"

#include <vector>

#include "amp/amp_reader.h"
#include "cursor/locations.h"
#include "sources/history_files.h"
#include "sources/sources.h"
#include "support/files.h"
#include "support/paths.h"

namespace tamsel::sources {
namespace {

using Path = std::filesystem::path;

bool has_jsonl_directly(const Path& folder) {
  auto listed = files::list_dir(folder);
  if (!listed) return false;
  for (const auto& entry : *listed)
    if (entry.type != std::filesystem::file_type::directory && files::has_extension(entry, "jsonl"))
      return true;
  return false;
}

bool has_any(const std::optional<std::vector<Path>>& found) { return found && !found->empty(); }

// The folder a Factory or Pi Agent reader takes its sessions from: the
// location itself when it is named "sessions", else its "sessions" folder.
Path sessions_folder_of(const Path& location) {
  return paths::file_name(location) == "sessions" ? location : location / "sessions";
}

// Whether `location` holds the agent's history in the form its reader reads:
// for a folder agent, at least one session file where the reader looks; for
// a database agent, a file (whether it is a sound database is the reader's
// to tell).
bool holds_form(AgentKind agent, const Path& location) {
  switch (agent) {
    case AgentKind::ClaudeCode:
      return files::is_dir_following_links(location) && has_any(claude_project_files(location));
    case AgentKind::Codex:
    case AgentKind::OpenCode:
      return files::is_file_following_links(location);
    case AgentKind::Cursor:
      if (!files::is_dir_following_links(location)) return false;
      if (has_any(cursor_workspace_files(location))) return true;
      if (paths::file_name(location) == ".cursor") return !cursor_agent_files(location).empty();
      // The default storage folder is read with ~/.cursor, which may hold
      // every session there is.
      if (auto storage = cursor::default_cursor_workspace_storage_dir();
          storage && paths::equal_by_component(*storage, location))
        if (auto agent = cursor::default_cursor_agent_dir())
          return !cursor_agent_files(*agent).empty();
      return false;
    case AgentKind::Amp:
      return files::is_dir_following_links(location) &&
             (!jsonl_tree_files(location).empty() || !amp::thread_store_files(location).empty());
    case AgentKind::Factory:
    case AgentKind::PiAgent:
      return files::is_dir_following_links(location) &&
             !jsonl_tree_files(sessions_folder_of(location)).empty();
  }
  return false;
}

// What the agent's location is, as the issue says it after "expected".
std::string_view expected_form(AgentKind agent) {
  switch (agent) {
    case AgentKind::ClaudeCode:
      return "Claude Code's projects folder, which holds one folder per project with .jsonl "
             "session files, e.g. ~/.claude/projects";
    case AgentKind::Codex:
      return "Codex's state database file, state_<n>.sqlite in ~/.codex or ~/.codex/sqlite, "
             "e.g. ~/.codex/state_5.sqlite";
    case AgentKind::Cursor:
      return "Cursor's workspaceStorage folder, which holds one folder per workspace with a "
             "state.vscdb, e.g. ~/.config/Cursor/User/workspaceStorage, or its ~/.cursor folder";
    case AgentKind::OpenCode:
      return "OpenCode's database file, e.g. ~/.local/share/opencode/opencode.db";
    case AgentKind::Amp:
      return "Amp's data folder, e.g. ~/.local/share/amp, or its threads folder with "
             "T-<id>.json thread files, or its history folder with .jsonl thread files at any "
             "depth, e.g. ~/.config/amp";
    case AgentKind::Factory:
      return "Factory's folder that holds a folder named sessions, e.g. ~/.factory, or that "
             "sessions folder";
    case AgentKind::PiAgent:
      return "Pi Agent's folder named sessions, e.g. ~/.pi/agent/sessions, or the folder that "
             "holds it";
  }
  return "";
}

// The places one level off where users find the history and give their
// parent instead: the agent's home folder, or the user's home folder.
std::vector<std::string_view> nearby_below(AgentKind agent) {
  switch (agent) {
    case AgentKind::ClaudeCode:
      return {"projects", ".claude/projects"};
    case AgentKind::Cursor:
      return {"workspaceStorage", "User/workspaceStorage",
              cursor::kCursorWorkspaceStorageRelativeDir, ".cursor"};
    case AgentKind::OpenCode:
      return {"opencode.db", ".local/share/opencode/opencode.db"};
    case AgentKind::Amp:
      return {"amp", ".local/share/amp", ".config/amp"};
    case AgentKind::Factory:
      return {".factory"};
    case AgentKind::PiAgent:
      return {"agent/sessions", ".pi/agent/sessions"};
    case AgentKind::Codex:
      return {};
  }
  return {};
}

// The newest Codex state database a folder given for it holds, as the
// default location finds it in ~/.codex: in the folder, its sqlite folder,
// or, for a home folder, its .codex.
std::optional<Path> codex_database_near(const Path& folder) {
  if (auto found = latest_codex_state_database_among({folder, folder / "sqlite"})) return found;
  if (files::is_dir_following_links(folder / ".codex"))
    return latest_codex_state_database_for_home(folder);
  return std::nullopt;
}

std::optional<std::string> form_problem(AgentKind agent, const Path& location) {
  const std::string expected = "Expected: " + std::string(expected_form(agent));
  const bool database = agent == AgentKind::Codex || agent == AgentKind::OpenCode;
  // A database path that is no folder is the reader's to judge.
  if (database && !files::is_dir_following_links(location)) return std::nullopt;
  if (database) {
    std::optional<Path> found =
        agent == AgentKind::Codex ? codex_database_near(location) : std::optional<Path>{};
    for (auto relative : nearby_below(agent))
      if (!found && files::is_file_following_links(join_relative(location, relative)))
        found = join_relative(location, relative);
    if (found)
      return "this is a folder; its history is the database file " + paths::shown(*found) +
             "; give that file instead. " + expected;
    return "this is a folder and holds no " + std::string(display_name(agent)) + " database. " +
           expected;
  }
  // One level off below: the agent's or the user's home folder given. Looked
  // at first, since a home folder may hold a stray file in the form too.
  for (auto relative : nearby_below(agent)) {
    const Path below = join_relative(location, relative);
    if (holds_form(agent, below))
      return "its history is one level down, in " + paths::shown(below) + "; give that instead. " +
             expected;
  }
  if (holds_form(agent, location)) return std::nullopt;
  if (!files::is_dir_following_links(location)) return "this is a file, not a folder. " + expected;
  // One level off above: a single project's or workspace's folder given.
  const Path parent = location.parent_path();
  const bool one_project =
      (agent == AgentKind::ClaudeCode && has_jsonl_directly(location)) ||
      (agent == AgentKind::Cursor && files::is_file_following_links(location / "state.vscdb"));
  if (one_project && holds_form(agent, parent))
    return "this is one " + std::string(agent == AgentKind::Cursor ? "workspace" : "project") +
           "'s folder; the history is the folder above it, " + paths::shown(parent) +
           "; give that instead. " + expected;
  // A renamed copy of a sessions folder: the session files are here, but the
  // reader reads only a folder named sessions.
  if ((agent == AgentKind::Factory || agent == AgentKind::PiAgent) &&
      !jsonl_tree_files(location).empty())
    return "this folder holds .jsonl session files but is not named sessions, and the reader "
           "reads only a folder named sessions; rename it to sessions or give the folder that "
           "holds it. " +
           expected;
  return "no " + std::string(display_name(agent)) + " history found here. " + expected;
}

}  // namespace

std::string_view location_form_hint(AgentKind agent) {
  switch (agent) {
    case AgentKind::ClaudeCode:
      return "Claude Code: its projects folder, e.g. ~/.claude/projects";
    case AgentKind::Codex:
      return "Codex: its state database file, e.g. ~/.codex/state_5.sqlite (or in "
             "~/.codex/sqlite)";
    case AgentKind::Cursor:
      return "Cursor: its workspaceStorage folder, e.g. ~/.config/Cursor/User/workspaceStorage, "
             "or its ~/.cursor folder";
    case AgentKind::OpenCode:
      return "OpenCode: its database file, e.g. ~/.local/share/opencode/opencode.db";
    case AgentKind::Amp:
      return "Amp: its data folder, e.g. ~/.local/share/amp, or its threads folder (older "
             "histories: ~/.config/amp)";
    case AgentKind::Factory:
      return "Factory: its folder holding sessions, e.g. ~/.factory, or that sessions folder";
    case AgentKind::PiAgent:
      return "Pi Agent: its sessions folder, e.g. ~/.pi/agent/sessions";
  }
  return "";
}

std::optional<std::string> custom_location_notice(AgentKind agent,
                                                  const std::filesystem::path& location) {
  if (!files::exists_following_links(location)) return std::nullopt;
  auto problem = form_problem(agent, location);
  if (!problem) return std::nullopt;
  return std::string(display_name(agent)) + " source at " + paths::shown(location) + ": " +
         *problem;
}

}  // namespace tamsel::sources
