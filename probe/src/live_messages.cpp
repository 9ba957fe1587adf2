#include "live_messages.h"

#include "detail/live_messages.h"

namespace tamsel::tamsel_probe {
namespace {

Result<MessageList> read_agent_messages(AgentFilter agent,
                                        std::optional<Path> explicit_history_path,
                                        const CustomSources& custom_sources,
                                        std::string_view session_id) {
  if (agent == AgentFilter::All) agent = AgentFilter::Codex;
  return detail::read_session_messages(agent_of(agent), std::move(explicit_history_path),
                                       custom_paths_of(agent, custom_sources), session_id);
}

}  // namespace

std::vector<Path> custom_paths_of(AgentFilter filter, const CustomSources& custom_sources) {
  const AgentFilter agent = filter == AgentFilter::All ? AgentFilter::Codex : filter;
  std::vector<Path> out;
  for (const CustomSource& source : custom_sources)
    if (source.agent == agent) out.push_back(source.path);
  return out;
}

std::vector<Path> message_locations(AgentFilter agent, std::optional<Path> explicit_history_path,
                                    const CustomSources& custom_sources) {
  if (agent == AgentFilter::All) agent = AgentFilter::Codex;
  return detail::message_locations(agent_of(agent), std::move(explicit_history_path),
                                   custom_paths_of(agent, custom_sources));
}

std::string_view message_location_label(AgentFilter agent) {
  return detail::message_location_label(agent_of(agent));
}

Result<MessageList> read_messages_from_locations(const std::vector<Path>& locations,
                                                 std::string_view label,
                                                 std::string_view session_id,
                                                 const MessageReader& reader) {
  return detail::read_messages_from_locations(locations, label, session_id, reader);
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
