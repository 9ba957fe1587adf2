#include "refresh/sources.h"

#include <optional>

#include "amp/amp_reader.h"
#include "claude/reader.h"
#include "cursor/locations.h"
#include "factory/factory_reader.h"
#include "opencode/opencode_reader.h"
#include "pi/reader.h"
#include "sources/sources.h"
#include "support/paths.h"

namespace tamsel::refresh {
namespace {

void add(std::vector<RefreshSource>& out, AgentKind agent,
         const std::optional<std::filesystem::path>& path) {
  if (path) out.push_back({agent, *path});
}

void add_all(std::vector<RefreshSource>& out, AgentKind agent,
             const std::vector<std::filesystem::path>& paths) {
  for (const auto& p : paths) out.push_back({agent, p});
}

}  // namespace

std::string_view refresh_slug(AgentKind agent) {
  switch (agent) {
    case AgentKind::ClaudeCode:
      return "claude";
    case AgentKind::Codex:
      return "codex";
    case AgentKind::Cursor:
      return "cursor";
    case AgentKind::OpenCode:
      return "opencode";
    case AgentKind::Amp:
      return "amp";
    case AgentKind::Factory:
      return "factory";
    case AgentKind::PiAgent:
      return "pi";
  }
  return "codex";
}

std::vector<RefreshSource> default_sources() {
  std::vector<RefreshSource> out;
  const std::optional<std::filesystem::path> home = paths::home_dir();

  add(out, AgentKind::Codex, sources::latest_codex_state_database());
  if (home) add_all(out, AgentKind::Codex, sources::codex_profile_state_databases_for_home(*home));

  add(out, AgentKind::ClaudeCode, claude::default_claude_projects_dir());
  if (home)
    add_all(out, AgentKind::ClaudeCode, sources::claude_profile_project_dirs_for_home(*home));

  add(out, AgentKind::Cursor, cursor::default_cursor_workspace_storage_dir());
  add(out, AgentKind::Amp, amp::default_amp_history_dir());
  add(out, AgentKind::Factory, factory::default_factory_history_dir());
  add(out, AgentKind::PiAgent, pi::default_pi_agent_sessions_dir());
  add(out, AgentKind::OpenCode, opencode::default_opencode_database());
  return out;
}

}  // namespace tamsel::refresh
