// The probe's refresh ladder while history locations are away, in sequences
// where the away sources are held as stored while other history changes:
// after every step the index must equal what a rewrite from the same start
// leaves, the away location stay named and away while every check calls the
// index up to date, and a location back be read in full.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "fixture_tree.h"
#include "index_refresh.h"
#include "persistent_index/status.h"
#include "refresh/full_refresh.h"
#include "refresh/snapshots.h"
#include "support/cursor_copy.h"
#include "support/files.h"
#include "support/index_rows.h"
#include "support/paths.h"
#include "support/session_lines.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::tamsel_probe {
namespace {

namespace fs = std::filesystem;
using persistent_index::IndexRefreshStrategy;

IndexRefreshStrategy stored_strategy(const fs::path& index) {
  auto status = persistent_index::read_index_status(index);
  return status.ok() ? status->refresh_strategy.value_or(IndexRefreshStrategy::Full)
                     : IndexRefreshStrategy::Full;
}

// Standard output of the real program run with `args` (paths here hold no
// blanks or quotes).
std::string probe_output(const std::string& args) {
  std::string out;
  FILE* pipe =
      ::popen((std::string(TAMSEL_PROBE_BINARY) + " " + args + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

class ProbeAwayHeld : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::TempDir dir;
  fs::path index = dir.path() / "index.sqlite";
  testing::ScopedEnv index_env{"TAMSEL_INDEX_PATH", index.string()};
  fixtures::HistoryTree tree;
  CustomSources custom;
  double clock = fixtures::kAgedSeconds;

  void SetUp() override {
    tree = fixtures::write_history_tree(home);
    fs::remove(tree.pi_dir);  // its failure would keep every refresh a full one
    for (const char* id : {"c-2", "c-3"})
      home.write(std::string(".claude/projects/-w-beta/") + id + ".jsonl",
                 fixtures::claude_session_lines(id, 4));
    for (const char* id : {"p-1", "p-2"})
      home.write(std::string(".pi/agent/sessions/--w-pi--/") + id + ".jsonl",
                 fixtures::pi_session_lines(id, 3));
    home.write("extra/projects/-w-x/x-1.jsonl", fixtures::claude_session_lines("x-1", 3));
    testing::copy_cursor_home(home.path() / ".cursor");
    fs::create_directories(home.path() / testing::kCursorUserDir);
    fs::copy(fs::path(TAMSEL_FIXTURES_DIR) / "cursor/Cursor/User",
             home.path() / testing::kCursorUserDir, fs::copy_options::recursive);
    fixtures::age_tree(home.path());
    ASSERT_TRUE(refresh());
    ASSERT_EQ(stored_strategy(index), IndexRefreshStrategy::Full);
  }

  Result<IndexTotals> refresh(const fs::path& at, AgentFilter filter = AgentFilter::All) {
    return refresh_persistent_index(at, filter, std::nullopt, custom, false);
  }
  bool refresh(AgentFilter filter = AgentFilter::All) {
    auto done = refresh(index, filter);
    EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error());
    return done.ok();
  }
  std::string source_args() const {
    std::string out;
    for (const auto& source : custom)
      out += std::string(" --source ") +
             (source.agent == AgentFilter::Claude   ? "claude"
              : source.agent == AgentFilter::Cursor ? "cursor"
                                                    : "amp") +
             " " + source.path.string();
    return out;
  }

  void write(const std::string& relative, const std::string& text) {
    settle(home.write(relative, text));
  }
  void settle(const fs::path& file) {
    clock += 10;
    const std::size_t root = home.path().native().size();
    for (fs::path p = file; p.native().size() > root; p = p.parent_path())
      if (fs::exists(fs::symlink_status(p))) testing::set_mtime(p, clock);
  }

  // Refreshes the index (under `filter`), and a copy made just before with
  // neither file fingerprints nor snapshots (a rewrite of every agent); both
  // must end equal.
  IndexRefreshStrategy refresh_and_compare(const std::string& label,
                                           AgentFilter filter = AgentFilter::All) {
    const fs::path baseline = dir.path() / ("baseline-" + std::to_string(++runs) + ".sqlite");
    testing::copy_index(index, baseline);
    testing::drop_fingerprints(baseline);
    {
      auto connection = db::SqliteConnection::open(baseline, db::kOpenReadWrite);
      EXPECT_TRUE(connection.ok() && connection->execute("DELETE FROM source_snapshots").ok());
    }
    EXPECT_TRUE(refresh(filter)) << label;
    EXPECT_TRUE(refresh(baseline).ok()) << label;
    EXPECT_EQ(stored_strategy(baseline), IndexRefreshStrategy::Full) << label;
    testing::expect_same_contents(index, baseline, label);
    return stored_strategy(index);
  }
  int runs = 0;
  // A file that cannot be opened while set (EACCES), as after a chmod 000.
  fs::path denied;
  files::ScopedOpenHook hook{[this](const fs::path& path) -> std::optional<int> {
    if (!denied.empty() && paths::equal_by_component(path, denied)) return EACCES;
    return std::nullopt;
  }};

  bool indexes_message(const std::string& text) {
    auto connection = db::SqliteConnection::open(index, db::kOpenReadOnly);
    if (!connection.ok()) return false;
    for (const auto& row : testing::sorted_rows(*connection, "SELECT * FROM messages"))
      if (row.find(text) != std::string::npos) return true;
    return false;
  }
  bool holds(const std::string& id) {
    return probe_output("--from-index --json").find("\"" + id + "\"") != std::string::npos;
  }
  // What `--index-status --json` and `--source-snapshots --json` say of
  // `location` after a refresh met it away: named as away, its source away
  // and, like the index, up to date until the disk changes again (unless a
  // file being written keeps the index stale, `index_stale`).
  void expect_named_away(const fs::path& location, const std::string& label,
                         const fs::path& snapshot_path = {}, bool index_stale = false) {
    const std::string status = probe_output("--index-status --json" + source_args());
    EXPECT_NE(status.find(location.string()), std::string::npos) << label << "\n" << status;
    EXPECT_EQ(status.find(R"("isStale":true)") != std::string::npos, index_stale) << label << "\n"
                                                                                  << status;
    const std::string snapshots = probe_output("--source-snapshots --json" + source_args());
    const auto at =
        snapshots.find(snapshot_path.empty() ? location.string() : snapshot_path.string() + "\"");
    ASSERT_NE(at, std::string::npos) << label << "\n" << snapshots;
    const std::string source = snapshots.substr(at, snapshots.find('}', at) - at);
    EXPECT_NE(source.find(R"("isAway":true)"), std::string::npos) << label << "\n" << snapshots;
    if (!index_stale) {
      EXPECT_NE(source.find(R"("isStale":false)"), std::string::npos) << label << "\n" << snapshots;
    }
  }
  void expect_up_to_date(const std::string& label) {
    const std::string status = probe_output("--index-status --json" + source_args());
    EXPECT_EQ(status.find(R"("isStale":true)"), std::string::npos) << label << "\n" << status;
    EXPECT_EQ(status.find("away"), std::string::npos) << label << "\n" << status;
  }

  void send_away(const std::string& relative, const std::string& nowhere = "") {
    home.send_away(relative, nowhere);
  }
  void bring_back(const std::string& relative) { home.bring_back(relative); }
};

// Two locations away at once, changes elsewhere by files (step 3) and by a
// source (step 4), then one back while the other stays.
TEST_F(ProbeAwayHeld, TwoAwayOneBackWhileTheOtherStays) {
  send_away(".pi");
  send_away(".local/share/opencode");
  refresh_and_compare("both away");
  expect_named_away(home.path() / ".pi", "both away");
  expect_named_away(home.path() / ".local/share/opencode", "both away");

  write(".claude/projects/-w-beta/c-2.jsonl", fixtures::claude_session_lines("c-2", 6));
  EXPECT_EQ(refresh_and_compare("a Claude file changed"), IndexRefreshStrategy::SourceLevel);
  expect_named_away(home.path() / ".pi", "a Claude file changed");
  EXPECT_TRUE(holds("p-1") && holds("o-1"));

  write(".config/amp/threads/T-2.jsonl",
        R"({"sessionId":"T-2","role":"user","text":"second","cwd":"/w/amp",)"
        R"("timestamp":"2025-01-17T10:00:00Z","id":"b1"})"
        "\n");
  EXPECT_EQ(refresh_and_compare("an Amp thread added"), IndexRefreshStrategy::SourceLevel);
  expect_named_away(home.path() / ".local/share/opencode", "an Amp thread added");
  EXPECT_TRUE(holds("T-2") && holds("p-1") && holds("o-1"));

  write("disk-.pi/agent/sessions/--w-pi--/p-3.jsonl", fixtures::pi_session_lines("p-3", 2));
  bring_back(".pi");
  refresh_and_compare("Pi back, OpenCode away");
  EXPECT_TRUE(holds("p-3") && holds("o-1"));
  expect_named_away(home.path() / ".local/share/opencode", "Pi back");

  write(".claude/projects/-w-beta/c-3.jsonl", fixtures::claude_session_lines("c-3", 7));
  EXPECT_EQ(refresh_and_compare("a Claude file changed, OpenCode away"),
            IndexRefreshStrategy::SourceLevel);
  bring_back(".local/share/opencode");
  refresh_and_compare("both back");
  expect_up_to_date("both back");
}

// A refresh of one agent while a location is away, that agent's or
// another's: the away location's sessions stay held, and since only the
// chosen agent changed, the index ends as a rewrite of every agent leaves it.
TEST_F(ProbeAwayHeld, OneAgentRefreshedWhileALocationIsAway) {
  const struct {
    const char* away;
    const char* away_id;
    AgentFilter refreshed;
    const char* file;
    std::string lines;
    const char* new_id;
  } cases[] = {
      {".pi", "p-1", AgentFilter::Claude, ".claude/projects/-w-beta/c-4.jsonl",
       fixtures::claude_session_lines("c-4", 2), "c-4"},
      {".local/share/opencode", "o-1", AgentFilter::Pi, ".pi/agent/sessions/--w-pi--/p-4.jsonl",
       fixtures::pi_session_lines("p-4", 2), "p-4"},
      {".pi", "p-2", AgentFilter::Pi, nullptr, "", nullptr},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.away) + " away, " + std::string(label(c.refreshed));
    send_away(c.away);
    refresh_and_compare(what + ": sent away");
    if (c.file) {
      write(c.file, c.lines);
      refresh_and_compare(what, c.refreshed);
      EXPECT_TRUE(holds(c.new_id)) << what;
    } else {
      EXPECT_TRUE(refresh(c.refreshed)) << what;
    }
    EXPECT_TRUE(holds(c.away_id)) << what;
    expect_named_away(home.path() / c.away, what);
    bring_back(c.away);
    refresh_and_compare(what + ": back");
    expect_up_to_date(what + ": back");
  }
}

// A custom location away (nothing there, then a link leading nowhere) while
// the default folder of the same agent changes.
TEST_F(ProbeAwayHeld, ACustomLocationAway) {
  const fs::path extra = home.path() / "extra";
  custom = {{AgentFilter::Claude, extra / "projects"}};
  refresh_and_compare("custom added");
  ASSERT_TRUE(holds("x-1"));
  for (const bool dangling : {false, true}) {
    const std::string kind = dangling ? "dangling link" : "nothing there";
    fs::rename(extra, home.path() / "extra-disk");
    if (dangling) fs::create_directory_symlink(home.path() / "extra-nowhere", extra);
    refresh_and_compare(kind + ": away");
    EXPECT_TRUE(holds("x-1")) << kind;
    expect_named_away(extra / "projects", kind);
    for (int messages : {6, 7}) {
      write(".claude/projects/-w-beta/c-2.jsonl", fixtures::claude_session_lines("c-2", messages));
      const std::string step = kind + ": a default file changed " + std::to_string(messages);
      EXPECT_EQ(refresh_and_compare(step), IndexRefreshStrategy::SourceLevel) << step;
      EXPECT_TRUE(holds("x-1")) << step;
      expect_named_away(extra / "projects", step);
    }
    if (dangling) fs::remove(extra);
    fs::rename(home.path() / "extra-disk", extra);
    write("extra/projects/-w-x/x-2.jsonl", fixtures::claude_session_lines("x-2", 2));
    refresh_and_compare(kind + ": back");
    EXPECT_TRUE(holds("x-2")) << kind;
    expect_up_to_date(kind + ": back");
  }
}

// A custom location away while its agent's other sources change so that
// the agent is read again (step 4: an agent read whole changed, or a
// per-file agent beside one): the away location's sessions and its issue
// must stay, as a rewrite keeps them, whether nothing is at the location or
// a link on its way leads nowhere (a read of a missing folder is empty, not
// away).
TEST_F(ProbeAwayHeld, ACustomLocationAwayWhileItsAgentIsReadAgain) {
  struct Case {
    const char* name;
    AgentFilter agent;
    const char* folder;  // the custom location, below the home
    const char* file;    // its one session file, below the location
    const char* kept;
    bool claude_changes;  // the default Claude Code folder changes too
  };
  const Case cases[] = {
      {"amp", AgentFilter::Amp, "extra-amp", "threads/T-9.jsonl", "T-9", false},
      {"claude", AgentFilter::Claude, "extra-claude/projects", "-w-x/x-1.jsonl", "x-1", true},
  };
  int round = 0;
  for (const auto& c : cases) {
    const fs::path extra = home.path() / c.folder;
    write(std::string(c.folder) + "/" + c.file,
          c.agent == AgentFilter::Amp
              ? std::string(R"({"sessionId":"T-9","role":"user","text":"extra","cwd":"/w/x",)"
                            R"("timestamp":"2025-01-16T10:00:00Z","id":"x1"})"
                            "\n")
              : fixtures::claude_session_lines("x-1", 3));
    custom = {{c.agent, extra}};
    refresh_and_compare(std::string(c.name) + ": custom added");
    ASSERT_TRUE(holds(c.kept)) << c.name;
    for (const bool dangling : {false, true}) {
      const std::string kind =
          std::string(c.name) + (dangling ? ", dangling link" : ", nothing there");
      fs::rename(extra, home.path() / "extra-disk");
      if (dangling) fs::create_directory_symlink(home.path() / "extra-nowhere", extra);
      refresh_and_compare(kind + ": away");
      EXPECT_TRUE(holds(c.kept)) << kind;
      for (int n : {1, 2}) {
        ++round;
        const std::string id = "T-" + std::to_string(10 + round);
        write(".config/amp/threads/" + id + ".jsonl",
              R"({"sessionId":")" + id +
                  R"(","role":"user","text":"more","cwd":"/w/amp",)"
                  R"("timestamp":"2025-01-17T10:00:00Z","id":"b1"})"
                  "\n");
        if (c.claude_changes)
          write(".claude/projects/-w-beta/c-2.jsonl",
                fixtures::claude_session_lines("c-2", 4 + round));
        const std::string step = kind + ": the agent read again " + std::to_string(n);
        refresh_and_compare(step);
        EXPECT_TRUE(holds(c.kept)) << step;
        expect_named_away(extra, step);
      }
      if (dangling) fs::remove(extra);
      fs::rename(home.path() / "extra-disk", extra);
      refresh_and_compare(kind + ": back");
      EXPECT_TRUE(holds(c.kept)) << kind;
      expect_up_to_date(kind + ": back");
    }
  }
}

