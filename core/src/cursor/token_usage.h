#pragma once

// How full each agent conversation's context window is. Cursor records no
// lifetime token totals for its agent; the current context usage, taken from
// the global state database and the agent folder's context-usage files, is
// what ends up in a session's input tokens.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "cursor/error.h"
#include "models/models.h"

namespace tamsel::cursor {

// What is known of one composer's context usage.
struct CursorAgentTokenUsage {
  std::optional<double> context_usage_percent;
  std::optional<std::uint32_t> total_tokens_used;
  std::optional<std::uint32_t> context_window_size;
};

// The "contextUsagePercent" member of a composer object, read the way a
// JSON number is written; none when it is missing or no number.
std::optional<double> context_usage_percent(std::string_view object);

// The token count a percentage of a context window of `window` tokens stands
// for; none when it is not a number or does not fit in 32 bits (a negative
// estimate counts as 0).
std::optional<std::uint32_t> tokens_from_percent(double percent, std::uint32_t window = 200000);

// Gathers the usage of every composer and writes it into the input tokens
// (and a zero output count) of the sessions whose composer id matches. A
// global state database that is not a regular file or cannot be queried is
// an error, answered after the other figures are applied; every other missing
// or unreadable source is skipped.
Status<CursorError> apply_cursor_agent_token_usage(const std::filesystem::path& agent_folder,
                                                   std::vector<models::AgentSession>& sessions);

}  // namespace tamsel::cursor
