#include "live_messages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "support/test_support.h"

namespace tamsel::tamsel_probe {
namespace {

using std::filesystem::path;

models::ConversationMessage message(std::string id) {
  models::ConversationMessage m;
  m.id = std::move(id);
  m.text = "text";
  return m;
}

std::vector<std::string> texts(const std::vector<path>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.string());
  return out;
}

TEST(LiveMessages, LocationsAreExplicitThenDefaultsThenOwnCustomSourcesWithoutRepeats) {
  testing::TempHome home;
  const path db = home.write(".codex/sqlite/state_2.sqlite", "");
  const path profile = home.write(".codex-profiles/p/sqlite/state_1.sqlite", "");
  const CustomSources custom = {{AgentFilter::Claude, "/claude"},
                                {AgentFilter::Codex, "/c1"},
                                {AgentFilter::Codex, db},
                                {AgentFilter::Codex, "/c1"}};
  EXPECT_EQ(texts(message_locations(AgentFilter::Codex, path("/x"), custom)),
            (std::vector<std::string>{"/x", db.string(), profile.string(), "/c1"}));
  // All stands for Codex.
  EXPECT_EQ(message_locations(AgentFilter::All, std::nullopt, custom),
            message_locations(AgentFilter::Codex, std::nullopt, custom));
  // An explicit path equal to the default is tried once, where it is first met.
  EXPECT_EQ(texts(message_locations(AgentFilter::Codex, db, {})),
            (std::vector<std::string>{db.string(), profile.string()}));
  // Other agents keep their defaults (Amp's data folder, then its config
  // folder) behind the explicit path.
  EXPECT_EQ(texts(message_locations(AgentFilter::Amp, path("/x"), {{AgentFilter::Amp, "/a"}})),
            (std::vector<std::string>{"/x", (home.path() / ".local/share/amp").string(),
                                      (home.path() / ".config/amp").string(), "/a"}));
}

TEST(LiveMessages, FirstLocationWithMessagesAnswersAndOnlyTheLastFailureIsKept) {
  struct Answer {
    std::optional<std::string> error;
    std::size_t messages = 0;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Answer>> locations;
    std::optional<std::size_t> messages;  // success with this many
    std::string error;
    std::size_t calls;
  };
  const Case cases[] = {
      {"second location holds the session",
       {{"/a", {"locked", 0}}, {"/b", {{}, 2}}, {"/c", {{}, 5}}},
       2,
       "",
       2},
      {"empty answers after a failure",
       {{"/a", {"locked", 0}}, {"/b", {{}, 0}}, {"/c", {{}, 0}}},
       {},
       "/c returned 0 messages",
       3},
      {"failure after an empty answer",
       {{"/a", {{}, 0}}, {"/b", {"no such table: threads", 0}}},
       {},
       "no such table: threads",
       2},
      {"no location", {}, {}, "could not find a Amp history directory", 0},
  };
  for (const auto& c : cases) {
    std::map<std::string, Answer> answers(c.locations.begin(), c.locations.end());
    std::vector<path> locations;
    for (const auto& [p, answer] : c.locations) locations.push_back(p);
    std::size_t calls = 0;
    MessageReader reader = [&](const path& p, std::string_view id) -> Result<MessageList> {
      ++calls;
      EXPECT_EQ(id, "sess");
      const Answer& answer = answers.at(p.string());
      if (answer.error) return make_err(*answer.error);
      return MessageList(answer.messages, message("m"));
    };
    auto read = read_messages_from_locations(locations, "Amp history directory", "sess", reader);
    if (c.messages) {
      ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
      EXPECT_EQ(read->size(), *c.messages) << c.name;
    } else {
      ASSERT_FALSE(read.ok()) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
    }
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

TEST(LiveMessages, NotFoundErrorsWithoutHome) {
  // HOME unset is the account's home: only a process without an account
  // has none.
  testing::WithoutHome no_home;
  if (!no_home.ready()) GTEST_SKIP() << "this account has a home";
  using Reader =
      Result<MessageList> (*)(std::optional<path>, const CustomSources&, std::string_view);
  struct Case {
    Reader read;
    AgentFilter other;  // a custom source of another agent, which does not count
    const char* error;
  };
  const Case cases[] = {
      {read_codex_messages_from_sources, AgentFilter::Claude,
       "could not find a Codex state database"},
      {read_claude_messages_from_sources, AgentFilter::Codex,
       "could not find a Claude projects directory"},
      {read_cursor_messages_from_sources, AgentFilter::Amp,
       "could not find a Cursor workspace storage directory"},
      {read_amp_messages_from_sources, AgentFilter::Cursor,
       "could not find a Amp history directory"},
      {read_factory_messages_from_sources, AgentFilter::Pi,
       "could not find a Factory history directory"},
      {read_pi_agent_messages_from_sources, AgentFilter::Factory,
       "could not find a Pi Agent sessions directory"},
      {read_opencode_messages_from_sources, AgentFilter::Codex,
       "could not find a OpenCode database"},
  };
  for (const auto& c : cases) {
    auto read = c.read(std::nullopt, {{c.other, "/elsewhere"}}, "id");
    ASSERT_FALSE(read.ok()) << c.error;
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(LiveMessages, AnUnreadableClaudeSessionFileIsNamedWithItsError) {
  testing::TempHome home;
  const path root = home.path() / ".claude" / "projects";
  const path file = root / "-w" / "s-1.jsonl";
  std::filesystem::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  home.write(".claude/projects/-w/other.jsonl", "{}\n");
  auto read = read_claude_messages_from_sources(std::nullopt, {}, "s-1");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "could not read " + file.string() + ": Invalid argument (os error 22)");
  // A session no file is named after is still simply not there.
  auto absent = read_claude_messages_from_sources(std::nullopt, {}, "s-2");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), root.string() + " returned 0 messages");
}

}  // namespace
}  // namespace tamsel::tamsel_probe

namespace tamsel::tamsel_probe {
namespace {

TEST(LiveMessages, EveryReaderNamesTheUnreadableFileOfTheSessionAskedFor) {
  using Read = Result<MessageList> (*)(std::optional<path>, const CustomSources&, std::string_view);
  struct Case {
    const char* name;
    Read read;
    const char* root;        // the default history folder, below HOME
    const char* unreadable;  // below it
    const char* session;
    bool other_sessions_name_it;  // whether asking for another id names it too
  };
  const Case cases[] = {
      {"claude", read_claude_messages_from_sources, ".claude/projects", "-w/s-1.jsonl", "s-1",
       false},
      {"amp", read_amp_messages_from_sources, ".config/amp", "t/s-1.jsonl", "s-1", true},
      {"factory", read_factory_messages_from_sources, ".factory", "sessions/-w/s-1.jsonl", "s-1",
       false},
      {"pi", read_pi_agent_messages_from_sources, ".pi/agent/sessions",
       "--w--/2025-03-01_s-1.jsonl", "s-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    const path root = home.path() / c.root;
    const path file = root / c.unreadable;
    std::filesystem::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    auto read = c.read(std::nullopt, {}, c.session);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "could not read " + file.string() + ": Invalid argument (os error 22)");
    auto other = c.read(std::nullopt, {}, "s-2");
    ASSERT_FALSE(other.ok());
    if (c.other_sessions_name_it)
      EXPECT_EQ(other.error(), read.error());
    else
      EXPECT_EQ(other.error(), root.string() + " returned 0 messages");
  }
}

}  // namespace
}  // namespace tamsel::tamsel_probe