// A custom location dropped from the list while a default one is away: the
// dropped one's sessions go, the away one's stay.
TEST_F(ProbeAwayHeld, ALocationDroppedWhileAnotherIsAway) {
  write("extra-amp/threads/T-9.jsonl",
        R"({"sessionId":"T-9","role":"user","text":"extra","cwd":"/w/x",)"
        R"("timestamp":"2025-01-16T10:00:00Z","id":"x1"})"
        "\n");
  custom = {{AgentFilter::Amp, home.path() / "extra-amp"},
            {AgentFilter::Claude, home.path() / "extra/projects"}};
  refresh_and_compare("added");
  send_away(".pi");
  refresh_and_compare("pi away");
  custom = {{AgentFilter::Claude, home.path() / "extra/projects"}};
  refresh_and_compare("custom Amp dropped");
  EXPECT_FALSE(holds("T-9"));
  EXPECT_TRUE(holds("p-1") && holds("x-1"));
  custom.clear();
  write(".claude/projects/-w-beta/c-2.jsonl", fixtures::claude_session_lines("c-2", 6));
  refresh_and_compare("custom Claude dropped, a file changed");
  EXPECT_FALSE(holds("x-1"));
  EXPECT_TRUE(holds("p-1"));
  expect_named_away(home.path() / ".pi", "dropped");
  bring_back(".pi");
  refresh_and_compare("back");
  expect_up_to_date("back");
}

