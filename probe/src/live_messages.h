#pragma once

// One session's messages read live from an agent's history locations, in the
// probe's own terms (its agent filter and "--source" pairs); the reading
// itself is the core's (detail/live_messages.h), which the app's
// whole-session load shares.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_filter.h"
#include "detail/live_messages.h"
#include "models/models.h"
#include "support/result.h"

namespace tamsel::tamsel_probe {

using Path = std::filesystem::path;
using MessageList = std::vector<models::ConversationMessage>;

// Reads one session from one location; the error is the reader's display text.
using MessageReader = detail::MessageReader;

// Where a single agent's messages are looked for, in order, repeats of a path
// text dropped: the explicit path, the agent's defaults, then the paths of
// that agent's custom sources in list order. All stands for Codex.
std::vector<Path> message_locations(AgentFilter agent, std::optional<Path> explicit_history_path,
                                    const CustomSources& custom_sources);

// "Codex state database", "Claude projects directory", ... : what the
// not-found error says could not be found.
std::string_view message_location_label(AgentFilter agent);

// Tries each location in order and returns the first non-empty message list.
// A failure or an empty answer is remembered and forgotten when a later
// location answers; with none answering, the last one is the error. No
// location at all: "could not find a <label>".
Result<MessageList> read_messages_from_locations(const std::vector<Path>& locations,
                                                 std::string_view label,
                                                 std::string_view session_id,
                                                 const MessageReader& reader);

Result<MessageList> read_codex_messages_from_sources(std::optional<Path> explicit_history_path,
                                                     const CustomSources& custom_sources,
                                                     std::string_view session_id);
Result<MessageList> read_claude_messages_from_sources(std::optional<Path> explicit_history_path,
                                                      const CustomSources& custom_sources,
                                                      std::string_view session_id);
Result<MessageList> read_cursor_messages_from_sources(std::optional<Path> explicit_history_path,
                                                      const CustomSources& custom_sources,
                                                      std::string_view session_id);
Result<MessageList> read_amp_messages_from_sources(std::optional<Path> explicit_history_path,
                                                   const CustomSources& custom_sources,
                                                   std::string_view session_id);
Result<MessageList> read_factory_messages_from_sources(std::optional<Path> explicit_history_path,
                                                       const CustomSources& custom_sources,
                                                       std::string_view session_id);
Result<MessageList> read_pi_agent_messages_from_sources(std::optional<Path> explicit_history_path,
                                                        const CustomSources& custom_sources,
                                                        std::string_view session_id);
Result<MessageList> read_opencode_messages_from_sources(std::optional<Path> explicit_history_path,
                                                        const CustomSources& custom_sources,
                                                        std::string_view session_id);

// The paths of the custom sources of the filter's agent (All stands for
// Codex), in list order.
std::vector<Path> custom_paths_of(AgentFilter filter, const CustomSources& custom_sources);

// The member of the filter's agent; All reads Codex, whatever agent the
// session belongs to.
Result<MessageList> read_messages_from_sources(AgentFilter filter,
                                               std::optional<Path> explicit_history_path,
                                               const CustomSources& custom_sources,
                                               std::string_view session_id);

}  // namespace tamsel::tamsel_probe
