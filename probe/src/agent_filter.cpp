#include "agent_filter.h"

namespace tamsel::tamsel_probe {

std::optional<AgentFilter> parse_agent_argument(std::string_view text) {
  if (text == "all") return AgentFilter::All;
  // "claudeCode" names a Claude Code source but is no "--agent" value.
  if (text == "claudeCode") return std::nullopt;
  return parse_source_agent(text);
}

std::optional<AgentFilter> parse_source_agent(std::string_view text) {
  if (text == "codex") return AgentFilter::Codex;
  if (text == "claude" || text == "claudeCode") return AgentFilter::Claude;
  if (text == "cursor") return AgentFilter::Cursor;
  if (text == "amp") return AgentFilter::Amp;
  if (text == "factory") return AgentFilter::Factory;
  if (text == "pi" || text == "piAgent") return AgentFilter::Pi;
  if (text == "opencode" || text == "openCode") return AgentFilter::OpenCode;
  return std::nullopt;
}

std::string_view label(AgentFilter filter) {
  switch (filter) {
    case AgentFilter::All:
      return "All";
    case AgentFilter::Codex:
      return "Codex";
    case AgentFilter::Claude:
      return "Claude Code";
    case AgentFilter::Cursor:
      return "Cursor";
    case AgentFilter::Amp:
      return "Amp";
    case AgentFilter::Factory:
      return "Factory";
    case AgentFilter::Pi:
      return "Pi Agent";
    case AgentFilter::OpenCode:
      return "OpenCode";
  }
  return "";
}

AgentKind agent_of(AgentFilter filter) {
  switch (filter) {
    case AgentFilter::All:
    case AgentFilter::Codex:
      return AgentKind::Codex;
    case AgentFilter::Claude:
      return AgentKind::ClaudeCode;
    case AgentFilter::Cursor:
      return AgentKind::Cursor;
    case AgentFilter::Amp:
      return AgentKind::Amp;
    case AgentFilter::Factory:
      return AgentKind::Factory;
    case AgentFilter::Pi:
      return AgentKind::PiAgent;
    case AgentFilter::OpenCode:
      return AgentKind::OpenCode;
  }
  return AgentKind::Codex;
}

AgentFilter filter_of(AgentKind agent) {
  switch (agent) {
    case AgentKind::Codex:
      return AgentFilter::Codex;
    case AgentKind::ClaudeCode:
      return AgentFilter::Claude;
    case AgentKind::Cursor:
      return AgentFilter::Cursor;
    case AgentKind::Amp:
      return AgentFilter::Amp;
    case AgentKind::Factory:
      return AgentFilter::Factory;
    case AgentKind::PiAgent:
      return AgentFilter::Pi;
    case AgentKind::OpenCode:
      return AgentFilter::OpenCode;
  }
  return AgentFilter::Codex;
}

bool selects(AgentFilter filter, AgentFilter agent) {
  return filter == AgentFilter::All || filter == agent;
}

bool selects(AgentFilter filter, AgentKind agent) { return selects(filter, filter_of(agent)); }

std::vector<models::AgentSession> selected_sessions(AgentFilter filter,
                                                    std::vector<models::AgentSession> sessions) {
  std::erase_if(sessions, [&](const models::AgentSession& session) {
    return !selects(filter, session.agent);
  });
  return sessions;
}

CustomSources custom_source_filter(const CustomSources& sources, AgentFilter filter) {
  CustomSources out;
  for (const auto& source : sources)
    if (selects(filter, source.agent)) out.push_back(source);
  return out;
}

}  // namespace tamsel::tamsel_probe