// Each agent's custom location dropped while its default location is away:
// the away location keeps only its own sessions, the dropped one's go.
// A Codex state database listing one thread whose rollout file lies beside
// the home's other folders, far from the database.
void write_codex_database(const testing::TempHome& home, const std::string& relative,
                          const std::string& id) {
  const fs::path rollout = home.path() / "rollouts" / (id + ".jsonl");
  fs::create_directories(rollout.parent_path());
  fs::copy_file(fs::path(TAMSEL_FIXTURES_DIR) / "codex/rollout-chat.jsonl", rollout);
  fs::create_directories((home.path() / relative).parent_path());
  auto conn = db::SqliteConnection::open(home.path() / relative, db::kOpenReadWrite);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->execute("CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT,"
                            " model TEXT, tokens_used INTEGER, created_at_ms INTEGER,"
                            " updated_at_ms INTEGER, preview TEXT, rollout_path TEXT,"
                            " archived INTEGER); INSERT INTO threads VALUES ('" +
                            id + "','/w/c','T','gpt-5',1,1740000000000,1740000000000,'p','" +
                            rollout.string() + "',0);")
                  .ok());
  fixtures::age_tree(home.path() / "rollouts");
  fixtures::age_tree((home.path() / relative).parent_path());
}

TEST_F(ProbeAwayHeld, ALocationDroppedWhileItsAgentsDefaultIsAwayGivesItsSessionsUp) {
  struct Case {
    AgentFilter agent;
    std::vector<std::string> away;  // the default's folders, the root's first
    const char* kept;
    const char* dropped;
    std::function<fs::path()> make_location;
  };
  const std::string cursor_user = testing::kCursorUserDir;
  const Case cases[] = {
      {AgentFilter::Claude,
       {".claude"},
       "c-2",
       "x-1",
       [&] { return home.path() / "extra/projects"; }},
      {AgentFilter::Codex,
       {".codex"},
       "t0",
       "t9",
       [&] {
         write_codex_database(home, ".codex/state_5.sqlite", "t0");
         write_codex_database(home, "extra-codex/state_1.sqlite", "t9");
         return home.path() / "extra-codex/state_1.sqlite";
       }},
      {AgentFilter::Pi,
       {".pi"},
       "p-1",
       "q-1",
       [&] {
         write("extra-pi/sessions/--w-q--/q-1.jsonl", fixtures::pi_session_lines("q-1", 3));
         return home.path() / "extra-pi/sessions";
       }},
      {AgentFilter::Factory,
       {".factory"},
       "f0",
       "g0",
       [&] {
         write(".factory/sessions/-w-f/f0.jsonl", testing::factory_lines("f0", 2, "2025-02-01"));
         write("extra-factory/sessions/-w-g/g0.jsonl",
               testing::factory_lines("g0", 2, "2025-02-02"));
         return home.path() / "extra-factory";
       }},
      {AgentFilter::Amp,
       {".config/amp"},
       "T-1",
       "T-9",
       [&] {
         write("extra-amp/threads/T-9.jsonl",
               R"({"sessionId":"T-9","role":"user","text":"extra","cwd":"/w/x",)"
               R"("timestamp":"2025-01-16T10:00:00Z","id":"x1"})"
               "\n");
         return home.path() / "extra-amp";
       }},
      {AgentFilter::OpenCode,
       {".local/share/opencode"},
       "o-1",
       "o-9",
       [&] {
         const fs::path database = home.path() / "extra-opencode/opencode.db";
         testing::write_opencode_database(database, "o-9");
         settle(database);
         return database;
       }},
      {AgentFilter::Cursor,
       {cursor_user, ".cursor"},
       "cursor-agent:/Users/me/src/app:comp-a",
       "cursor-agent:/Users/me/src/app:comp-z",
       [&] {
         const fs::path folder = home.path() / "extra-cursor/.cursor";
         testing::copy_cursor_home(folder, "comp-z");
         fixtures::age_tree(folder.parent_path());
         return folder;
       }},
  };
  for (const auto& c : cases) {
    const CustomSource added{c.agent, c.make_location()};
    const std::string label = added.path.string();
    custom = {added};
    refresh_and_compare(label + ": read");
    ASSERT_TRUE(holds(c.dropped)) << label;

    for (const auto& folder : c.away) send_away(folder);
    custom.clear();
    refresh_and_compare(label + ": dropped while away");
    EXPECT_FALSE(holds(c.dropped)) << label;
    EXPECT_TRUE(holds(c.kept)) << label;
    EXPECT_NE(probe_output("--index-status --json").find((home.path() / c.away.front()).string()),
              std::string::npos)
        << label;

    for (const auto& folder : c.away) bring_back(folder);
    refresh_and_compare(label + ": back");
    EXPECT_FALSE(holds(c.dropped)) << label;
    EXPECT_TRUE(holds(c.kept)) << label;
  }
}

