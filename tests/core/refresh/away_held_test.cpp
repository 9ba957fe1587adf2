// The in-process refresh while history locations are away, in sequences
// where the away sources are held as stored while other history changes:
// after every step the index must equal what a rewrite from the same start
// leaves, the away location stay named and the index count as up to date
// (until the disk changes again, so no check calls for a refresh in vain),
// and a location back be read in full.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "export/records_json.h"
#include "persistent_index/status.h"
#include "refresh/full_refresh.h"
#include "refresh/snapshots.h"
#include "support/cursor_copy.h"
#include "support/files.h"
#include "support/index_rows.h"
#include "support/paths.h"
#include "support/probe_output.h"
#include "support/session_lines.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::refresh {
namespace {

namespace fs = std::filesystem;
using persistent_index::IndexRefreshStrategy;
using testing::claude_lines;
using testing::factory_lines;
using testing::pi_lines;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

fs::path fixture(const std::string& relative) { return fs::path(TAMSEL_FIXTURES_DIR) / relative; }

IndexRefreshStrategy stored_strategy(const fs::path& index) {
  auto status = persistent_index::read_index_status(index);
  return status.ok() ? status->refresh_strategy.value_or(IndexRefreshStrategy::Full)
                     : IndexRefreshStrategy::Full;
}

// Every agent's history (Claude Code, Pi Agent, Factory, Codex with rollout
// files, Amp, OpenCode, Cursor's two stores), and a custom Claude Code
// projects folder, refreshed once.
class AwayHeld : public ::testing::Test {
 protected:
  TempHome home;
  TempDir dir;
  fs::path index = dir.path() / "index.sqlite";
  std::vector<RefreshSource> custom;

  void SetUp() override {
    for (int file = 0; file < 3; ++file) {
      const std::string n = std::to_string(file);
      home.write(".pi/agent/sessions/--w-pi--/p" + n + ".jsonl",
                 pi_lines("p" + n, 2 + file, "2025-02-2" + n));
      home.write(".factory/sessions/-w-f/f" + n + ".jsonl",
                 factory_lines("f" + n, 2 + file, "2025-02-2" + n));
    }
    home.write(".factory/sessions-index.json",
               R"([{"sessionId":"f0","cwd":"/w/f0"},{"sessionId":"f1","cwd":"/w/f1"}])");
    for (int project = 0; project < 2; ++project)
      for (int file = 0; file < 3; ++file) {
        const std::string id = "s" + std::to_string(project) + std::to_string(file);
        home.write(".claude/projects/-w-p" + std::to_string(project) + "/" + id + ".jsonl",
                   claude_lines(id, 2 + file, "2025-02-1" + std::to_string(file)));
      }
    home.write("extra/projects/-w-x/x0.jsonl", claude_lines("x0", 3, "2025-02-05"));
    home.write("extra/projects/-w-x/x1.jsonl", claude_lines("x1", 4, "2025-02-06"));
    custom = {{AgentKind::ClaudeCode, home.path() / "extra/projects"}};
    std::string rows;
    const char* rollouts[] = {"rollout-calls.jsonl", "rollout-chat.jsonl"};
    for (int i = 0; i < 2; ++i) {
      const fs::path rollout = home.path() / "rollouts" / (std::to_string(i) + ".jsonl");
      fs::create_directories(rollout.parent_path());
      fs::copy_file(fixture(std::string("codex/") + rollouts[i]), rollout);
      if (!rows.empty()) rows += ",";
      rows += "('t" + std::to_string(i) +
              "','/w/c','T','gpt-5',1,1740000000000,1740000000000,'p','" + rollout.string() +
              "',0)";
    }
    fs::create_directories(home.path() / ".codex");
    auto conn =
        db::SqliteConnection::open(home.path() / ".codex/state_5.sqlite", db::kOpenReadWrite);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->execute("CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT,"
                              " model TEXT, tokens_used INTEGER, created_at_ms INTEGER,"
                              " updated_at_ms INTEGER, preview TEXT, rollout_path TEXT,"
                              " archived INTEGER); INSERT INTO threads VALUES " +
                              rows + ";")
                    .ok());
    home.write(".config/amp/threads/T-1.jsonl",
               R"({"sessionId":"T-1","role":"user","text":"amp question","cwd":"/w/amp",)"
               R"("timestamp":"2025-01-16T10:00:00Z","id":"a1"})"
               "\n");
    testing::write_opencode_database(home.path() / ".local/share/opencode/opencode.db");
    testing::copy_cursor_home(home.path() / ".cursor");
    fs::create_directories(home.path() / testing::kCursorUserDir);
    fs::copy(fixture("cursor/Cursor/User"), home.path() / testing::kCursorUserDir,
             fs::copy_options::recursive);
    ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
    ASSERT_TRUE(refresh_default_index(custom).ok());
    ASSERT_EQ(stored_strategy(index), IndexRefreshStrategy::Full);
  }

