#pragma once

// JSON documents of the core records: sessions with their messages, messages,
// file edits, history locations and source snapshots. Each writer returns one
// compact JSON array with a fixed member order and null for absent values.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.h"

namespace tamsel::export_ {

std::string sessions_to_json(const std::vector<models::AgentSession>& sessions);
// The same document handed to `write` in pieces of about a megabyte, so that a
// large one is never held whole; stops at the first piece `write` refuses and
// answers whether every piece was taken.
bool write_sessions_json(const std::vector<models::AgentSession>& sessions,
                         const std::function<bool(std::string_view)>& write);
std::string messages_to_json(const std::vector<models::ConversationMessage>& messages);
std::string file_edits_to_json(const std::vector<models::FileEdit>& edits);
std::string history_locations_to_json(const std::vector<models::HistoryLocation>& locations);
std::string source_snapshots_to_json(const std::vector<models::SourceSnapshot>& snapshots);

// Appends one message object.
void push_message_json(std::string& out, const models::ConversationMessage& message);

}  // namespace tamsel::export_
