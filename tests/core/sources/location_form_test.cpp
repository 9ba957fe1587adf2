#include "sources/location_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "persistent_index/status.h"
#include "refresh/full_refresh.h"
#include "support/files.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::sources {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string fixture(const char* relative) {
  auto bytes = files::read_file_bytes(fs::path(TAMSEL_FIXTURES_DIR) / relative);
  return bytes ? *bytes : std::string("<missing fixture>");
}

void make_database(const fs::path& path, const std::string& sql) {
  fs::create_directories(path.parent_path());
  auto connection = db::SqliteConnection::open(path, db::kOpenReadWrite);
  ASSERT_TRUE(connection.ok());
  ASSERT_TRUE(connection->execute(sql).ok());
}

// One session of each agent, written in its reader's form at `at` (a
// folder, or the database file for Codex and OpenCode).
void write_history(AgentKind agent, const TempDir& dir, const std::string& at) {
  const fs::path root = dir.path() / at;
  switch (agent) {
    case AgentKind::ClaudeCode:
      dir.write(
          at + "/-w-demo/s1.jsonl",
          R"({"cwd":"/w/demo","sessionId":"s1","type":"user","message":{"role":"user","content":"Fix it"},"uuid":"u1","timestamp":"2025-01-01T10:00:00Z"})"
          "\n");
      return;
    case AgentKind::Codex:
      return make_database(
          root,
          "CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT, model TEXT,"
          " tokens_used INTEGER, created_at_ms INTEGER, updated_at_ms INTEGER, created_at INTEGER,"
          " updated_at INTEGER, preview TEXT, rollout_path TEXT, archived INTEGER);"
          "INSERT INTO threads VALUES ('t1','/w','Fix','gpt-5',1,1740823200000,1740823300000,"
          " NULL,NULL,'fix it',NULL,0);");
    case AgentKind::Cursor:
      return make_database(
          root / "ws1" / "state.vscdb",
          "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
          "INSERT INTO ItemTable VALUES ('aiService.generations',"
          " '[{\"generationUUID\":\"g\",\"text\":\"fix it\"}]');");
    case AgentKind::OpenCode:
      return make_database(
          root,
          "CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT, title TEXT, model TEXT,"
          " tokens_input INTEGER, tokens_output INTEGER, time_created INTEGER,"
          " time_updated INTEGER, time_archived INTEGER);"
          "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, data TEXT,"
          " time_created INTEGER);"
          "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, data TEXT);"
          "INSERT INTO session VALUES ('o-1', '/w', 'T', NULL, 1, 1, 1, 2, NULL);");
    case AgentKind::Amp:
      dir.write(at + "/threads/t.jsonl", fixture("amp/history/a/first.jsonl"));
      return;
    case AgentKind::Factory:
      dir.write(at + "/sessions/-w-app/abc.jsonl",
                fixture("factory/home/.factory/sessions/-Users-me-app/abc.jsonl"));
      return;
    case AgentKind::PiAgent:
      dir.write(at + "/sessions/--w--/pi-1.jsonl",
                fixture("pi/agent/sessions/--w-alpha--/2025-03-01_pi-1.jsonl"));
      return;
  }
}

// What a refresh with only `added` locations (and an empty HOME) stored:
// the sessions of each agent and the issues.
struct Read {
  std::map<AgentKind, std::size_t> sessions;
  std::vector<std::string> issues;
};

Read refresh_with(const std::vector<refresh::RefreshSource>& added, const fs::path& index) {
  Read out;
  auto result = refresh::refresh_default_index(added);
  if (!result.ok()) {
    // Nothing read and the sources failed: the refresh answers their
    // issues, a line each.
    std::istringstream lines(result.error());
    for (std::string line; std::getline(lines, line);) out.issues.push_back(line);
    return out;
  }
  for (const auto& session : *result) ++out.sessions[session.agent];
  auto status = persistent_index::read_index_status(index);
  if (status.ok())
    for (const auto& issue : status->issues) out.issues.push_back(issue.message);
  return out;
}

