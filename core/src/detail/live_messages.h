#pragma once

// One session's whole conversation read live from its agent's own files: the
// explicit history path first, then the agent's defaults, then the custom
// locations of that agent; the first location that holds the session
// answers. The probe's session mode and the app's whole-session load both
// read through here, so they read alike.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.h"
#include "support/result.h"

namespace tamsel::detail {

using Path = std::filesystem::path;
using MessageList = std::vector<models::ConversationMessage>;

// Reads one session from one location; the error is the reader's display text.
using MessageReader = std::function<Result<MessageList>(const Path&, std::string_view)>;

// Where `agent`'s messages are looked for, in order, repeats of a path text
// dropped: the explicit path, the agent's defaults (a Codex default that
// holds no database left out), then `custom_paths` in list order.
std::vector<Path> message_locations(AgentKind agent, std::optional<Path> explicit_history_path,
                                    std::vector<Path> custom_paths);

// "Codex state database", "Claude projects directory", ... : what the
// not-found error says could not be found.
std::string_view message_location_label(AgentKind agent);

// The agent's reader as a MessageReader. A file that may have held the
// session and could not be read is the answer's error when nothing else
// answered; so is a Codex rollout that could not be read, since Codex then
// answers the thread's preview, not its conversation.
MessageReader message_reader(AgentKind agent);

// The files `agent`'s reader reads for one session at `location`, where the
// index may keep only a preview of the agent's sessions: the database with
// its write-ahead log, and for a Codex thread the rollout file its row names
// (Codex's conversation is that file). Empty for the other agents.
std::vector<Path> files_read_for(AgentKind agent, const Path& location,
                                 std::string_view session_id);

// Tries each location in order and returns the first non-empty message list.
// A failure or an empty answer is remembered and forgotten when a later
// location answers; with none answering, the last one is the error. No
// location at all: "could not find a <label>".
Result<MessageList> read_messages_from_locations(const std::vector<Path>& locations,
                                                 std::string_view label,
                                                 std::string_view session_id,
                                                 const MessageReader& reader);

// The above over `agent`'s locations with its own reader.
Result<MessageList> read_session_messages(AgentKind agent,
                                          std::optional<Path> explicit_history_path,
                                          std::vector<Path> custom_paths,
                                          std::string_view session_id);

}  // namespace tamsel::detail