// A file being written (changed less than 1.2 s ago) while a location is
// away: it waits, the rest is indexed, the index stays stale; once written
// it follows, and the index is up to date with the location away.
TEST_F(ProbeAwayHeld, AFileBeingWrittenWhileAway) {
  send_away(".pi");
  refresh_and_compare("away");
  write(".claude/projects/-w-beta/c-2.jsonl", fixtures::claude_session_lines("c-2", 6));
  const fs::path being_written =
      home.write(".claude/projects/-w-beta/c-3.jsonl", fixtures::claude_session_lines("c-3", 8));
  auto refreshed = refresh(index);
  ASSERT_TRUE(refreshed.ok());
  EXPECT_EQ(refreshed->waiting_files, 1u);
  expect_named_away(home.path() / ".pi", "waiting", {}, true);
  EXPECT_TRUE(holds("p-1"));
  settle(being_written);
  EXPECT_EQ(refresh_and_compare("written"), IndexRefreshStrategy::SourceLevel);
  expect_named_away(home.path() / ".pi", "written");
  // An Amp thread being written (an agent read whole waits as a whole)
  // beside a finished Claude Code file.
  write(".claude/projects/-w-beta/c-2.jsonl", fixtures::claude_session_lines("c-2", 7));
  const fs::path thread = home.write(".config/amp/threads/T-5.jsonl",
                                     R"({"sessionId":"T-5","role":"user","text":"five",)"
                                     R"("cwd":"/w/amp","timestamp":"2025-01-18T10:00:00Z",)"
                                     R"("id":"f1"})"
                                     "\n");
  refreshed = refresh(index);
  ASSERT_TRUE(refreshed.ok());
  EXPECT_EQ(refreshed->waiting_files, 1u);
  EXPECT_FALSE(holds("T-5"));
  expect_named_away(home.path() / ".pi", "an Amp thread waiting", {}, true);
  settle(thread);
  refresh_and_compare("the Amp thread written");
  EXPECT_TRUE(holds("T-5") && holds("p-1"));
  expect_named_away(home.path() / ".pi", "the Amp thread written");
  bring_back(".pi");
  refresh_and_compare("back");
  expect_up_to_date("back");
}