  // Refreshes the index, and a copy of it made just before without its
  // fingerprints and signature (which only a rewrite refreshes); both must
  // end equal and answer equal lists. Returns the index's strategy.
  IndexRefreshStrategy refresh_and_compare(const std::string& label) {
    const fs::path baseline = dir.path() / ("baseline-" + std::to_string(++runs) + ".sqlite");
    testing::copy_index(index, baseline);
    // An index that nothing changed under is reused, the copy as much as
    // the index; any other is compared with a full rewrite's.
    const bool current = !index_is_behind();
    if (!current) testing::drop_refresh_records(baseline);
    std::string answered, rebuilt;
    {
      ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
      auto sessions = refresh_default_index(custom);
      EXPECT_TRUE(sessions.ok()) << label;
      if (sessions.ok()) answered = export_::sessions_to_json(*sessions);
    }
    {
      ScopedEnv env("TAMSEL_INDEX_PATH", baseline.string());
      auto sessions = refresh_default_index(custom);
      EXPECT_TRUE(sessions.ok()) << label;
      if (sessions.ok()) rebuilt = export_::sessions_to_json(*sessions);
      EXPECT_EQ(stored_strategy(baseline),
                current ? IndexRefreshStrategy::Reused : IndexRefreshStrategy::Full)
          << label;
    }
    EXPECT_EQ(answered, rebuilt) << label;
    last_answer = answered;
    testing::expect_same_contents(index, baseline, label);
    return stored_strategy(index);
  }

  int runs = 0;
  std::string last_answer;
  // A file that cannot be opened while set (EACCES), as after a chmod 000.
  fs::path denied;
  files::ScopedOpenHook hook{[this](const fs::path& path) -> std::optional<int> {
    if (!denied.empty() && paths::equal_by_component(path, denied)) return EACCES;
    return std::nullopt;
  }};

  bool index_is_behind() {
    ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
    return has_source_changes(custom);
  }
  bool answers(const std::string& id) const {
    return last_answer.find("\"id\":\"" + id + "\"") != std::string::npos;
  }
  std::string stored_issues() {
    auto status = persistent_index::read_index_status(index);
    std::string out;
    if (status.ok())
      for (const auto& issue : status->issues)
        out += issue.title + " " + issue.message + " " + issue.path.value_or("") + "\n";
    return out;
  }
  bool names(const fs::path& location) {
    return stored_issues().find(paths::display(location)) != std::string::npos;
  }

  // Takes the disk holding `relative` away: its folder moved aside and a
  // link that leads nowhere in its place.
  void send_away(const std::string& relative) { home.send_away(relative); }
  void bring_back(const std::string& relative) { home.bring_back(relative); }
};

