#pragma once

// Totals and breakdowns (per agent, model, project and UTC day) over a list of
// sessions. Only the sessions' count, token and time fields are read.

#include <cstdint>
#include <string>
#include <vector>

#include "models/models.h"

namespace tamsel::stats {

struct AgentActivityStats {
  AgentKind agent = AgentKind::ClaudeCode;
  std::uint64_t session_count = 0;
  std::uint64_t message_count = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;

  bool operator==(const AgentActivityStats&) const = default;
};

struct ModelStats {
  std::string model;
  std::uint64_t session_count = 0;
  std::uint64_t message_count = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;

  bool operator==(const ModelStats&) const = default;
};

struct ProjectStats {
  std::string project_path;
  std::uint64_t session_count = 0;
  std::uint64_t message_count = 0;

  bool operator==(const ProjectStats&) const = default;
};

struct DailyActivityStats {
  std::uint64_t day_start_ms = 0;  // 00:00:00 UTC of the day
  std::uint64_t session_count = 0;
  std::uint64_t message_count = 0;

  bool operator==(const DailyActivityStats&) const = default;
};

struct ConversationStats {
  std::uint64_t session_count = 0;
  std::uint64_t project_count = 0;
  std::uint64_t message_count = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;
  std::vector<AgentActivityStats> agents;          // by display name
  std::vector<ModelStats> models;                  // most sessions first, then by name
  std::vector<ProjectStats> projects;              // most sessions first, then by path
  std::vector<DailyActivityStats> daily_activity;  // oldest day first

  bool operator==(const ConversationStats&) const = default;
};

// Model key of sessions without a usable model name.
inline constexpr std::string_view kUnknownModel = "unknown";

ConversationStats summarize_sessions(const std::vector<models::AgentSession>& sessions);

}  // namespace tamsel::stats