// Cursor's user folder away while a transcript in ~/.cursor changes, and
// the away link retargeted to another nowhere.
TEST_F(ProbeAwayHeld, CursorUserFolderAwayAndRetargeted) {
  send_away(testing::kCursorUserDir);
  refresh_and_compare("user folder away");
  expect_named_away(home.path() / testing::kCursorUserDir, "user folder away");
  const fs::path transcript =
      home.path() / ".cursor/projects/Users-me-src-app/agent-transcripts/comp-a.jsonl";
  ASSERT_TRUE(fs::exists(transcript));
  {
    std::ofstream out(transcript, std::ios::app);
    out << R"({"role":"user","message":{"content":[{"type":"text","text":"one more"}]}})"
        << "\n";
  }
  settle(transcript);
  refresh_and_compare("a transcript changed");
  expect_named_away(home.path() / testing::kCursorUserDir, "a transcript changed");

  fs::remove(home.path() / testing::kCursorUserDir);
  fs::create_directory_symlink(home.path() / "other-nowhere",
                               home.path() / testing::kCursorUserDir);
  write(".claude/projects/-w-beta/c-2.jsonl", fixtures::claude_session_lines("c-2", 6));
  refresh_and_compare("retargeted, a Claude file changed");
  expect_named_away(home.path() / testing::kCursorUserDir, "retargeted");
  bring_back(testing::kCursorUserDir);
  refresh_and_compare("back");
  expect_up_to_date("back");
}