// Two locations away at once, then one back while the other stays, with
// changes elsewhere between.
TEST_F(AwayHeld, TwoAwayOneBackWhileTheOtherStays) {
  send_away(".claude");
  send_away(".pi");
  refresh_and_compare("both away");
  EXPECT_TRUE(answers("s00") && answers("p0"));
  EXPECT_TRUE(names(home.path() / ".claude") && names(home.path() / ".pi")) << stored_issues();
  EXPECT_FALSE(index_is_behind());

  home.write(".factory/sessions/-w-f/f1.jsonl", factory_lines("f1", 7, "2025-03-01"));
  EXPECT_EQ(refresh_and_compare("a Factory file changed, both away"),
            IndexRefreshStrategy::SourceLevel);
  EXPECT_TRUE(answers("s00") && answers("p0"));
  EXPECT_TRUE(names(home.path() / ".claude") && names(home.path() / ".pi")) << stored_issues();
  EXPECT_FALSE(index_is_behind());

  // While the Claude Code disk was away its history changed on it.
  home.write("disk-.claude/projects/-w-p0/s00.jsonl", claude_lines("s00", 9, "2025-03-02"));
  bring_back(".claude");
  EXPECT_TRUE(index_is_behind());
  refresh_and_compare("Claude Code back, Pi Agent away");
  EXPECT_TRUE(answers("s00") && answers("p0"));
  EXPECT_FALSE(names(home.path() / ".claude")) << stored_issues();
  EXPECT_TRUE(names(home.path() / ".pi")) << stored_issues();
  EXPECT_FALSE(index_is_behind());

  home.write(".claude/projects/-w-p1/s11.jsonl", claude_lines("s11", 8, "2025-03-03"));
  EXPECT_EQ(refresh_and_compare("a Claude Code file changed, Pi Agent away"),
            IndexRefreshStrategy::SourceLevel);
  EXPECT_TRUE(answers("p0"));
  EXPECT_TRUE(names(home.path() / ".pi")) << stored_issues();
  EXPECT_FALSE(index_is_behind());

  bring_back(".pi");
  refresh_and_compare("both back");
  EXPECT_EQ(stored_issues(), "");
  EXPECT_FALSE(index_is_behind());
}

// A location going away between two per-file refreshes, and the link then
// retargeted to another nowhere.
TEST_F(AwayHeld, AwayBetweenPerFileRefreshesAndRetargeted) {
  home.write(".claude/projects/-w-p0/s01.jsonl", claude_lines("s01", 6, "2025-03-01"));
  EXPECT_EQ(refresh_and_compare("per-file"), IndexRefreshStrategy::SourceLevel);
  send_away(".pi");
  home.write(".claude/projects/-w-p0/s01.jsonl", claude_lines("s01", 7, "2025-03-01"));
  refresh_and_compare("away, a file changed");
  EXPECT_TRUE(answers("p0"));
  EXPECT_FALSE(index_is_behind());
  home.write(".claude/projects/-w-p0/s01.jsonl", claude_lines("s01", 8, "2025-03-01"));
  EXPECT_EQ(refresh_and_compare("still away, a file changed"), IndexRefreshStrategy::SourceLevel);

  // Another nowhere is no change: reading again would find the same.
  fs::remove(home.path() / ".pi");
  fs::create_directory_symlink(home.path() / "elsewhere-nowhere", home.path() / ".pi");
  EXPECT_FALSE(index_is_behind());
  home.write(".claude/projects/-w-p0/s02.jsonl", claude_lines("s02", 9, "2025-03-01"));
  refresh_and_compare("retargeted to another nowhere");
  EXPECT_TRUE(answers("p0"));
  EXPECT_TRUE(names(home.path() / ".pi")) << stored_issues();
  EXPECT_FALSE(index_is_behind());

  // A Pi Agent file removed while its disk is away (on the disk itself).
  fs::remove(home.path() / "disk-.pi/agent/sessions/--w-pi--/p2.jsonl");
  bring_back(".pi");
  refresh_and_compare("back without p2");
  EXPECT_FALSE(answers("p2"));
  EXPECT_EQ(stored_issues(), "");
  EXPECT_FALSE(index_is_behind());
}

