#pragma once

// JSON documents of the core records: sessions with their messages, messages,
// file edits, history locations and source snapshots. Each writer returns one
// compact JSON array with a fixed member order and null for absent values.

#include <string>
#include <vector>

#include "models/models.h"

namespace tamsel::export_ {

std::string sessions_to_json(const std::vector<models::AgentSession>& sessions);
std::string messages_to_json(const std::vector<models::ConversationMessage>& messages);
std::string file_edits_to_json(const std::vector<models::FileEdit>& edits);
std::string history_locations_to_json(const std::vector<models::HistoryLocation>& locations);
std::string source_snapshots_to_json(const std::vector<models::SourceSnapshot>& snapshots);

// Appends one message object.
void push_message_json(std::string& out, const models::ConversationMessage& message);

}  // namespace tamsel::export_