// The app's in-process refresh and the probe's taking turns on one index
// while a location is away: each leaves what its own rewrite would, neither
// takes the other's work for a change, and the location stays named.
TEST_F(ProbeAwayHeld, TheAppAndTheProbeTakeTurnsWhileAway) {
  send_away(".pi");
  refresh_and_compare("away, by the probe");
  for (int round = 0; round < 2; ++round) {
    const std::string label = "round " + std::to_string(round);
    write(".claude/projects/-w-beta/c-2.jsonl", fixtures::claude_session_lines("c-2", 6 + round));
    {
      const fs::path baseline = dir.path() / ("app-baseline-" + std::to_string(round) + ".sqlite");
      testing::copy_index(index, baseline);
      testing::drop_fingerprints(baseline);
      ASSERT_TRUE(refresh::refresh_default_index({}).ok()) << label;
      // (After the probe's rewrite the app rewrites too, away or not: the
      // probe stores no rows for the sources read whole.)
      if (round > 0) {
        EXPECT_EQ(stored_strategy(index), IndexRefreshStrategy::SourceLevel) << label;
      }
      testing::ScopedEnv at_baseline{"TAMSEL_INDEX_PATH", baseline.string()};
      ASSERT_TRUE(refresh::refresh_default_index({}).ok()) << label;
      testing::expect_same_contents(index, baseline, label + ", by the app");
    }
    expect_named_away(home.path() / ".pi", label + ", by the app");
    EXPECT_FALSE(refresh::has_source_changes({})) << label;
    // Nothing changed since the app's refresh: the probe reads nothing.
    ASSERT_TRUE(refresh());
    EXPECT_EQ(stored_strategy(index), IndexRefreshStrategy::Reused) << label;
    write(".claude/projects/-w-beta/c-3.jsonl", fixtures::claude_session_lines("c-3", 6 + round));
    EXPECT_EQ(refresh_and_compare(label + ", by the probe"), IndexRefreshStrategy::SourceLevel);
    expect_named_away(home.path() / ".pi", label + ", by the probe");
    EXPECT_FALSE(refresh::has_source_changes({})) << label;
  }
  bring_back(".pi");
  ASSERT_TRUE(refresh::refresh_default_index({}).ok());
  EXPECT_TRUE(holds("p-1"));
  expect_up_to_date("back, by the app");
  EXPECT_FALSE(refresh::has_source_changes({}));
}