// A custom location away: nothing there, then a link that leads nowhere,
// while the default Claude Code folder changes; then back.
TEST_F(AwayHeld, ACustomLocationAway) {
  const fs::path extra = home.path() / "extra";
  for (const bool dangling : {false, true}) {
    const std::string kind = dangling ? "dangling link" : "nothing there";
    fs::rename(extra, home.path() / "extra-disk");
    if (dangling) fs::create_directory_symlink(home.path() / "extra-nowhere", extra);
    refresh_and_compare(kind + ": away");
    EXPECT_TRUE(answers("x0")) << kind;
    EXPECT_TRUE(names(extra / "projects")) << kind << "\n" << stored_issues();
    EXPECT_FALSE(index_is_behind()) << kind;
    for (int messages : {7, 8}) {
      home.write(".claude/projects/-w-p1/s12.jsonl", claude_lines("s12", messages, "2025-03-01"));
      const std::string step = kind + ": a default file changed " + std::to_string(messages);
      EXPECT_EQ(refresh_and_compare(step), IndexRefreshStrategy::SourceLevel) << step;
      EXPECT_TRUE(answers("x0")) << step;
      EXPECT_TRUE(names(extra / "projects")) << step;
      EXPECT_FALSE(index_is_behind()) << step;
    }
    if (dangling) fs::remove(extra);
    fs::rename(home.path() / "extra-disk", extra);
    home.write("extra/projects/-w-x/x2.jsonl", claude_lines("x2", 2, "2025-03-04"));
    refresh_and_compare(kind + ": back");
    EXPECT_TRUE(answers("x2")) << kind;
    EXPECT_EQ(stored_issues(), "") << kind;
    EXPECT_FALSE(index_is_behind()) << kind;
  }
}

// A database source away while a Claude Code file changes and a Pi Agent
// file is removed, then back.
TEST_F(AwayHeld, ADatabaseAwayWhilePerFileHistoryChanges) {
  struct Case {
    const char* away;
    const char* kept;
  } cases[] = {{".codex", "t0"}, {".local/share/opencode", "o-1"}, {".config/amp", "T-1"}};
  int round = 0;
  for (const auto& c : cases) {
    ++round;
    send_away(c.away);
    refresh_and_compare(std::string(c.away) + " away");
    home.write(".claude/projects/-w-p0/s00.jsonl",
               claude_lines("s00", 5 + round, "2025-03-0" + std::to_string(round)));
    fs::remove(home.path() /
               (".pi/agent/sessions/--w-pi--/p" + std::to_string(round - 1) + ".jsonl"));
    const std::string step = std::string(c.away) + " away, Claude changed, Pi removed";
    EXPECT_EQ(refresh_and_compare(step), IndexRefreshStrategy::SourceLevel) << step;
    EXPECT_TRUE(answers(c.kept)) << step;
    EXPECT_FALSE(answers("p" + std::to_string(round - 1))) << step;
    EXPECT_TRUE(names(home.path() / c.away)) << step << "\n" << stored_issues();
    EXPECT_FALSE(index_is_behind()) << step;
    bring_back(c.away);
    refresh_and_compare(std::string(c.away) + " back");
    EXPECT_TRUE(answers(c.kept));
    EXPECT_EQ(stored_issues(), "");
    EXPECT_FALSE(index_is_behind());
  }
}

// Cursor's user folder away while a transcript in its agent folder changes.
TEST_F(AwayHeld, CursorUserFolderAwayWhileATranscriptChanges) {
  send_away(testing::kCursorUserDir);
  refresh_and_compare("user folder away");
  EXPECT_FALSE(index_is_behind());
  const fs::path transcript =
      home.path() / ".cursor/projects/Users-me-src-app/agent-transcripts/comp-a.jsonl";
  ASSERT_TRUE(fs::exists(transcript));
  {
    std::ofstream out(transcript, std::ios::app);
    out << R"({"role":"user","message":{"content":[{"type":"text","text":"one more"}]}})"
        << "\n";
  }
  testing::set_mtime(transcript, 1760000000);
  refresh_and_compare("a transcript changed");
  EXPECT_TRUE(answers("cursor-agent:/Users/me/src/app:comp-a"));
  EXPECT_FALSE(index_is_behind());
  home.write(".claude/projects/-w-p0/s00.jsonl", claude_lines("s00", 9, "2025-03-09"));
  EXPECT_EQ(refresh_and_compare("a Claude file changed"), IndexRefreshStrategy::SourceLevel);
  EXPECT_FALSE(index_is_behind());
  bring_back(testing::kCursorUserDir);
  refresh_and_compare("user folder back");
  EXPECT_EQ(stored_issues(), "");
  EXPECT_FALSE(index_is_behind());
}

