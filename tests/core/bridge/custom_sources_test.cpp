#include "bridge/custom_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/json_escape.h"

namespace tamsel::bridge {
namespace {

using refresh::RefreshSource;
using namespace std::string_literals;

TEST(AgentFromSlug, AcceptsExactlyTheNineSlugs) {
  struct Case {
    std::string slug;
    std::optional<AgentKind> agent;
  };
  const Case cases[] = {
      {"claude", AgentKind::ClaudeCode}, {"codex", AgentKind::Codex},
      {"cursor", AgentKind::Cursor},     {"opencode", AgentKind::OpenCode},
      {"openCode", AgentKind::OpenCode}, {"amp", AgentKind::Amp},
      {"factory", AgentKind::Factory},   {"pi", AgentKind::PiAgent},
      {"piAgent", AgentKind::PiAgent},   {"claudeCode", std::nullopt},
      {"Claude", std::nullopt},          {"PI", std::nullopt},
      {"codex ", std::nullopt},          {"", std::nullopt},
      {"amp\0"s, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_from_slug(c.slug), c.agent) << c.slug;
}

TEST(ParseCustomSources, ReadsOneSourcePerUsableLine) {
  struct Case {
    std::string payload;
    std::vector<RefreshSource> sources;
  };
  const Case cases[] = {
      {"", {}},
      {"\n\n\n", {}},
      {"codex\t/a", {{AgentKind::Codex, "/a"}}},
      {"codex\t/a\n", {{AgentKind::Codex, "/a"}}},
      {"codex\t/a\r\n", {{AgentKind::Codex, "/a"}}},
      {"codex\t/a\r", {{AgentKind::Codex, "/a\r"}}},
      {"piAgent\t/p\npi\t/q", {{AgentKind::PiAgent, "/p"}, {AgentKind::PiAgent, "/q"}}},
      {"openCode\t/o.db\nopencode\t/o.db",
       {{AgentKind::OpenCode, "/o.db"}, {AgentKind::OpenCode, "/o.db"}}},
      {"claudeCode\t/x\nClaude\t/y\nPI\t/z\nclaude\t/c", {{AgentKind::ClaudeCode, "/c"}}},
      {"cursor\t\tx", {{AgentKind::Cursor, "\tx"}}},
      {"amp\t", {{AgentKind::Amp, ""}}},
      {"factory /no-tab\nfactory\t/f", {{AgentKind::Factory, "/f"}}},
      {"amp\t /spaced path ", {{AgentKind::Amp, " /spaced path "}}},
      {"amp\t/with\0nul\ncodex\t/ok"s, {{AgentKind::Codex, "/ok"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_custom_sources(c.payload), c.sources) << c.payload;
}

TEST(EscapeJsonString, EscapesQuotesBackslashesAndControlCharactersOnly) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\"\\\x01", "\\\"\\\\\\u0001"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1f\x7f/", "\\u001f\x7f/"},
      {"\0"s, "\\u0000"},
      {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_json_string(c.text), c.escaped) << c.text;
}

TEST(ErrorObject, IsOneCompactMemberNamedError) {
  EXPECT_EQ(error_object("a \"b\"\nc"), R"({"error":"a \"b\"\nc"})");
  EXPECT_EQ(error_object(""), R"({"error":""})");
}

}  // namespace
}  // namespace tamsel::bridge
