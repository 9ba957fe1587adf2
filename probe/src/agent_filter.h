#pragma once

// The probe's own agent choice and the user's custom history sources. The
// numbering is the probe's walking order (Codex first), not AgentKind's.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "models/models.h"

namespace tamsel::tamsel_probe {

enum class AgentFilter : std::uint8_t {
  All = 0,
  Codex = 1,
  Claude = 2,
  Cursor = 3,
  Amp = 4,
  Factory = 5,
  Pi = 6,
  OpenCode = 7,
};

// The seven single agents in the order the probe walks their histories.
inline constexpr std::array<AgentFilter, 7> kSingleAgentFilters = {
    AgentFilter::Codex,   AgentFilter::Claude, AgentFilter::Cursor,  AgentFilter::Amp,
    AgentFilter::Factory, AgentFilter::Pi,     AgentFilter::OpenCode};

// The value named by the argument of "--agent" (exact, case-sensitive).
std::optional<AgentFilter> parse_agent_argument(std::string_view text);
// The value named by the agent of "--source"; never All.
std::optional<AgentFilter> parse_source_agent(std::string_view text);

// "All", "Codex", "Claude Code", ... as the index status report shows them.
std::string_view label(AgentFilter filter);

// The agent a filter stands for where exactly one is needed: All means Codex.
AgentKind agent_of(AgentFilter filter);
// The single-agent filter of an agent (never All).
AgentFilter filter_of(AgentKind agent);

// Whether an agent takes part under the filter: All selects every agent.
bool selects(AgentFilter filter, AgentFilter agent);
bool selects(AgentFilter filter, AgentKind agent);

// The sessions of the agents the filter selects, in their order: every mode
// that lists sessions, live or from the index, lists these.
std::vector<models::AgentSession> selected_sessions(AgentFilter filter,
                                                    std::vector<models::AgentSession> sessions);

// One "--source" pair: a single-agent filter value and a path kept as the
// operating system's bytes.
struct CustomSource {
  AgentFilter agent = AgentFilter::Codex;
  std::filesystem::path path;

  bool operator==(const CustomSource&) const = default;
};

using CustomSources = std::vector<CustomSource>;

// The custom sources that apply to `filter`, in list order, repeats kept:
// every pair under All, else the pairs of that agent.
CustomSources custom_source_filter(const CustomSources& sources, AgentFilter filter);

}  // namespace tamsel::tamsel_probe