// An away location and a file elsewhere that cannot be read, then readable
// again (by chmod, or with nothing on disk changed); then the away location
// back.
TEST_F(AwayHeld, AwayAndAnUnreadableFileElsewhere) {
  send_away(".pi");
  refresh_and_compare("away");
  const fs::path file = home.path() / ".claude/projects/-w-p0/s01.jsonl";
  for (const bool by_chmod : {true, false}) {
    const std::string kind = by_chmod ? "by chmod" : "nothing changed";
    home.write(".claude/projects/-w-p0/s01.jsonl",
               claude_lines("s01", by_chmod ? 9 : 10, "2025-03-09"));
    denied = file;
    refresh_and_compare(kind + ": unreadable");
    EXPECT_TRUE(answers("s01") && answers("p0")) << kind;
    EXPECT_TRUE(names(file) && names(home.path() / ".pi")) << kind << "\n" << stored_issues();
    EXPECT_FALSE(index_is_behind()) << kind;
    home.write(".factory/sessions/-w-f/f2.jsonl",
               factory_lines("f2", by_chmod ? 9 : 11, "2025-03-09"));
    refresh_and_compare(kind + ": unreadable, a Factory file changed");
    EXPECT_TRUE(names(file) && names(home.path() / ".pi")) << kind << "\n" << stored_issues();
    denied.clear();
    if (by_chmod) fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(index_is_behind()) << kind;
    refresh_and_compare(kind + ": readable");
    EXPECT_FALSE(names(file)) << kind << "\n" << stored_issues();
    EXPECT_TRUE(names(home.path() / ".pi")) << kind << "\n" << stored_issues();
    home.write(".factory/sessions/-w-f/f2.jsonl",
               factory_lines("f2", by_chmod ? 10 : 12, "2025-03-09"));
    EXPECT_EQ(refresh_and_compare(kind + ": readable, a Factory file changed"),
              IndexRefreshStrategy::SourceLevel)
        << kind;
  }
  bring_back(".pi");
  refresh_and_compare("back");
  EXPECT_EQ(stored_issues(), "");
  EXPECT_FALSE(index_is_behind());
}

// The index deleted while a location is away: no crash, the
// location named; then back in full.
TEST_F(AwayHeld, TheIndexLostWhileAway) {
  send_away(".pi");
  refresh_and_compare("away");
  // (A file at the index path that is no database is left as it is, by
  // design; only a deleted index is taken here.)
  for (const std::string kind : {"deleted", "deleted again"}) {
    fs::remove(index);
    fs::remove(fs::path(index.string() + "-wal"));
    fs::remove(fs::path(index.string() + "-shm"));
    {
      ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
      auto sessions = refresh_default_index(custom);
      ASSERT_TRUE(sessions.ok()) << kind << ": " << sessions.error();
      last_answer = export_::sessions_to_json(*sessions);
    }
    EXPECT_TRUE(answers("s00")) << kind;
    EXPECT_TRUE(names(home.path() / ".pi")) << kind << "\n" << stored_issues();
    EXPECT_FALSE(index_is_behind()) << kind;
    home.write(".claude/projects/-w-p0/s00.jsonl", claude_lines("s00", 9, "2025-03-09"));
    refresh_and_compare(kind + ", a file changed");
  }
  bring_back(".pi");
  refresh_and_compare("back");
  EXPECT_TRUE(answers("p0"));
  EXPECT_EQ(stored_issues(), "");
  EXPECT_FALSE(index_is_behind());
}

// The root of a source replaced by a regular file (not away: something is
// there), while another location is away.
TEST_F(AwayHeld, ARootReplacedByAFileWhileAnotherIsAway) {
  send_away(".config/amp");
  refresh_and_compare("amp away");
  const fs::path root = home.path() / ".pi/agent/sessions";
  fs::rename(root, home.path() / "pi-aside");
  home.write(".pi/agent/sessions", "a file where the folder was\n");
  refresh_and_compare("pi root a file");
  EXPECT_TRUE(index_is_behind() || !stored_issues().empty());
  home.write(".claude/projects/-w-p0/s00.jsonl", claude_lines("s00", 9, "2025-03-09"));
  refresh_and_compare("pi root a file, Claude changed");
  fs::remove(root);
  fs::rename(home.path() / "pi-aside", root);
  refresh_and_compare("pi root back");
  EXPECT_TRUE(answers("p0"));
  bring_back(".config/amp");
  refresh_and_compare("amp back");
  EXPECT_EQ(stored_issues(), "");
  EXPECT_FALSE(index_is_behind());
}

