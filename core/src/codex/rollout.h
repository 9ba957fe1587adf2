#pragma once

// Codex rollout files: one JSON object per line, of which only function calls
// and response-item messages are read.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "models/models.h"
#include "support/io_error.h"
#include "support/result.h"

namespace tamsel::codex {

// The messages of one rollout file in file order; fails with the I/O error
// when the file is missing or not UTF-8.
Result<std::vector<models::ConversationMessage>, IoError> read_rollout_messages(
    const std::filesystem::path& path);

// The same from the file's text, read already; `path` names its messages.
std::vector<models::ConversationMessage> rollout_messages(std::string_view rollout_text,
                                                          const std::filesystem::path& path);

}  // namespace tamsel::codex
