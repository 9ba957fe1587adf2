#include "agent_filter.h"

#include <gtest/gtest.h>

#include "options.h"

namespace tamsel::tamsel_probe {
namespace {

using std::filesystem::path;

TEST(AgentFilter, AcceptedTextsForAgentAndSource) {
  struct Case {
    const char* text;
    std::optional<AgentFilter> agent;   // after "--agent"
    std::optional<AgentFilter> source;  // as the agent of "--source"
  };
  const Case cases[] = {
      {"all", AgentFilter::All, std::nullopt},
      {"codex", AgentFilter::Codex, AgentFilter::Codex},
      {"claude", AgentFilter::Claude, AgentFilter::Claude},
      {"claudeCode", std::nullopt, AgentFilter::Claude},
      {"cursor", AgentFilter::Cursor, AgentFilter::Cursor},
      {"amp", AgentFilter::Amp, AgentFilter::Amp},
      {"factory", AgentFilter::Factory, AgentFilter::Factory},
      {"pi", AgentFilter::Pi, AgentFilter::Pi},
      {"piAgent", AgentFilter::Pi, AgentFilter::Pi},
      {"opencode", AgentFilter::OpenCode, AgentFilter::OpenCode},
      {"openCode", AgentFilter::OpenCode, AgentFilter::OpenCode},
      // Exact and case-sensitive.
      {"Codex", std::nullopt, std::nullopt},
      {"ALL", std::nullopt, std::nullopt},
      {"OpenCode", std::nullopt, std::nullopt},
      {"pi-agent", std::nullopt, std::nullopt},
      {" codex", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_agent_argument(c.text), c.agent) << "--agent " << c.text;
    EXPECT_EQ(parse_source_agent(c.text), c.source) << "--source " << c.text;
  }
}

TEST(AgentFilter, LabelsAndAgentsBothWays) {
  struct Case {
    AgentFilter filter;
    std::string_view label;
    AgentKind agent;
  };
  const Case cases[] = {
      {AgentFilter::All, "All", AgentKind::Codex},
      {AgentFilter::Codex, "Codex", AgentKind::Codex},
      {AgentFilter::Claude, "Claude Code", AgentKind::ClaudeCode},
      {AgentFilter::Cursor, "Cursor", AgentKind::Cursor},
      {AgentFilter::Amp, "Amp", AgentKind::Amp},
      {AgentFilter::Factory, "Factory", AgentKind::Factory},
      {AgentFilter::Pi, "Pi Agent", AgentKind::PiAgent},
      {AgentFilter::OpenCode, "OpenCode", AgentKind::OpenCode},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label(c.filter), c.label);
    EXPECT_EQ(agent_of(c.filter), c.agent) << c.label;
    if (c.filter != AgentFilter::All) {
      EXPECT_EQ(filter_of(c.agent), c.filter) << c.label;
    }
  }
}

TEST(AgentFilter, WalkingOrderStartsWithCodex) {
  std::vector<AgentKind> agents;
  for (AgentFilter f : kSingleAgentFilters) agents.push_back(agent_of(f));
  const std::vector<AgentKind> expected = {
      AgentKind::Codex,   AgentKind::ClaudeCode, AgentKind::Cursor,  AgentKind::Amp,
      AgentKind::Factory, AgentKind::PiAgent,    AgentKind::OpenCode};
  EXPECT_EQ(agents, expected);
}

TEST(AgentFilter, CustomSourceFilterKeepsListOrderAndRepeats) {
  const CustomSources sources = {
      {AgentFilter::Amp, "/a"}, {AgentFilter::Codex, "/c"}, {AgentFilter::Amp, "/a"}};
  EXPECT_EQ(custom_source_filter(sources, AgentFilter::All), sources);
  const CustomSources amp = {{AgentFilter::Amp, "/a"}, {AgentFilter::Amp, "/a"}};
  EXPECT_EQ(custom_source_filter(sources, AgentFilter::Amp), amp);
  EXPECT_TRUE(custom_source_filter(sources, AgentFilter::Cursor).empty());
}

TEST(ProbeOptions, TextArgumentsAreMadeUtf8ButPathsKeepTheirBytes) {
  const char raw[] =
      "ab\xff"
      "c";
  EXPECT_EQ(argument_text(raw),
            "ab\xEF\xBF\xBD"
            "c");
  EXPECT_EQ(argument_path(raw).native(), std::string(raw));
  EXPECT_EQ(argument_text("plain"), "plain");
}

}  // namespace
}  // namespace tamsel::tamsel_probe
