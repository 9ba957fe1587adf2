#include "stats/stats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "blocks/content_blocks.h"
#include "parsers/parsers.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel {
namespace {

struct SessionShape {
  AgentKind agent = AgentKind::Codex;
  std::optional<std::string> model = std::nullopt;
  std::string project = "/p";
  std::int64_t updated_ms = 0;
  std::uint32_t messages = 1;
};

models::AgentSession session(const SessionShape& shape) {
  models::AgentSession s;
  s.id = "s";
  s.agent = shape.agent;
  s.model = shape.model;
  s.project_path = shape.project;
  s.updated_at = models::Instant(std::chrono::milliseconds(shape.updated_ms));
  s.message_count = shape.messages;
  return s;
}

std::vector<std::string> model_names(const stats::ConversationStats& s) {
  std::vector<std::string> out;
  for (const auto& m : s.models) out.push_back(m.model + "=" + std::to_string(m.session_count));
  return out;
}

TEST(Stats, EmptyInputGivesZeroTotalsAndEmptyLists) {
  EXPECT_EQ(stats::summarize_sessions({}), stats::ConversationStats{});
}

TEST(Stats, TotalsAndAgentEntriesSumCountFieldsNotMessageLists) {
  auto a = session({.agent = AgentKind::PiAgent, .messages = 40});
  a.messages.resize(2);  // the list length plays no part
  a.input_tokens = 4294967295u;
  a.output_tokens = 2;
  a.cache_read_tokens = 3;
  a.cache_creation_tokens = 4;
  auto b = session({.agent = AgentKind::PiAgent, .messages = 1});
  b.input_tokens = 4294967295u;
  const auto s = stats::summarize_sessions({a, b});
  EXPECT_EQ(s.session_count, 2u);
  EXPECT_EQ(s.message_count, 41u);
  EXPECT_EQ(s.input_tokens, 2ull * 4294967295u);  // 64-bit sums do not wrap at 32 bits
  ASSERT_EQ(s.agents.size(), 1u);
  EXPECT_EQ(s.agents[0],
            (stats::AgentActivityStats{AgentKind::PiAgent, 2, 41, 2ull * 4294967295u, 2, 3, 4}));
}

TEST(Stats, AgentsAreOrderedByDisplayNameWhateverTheCounts) {
  std::vector<models::AgentSession> sessions;
  for (int i = 0; i < 3; ++i) sessions.push_back(session({.agent = AgentKind::PiAgent}));
  sessions.push_back(session({.agent = AgentKind::Amp}));
  sessions.push_back(session({.agent = AgentKind::ClaudeCode}));
  sessions.push_back(session({.agent = AgentKind::OpenCode}));
  const auto s = stats::summarize_sessions(sessions);
  std::vector<AgentKind> order;
  for (const auto& a : s.agents) order.push_back(a.agent);
  EXPECT_EQ(order, (std::vector<AgentKind>{AgentKind::Amp, AgentKind::ClaudeCode,
                                           AgentKind::OpenCode, AgentKind::PiAgent}));
}

TEST(Stats, ModelsByCountThenBytesWithBlankModelsAsUnknown) {
  std::vector<models::AgentSession> sessions;
  auto add = [&](std::optional<std::string> model, int n) {
    for (int i = 0; i < n; ++i) sessions.push_back(session({.model = model}));
  };
  add("b", 3);
  add("a", 3);
  add("c", 5);
  add("alpha", 1);
  add("Zeta", 1);
  add(std::nullopt, 1);
  add(" \t\u3000", 1);
  add("unknown", 1);
  add(" a ", 1);  // kept as written: its own entry
  EXPECT_EQ(
      model_names(stats::summarize_sessions(sessions)),
      (std::vector<std::string>{"c=5", "a=3", "b=3", "unknown=3", " a =1", "Zeta=1", "alpha=1"}));
}

TEST(Stats, ProjectsAreExactPathsByCountThenBytes) {
  const auto s = stats::summarize_sessions(
      {session({.project = "/a", .messages = 2}), session({.project = "/a/", .messages = 3}),
       session({.project = "", .messages = 4}), session({.project = "/a/", .messages = 5})});
  EXPECT_EQ(s.project_count, 3u);
  EXPECT_EQ(s.projects,
            (std::vector<stats::ProjectStats>{{"/a/", 2, 8}, {"", 1, 4}, {"/a", 1, 2}}));
}

TEST(Stats, DaysAreUtcDaysOfTheLastUpdateOldestFirst) {
  const auto s = stats::summarize_sessions(
      {session({.updated_ms = 86400000, .messages = 1}),
       session({.updated_ms = 86399999, .messages = 2}), session({.updated_ms = -5, .messages = 4}),
       session({.updated_ms = 3 * 86400000 + 7, .messages = 8})});
  EXPECT_EQ(s.daily_activity, (std::vector<stats::DailyActivityStats>{
                                  {0, 2, 6}, {86400000, 1, 1}, {3 * 86400000, 1, 8}}));
}

// Statistics read no tool's output: the same sessions, counts and totals
// come out of a read that joins each result to its call without its text.
TEST(Stats, AReadWithoutOutputsCountsAsAWholeRead) {
  const std::filesystem::path fixtures(TAMSEL_FIXTURES_DIR);
  // A Codex home of one rollout, without a state database.
  testing::TempDir dir;
  const auto day = dir.path() / ".codex" / "sessions" / "2025" / "03" / "01";
  std::filesystem::create_directories(day);
  std::filesystem::copy_file(
      fixtures / "codex" / "rollout-calls.jsonl",
      day / "rollout-2025-03-01T10-00-00-0199a000-0000-7000-8000-00000000000a.jsonl");
  struct Case {
    AgentKind agent;
    std::filesystem::path source;
    bool lists_outputs;  // a Codex thread is listed by a preview of its messages
  };
  const Case cases[] = {
      {AgentKind::ClaudeCode, fixtures / "claude" / "projects", true},
      {AgentKind::ClaudeCode, fixtures / "claude" / "written" / "2.0.77", true},
      {AgentKind::Codex, dir.path() / ".codex", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string());
    auto whole = parsers::read_history_source(c.agent, c.source, true);
    blocks::set_outputs_read(false);
    auto counted = parsers::read_history_source(c.agent, c.source, true);
    blocks::set_outputs_read(true);
    ASSERT_TRUE(whole.result.ok());
    ASSERT_TRUE(counted.result.ok());
    ASSERT_EQ(whole.result->size(), counted.result->size());
    ASSERT_FALSE(whole.result->empty());
    EXPECT_EQ(stats::summarize_sessions(*whole.result), stats::summarize_sessions(*counted.result));
    std::size_t whole_bytes = 0, counted_bytes = 0;
    for (std::size_t i = 0; i < whole.result->size(); ++i) {
      const auto& w = (*whole.result)[i];
      const auto& n = (*counted.result)[i];
      EXPECT_EQ(w.id, n.id);
      EXPECT_EQ(w.messages.size(), n.messages.size()) << w.id;
      EXPECT_EQ(w.message_count, n.message_count) << w.id;
      EXPECT_EQ(w.tool_call_count, n.tool_call_count) << w.id;
      for (const auto& m : w.messages) whole_bytes += m.text.size();
      for (const auto& m : n.messages) counted_bytes += m.text.size();
    }
    // The whole read holds outputs the counting read never decoded.
    if (c.lists_outputs) {
      EXPECT_LT(counted_bytes, whole_bytes);
    }
  }
}

}  // namespace
}  // namespace tamsel