TEST(CustomLocationForm, EachAgentReadsItsFormAndNamesWhatAnyOtherFormHolds) {
  struct Case {
    AgentKind agent;
    const char* form;
    // Writes the history somewhere below the folder and returns the
    // location the user gives, relative to it.
    std::function<std::string(const TempDir&)> layout;
    std::size_t sessions;  // read from the location
    bool issue;            // whether an issue names the location
    const char* found;     // where the issue says the history is; "" when not one level off
  };
  const auto at = [](AgentKind agent, std::string history, std::string given) {
    return [=](const TempDir& dir) {
      write_history(agent, dir, history);
      return given;
    };
  };
  const auto empty = [](const TempDir& dir) {
    dir.mkdir("empty");
    return std::string("empty");
  };
  using A = AgentKind;
  const Case cases[] = {
      {A::ClaudeCode, "its projects folder", at(A::ClaudeCode, "p/projects", "p/projects"), 1,
       false, ""},
      {A::ClaudeCode, "a renamed copy", at(A::ClaudeCode, "copy", "copy"), 1, false, ""},
      {A::ClaudeCode, "a copied ~/.claude", at(A::ClaudeCode, "c/projects", "c"), 0, true,
       "c/projects"},
      {A::ClaudeCode, "a copied ~/.claude with a stray session beside projects",
       [](const TempDir& dir) {
         write_history(AgentKind::ClaudeCode, dir, "c/projects");
         write_history(AgentKind::ClaudeCode, dir, "c");
         return std::string("c");
       },
       1, true, "c/projects"},
      {A::ClaudeCode, "the home folder", at(A::ClaudeCode, "h/.claude/projects", "h"), 0, true,
       "h/.claude/projects"},
      {A::ClaudeCode, "one project's folder", at(A::ClaudeCode, "projects", "projects/-w-demo"), 0,
       true, "projects"},
      {A::ClaudeCode, "an empty folder", empty, 0, true, ""},

      {A::Codex, "its state database", at(A::Codex, "c/state_5.sqlite", "c/state_5.sqlite"), 1,
       false, ""},
      {A::Codex, "a renamed database", at(A::Codex, "c/copy.sqlite", "c/copy.sqlite"), 1, false,
       ""},
      {A::Codex, "~/.codex, as --sources prints it", at(A::Codex, "c/state_5.sqlite", "c"), 0, true,
       "c/state_5.sqlite"},
      {A::Codex, "~/.codex with the database in sqlite",
       at(A::Codex, "c/sqlite/state_3.sqlite", "c"), 0, true, "c/sqlite/state_3.sqlite"},
      {A::Codex, "the home folder", at(A::Codex, "h/.codex/state_5.sqlite", "h"), 0, true,
       "h/.codex/state_5.sqlite"},
      {A::Codex, "an empty folder", empty, 0, true, ""},

      {A::Cursor, "its workspaceStorage folder",
       at(A::Cursor, "U/workspaceStorage", "U/workspaceStorage"), 1, false, ""},
      {A::Cursor, "its User folder", at(A::Cursor, "U/workspaceStorage", "U"), 0, true,
       "U/workspaceStorage"},
      {A::Cursor, "the Cursor folder above User", at(A::Cursor, "C/User/workspaceStorage", "C"), 0,
       true, "C/User/workspaceStorage"},
      {A::Cursor, "one workspace's folder", at(A::Cursor, "ws", "ws/ws1"), 0, true, "ws"},
      {A::Cursor, "an empty folder", empty, 0, true, ""},

      {A::OpenCode, "its database", at(A::OpenCode, "o/opencode.db", "o/opencode.db"), 1, false,
       ""},
      {A::OpenCode, "its folder, as --sources prints it", at(A::OpenCode, "o/opencode.db", "o"), 0,
       true, "o/opencode.db"},
      {A::OpenCode, "the home folder", at(A::OpenCode, "h/.local/share/opencode/opencode.db", "h"),
       0, true, "h/.local/share/opencode/opencode.db"},
      {A::OpenCode, "an empty folder", empty, 0, true, ""},

      {A::Amp, "its history folder", at(A::Amp, "amp", "amp"), 2, false, ""},
      // Amp reads .jsonl files at any depth, so a home folder reads them too, and
      // every other .jsonl below it.
      {A::Amp, "the home folder", at(A::Amp, "h/.config/amp", "h"), 2, true, "h/.config/amp"},
      {A::Amp, "an empty folder", empty, 0, true, ""},

      {A::Factory, "~/.factory", at(A::Factory, "f", "f"), 1, false, ""},
      {A::Factory, "its sessions folder", at(A::Factory, "f", "f/sessions"), 1, false, ""},
      {A::Factory, "the home folder", at(A::Factory, "h/.factory", "h"), 0, true, "h/.factory"},
      {A::Factory, "a renamed copy of sessions",
       [](const TempDir& dir) {
         write_history(AgentKind::Factory, dir, "f");
         fs::rename(dir.path() / "f/sessions", dir.path() / "f/sessions-copy");
         return std::string("f/sessions-copy");
       },
       0, true, ""},
      {A::Factory, "an empty folder", empty, 0, true, ""},

      {A::PiAgent, "its sessions folder", at(A::PiAgent, "a", "a/sessions"), 1, false, ""},
      {A::PiAgent, "~/.pi/agent", at(A::PiAgent, "a", "a"), 1, false, ""},
      {A::PiAgent, "a copied ~/.pi", at(A::PiAgent, "pi/agent", "pi"), 0, true,
       "pi/agent/sessions"},
      {A::PiAgent, "the home folder", at(A::PiAgent, "h/.pi/agent", "h"), 0, true,
       "h/.pi/agent/sessions"},
      {A::PiAgent, "a renamed copy of sessions",
       [](const TempDir& dir) {
         write_history(AgentKind::PiAgent, dir, "a");
         fs::rename(dir.path() / "a/sessions", dir.path() / "a/old-sessions");
         return std::string("a/old-sessions");
       },
       0, true, ""},
      {A::PiAgent, "an empty folder", empty, 0, true, ""},
  };
  // One refresh reads a location of each agent at once, every location in
  // a folder of its own: the rows go in rounds whose agents differ, so the
  // table costs an index per round, not one per row.
  std::vector<std::vector<const Case*>> rounds;
  for (const auto& c : cases) {
    auto round = std::find_if(rounds.begin(), rounds.end(), [&](const auto& taken) {
      return std::none_of(taken.begin(), taken.end(),
                          [&](const Case* t) { return t->agent == c.agent; });
    });
    if (round == rounds.end()) round = rounds.emplace(rounds.end());
    round->push_back(&c);
  }
  for (const auto& round : rounds) {
    testing::TempHome home;  // no default history
    TempDir index_dir;
    const fs::path index = index_dir.path() / "index.sqlite";
    testing::ScopedEnv index_env("TAMSEL_INDEX_PATH", index.string());
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<fs::path> locations;
    std::vector<refresh::RefreshSource> added;
    for (const Case* c : round) {
      dirs.push_back(std::make_unique<TempDir>());
      locations.push_back(dirs.back()->path() / c->layout(*dirs.back()));
      added.push_back({c->agent, locations.back()});
    }
    const Read read = refresh_with(added, index);
    std::size_t issues_told = 0;
    for (std::size_t i = 0; i < round.size(); ++i) {
      const Case& c = *round[i];
      const TempDir& dir = *dirs[i];
      const fs::path& location = locations[i];
      SCOPED_TRACE(std::string(display_name(c.agent)) + ", " + c.form);
      const auto sessions = read.sessions.find(c.agent);
      EXPECT_EQ(sessions == read.sessions.end() ? 0 : sessions->second, c.sessions);
      const std::string told_as =
          std::string(display_name(c.agent)) + " source at " + location.string() + ": ";
      std::vector<std::string> naming;
      for (const std::string& issue : read.issues)
        if (issue.find(location.string()) != std::string::npos) naming.push_back(issue);
      if (!c.issue) {
        EXPECT_TRUE(naming.empty()) << naming.front();
        continue;
      }
      ++issues_told;
      ASSERT_EQ(naming.size(), 1u);
      const std::string& issue = naming.front();
      EXPECT_EQ(issue.rfind(told_as, 0), 0u) << issue;
      EXPECT_NE(issue.find(". Expected: "), std::string::npos) << issue;
      if (*c.found) {
        EXPECT_NE(issue.find((dir.path() / c.found).string()), std::string::npos) << issue;
      }
    }
    // Nothing else is told.
    EXPECT_EQ(read.issues.size(), issues_told);
  }
}

}  // namespace
}  // namespace tamsel::sources