// A custom Amp folder with nothing there while the default Amp folder
// changes: its sessions and its issue stay.
TEST_F(AwayHeld, ACustomAmpFolderAwayWhileTheDefaultChanges) {
  home.write("extra-amp/threads/T-9.jsonl",
             R"({"sessionId":"T-9","role":"user","text":"extra","cwd":"/w/x",)"
             R"("timestamp":"2025-01-16T10:00:00Z","id":"x1"})"
             "\n");
  custom.push_back({AgentKind::Amp, home.path() / "extra-amp"});
  refresh_and_compare("custom Amp added");
  fs::rename(home.path() / "extra-amp", home.path() / "extra-amp-disk");
  refresh_and_compare("custom Amp away");
  for (int n : {2, 3}) {
    home.write(".config/amp/threads/T-" + std::to_string(n) + ".jsonl",
               R"({"sessionId":"T-)" + std::to_string(n) +
                   R"(","role":"user","text":"more","cwd":"/w/amp",)"
                   R"("timestamp":"2025-01-17T10:00:00Z","id":"b1"})"
                   "\n");
    const std::string step = "a default Amp thread added " + std::to_string(n);
    refresh_and_compare(step);
    EXPECT_TRUE(answers("T-9")) << step;
    EXPECT_TRUE(names(home.path() / "extra-amp")) << step << "\n" << stored_issues();
    EXPECT_FALSE(index_is_behind()) << step;
  }
  fs::rename(home.path() / "extra-amp-disk", home.path() / "extra-amp");
  refresh_and_compare("back");
  EXPECT_EQ(stored_issues(), "");
  EXPECT_FALSE(index_is_behind());
}

// A custom Cursor folder of the ~/.cursor form whose transcript grows while
// Cursor's user folder is away, and with nothing away: the change check sees
// it, as the reader reads it.
TEST_F(AwayHeld, ACustomCursorFolderChangesWhileAStoreIsAway) {
  const fs::path other = home.path() / "two/.cursor";
  fs::create_directories(other.parent_path());
  fs::copy(fixture("cursor/home/.cursor"), other, fs::copy_options::recursive);
  fs::rename(other / "projects/Users-me-src-app", other / "projects/Users-me-src-two");
  custom.push_back({AgentKind::Cursor, other});
  refresh_and_compare("custom Cursor added");
  const fs::path transcript = other / "projects/Users-me-src-two/agent-transcripts/comp-a.jsonl";
  int round = 0;
  for (const bool away : {false, true}) {
    if (away) {
      send_away(testing::kCursorUserDir);
      refresh_and_compare("user folder away");
    }
    ++round;
    {
      std::ofstream out(transcript, std::ios::app);
      out << R"({"role":"user","content":"more )" << round << R"(","createdAt":)"
          << 1700000100000 + round * 1000 << "}\n";
    }
    testing::set_mtime(transcript, 1760000000 + round);
    EXPECT_TRUE(index_is_behind()) << "away " << away;
    refresh_and_compare(away ? "grown, user folder away" : "grown");
  }
}

// A folder where a database belongs (a copy gone wrong): it cannot be
// opened, so its sessions stay and it is named; one refresh stores that,
// and every check then calls the index up to date until the database is
// back, which is a change. (Codex's database is found by listing its
// folder: a folder of its name is no database, and Codex's folder stands as
// its source.)
TEST_F(AwayHeld, AFolderInPlaceOfADatabaseIsNoChangeOnceStored) {
  const fs::path database = home.path() / ".local/share/opencode/opencode.db",
                 aside = dir.path() / "database-aside";
  fs::rename(database, aside);
  fs::create_directory(database);
  EXPECT_TRUE(index_is_behind());
  refresh_and_compare("a folder");
  EXPECT_TRUE(answers("o-1"));
  EXPECT_TRUE(names(database)) << stored_issues();
  EXPECT_FALSE(index_is_behind());
  // The probe's status, given the custom location the app reads, agrees.
  const std::string custom_source = " --source claude " + custom.front().path.string();
  if (const auto status = testing::probe_output("--index-status --json" + custom_source, index)) {
    EXPECT_EQ(status->find(R"("isStale":true)"), std::string::npos) << *status;
  }
  refresh_and_compare("still a folder");
  EXPECT_FALSE(index_is_behind());

  fs::remove(database);
  fs::rename(aside, database);
  EXPECT_TRUE(index_is_behind());
  refresh_and_compare("back");
  EXPECT_TRUE(answers("o-1"));
  EXPECT_EQ(stored_issues(), "");
  EXPECT_FALSE(index_is_behind());
}