// The index deleted while away, then a change elsewhere.
TEST_F(ProbeAwayHeld, TheIndexDeletedWhileAway) {
  send_away(".pi");
  refresh_and_compare("away");
  fs::remove(index);
  ASSERT_TRUE(refresh());
  expect_named_away(home.path() / ".pi", "deleted");
  write(".claude/projects/-w-beta/c-2.jsonl", fixtures::claude_session_lines("c-2", 6));
  refresh_and_compare("deleted, then a file changed");
  expect_named_away(home.path() / ".pi", "deleted, then a file changed");
  bring_back(".pi");
  refresh_and_compare("back");
  EXPECT_TRUE(holds("p-1"));
  expect_up_to_date("back");
}

// A Pi Agent file removed and a Claude Code file changed while OpenCode's
// database folder is away; then the Claude Code root replaced by a file.
TEST_F(ProbeAwayHeld, RemovalsAndARootMadeAFileWhileAway) {
  send_away(".local/share/opencode");
  refresh_and_compare("away");
  fs::remove(home.path() / ".pi/agent/sessions/--w-pi--/p-1.jsonl");
  settle(home.path() / ".pi/agent/sessions/--w-pi--");
  write(".claude/projects/-w-beta/c-2.jsonl", fixtures::claude_session_lines("c-2", 6));
  EXPECT_EQ(refresh_and_compare("Pi removed, Claude changed"), IndexRefreshStrategy::SourceLevel);
  EXPECT_FALSE(holds("p-1"));
  EXPECT_TRUE(holds("o-1"));
  fs::rename(home.path() / ".claude/projects", home.path() / "claude-aside");
  write(".claude/projects", "a file where the folder was\n");
  refresh_and_compare("Claude root a file");
  fs::remove(home.path() / ".claude/projects");
  fs::rename(home.path() / "claude-aside", home.path() / ".claude/projects");
  settle(home.path() / ".claude/projects");
  refresh_and_compare("Claude root back");
  EXPECT_TRUE(holds("c-2"));
  bring_back(".local/share/opencode");
  refresh_and_compare("back");
  expect_up_to_date("back");
}

// An away location and a file elsewhere that cannot be opened, then opens
// again with nothing on disk changed; changes elsewhere between.
TEST_F(ProbeAwayHeld, AwayAndAnUnreadableFileElsewhere) {
  send_away(".local/share/opencode");
  refresh_and_compare("away");
  const fs::path file = home.path() / ".claude/projects/-w-beta/c-3.jsonl";
  write(".claude/projects/-w-beta/c-3.jsonl", fixtures::claude_session_lines("c-3", 9));
  denied = file;
  refresh_and_compare("unreadable");
  EXPECT_TRUE(holds("c-3") && holds("o-1"));
  auto stored_issues = [&] {
    auto status = persistent_index::read_index_status(index);
    std::string out;
    if (status.ok())
      for (const auto& issue : status->issues) out += issue.message + "\n";
    return out;
  };
  EXPECT_NE(stored_issues().find(file.string()), std::string::npos) << stored_issues();
  // The refusal is this process's alone: the probe run beside it opens the
  // file, so its status rightly asks for it to be read.
  expect_named_away(home.path() / ".local/share/opencode", "unreadable", {}, true);
  write(".pi/agent/sessions/--w-pi--/p-2.jsonl", fixtures::pi_session_lines("p-2", 5));
  refresh_and_compare("unreadable, a Pi file changed");
  EXPECT_NE(stored_issues().find(file.string()), std::string::npos) << stored_issues();
  denied.clear();
  refresh_and_compare("opens again");
  EXPECT_EQ(stored_issues().find(file.string()), std::string::npos) << stored_issues();
  write(".pi/agent/sessions/--w-pi--/p-2.jsonl", fixtures::pi_session_lines("p-2", 6));
  EXPECT_EQ(refresh_and_compare("opens again, a Pi file changed"),
            IndexRefreshStrategy::SourceLevel);
  bring_back(".local/share/opencode");
  refresh_and_compare("back");
  expect_up_to_date("back");
}

