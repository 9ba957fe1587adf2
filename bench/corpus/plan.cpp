/*
 * Turns a scale factor into per-agent counts and draws the length of single sessions.
 * plan_for_scale scales fixed medium counts through scaled, and session_turns is called once per
 * session with the caller's Rng.
 */
#include "corpus/plan.h"

#include <algorithm>
#include <cmath>

namespace tamsel::bench {

namespace {

std::uint32_t scaled(double medium_count, double scale) {
  // Rounds to nearest but never below 1: at scale 0.1, 6 workspaces give 0.6, which rounds to 1,
  // and 3 secrets give 0.3, which rounds to 0 and is raised to 1.
  const double v = std::round(medium_count * scale);
  return v < 1.0 ? 1u : static_cast<std::uint32_t>(v);
}

}  // namespace

CorpusPlan plan_for_scale(double scale) {
  CorpusPlan p;
  p.scale = scale;
  p.claude_sessions = scaled(900, scale);
  p.codex_sessions = scaled(750, scale);
  p.cursor_workspaces = scaled(6, scale);
  // Keeps at least one workspace item per workspace.
  p.cursor_workspace_items = std::max(scaled(120, scale), p.cursor_workspaces);
  p.cursor_transcripts = scaled(105, scale);
  p.cursor_chats = scaled(75, scale);
  p.opencode_sessions = scaled(200, scale);
  p.amp_sessions = scaled(125, scale);
  p.factory_sessions = scaled(125, scale);
  p.pi_sessions = scaled(100, scale);
  p.secrets_per_rule = scaled(3, scale);
  return p;
}

std::optional<double> scale_for_size(std::string_view name) {
  if (name == "small") return 0.1;
  if (name == "medium") return 1.0;
  if (name == "large") return 4.0;
  return std::nullopt;
}

std::uint32_t session_turns(Rng& rng, std::uint32_t mean) {
  // A floor of a third of the mean plus an exponential tail: mean 1.0.
  const double tail = -std::log(1.0 - rng.unit());
  const double factor = 0.35 + 0.65 * tail;
  // With unit 0.5, tail is 0.693 and factor 0.80, so a mean of 75 gives 60.04, truncated to 60;
  // the result stays between 4 and eight times the mean.
  const double turns = std::clamp(factor * mean, 4.0, 8.0 * mean);
  return static_cast<std::uint32_t>(turns);
}

}  // namespace tamsel::bench
