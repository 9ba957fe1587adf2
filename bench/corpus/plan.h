#pragma once

// How big a corpus is: sessions per agent and messages per session, from
// one scale factor (1.0 is the "medium" corpus of 2,500 sessions and about
// 250,000 messages, roughly 500 MB).

#include <cstdint>
#include <optional>
#include <string_view>

#include "corpus/rng.h"

namespace tamsel::bench {

struct CorpusPlan {
  double scale = 1.0;
  std::uint32_t claude_sessions = 0;
  std::uint32_t codex_sessions = 0;
  // Cursor keeps three stores: per-workspace databases (one session per
  // generation or composer), agent transcripts and agent chat databases.
  std::uint32_t cursor_workspaces = 0;
  std::uint32_t cursor_workspace_items = 0;
  std::uint32_t cursor_transcripts = 0;
  std::uint32_t cursor_chats = 0;
  std::uint32_t opencode_sessions = 0;
  std::uint32_t amp_sessions = 0;
  std::uint32_t factory_sessions = 0;
  std::uint32_t pi_sessions = 0;
  // Fake secrets per scanner rule, spread over Claude Code and Codex.
  std::uint32_t secrets_per_rule = 0;
};

// Every count is the medium figure times `scale`, and at least 1.
CorpusPlan plan_for_scale(double scale);
// "small" 0.1, "medium" 1.0, "large" 4.0.
std::optional<double> scale_for_size(std::string_view name);

// Turns of one session around `mean`: most sessions are short, a few run
// to several times the mean.
std::uint32_t session_turns(Rng& rng, std::uint32_t mean);

inline constexpr std::uint32_t kClaudeMeanTurns = 120;
inline constexpr std::uint32_t kCodexMeanTurns = 120;
inline constexpr std::uint32_t kLightMeanTurns = 75;

}  // namespace tamsel::bench