// The same session id in a default Claude Code file and among the sessions
// kept for an away custom Claude Code folder; then the custom location
// dropped from the list while away.
TEST_F(ProbeAwayHeld, ASessionIdOfTheAwayHistoryElsewhereAndTheLocationDropped) {
  const fs::path extra = home.path() / "extra/projects";
  custom = {{AgentFilter::Claude, extra}};
  refresh_and_compare("custom added");
  send_away("extra");
  refresh_and_compare("custom away");
  write(".claude/projects/-w-beta/x-1.jsonl", fixtures::claude_session_lines("x-1", 8));
  refresh_and_compare("x-1 written in the default folder");
  fs::remove(home.path() / ".claude/projects/-w-beta/x-1.jsonl");
  settle(home.path() / ".claude/projects/-w-beta");
  refresh_and_compare("x-1 removed from the default folder");
  write(".claude/projects/-w-beta/c-2.jsonl", fixtures::claude_session_lines("c-2", 8));
  custom.clear();
  refresh_and_compare("dropped while away");
  EXPECT_FALSE(holds("x-1"));
  write(".claude/projects/-w-beta/c-2.jsonl", fixtures::claude_session_lines("c-2", 9));
  EXPECT_EQ(refresh_and_compare("dropped, a file changed"), IndexRefreshStrategy::SourceLevel);
  expect_up_to_date("dropped");
}

// One of Cursor's default stores away while a custom Cursor folder (of the
// ~/.cursor form) changes, so Cursor is read again with its default source
// partly away; first with nothing away. Each grown transcript is indexed.
TEST_F(ProbeAwayHeld, ACursorStoreAwayWhileACustomCursorFolderChanges) {
  const fs::path other = home.path() / "two/.cursor";
  fs::create_directories(other.parent_path());
  fs::copy(fs::path(TAMSEL_FIXTURES_DIR) / "cursor/home/.cursor", other,
           fs::copy_options::recursive);
  fs::rename(other / "projects/Users-me-src-app", other / "projects/Users-me-src-two");
  fixtures::age_tree(other);
  custom = {{AgentFilter::Cursor, other}};
  refresh_and_compare("custom Cursor added");
  const fs::path workspaces = home.path() / testing::kCursorUserDir / "workspaceStorage";
  int round = 0;
  for (const std::string& away :
       {std::string(), std::string(testing::kCursorUserDir), std::string(".cursor")}) {
    const std::string kind = away.empty() ? std::string("nothing away") : away + " away";
    if (!away.empty()) {
      send_away(away);
      refresh_and_compare(kind);
      expect_named_away(home.path() / away, kind, workspaces);
    }
    for (int n : {1, 2}) {
      const fs::path transcript =
          other / "projects/Users-me-src-two/agent-transcripts/comp-a.jsonl";
      ++round;
      {
        std::ofstream out(transcript, std::ios::app);
        out << R"({"role":"user","content":"more )" << round << R"(","createdAt":)"
            << 1700000100000 + round * 1000 << "}\n";
      }
      settle(transcript);
      const std::string step = kind + ", the custom folder changed " + std::to_string(n);
      refresh_and_compare(step);
      EXPECT_TRUE(indexes_message("more " + std::to_string(round))) << step;
      if (!away.empty()) expect_named_away(home.path() / away, step, workspaces);
    }
    if (away.empty()) continue;
    bring_back(away);
    refresh_and_compare(away + " back");
    expect_up_to_date(away + " back");
  }
}

}  // namespace
}  // namespace tamsel::tamsel_probe
