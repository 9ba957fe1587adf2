#include "persistent_index/read_index.h"

#include <gtest/gtest.h>

namespace tamsel::persistent_index {
namespace {

TEST(ParseAgentSlug, AcceptsExactSlugsAndPiOnly) {
  struct Case {
    const char* text;
    std::optional<AgentKind> expected;
  };
  const Case cases[] = {
      {"claudeCode", AgentKind::ClaudeCode}, {"codex", AgentKind::Codex},
      {"cursor", AgentKind::Cursor},         {"openCode", AgentKind::OpenCode},
      {"amp", AgentKind::Amp},               {"factory", AgentKind::Factory},
      {"piAgent", AgentKind::PiAgent},       {"pi", AgentKind::PiAgent},
      {"claude", std::nullopt},              {"opencode", std::nullopt},
      {"Codex", std::nullopt},               {"", std::nullopt},
      {"codex ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_agent_slug(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tamsel::persistent_index
