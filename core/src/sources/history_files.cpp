#include "sources/history_files.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "amp/amp_reader.h"
#include "claude/reader.h"
#include "codex/threads.h"
#include "cursor/conversations.h"
#include "cursor/locations.h"
#include "factory/factory_reader.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/text.h"

namespace tamsel::sources {
namespace {

bool is_folder(const files::DirEntry& entry) {
  return entry.type == std::filesystem::file_type::directory;
}

bool is_jsonl(const files::DirEntry& entry) { return files::has_extension(entry, "jsonl"); }

bool is_context_usage_canvas(const std::string& name) {
  return text::is_valid_utf8(name) && name.starts_with("context-usage-") &&
         name.ends_with(".canvas.data.json");
}

// A folder the reader names below its root, listed only when it is a real
// folder; empty otherwise.
std::vector<files::DirEntry> list_folder_below_root(const Path& path) {
  if (!files::is_folder_below_root(path)) return {};
  auto listed = files::list_dir(path);
  return listed ? std::move(*listed) : std::vector<files::DirEntry>{};
}

// A database in write-ahead mode takes new rows in this log first; the
// database file itself changes only at a checkpoint.
Path write_ahead_log_of(const Path& database) {
  Path log = database;
  log += "-wal";
  return log;
}

// The rollout files of a Codex database. One that opens but cannot be read
// now (a writer holding it past the busy timeout) keeps the list last read
// from it: an empty list would change the fingerprint and start a refresh
// for nothing. One that does not open (refused, gone) lists none, as it
// does for a process that never read it: what this process once read must
// not make its fingerprint differ from the probe's, or the app's after a
// restart. A change to the database itself still shows in its own status.
std::vector<Path> codex_rollout_files(const Path& database) {
  static std::mutex mutex;
  static std::map<std::string, std::vector<Path>> last_read;
  auto read = codex::thread_rollout_files(database);
  const bool opens = read || files::opens_now(database);
  std::lock_guard lock(mutex);
  if (read) return last_read[database.native()] = std::move(*read);
  const auto it = last_read.find(database.native());
  if (it == last_read.end()) return {};
  if (!opens) {
    last_read.erase(it);
    return {};
  }
  return it->second;
}

}  // namespace

void sort_in_file_order(std::vector<Path>& files) {
  std::sort(files.begin(), files.end(),
            [](const Path& a, const Path& b) { return paths::compare_by_component(a, b) < 0; });
}

std::vector<Path> jsonl_tree_files(const Path& root) {
  std::vector<Path> found;
  files::collect_files(root, is_jsonl, found);
  return found;
}

std::optional<std::vector<Path>> claude_project_files(const Path& root) {
  auto projects = files::list_dir(root);
  if (!projects) return std::nullopt;
  std::vector<Path> found;
  for (const auto& project : *projects) {
    if (!is_folder(project)) continue;
    auto inner = files::list_dir(project.path);
    if (!inner) continue;
    for (const auto& entry : *inner)
      if (claude::is_session_file(entry)) found.push_back(entry.path);
  }
  return found;
}

std::optional<std::vector<Path>> cursor_workspace_files(const Path& root) {
  auto workspaces = files::list_dir(root);
  if (!workspaces) return std::nullopt;
  std::vector<Path> found;
  for (const auto& workspace : *workspaces) {
    Path state = workspace.path / "state.vscdb";
    if (files::exists_following_links(state)) found.push_back(std::move(state));
  }
  return found;
}

std::vector<Path> cursor_agent_files(const Path& agent_folder) {
  std::vector<Path> found;
  for (const auto& project : list_folder_below_root(agent_folder / "projects")) {
    if (!is_folder(project)) continue;
    files::collect_files_below_root(project.path / "agent-transcripts", is_jsonl, found);
    for (const auto& canvas : list_folder_below_root(project.path / "canvases"))
      if (is_context_usage_canvas(canvas.name)) found.push_back(canvas.path);
  }
  for (const auto& chat : list_folder_below_root(agent_folder / "chats")) {
    if (!is_folder(chat)) continue;
    auto inner = files::list_dir(chat.path);
    if (!inner) continue;
    for (const auto& entry : *inner) {
      if (!is_folder(entry)) continue;
      Path store = entry.path / "store.db";
      if (files::exists_following_links(store)) found.push_back(std::move(store));
    }
  }
  return found;
}

std::vector<Path> factory_history_files(const Path& root) {
  const bool is_sessions_folder = paths::file_name(root) == "sessions";
  const Path sessions = is_sessions_folder ? root : root / "sessions";
  std::vector<Path> found;
  if (is_sessions_folder || files::is_folder_below_root(sessions))
    files::collect_files(
        sessions,
        [](const files::DirEntry& entry) {
          return files::has_extension(entry, "json") || is_jsonl(entry);
        },
        found);
  return found;
}

std::vector<Path> factory_session_indexes(const std::vector<Path>& files) {
  std::vector<Path> indexes;
  for (const Path& file : files)
    if (auto index = factory::session_index_file_of(file);
        index && std::find(indexes.begin(), indexes.end(), *index) == indexes.end())
      indexes.push_back(std::move(*index));
  return indexes;
}

std::vector<Path> history_files(AgentKind agent, const Path& root) {
  switch (agent) {
    case AgentKind::Codex: {
      // The summaries count tool calls in each thread's rollout file, which
      // an agent appends to without touching the database.
      std::vector<Path> found = codex_rollout_files(root);
      found.push_back(write_ahead_log_of(root));
      // A rename Codex records only in its index of thread names.
      found.push_back(codex::thread_names_file(root));
      return found;
    }
    case AgentKind::OpenCode:
      return {write_ahead_log_of(root)};
    case AgentKind::ClaudeCode:
      return claude_project_files(root).value_or(std::vector<Path>{});
    case AgentKind::Amp: {
      std::vector<Path> found = jsonl_tree_files(root);
      for (Path& file : amp::thread_store_files(root)) found.push_back(std::move(file));
      return found;
    }
    case AgentKind::PiAgent:
      return jsonl_tree_files(root);
    case AgentKind::Factory: {
      std::vector<Path> found = factory_history_files(root);
      for (Path& index : factory_session_indexes(found)) found.push_back(std::move(index));
      return found;
    }
    case AgentKind::Cursor: {
      std::vector<Path> databases = cursor_workspace_files(root).value_or(std::vector<Path>{});
      std::vector<Path> found;
      // A workspace's project path comes from the workspace.json beside its
      // database.
      for (const Path& database : databases)
        found.push_back(database.parent_path() / "workspace.json");
      // Every Cursor source covers the home's agent folder and the global
      // state, so a change there changes each of them; a custom ".cursor"
      // folder, which its reader reads as an agent folder, covers its own
      // files too.
      std::vector<Path> agent_folders;
      const auto home_agent_folder = cursor::default_cursor_agent_dir();
      if (home_agent_folder) agent_folders.push_back(*home_agent_folder);
      if (auto own = cursor::agent_folder_read_with(root);
          own && !(home_agent_folder && paths::equal_by_component(*own, *home_agent_folder)))
        agent_folders.push_back(std::move(*own));
      for (const Path& agent_folder : agent_folders)
        for (Path& file : cursor_agent_files(agent_folder))
          (paths::file_name(file) == "store.db" ? databases : found).push_back(std::move(file));
      const auto global = cursor::default_cursor_global_storage_state_db();
      if (global) databases.push_back(*global);
      // The conversations of a workspace folder's composers are read from
      // the global state database beside it.
      if (paths::file_name(root) != ".cursor")
        if (Path beside = cursor::global_state_db_beside(root);
            !global || !paths::equal_by_component(beside, *global))
          databases.push_back(std::move(beside));
      for (const Path& database : databases) {
        found.push_back(database);
        found.push_back(write_ahead_log_of(database));
      }
      return found;
    }
  }
  return {};
}

}  // namespace tamsel::sources
