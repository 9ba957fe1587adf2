#include "models/session_lists.h"

#include <gtest/gtest.h>

namespace tamsel::models {
namespace {

TEST(UnreadHistory, CoversWhatARewriteMustKeep) {
  UnreadHistory unread;
  unread.failed_sources = {{AgentKind::Codex, "/h/.codex/sqlite/state_5.sqlite"},
                           {AgentKind::Amp, "/h/amp"}};
  unread.read_sources = {{AgentKind::Codex, "/h/profiles/a/state_1.sqlite"},
                         {AgentKind::ClaudeCode, "/h/claude"},
                         {AgentKind::Amp, "/h/other-amp"}};
  unread.skipped = {"/h/claude/-w/bad.jsonl", "/h/claude/-locked"};
  struct Case {
    AgentKind agent;
    const char* source_path;
    bool covered;
  };
  const Case cases[] = {
      // A failed source's own sessions, found by their path.
      {AgentKind::Amp, "/h/amp/threads/T-1.jsonl", true},
      {AgentKind::Amp, "/h/amp", true},
      // A session of a source that was read is for that read to keep.
      {AgentKind::Amp, "/h/other-amp/T-2.jsonl", false},
      // A path that only starts with the same letters is another place.
      {AgentKind::Amp, "/h/amp-old/T-3.jsonl", true},  // no read Amp source holds it
      {AgentKind::ClaudeCode, "/h/claude-old/x.jsonl", false},
      // Codex lists sessions whose path is their rollout file, far from the
      // database: with a failed Codex source, those no read source holds stay.
      {AgentKind::Codex, "/h/.codex/sessions/2025/rollout-1.jsonl", true},
      {AgentKind::Codex, "/h/profiles/a/state_1.sqlite", false},
      // Files and folders left out of a source that was read.
      {AgentKind::ClaudeCode, "/h/claude/-w/bad.jsonl", true},
      {AgentKind::ClaudeCode, "/h/claude/-locked/s.jsonl", true},
      {AgentKind::ClaudeCode, "/h/claude/-w/good.jsonl", false},
      {AgentKind::ClaudeCode, "/h/claude/-w/bad.jsonl.old", false},
      // An agent without a failed source keeps nothing else.
      {AgentKind::Factory, "/h/factory/s.jsonl", false},
      {AgentKind::Factory, "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unread.covers(c.agent, c.source_path), c.covered)
        << slug(c.agent) << " " << c.source_path;
  EXPECT_FALSE(unread.empty());
  EXPECT_TRUE(UnreadHistory{}.empty());
}

}  // namespace
}  // namespace tamsel::models
