#include "source_signature.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>

#include "agent_locations.h"
#include "refresh/signature.h"
#include "refresh/snapshots.h"
#include "source_snapshots.h"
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

void hash_agent_component(siphash::Hasher& hasher, AgentFilter agent,
                          const std::optional<Path>& explicit_path) {
  const std::vector<Path> list = locations(agent, explicit_path);
  auto feed_each = [&](std::string_view missing, std::string_view label) {
    feed_locations(hasher, list, missing, [&](siphash::Hasher& h, const Path& p) {
      hash_source_metadata(h, label, agent_of(agent), p);
    });
  };
  switch (agent) {
    case AgentFilter::All:
      return;
    case AgentFilter::Codex:
      return feed_each("codex:missing", "codex");
    case AgentFilter::Claude:
      return feed_each("claude:missing", "claude");
    case AgentFilter::Cursor:
      feed_text(hasher, "cursor-parser:v2-workspace-composers");
      return feed_each("cursor:missing", "cursor");
    case AgentFilter::Amp:
      feed_text(hasher, "amp-parser:v2-thread-documents-and-logs");
      return feed_each("amp:missing", "amp-jsonl");
    case AgentFilter::Factory:
      feed_text(hasher, "factory-parser:v1-jsonl-settings");
      return feed_each("factory:missing", "factory");
    case AgentFilter::Pi:
      feed_text(hasher, "pi-agent-parser:v1-jsonl");
      return feed_each("pi-agent:missing", "pi-agent-jsonl");
    case AgentFilter::OpenCode:
      return feed_each("opencode:missing", "opencode-db");
  }
}

std::string_view custom_label(AgentFilter agent) {
  switch (agent) {
    case AgentFilter::All:
      return "";
    case AgentFilter::Codex:
      return "custom-codex";
    case AgentFilter::Claude:
      return "custom-claude";
    case AgentFilter::Cursor:
      return "custom-cursor";
    case AgentFilter::Amp:
      return "custom-amp-jsonl";
    case AgentFilter::Factory:
      return "custom-factory";
    case AgentFilter::Pi:
      return "custom-pi-agent-jsonl";
    case AgentFilter::OpenCode:
      return "custom-opencode-db";
  }
  return "";
}

void hash_custom_source(siphash::Hasher& hasher, const CustomSource& source) {
  if (source.agent == AgentFilter::All) return;  // "--source" never yields it
  hash_source_metadata(hasher, custom_label(source.agent), agent_of(source.agent), source.path);
}

}  // namespace

std::string source_signature(AgentFilter filter, std::optional<Path> explicit_history_path,
                             const CustomSources& custom_sources) {
  // Over every agent's own locations the signature is the one the app's
  // in-process refresh stores, so neither program takes the other's refresh
  // for a change and rebuilds the index.
  if (filter == AgentFilter::All && !explicit_history_path)
    return refresh::source_signature(collect_source_snapshots(filter, std::nullopt, custom_sources));
  siphash::Hasher hasher;
  feed_text(hasher, kVersionTag);
  feed_text(hasher, signature_name(filter));
  for (AgentFilter agent : kSingleAgentFilters)
    if (selects(filter, agent)) hash_agent_component(hasher, agent, explicit_history_path);
  for (const auto& source : custom_source_filter(custom_sources, filter))
    hash_custom_source(hasher, source);
  return std::to_string(hasher.finish());
}

refresh::StatusReader cached_status() {
  return [](const Path& path) -> std::optional<struct stat> {
    struct stat st {};
    if (!stat_following_links(path, st)) return std::nullopt;
    return st;
  };
}

void hash_source_metadata(siphash::Hasher& hasher, std::string_view label, AgentKind agent,
                          const Path& root) {
  refresh::hash_source_state(hasher, label, agent, root, cached_status());
}

}  // namespace tamsel::tamsel_probe
