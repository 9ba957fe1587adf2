// The live read and the live message read over real readers and a small
// history tree, one failing source included.

#include <gtest/gtest.h>

#include "fixture_tree.h"
#include "live_messages.h"
#include "source_reading.h"

namespace tamsel::tamsel_probe {
namespace {

TEST(LiveReadEndToEnd, EveryAgentNewestFirstWithTheFailingSourceAsAnIssue) {
  testing::TempHome home;
  auto tree = fixtures::write_history_tree(home);
  auto read = read_summaries_with_diagnostics(AgentFilter::All, std::nullopt, {});
  ASSERT_TRUE(read.ok()) << read.error();
  std::vector<std::string> ids;
  for (const auto& s : read->sessions) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"o-1", "T-1", "c-1"}));
  EXPECT_EQ(read->issues,
            std::vector<std::string>{"Pi Agent source failed at " + tree.pi_dir.string() + ": " +
                                     fixtures::kPiFailure});
  // The same read with the issues dropped.
  auto sessions = read_summaries(AgentFilter::All, std::nullopt, {});
  ASSERT_TRUE(sessions.ok());
  EXPECT_EQ(sessions->size(), 3u);

  // The failing agent alone is an error; a custom source that repeats the
  // Claude Code default under the same path text adds no second copy.
  auto pi = read_summaries(AgentFilter::Pi, std::nullopt, {});
  ASSERT_FALSE(pi.ok());
  EXPECT_EQ(pi.error(), read->issues[0]);
  auto claude = read_summaries(AgentFilter::Claude, std::nullopt,
                               {{AgentFilter::Claude, tree.claude_projects}});
  ASSERT_TRUE(claude.ok());
  EXPECT_EQ(claude->size(), 1u);
}

TEST(LiveReadEndToEnd, MessagesComeFromTheFirstLocationHoldingTheSession) {
  testing::TempHome home;
  auto tree = fixtures::write_history_tree(home);
  auto claude = read_claude_messages_from_sources(std::nullopt, {}, "c-1");
  ASSERT_TRUE(claude.ok()) << claude.error();
  ASSERT_EQ(claude->size(), 10u);
  EXPECT_EQ(claude->back().text, "message 10");

  auto opencode = read_messages_from_sources(AgentFilter::OpenCode, std::nullopt, {}, "o-1");
  ASSERT_TRUE(opencode.ok()) << opencode.error();
  EXPECT_EQ(opencode->size(), 1u);

  // A Claude Code folder without the session answers with no message.
  const auto empty = home.mkdir("empty-projects");
  auto missing =
      read_claude_messages_from_sources(std::nullopt, {{AgentFilter::Claude, empty}}, "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), empty.string() + " returned 0 messages");
}

}  // namespace
}  // namespace tamsel::tamsel_probe
