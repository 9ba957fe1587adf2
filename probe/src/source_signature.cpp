#include "source_signature.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>

#include "agent_locations.h"
#include "cursor/locations.h"
#include "sources/history_files.h"
#include "stat_cache.h"
#include "support/paths.h"

namespace tamsel::tamsel_probe {
namespace {

// Changing the version tag or a reader label invalidates every stored
// signature, which is how a reader change forces a full re-index.
constexpr std::string_view kVersionTag = "tool-names-v2";

void feed_text(siphash::Hasher& hasher, std::string_view text) {
  hasher.write(text);
  hasher.write_byte(0xFF);
}

void feed_path(siphash::Hasher& hasher, const Path& path) {
  feed_text(hasher, paths::display(path));
}

struct FileStatus {
  std::uint64_t size = 0;
  // Whole milliseconds since 1970; 0 for times before it. 128 bits because
  // seconds times 1000 can exceed 64 bits for far-future times.
  unsigned __int128 modified_ms = 0;
};

std::optional<FileStatus> status_following_links(const Path& path) {
  struct stat st {};
  if (!stat_following_links(path, st)) return std::nullopt;
  FileStatus status;
  status.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (st.st_mtim.tv_sec >= 0 && st.st_mtim.tv_nsec >= 0) {
    status.modified_ms = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000 +
                         static_cast<unsigned __int128>(st.st_mtim.tv_nsec / 1000000);
  }
  return status;
}

// The filter as it enters the stream; "piAgent" rather than the "pi" of the
// command line, so that stored signatures stay comparable.
std::string_view signature_name(AgentFilter filter) {
  switch (filter) {
    case AgentFilter::All:
      return "all";
    case AgentFilter::Codex:
      return "codex";
    case AgentFilter::Claude:
      return "claude";
    case AgentFilter::Cursor:
      return "cursor";
    case AgentFilter::Amp:
      return "amp";
    case AgentFilter::Factory:
      return "factory";
    case AgentFilter::Pi:
      return "piAgent";
    case AgentFilter::OpenCode:
      return "opencode";
  }
  return "";
}

// The explicit history path replaces the defaults; Codex databases are fed
// with repeats kept, as the defaults give them.
std::vector<Path> locations(AgentFilter agent, const std::optional<Path>& explicit_history_path) {
  if (explicit_history_path) return {*explicit_history_path};
  return agent_default_locations(agent);
}

void feed_locations(siphash::Hasher& hasher, const std::vector<Path>& list,
                    std::string_view missing,
                    const std::function<void(siphash::Hasher&, const Path&)>& feed) {
  if (list.empty()) {
    feed_text(hasher, missing);
    return;
  }
  for (const Path& location : list) feed(hasher, location);
}

// Cursor's agent keeps transcripts, context-usage canvases and chat stores in
// its own folder, which the Cursor reader always consults, whatever folder it
// was pointed at.
void hash_cursor_agent_metadata(siphash::Hasher& hasher) {
  auto folder = cursor::default_cursor_agent_dir();
  if (!folder) {
    feed_text(hasher, "cursor-agent:missing");
    return;
  }
  feed_text(hasher, "cursor-agent");
  feed_path(hasher, *folder);
  std::vector<Path> found = sources::cursor_agent_files(*folder);
  sources::sort_in_file_order(found);
  for (const Path& file : found) {
    hash_path_metadata(
        hasher, paths::file_name(file) == "store.db" ? "cursor-agent-store" : "cursor-agent-jsonl",
        file);
  }
}

void hash_cursor_global_state_metadata(siphash::Hasher& hasher) {
  auto database = cursor::default_cursor_global_storage_state_db();
  if (!database) {
    feed_text(hasher, "cursor-global-state:missing");
    return;
  }
  hash_path_metadata(hasher, "cursor-global-state", *database);
}

void hash_agent_component(siphash::Hasher& hasher, AgentFilter agent,
                          const std::optional<Path>& explicit_path) {
  const std::vector<Path> list = locations(agent, explicit_path);
  switch (agent) {
    case AgentFilter::All:
      return;
    case AgentFilter::Codex:
      feed_locations(hasher, list, "codex:missing",
                     [](siphash::Hasher& h, const Path& p) { hash_path_metadata(h, "codex", p); });
      return;
    case AgentFilter::Claude:
      feed_locations(hasher, list, "claude:missing", hash_claude_projects_metadata);
      return;
    case AgentFilter::Cursor:
      feed_text(hasher, "cursor-parser:v2-workspace-composers");
      feed_locations(hasher, list, "cursor:missing", hash_cursor_workspace_metadata);
      hash_cursor_agent_metadata(hasher);
      hash_cursor_global_state_metadata(hasher);
      return;
    case AgentFilter::Amp:
      feed_locations(hasher, list, "amp:missing", [](siphash::Hasher& h, const Path& p) {
        hash_jsonl_tree_metadata(h, "amp-jsonl", p);
      });
      return;
    case AgentFilter::Factory:
      feed_text(hasher, "factory-parser:v1-jsonl-settings");
      feed_locations(hasher, list, "factory:missing", hash_factory_metadata);
      return;
    case AgentFilter::Pi:
      feed_text(hasher, "pi-agent-parser:v1-jsonl");
      feed_locations(hasher, list, "pi-agent:missing", [](siphash::Hasher& h, const Path& p) {
        hash_jsonl_tree_metadata(h, "pi-agent-jsonl", p);
      });
      return;
    case AgentFilter::OpenCode:
      feed_locations(hasher, list, "opencode:missing", [](siphash::Hasher& h, const Path& p) {
        hash_path_metadata(h, "opencode-db", p);
      });
      return;
  }
}

void hash_custom_source(siphash::Hasher& hasher, const CustomSource& source) {
  switch (source.agent) {
    case AgentFilter::All:
      return;  // "--source" never yields it
    case AgentFilter::Codex:
      return hash_path_metadata(hasher, "custom-codex", source.path);
    case AgentFilter::Claude:
      return hash_claude_projects_metadata(hasher, source.path);
    case AgentFilter::Cursor:
      return hash_cursor_workspace_metadata(hasher, source.path);
    case AgentFilter::Amp:
      return hash_jsonl_tree_metadata(hasher, "custom-amp-jsonl", source.path);
    case AgentFilter::Factory:
      return hash_factory_metadata(hasher, source.path);
    case AgentFilter::Pi:
      return hash_jsonl_tree_metadata(hasher, "custom-pi-agent-jsonl", source.path);
    case AgentFilter::OpenCode:
      return hash_path_metadata(hasher, "custom-opencode-db", source.path);
  }
}

}  // namespace

std::string source_signature(AgentFilter filter, std::optional<Path> explicit_history_path,
                             const CustomSources& custom_sources) {
  siphash::Hasher hasher;
  feed_text(hasher, kVersionTag);
  feed_text(hasher, signature_name(filter));
  for (AgentFilter agent : kSingleAgentFilters)
    if (selects(filter, agent)) hash_agent_component(hasher, agent, explicit_history_path);
  for (const auto& source : custom_source_filter(custom_sources, filter))
    hash_custom_source(hasher, source);
  return std::to_string(hasher.finish());
}

void hash_path_metadata(siphash::Hasher& hasher, std::string_view label, const Path& path) {
  feed_text(hasher, label);
  feed_path(hasher, path);
  auto status = status_following_links(path);
  if (!status) {
    feed_text(hasher, "missing");
    return;
  }
  hasher.write_u64_le(status->size);
  hasher.write_u64_le(static_cast<std::uint64_t>(status->modified_ms));
  hasher.write_u64_le(static_cast<std::uint64_t>(status->modified_ms >> 64));
}

void hash_jsonl_tree_metadata(siphash::Hasher& hasher, std::string_view label, const Path& root) {
  feed_text(hasher, label);
  feed_path(hasher, root);
  std::vector<Path> found = sources::jsonl_tree_files(root);
  sources::sort_in_file_order(found);
  for (const Path& file : found) hash_path_metadata(hasher, label, file);
}

void hash_claude_projects_metadata(siphash::Hasher& hasher, const Path& root) {
  feed_text(hasher, "claude");
  feed_path(hasher, root);
  auto found = sources::claude_project_files(root);
  if (!found) {
    feed_text(hasher, "claude:unreadable");
    return;
  }
  sources::sort_in_file_order(*found);
  for (const Path& file : *found) hash_path_metadata(hasher, "claude-jsonl", file);
}

void hash_cursor_workspace_metadata(siphash::Hasher& hasher, const Path& root) {
  feed_text(hasher, "cursor");
  feed_path(hasher, root);
  auto found = sources::cursor_workspace_files(root);
  if (!found) {
    feed_text(hasher, "cursor:unreadable");
    return;
  }
  sources::sort_in_file_order(*found);
  for (const Path& file : *found) hash_path_metadata(hasher, "cursor-state", file);
}

void hash_factory_metadata(siphash::Hasher& hasher, const Path& root) {
  feed_text(hasher, "factory");
  feed_path(hasher, root);
  std::vector<Path> found = sources::factory_history_files(root);
  sources::sort_in_file_order(found);
  for (const Path& file : found) hash_path_metadata(hasher, "factory-session", file);
  // The sessions' project paths come from the session index of their
  // ".factory" folder, which lies outside the sessions folder: without it, a
  // changed index would leave the stored project paths stale.
  std::vector<Path> indexes = sources::factory_session_indexes(found);
  sources::sort_in_file_order(indexes);
  for (const Path& index : indexes) hash_path_metadata(hasher, "factory-sessions-index", index);
}

}  // namespace tamsel::tamsel_probe