// One location back in the same moment another goes away, then a change.
TEST_F(AwayHeld, OneBackAsAnotherGoesAway) {
  send_away(".pi");
  refresh_and_compare("pi away");
  bring_back(".pi");
  send_away(".factory");
  refresh_and_compare("pi back, factory away");
  EXPECT_TRUE(answers("f0") && answers("p0"));
  EXPECT_FALSE(names(home.path() / ".pi")) << stored_issues();
  EXPECT_TRUE(names(home.path() / ".factory")) << stored_issues();
  home.write(".pi/agent/sessions/--w-pi--/p1.jsonl", pi_lines("p1", 8, "2025-03-01"));
  EXPECT_EQ(refresh_and_compare("a Pi file changed"), IndexRefreshStrategy::SourceLevel);
  EXPECT_FALSE(index_is_behind());
  bring_back(".factory");
  refresh_and_compare("factory back");
  EXPECT_EQ(stored_issues(), "");
  EXPECT_FALSE(index_is_behind());
}

// A location the user no longer reads gives its sessions up while its
// agent's default location is away: a held source keeps only its own, as a
// rewrite with the away location as last read would; Codex's too, whose
// sessions name rollout files that may lie anywhere.
TEST_F(AwayHeld, ALocationDroppedWhileItsAgentsDefaultIsAwayGivesItsSessionsUp) {
  const RefreshSource claude_extra = custom.front();
  struct Case {
    AgentKind agent;
    std::vector<std::string> away;  // the default's folders, sent away, the root's first
    const char* kept;               // a session of the default
    const char* dropped;            // the custom location's session
    std::function<fs::path()> make_location;
  };
  const std::string cursor_user = testing::kCursorUserDir;
  // Another Codex database, `id` its thread, whose rollout lies in `rollouts`.
  const auto extra_codex = [&](const std::string& id, const std::string& rollouts) {
    return [this, id, rollouts] {
      const fs::path rollout = home.path() / rollouts / (id + ".jsonl");
      fs::create_directories(rollout.parent_path());
      fs::copy_file(fixture("codex/rollout-chat.jsonl"), rollout);
      const fs::path database = home.path() / ("extra-codex-" + id) / "state_1.sqlite";
      fs::create_directories(database.parent_path());
      auto conn = db::SqliteConnection::open(database, db::kOpenReadWrite);
      EXPECT_TRUE(conn.ok() &&
                  conn->execute("CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title "
                                "TEXT, model TEXT, tokens_used INTEGER, created_at_ms INTEGER,"
                                " updated_at_ms INTEGER, preview TEXT, rollout_path TEXT,"
                                " archived INTEGER); INSERT INTO threads VALUES ('" +
                                id + "','/w/c','T','gpt-5',1,1740000000000,1740000000000,'p','" +
                                rollout.string() + "',0);")
                      .ok());
      return database;
    };
  };
  const Case cases[] = {
      {AgentKind::ClaudeCode, {".claude"}, "s00", "x0", [&] { return claude_extra.path; }},
      {AgentKind::Codex, {".codex"}, "t0", "t9", extra_codex("t9", "extra-codex/sessions")},
      // Its rollout where Codex writes them, in the folder that is away.
      {AgentKind::Codex, {".codex"}, "t0", "t8", extra_codex("t8", ".codex/sessions")},
      {AgentKind::PiAgent,
       {".pi"},
       "p0",
       "q0",
       [&] {
         home.write("extra-pi/sessions/--w-q--/q0.jsonl", pi_lines("q0", 2, "2025-02-01"));
         return home.path() / "extra-pi/sessions";
       }},
      {AgentKind::Factory,
       {".factory"},
       "f0",
       "g0",
       [&] {
         home.write("extra-factory/sessions/-w-g/g0.jsonl", factory_lines("g0", 2, "2025-02-01"));
         return home.path() / "extra-factory";
       }},
      {AgentKind::Amp,
       {".config/amp"},
       "T-1",
       "T-9",
       [&] {
         home.write("extra-amp/threads/T-9.jsonl",
                    R"({"sessionId":"T-9","role":"user","text":"amp other","cwd":"/w/amp",)"
                    R"("timestamp":"2025-01-17T10:00:00Z","id":"a9"})"
                    "\n");
         return home.path() / "extra-amp";
       }},
      {AgentKind::OpenCode,
       {".local/share/opencode"},
       "o-1",
       "o-9",
       [&] {
         const fs::path database = home.path() / "extra-opencode/opencode.db";
         testing::write_opencode_database(database, "o-9");
         return database;
       }},
      {AgentKind::Cursor,
       {cursor_user, ".cursor"},
       "cursor-agent:/Users/me/src/app:comp-a",
       "cursor-agent:/Users/me/src/app:comp-z",
       [&] {
         const fs::path folder = home.path() / "extra-cursor/.cursor";
         testing::copy_cursor_home(folder, "comp-z");
         return folder;
       }},
  };
  for (const auto& c : cases) {
    const std::string agent(slug(c.agent));
    const RefreshSource added{c.agent, c.make_location()};
    custom = {claude_extra};
    if (!(added == claude_extra)) custom.push_back(added);
    refresh_and_compare(agent + ": read");
    ASSERT_TRUE(answers(c.dropped)) << agent;
    // Read last by the previous release, which kept neither each Codex
    // thread's source nor the mount points: the first refresh after the
    // upgrade, with nothing changed, must still leave what this one needs.
    {
      auto connection = db::SqliteConnection::open(index, db::kOpenReadWrite);
      ASSERT_TRUE(connection.ok() &&
                  connection->execute("DROP TABLE session_sources; DROP TABLE mount_points;").ok());
    }
    // The probe's status, which reads the index without writing it, too.
    std::string sources;
    for (const auto& source : custom) {
      static const std::map<AgentKind, const char*> kNames = {
          {AgentKind::ClaudeCode, "claude"}, {AgentKind::Codex, "codex"},
          {AgentKind::Cursor, "cursor"},     {AgentKind::Amp, "amp"},
          {AgentKind::Factory, "factory"},   {AgentKind::PiAgent, "piAgent"},
          {AgentKind::OpenCode, "opencode"}};
      sources += std::string(" --source ") + kNames.at(source.agent) + " " + source.path.string();
    }
    if (const auto status = testing::probe_output("--index-status --json" + sources, index)) {
      EXPECT_NE(status->find(R"("isStale":true)"), std::string::npos) << agent << "\n" << *status;
    }
    EXPECT_TRUE(index_is_behind()) << agent << ": upgraded";
    refresh_and_compare(agent + ": the first refresh after an upgrade");
    EXPECT_FALSE(index_is_behind()) << agent << ": upgraded";

    for (const auto& folder : c.away) send_away(folder);
    std::erase(custom, added);
    refresh_and_compare(agent + ": dropped while away");
    EXPECT_FALSE(answers(c.dropped)) << agent;
    EXPECT_TRUE(answers(c.kept)) << agent;
    EXPECT_TRUE(names(home.path() / c.away.front())) << agent << "\n" << stored_issues();
    EXPECT_FALSE(index_is_behind()) << agent;

    for (const auto& folder : c.away) bring_back(folder);
    refresh_and_compare(agent + ": back");
    EXPECT_FALSE(answers(c.dropped)) << agent;
    EXPECT_TRUE(answers(c.kept)) << agent;
    EXPECT_EQ(stored_issues(), "") << agent;
  }
}

}  // namespace
}  // namespace tamsel::refresh
