#include "command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tamsel_test_paths.h"

namespace tamsel::tamsel_probe {
namespace {

using std::filesystem::path;
using Args = std::vector<std::string>;

Result<Options> parse(const Args& args) {
  return parse_command_line(args, "/default/index.sqlite");
}

TEST(CommandLine, UsageErrors) {
  struct Case {
    Args args;
    const char* error;
  };
  const Case cases[] = {
      {{"--session"}, "--session requires a thread id"},
      {{"--source", "claudeCode"}, "--source requires an agent and a path"},
      {{"--source"}, "--source requires an agent and a path"},
      {{"--source", "all", "/p"},
       "--source requires codex, claude, cursor, amp, factory, piAgent, or opencode"},
      {{"--source", "nope", "/p", "--json"},
       "--source requires codex, claude, cursor, amp, factory, piAgent, or opencode"},
      {{"--agent"},
       "--agent requires codex, claude, cursor, amp, factory, piAgent, opencode, or all"},
      {{"--agent", "claudeCode"},
       "--agent requires codex, claude, cursor, amp, factory, piAgent, opencode, or all"},
      {{"--agent", "Codex"},
       "--agent requires codex, claude, cursor, amp, factory, piAgent, opencode, or all"},
      {{"--index-path"}, "--index-path requires a file path"},
      {{"--index-path", ""}, "--index-path requires a file path"},
      {{"--message-limit"}, "--message-limit requires a number"},
      {{"--message-offset"}, "--message-offset requires a number"},
      {{"--search"}, "--search requires a query"},
      {{"--message-limit", "abc"}, "--message-limit requires a non-negative number"},
      {{"--message-limit", "-1"}, "--message-limit requires a non-negative number"},
      {{"--message-limit", ""}, "--message-limit requires a non-negative number"},
      {{"--message-offset", "++5"}, "--message-offset requires a non-negative number"},
      {{"--message-offset", " 5"}, "--message-offset requires a non-negative number"},
      {{"--message-offset", "5x"}, "--message-offset requires a non-negative number"},
      {{"--message-offset", "18446744073709551616"},
       "--message-offset requires a non-negative number"},
      // A refresh would take it for the history path and drop the rows of
      // every agent not found there.
      {{"--index-path=/i.sqlite", "--refresh-index"},
       "unknown option --index-path=/i.sqlite (a history path that begins with -- is written "
       "./--index-path=/i.sqlite)"},
      {{"--refesh-index"},
       "unknown option --refesh-index (a history path that begins with -- is written "
       "./--refesh-index)"},
      // The first mistake ends the reading.
      {{"--search", "q", "--agent", "x", "--session"},
       "--agent requires codex, claude, cursor, amp, factory, piAgent, opencode, or all"},
  };
  for (const auto& c : cases) {
    auto options = parse(c.args);
    ASSERT_FALSE(options.ok()) << c.error;
    EXPECT_EQ(options.error(), c.error);
  }
}

TEST(CommandLine, NumbersAreWhole) {
  struct Case {
    const char* text;
    std::size_t value;
  };
  const Case cases[] = {{"0", 0}, {"+5", 5}, {"007", 7}, {"18446744073709551615", SIZE_MAX}};
  for (const auto& c : cases) {
    auto options = parse({"--message-limit", c.text, "--message-offset", c.text});
    ASSERT_TRUE(options.ok()) << c.text;
    EXPECT_EQ(options->message_limit, c.value);
    EXPECT_EQ(options->message_offset, c.value);
  }
}

TEST(CommandLine, ValuesFlagsAndTheExplicitPath) {
  auto options = parse({"--json",   "--session", "--json",  "-w-demo", "/first",       "/second",
                        "--agent",  "piAgent",   "--agent", "amp",     "--source",     "claudeCode",
                        "/c",       "--source",  "pi",      "/p",      "--index-path", "/i.sqlite",
                        "--search", "q",         "--json",  "--stats"});
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_TRUE(options->json);
  EXPECT_TRUE(options->stats);
  EXPECT_FALSE(options->sources);
  // A valued option takes the next argument whatever it looks like.
  EXPECT_EQ(options->session_id, "--json");
  // A word with one dash is a history path (Claude Code names its project
  // folders so); the last one stays.
  EXPECT_EQ(options->explicit_history_path, path("/second"));
  EXPECT_EQ(options->agent_filter, AgentFilter::Amp);
  EXPECT_EQ(options->custom_sources,
            (CustomSources{{AgentFilter::Claude, "/c"}, {AgentFilter::Pi, "/p"}}));
  EXPECT_EQ(options->index_path, path("/i.sqlite"));
  EXPECT_EQ(options->search_query, "q");
  EXPECT_EQ(options->message_offset, 0u);
  EXPECT_FALSE(options->message_limit);

  auto defaults = parse({});
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->index_path, path("/default/index.sqlite"));
  EXPECT_EQ(defaults->agent_filter, AgentFilter::All);
  EXPECT_FALSE(defaults->explicit_history_path);
}

TEST(CommandLine, PathsKeepTheirBytesAndTextsAreMadeUtf8) {
  auto options = parse({"--source", "amp", "/h/\xff", "--session", "id\xff", "/x\xfe"});
  ASSERT_TRUE(options.ok());
  EXPECT_EQ(options->custom_sources[0].path.native(), "/h/\xff");
  EXPECT_EQ(options->explicit_history_path->native(), "/x\xfe");
  EXPECT_EQ(options->session_id, "id\xEF\xBF\xBD");
}

TEST(CommandLine, ModeOrderIgnoresArgumentOrder) {
  struct Case {
    Args args;
    Mode mode;
  };
  const Case cases[] = {
      {{}, Mode::List},
      {{"--json", "--stats", "--from-index"}, Mode::List},
      {{"--refresh-index", "--json"}, Mode::Refresh},
      {{"--refresh-index", "--session", "s"}, Mode::Session},
      {{"--session", "s", "--source-snapshots"}, Mode::SourceSnapshots},
      {{"--source-snapshots", "--sources"}, Mode::Sources},
      {{"--json", "--sources", "--index-status"}, Mode::IndexStatus},
  };
  for (const auto& c : cases) {
    auto options = parse(c.args);
    ASSERT_TRUE(options.ok());
    EXPECT_EQ(choose_mode(*options), c.mode) << ::testing::PrintToString(c.args);
  }
}

// The option names a text gives: every word starting with "--", the manual
// page's escaped dashes read as dashes.
std::set<std::string> option_names(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  const std::regex name("--[a-z][a-z-]*[a-z]");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator();
       ++it)
    out.insert(it->str());
  return out;
}

std::string file_text(const char* file) {
  std::ifstream in(file);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The help, the manual page and the guide name the same options, and each of
// them is one the command line takes (not read as a history path).
TEST(CommandLine, HelpManualPageAndGuideNameTheSameOptions) {
  const auto help = option_names(usage_text());
  const auto manual = option_names(file_text(TAMSEL_PROBE_MANUAL));
  const auto guide = option_names(file_text(TAMSEL_PROBE_GUIDE));
  ASSERT_TRUE(help.contains("--help") && help.contains("--version")) << usage_text();
  EXPECT_EQ(manual, help);
  EXPECT_EQ(guide, help);
  for (const auto& option : help) {
    auto parsed = parse({option, "1", "1"});
    EXPECT_TRUE(!parsed || parsed->explicit_history_path != path(option)) << option;
  }
}

}  // namespace
}  // namespace tamsel::tamsel_probe
