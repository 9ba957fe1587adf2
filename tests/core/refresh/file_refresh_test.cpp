// The in-process refresh after some history files changed: whether it
// replaces only the changed files' sessions or falls back to a full rewrite,
// the index it leaves and the list it answers equal a full rewrite's.

#include "refresh/file_refresh.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "export/records_json.h"
#include "persistent_index/file_fingerprints.h"
#include "persistent_index/metadata.h"
#include "persistent_index/read_index.h"
#include "persistent_index/status.h"
#include "refresh/full_refresh.h"
#include "refresh/snapshots.h"
#include "support/files.h"
#include "support/index_rows.h"
#include "support/paths.h"
#include "support/probe_output.h"
#include "support/session_lines.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::refresh {
namespace {
namespace file_refresh_test {

namespace fs = std::filesystem;
using persistent_index::IndexRefreshStrategy;
using testing::claude_lines;
using testing::factory_lines;
using testing::factory_settings;
using testing::pi_lines;
using testing::probe_output;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

fs::path fixture(const std::string& relative) { return fs::path(TAMSEL_FIXTURES_DIR) / relative; }

std::string factory_index(const std::string& cwd) {
  return R"([{"sessionId":"f0","cwd":")" + cwd + R"("},{"sessionId":"f1","cwd":"/w/f1"}])";
}

// Claude Code sessions in three projects, Pi Agent and Factory sessions, and
// a Codex database whose threads name rollout files.
void build_tree(const TempHome& home) {
  for (int file = 0; file < 3; ++file) {
    const std::string n = std::to_string(file);
    home.write(".pi/agent/sessions/--w-pi--/p" + n + ".jsonl",
               pi_lines("p" + n, 2 + file, "2025-02-2" + n));
    home.write(".factory/sessions/-w-f/f" + n + ".jsonl",
               factory_lines("f" + n, 2 + file, "2025-02-2" + n));
  }
  home.write(".factory/sessions/-w-f/f0.settings.json", factory_settings("droid-a", 10));
  home.write(".factory/sessions-index.json", factory_index("/w/f0"));
  for (int project = 0; project < 3; ++project)
    for (int file = 0; file < 4; ++file) {
      const std::string id = "s" + std::to_string(project) + std::to_string(file);
      home.write(".claude/projects/-w-p" + std::to_string(project) + "/" + id + ".jsonl",
                 claude_lines(id, 2 + file, "2025-02-1" + std::to_string(file)));
    }
  std::string rows;
  const char* rollouts[] = {"rollout-calls.jsonl", "rollout-chat.jsonl"};
  for (int i = 0; i < 2; ++i) {
    const fs::path rollout = home.path() / "rollouts" / (std::to_string(i) + ".jsonl");
    fs::create_directories(rollout.parent_path());
    fs::copy_file(fixture(std::string("codex/") + rollouts[i]), rollout);
    if (!rows.empty()) rows += ",";
    rows += "('t" + std::to_string(i) + "','/w/c','T','gpt-5',1,1740000000000,1740000000000,'p','" +
            rollout.string() + "',0)";
  }
  fs::create_directories(home.path() / ".codex");
  auto conn = db::SqliteConnection::open(home.path() / ".codex/state_5.sqlite", db::kOpenReadWrite);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->execute("CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT,"
                            " model TEXT, tokens_used INTEGER, created_at_ms INTEGER,"
                            " updated_at_ms INTEGER, preview TEXT, rollout_path TEXT,"
                            " archived INTEGER); INSERT INTO threads VALUES " +
                            rows + ";")
                  .ok());
}

Result<std::vector<models::AgentSession>> refresh_default_index_at(const fs::path& index) {
  ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
  return refresh_default_index({});
}

IndexRefreshStrategy stored_strategy(const fs::path& index) {
  auto status = persistent_index::read_index_status(index);
  EXPECT_TRUE(status.ok());
  return status.ok() ? status->refresh_strategy.value_or(IndexRefreshStrategy::Full)
                     : IndexRefreshStrategy::Full;
}

class FileRefresh : public ::testing::Test {
 protected:
  TempHome home;
  TempDir dir;
  fs::path index = dir.path() / "index.sqlite";
  fs::path claude = home.path() / ".claude/projects";

  void SetUp() override {
    build_tree(home);
    ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
    ASSERT_TRUE(refresh_default_index({}).ok());
    ASSERT_EQ(stored_strategy(index), IndexRefreshStrategy::Full);
  }

  // Refreshes the index, and a copy of it made just before without its
  // fingerprints and signature (which only a full rewrite can refresh);
  // both must end equal, and answer equal lists. Returns the index's
  // strategy.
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
      auto sessions = refresh_default_index({});
      EXPECT_TRUE(sessions.ok()) << label;
      if (sessions.ok()) answered = export_::sessions_to_json(*sessions);
    }
    {
      ScopedEnv env("TAMSEL_INDEX_PATH", baseline.string());
      auto sessions = refresh_default_index({});
      EXPECT_TRUE(sessions.ok()) << label;
      if (sessions.ok()) rebuilt = export_::sessions_to_json(*sessions);
      EXPECT_EQ(stored_strategy(baseline),
                current ? IndexRefreshStrategy::Reused : IndexRefreshStrategy::Full)
          << label;
    }
    EXPECT_EQ(answered, rebuilt) << label;
    EXPECT_FALSE(answered.empty()) << label;
    last_answer = answered;
    testing::expect_same_contents(index, baseline, label);
    return stored_strategy(index);
  }

  int runs = 0;
  std::string last_answer;

  std::uint64_t index_generation() {
    auto generation = persistent_index::read_index_generation(index);
    EXPECT_TRUE(generation.ok());
    return generation.ok() ? *generation : 0;
  }

  // Whether the index, as the app's check sees it, is behind its sources.
  bool index_is_behind() {
    ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
    return has_source_changes({});
  }

  // The stored issue texts joined.
  std::string stored_issues() {
    auto status = persistent_index::read_index_status(index);
    std::string out;
    if (status.ok())
      for (const auto& issue : status->issues)
        out += issue.title + " " + issue.message + " " + issue.path.value_or("") + "\n";
    return out;
  }
};

TEST_F(FileRefresh, EveryChangeEndsAsAFullRewriteWouldLeaveIt) {
  struct Case {
    std::string label;
    std::function<void()> change;
    IndexRefreshStrategy strategy;
    std::function<void()> check = {};
  };
  // A Pi file rewritten with its size and time put back: only a refresh that
  // reads it again finds the new words.
  const fs::path pi_file = home.path() / ".pi/agent/sessions/--w-pi--/p0.jsonl";
  const auto rewrite_pi_quietly = [&] {
    std::string text = pi_lines("p0", 2, "2025-02-20");
    const auto at = text.find("pi step 1");
    text.replace(at, 9, "PI STEP 1");
    home.write(".pi/agent/sessions/--w-pi--/p0.jsonl", text);
    testing::set_mtime(pi_file, 1700000000);
  };
  const auto pi_read_again = [&] { return last_answer.find("PI STEP 1") != std::string::npos; };
  const Case cases[] = {
      // The probe's refresh of the same state says the same (ProbeFileRefresh).
      {"nothing changed", [] {}, IndexRefreshStrategy::Reused},
      // A file the reader does not read, beside the sessions.
      {"a file that is no session added",
       [&] { home.write(".claude/projects/-w-p0/notes.txt", "not a session"); },
       IndexRefreshStrategy::Reused},
      {"one file grew",
       [&] {
         home.write(".claude/projects/-w-p1/s12.jsonl", claude_lines("s12", 9, "2025-03-01"));
       },
       IndexRefreshStrategy::SourceLevel},
      {"a file added",
       [&] { home.write(".claude/projects/-w-p2/n1.jsonl", claude_lines("n1", 3, "2025-03-02")); },
       IndexRefreshStrategy::SourceLevel},
      {"a file added in a new project",
       [&] { home.write(".claude/projects/-w-p9/n2.jsonl", claude_lines("n2", 2, "2025-03-03")); },
       IndexRefreshStrategy::SourceLevel},
      {"a file removed", [&] { fs::remove(claude / "-w-p0/s01.jsonl"); },
       IndexRefreshStrategy::SourceLevel},
      {"a file that holds no session any more",
       [&] { home.write(".claude/projects/-w-p0/s02.jsonl", "{\"type\":\"summary\"}\n"); },
       IndexRefreshStrategy::SourceLevel},
      // Two files, one session id: the full rewrite keeps the newer copy.
      {"a session id in a second file",
       [&] {
         home.write(".claude/projects/-w-p2/copy.jsonl", claude_lines("s10", 4, "2025-04-01"));
       },
       IndexRefreshStrategy::SourceLevel},
      {"the copy changed again",
       [&] {
         home.write(".claude/projects/-w-p2/copy.jsonl", claude_lines("s10", 5, "2025-04-02"));
       },
       IndexRefreshStrategy::SourceLevel},
      {"the copy removed", [&] { fs::remove(claude / "-w-p2/copy.jsonl"); },
       IndexRefreshStrategy::SourceLevel},
      {"back to files alone",
       [&] {
         home.write(".claude/projects/-w-p1/s13.jsonl", claude_lines("s13", 6, "2025-03-05"));
       },
       IndexRefreshStrategy::SourceLevel},
      // A file that cannot be read keeps its stored session, as a full
      // rewrite keeps it, and records why.
      {"a file unreadable",
       [&] {
         fs::remove(claude / "-w-p1/s11.jsonl");
         fs::create_directory(claude / "-w-p1/s11.jsonl");
       },
       IndexRefreshStrategy::Full},
      {"a change while a file is unreadable",
       [&] {
         home.write(".claude/projects/-w-p0/s00.jsonl", claude_lines("s00", 7, "2025-03-06"));
         testing::set_mtime(pi_file, 1700000000);
       },
       IndexRefreshStrategy::Full, [&] { EXPECT_FALSE(index_is_behind()); }},
      // Nothing read again for it while it stays so.
      {"the file stays unreadable", [] {}, IndexRefreshStrategy::Reused,
       [&] {
         EXPECT_FALSE(pi_read_again());
         EXPECT_FALSE(index_is_behind());
       }},
      // A file rewritten to its old size with its time put back still shows
      // by its status-change time, which no writer sets back.
      {"a quiet rewrite elsewhere", rewrite_pi_quietly, IndexRefreshStrategy::Full,
       [&] {
         EXPECT_TRUE(pi_read_again());
         EXPECT_FALSE(index_is_behind());
       }},
      // A change of permissions, which only its status-change time shows,
      // reads the source again.
      {"its permissions changed",
       [&] {
         fs::permissions(claude / "-w-p1/s11.jsonl", fs::perms::owner_all);
         EXPECT_TRUE(index_is_behind());
       },
       IndexRefreshStrategy::Full, [&] { EXPECT_TRUE(pi_read_again()); }},
      {"readable again",
       [&] {
         fs::remove(claude / "-w-p1/s11.jsonl");
         home.write(".claude/projects/-w-p1/s11.jsonl", claude_lines("s11", 2, "2025-03-07"));
       },
       IndexRefreshStrategy::SourceLevel},
      {"files alone once more",
       [&] {
         home.write(".claude/projects/-w-p1/s11.jsonl", claude_lines("s11", 3, "2025-03-08"));
       },
       IndexRefreshStrategy::SourceLevel},
      {"a database changed",
       [&] {
         auto conn =
             db::SqliteConnection::open(home.path() / ".codex/state_5.sqlite", db::kOpenReadWrite);
         ASSERT_TRUE(conn.ok());
         ASSERT_TRUE(conn->execute("UPDATE threads SET title = 'Renamed' WHERE id = 't1'").ok());
         home.write(".claude/projects/-w-p0/s03.jsonl", claude_lines("s03", 8, "2025-03-09"));
       },
       IndexRefreshStrategy::SourceLevel},
      // A rollout file is read for the tool counts, though the database that
      // names it did not change.
      {"a rollout changed",
       [&] {
         fs::copy_file(fixture("codex/rollout-silent.jsonl"), home.path() / "rollouts/0.jsonl",
                       fs::copy_options::overwrite_existing);
       },
       IndexRefreshStrategy::SourceLevel},
      {"an index without the fingerprint table",
       [&] {
         testing::drop_fingerprints(index);
         home.write(".claude/projects/-w-p0/s00.jsonl", claude_lines("s00", 9, "2025-03-10"));
       },
       IndexRefreshStrategy::SourceLevel},
      {"its next change", [&] { fs::remove(claude / "-w-p0/s00.jsonl"); },
       IndexRefreshStrategy::SourceLevel},
      // The Pi history on another disk, behind a link at its folder.
      {"a history behind a link",
       [&] {
         fs::rename(home.path() / ".pi", home.path() / "disk-pi");
         fs::create_directory_symlink(home.path() / "disk-pi", home.path() / ".pi");
       },
       IndexRefreshStrategy::Reused},
      // The disk taken away: its sessions stay, an issue names the folder,
      // and once that is stored the index is up to date until it is back.
      {"the link leads nowhere",
       [&] { fs::rename(home.path() / "disk-pi", home.path() / "disk-pi-away"); },
       IndexRefreshStrategy::Full,
       [&] {
         EXPECT_NE(last_answer.find("pi step 1 of p1"), std::string::npos);
         EXPECT_NE(stored_issues().find(paths::display(home.path() / ".pi")), std::string::npos)
             << stored_issues();
         EXPECT_FALSE(index_is_behind());
       }},
      {"still away", [] {}, IndexRefreshStrategy::Reused,
       [&] {
         EXPECT_NE(last_answer.find("pi step 1 of p1"), std::string::npos);
         EXPECT_FALSE(index_is_behind());
       }},
      {"the disk back",
       [&] {
         fs::rename(home.path() / "disk-pi-away", home.path() / "disk-pi");
         home.write(".pi/agent/sessions/--w-pi--/p1.jsonl", pi_lines("p1", 5, "2025-03-11"));
       },
       IndexRefreshStrategy::SourceLevel,
       [&] {
         EXPECT_EQ(stored_issues(), "");
         EXPECT_FALSE(index_is_behind());
       }},
      // Taking the dangling link away gives the history up: no issue.
      {"the link removed while away",
       [&] {
         fs::rename(home.path() / "disk-pi", home.path() / "disk-pi-away");
         ASSERT_TRUE(refresh_default_index_at(index).ok());
         fs::remove(home.path() / ".pi");
       },
       IndexRefreshStrategy::SourceLevel,
       [&] {
         EXPECT_EQ(last_answer.find("pi step 1 of p1"), std::string::npos);
         EXPECT_EQ(stored_issues(), "");
         EXPECT_FALSE(index_is_behind());
       }},
  };
  for (const auto& c : cases) {
    const std::uint64_t generation = index_generation();
    const std::string answer = last_answer;
    c.change();
    EXPECT_EQ(refresh_and_compare(c.label), c.strategy) << c.label;
    // The count an open window follows moves with what the index lists, and
    // a refresh that reused the index leaves it, so no window reads again.
    if (!answer.empty() && answer != last_answer) {
      EXPECT_NE(index_generation(), generation) << c.label;
    }
    if (c.strategy == IndexRefreshStrategy::Reused) {
      EXPECT_EQ(index_generation(), generation) << c.label;
    }
    if (c.check) c.check();
  }
}

TEST_F(FileRefresh, PiAndFactoryChangesEndAsAFullRewriteWouldLeaveThem) {
  struct Case {
    std::string label;
    std::function<void()> change;
    IndexRefreshStrategy strategy;
  };
  const fs::path pi = home.path() / ".pi/agent/sessions/--w-pi--";
  const fs::path factory = home.path() / ".factory/sessions/-w-f";
  const Case cases[] = {
      {"a Pi file grew",
       [&] { home.write(".pi/agent/sessions/--w-pi--/p1.jsonl", pi_lines("p1", 7, "2025-03-01")); },
       IndexRefreshStrategy::SourceLevel},
      {"a Pi file added",
       [&] { home.write(".pi/agent/sessions/new/p9.jsonl", pi_lines("p9", 3, "2025-03-02")); },
       IndexRefreshStrategy::SourceLevel},
      {"a Pi file removed", [&] { fs::remove(pi / "p0.jsonl"); },
       IndexRefreshStrategy::SourceLevel},
      // The header names the session: two files, one id.
      {"a Pi session id in a second file",
       [&] {
         home.write(".pi/agent/sessions/--w-pi--/copy.jsonl", pi_lines("p2", 6, "2025-04-01"));
       },
       IndexRefreshStrategy::SourceLevel},
      {"the Pi copy removed", [&] { fs::remove(pi / "copy.jsonl"); },
       IndexRefreshStrategy::SourceLevel},
      {"Pi files alone again",
       [&] { home.write(".pi/agent/sessions/--w-pi--/p1.jsonl", pi_lines("p1", 8, "2025-03-03")); },
       IndexRefreshStrategy::SourceLevel},
      {"a Factory file grew",
       [&] { home.write(".factory/sessions/-w-f/f2.jsonl", factory_lines("f2", 9, "2025-03-04")); },
       IndexRefreshStrategy::SourceLevel},
      {"a Factory file added",
       [&] { home.write(".factory/sessions/-w-g/f7.jsonl", factory_lines("f7", 2, "2025-03-05")); },
       IndexRefreshStrategy::SourceLevel},
      {"a Factory file removed", [&] { fs::remove(factory / "f2.jsonl"); },
       IndexRefreshStrategy::SourceLevel},
      // The settings beside a session file give its model and tokens.
      {"a Factory settings file changed",
       [&] {
         home.write(".factory/sessions/-w-f/f0.settings.json", factory_settings("droid-bb", 2000));
       },
       IndexRefreshStrategy::SourceLevel},
      {"a Factory settings file added",
       [&] {
         home.write(".factory/sessions/-w-f/f1.settings.json", factory_settings("droid-c", 30));
       },
       IndexRefreshStrategy::SourceLevel},
      {"a Factory settings file removed", [&] { fs::remove(factory / "f0.settings.json"); },
       IndexRefreshStrategy::SourceLevel},
      // Any session may take its project from the index of sessions.
      {"the Factory sessions index changed",
       [&] { home.write(".factory/sessions-index.json", factory_index("/w/moved-f0")); },
       IndexRefreshStrategy::SourceLevel},
      {"the Factory sessions index removed",
       [&] { fs::remove(home.path() / ".factory/sessions-index.json"); },
       IndexRefreshStrategy::SourceLevel},
      {"a Factory session id in a second file",
       [&] {
         home.write(".factory/sessions/-w-g/copy.jsonl", factory_lines("f1", 5, "2025-04-02"));
       },
       IndexRefreshStrategy::SourceLevel},
      {"the Factory copy removed",
       [&] { fs::remove(home.path() / ".factory/sessions/-w-g/copy.jsonl"); },
       IndexRefreshStrategy::SourceLevel},
      // The rows an index kept before these sources were read per file: one
      // digest of each source's sessions.
      {"an index with digests for Pi and Factory",
       [&] {
         auto conn = db::SqliteConnection::open(index, db::kOpenReadWrite);
         ASSERT_TRUE(conn.ok());
         ASSERT_TRUE(conn->execute("DELETE FROM file_fingerprints WHERE agent IN ('piAgent',"
                                   " 'factory') AND path <> ''; UPDATE file_fingerprints SET"
                                   " size = 3, modified_ns = 77 WHERE agent IN ('piAgent',"
                                   " 'factory')")
                         .ok());
         conn = db::SqliteConnection::open(index, db::kOpenReadOnly);  // closes it
         home.write(".pi/agent/sessions/--w-pi--/p1.jsonl", pi_lines("p1", 9, "2025-03-07"));
       },
       IndexRefreshStrategy::SourceLevel},
      {"Factory files alone again",
       [&] { home.write(".factory/sessions/-w-f/f1.jsonl", factory_lines("f1", 4, "2025-03-06")); },
       IndexRefreshStrategy::SourceLevel},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(refresh_and_compare(c.label), c.strategy) << c.label;
  }
}

TEST_F(FileRefresh, ComparingFilesNeedsCompleteRowsForEverySource) {
  auto listings = list_per_file_sources({{AgentKind::ClaudeCode, claude}});
  ASSERT_EQ(listings.size(), 1u);
  ASSERT_TRUE(listings[0].files);
  EXPECT_EQ(listings[0].files->size(), 13u);  // the source's own row and 12 files

  auto stored = *listings[0].files;
  auto same = compare_files(listings, stored);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->changed.empty());
  EXPECT_TRUE(same->replaced.empty());

  stored[3].size += 1;
  auto one = compare_files(listings, stored);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->changed, std::vector<fs::path>{fs::path(stored[3].path)});

  // Without the source's own row, the file rows may be a part only.
  stored.erase(stored.begin());
  EXPECT_FALSE(compare_files(listings, stored));
  // A file listed under two sources would be read for both.
  auto twice = list_per_file_sources(
      {{AgentKind::ClaudeCode, claude}, {AgentKind::ClaudeCode, claude / ""}});
  ASSERT_EQ(twice.size(), 2u);
  std::vector<FileFingerprint> both = *twice[0].files;
  both.insert(both.end(), twice[1].files->begin(), twice[1].files->end());
  EXPECT_FALSE(compare_files(twice, both));
  EXPECT_TRUE(compare_files({twice[1]}, both));
}

// An index an earlier build wrote holds rows its rules derived (a
// transcript's closing tag listed as a file, the task line with its tags or
// the agent's context in its place), and nothing about the history has
// changed since: the first refresh after the upgrade still writes every row
// by this build's rules, and every check tells the index is behind until it
// has.
TEST_F(FileRefresh, RowsAnEarlierBuildDerivedAreWrittenAgainByTheFirstRefresh) {
  home.write(".claude/projects/-w-p0/tagged.jsonl",
             R"({"cwd":"/w/p","sessionId":"tagged","type":"user","message":{"role":"user",)"
             R"("content":"<system-reminder>\nsee /w/p/CLAUDE.md\n</system-reminder>"},)"
             R"("uuid":"t0","timestamp":"2025-02-10T09:59:00Z"})"
             "\n"
             R"({"cwd":"/w/p","sessionId":"tagged","type":"user","message":{"role":"user",)"
             R"("content":"<user_query>\nfix src/app.c\n</user_query>"},"uuid":"t1",)"
             R"("timestamp":"2025-02-10T10:00:00Z"})"
             "\n");
  refresh_and_compare("a tagged session");
  const auto summary = [&] {
    auto connection = db::SqliteConnection::open(index, db::kOpenReadOnly);
    EXPECT_TRUE(connection.ok());
    auto statement = connection->prepare("SELECT summary FROM sessions WHERE id = 'tagged'");
    EXPECT_TRUE(statement.ok() && *statement->step() == db::StepResult::Row);
    return std::string(statement->column_raw_text(0).value_or(""));
  };
  ASSERT_EQ(summary(), "Task: fix src/app.c\nFiles (1): src/app.c");
  {
    auto connection = db::SqliteConnection::open(index, db::kOpenReadWrite);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(connection
                    ->execute("UPDATE sessions SET summary = 'Task: see /w/p/CLAUDE.md\n"
                              "Files: /user_query, /w/p/CLAUDE.md, src/app.c' WHERE id = 'tagged';"
                              "UPDATE metadata SET value = '3' WHERE key = 'row_rules';")
                    .ok());
  }
  if (const auto status = probe_output("--index-status --json", index)) {
    EXPECT_NE(status->find(R"("isStale":true)"), std::string::npos) << *status;
  }
  EXPECT_TRUE(index_is_behind());
  refresh_and_compare("the first refresh after the upgrade");
  EXPECT_EQ(summary(), "Task: fix src/app.c\nFiles (1): src/app.c");
  EXPECT_FALSE(index_is_behind());
  EXPECT_NE(refresh_and_compare("nothing changed"), IndexRefreshStrategy::Full);
}

// An agent writing one session file costs the reading of that file: the
// other sources are not read again while nothing their readers read changed
// its status. An Amp file rewritten to its old size with its time put back
// is read again all the same: its status-change time shows the rewrite.
TEST_F(FileRefresh, OnlyTheFilesThatChangedAreReadAgain) {
  const auto amp_line = [](const char* text) {
    return std::string(R"({"session_id":"T-1","role":"user","text":")") + text +
           R"(","timestamp":"2025-01-16T08:00:00Z","id":"u1"})" + "\n";
  };
  const fs::path amp = home.write(".config/amp/t/a.jsonl", amp_line("first words"));
  testing::set_mtime(amp, 1700000000);
  ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
  ASSERT_TRUE(refresh_default_index({}).ok());

  home.write(".config/amp/t/a.jsonl", amp_line("FIRST words"));
  testing::set_mtime(amp, 1700000000);
  home.write(".claude/projects/-w-p1/s12.jsonl", claude_lines("s12", 9, "2025-03-01"));

  auto sessions = refresh_default_index({});
  ASSERT_TRUE(sessions.ok());
  EXPECT_EQ(stored_strategy(index), IndexRefreshStrategy::SourceLevel);
  std::map<std::string, const models::AgentSession*> by_id;
  for (const auto& session : *sessions) by_id[session.id] = &session;
  ASSERT_TRUE(by_id.count("T-1") && by_id.count("s12"));
  EXPECT_EQ(by_id["T-1"]->title, "FIRST words");
  EXPECT_EQ(by_id["s12"]->message_count, 9u);
}

// A store that holds many sessions in one database or folder follows the
// one that changed: the other sessions' rows in the index are not written
// again (each carries a mark only the index has, which a read of its
// session would undo), and the index then equals a full rewrite's.
TEST_F(FileRefresh, AStoreOfManySessionsRereadsOnlyTheOneThatChanged) {
  const fs::path opencode = home.path() / ".local/share/opencode/opencode.db";
  testing::write_opencode_database(opencode);
  const auto sql = [&](const std::string& statements) {
    auto db = db::SqliteConnection::open(opencode, db::kOpenReadWrite);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->execute(statements).ok()) << statements;
  };
  sql("INSERT INTO session VALUES ('o-2', '/w/open', 'Two', NULL, 1, 1, 1736900000000,"
      " 1737000000000, NULL);"
      R"(INSERT INTO message VALUES ('om2', 'o-2', '{"role":"user"}', 1736900000000);)"
      R"(INSERT INTO part VALUES ('op2', 'om2', '{"type":"text","text":"two"}');)");
  const auto amp_document = [](const std::string& id, const std::string& text) {
    return R"({"id":")" + id +
           R"(","created":1736000000000,"messages":[{"role":"user","content":[{"type":"text","text":")" +
           text + R"("}]}]})";
  };
  home.write(".local/share/amp/threads/T-a.json", amp_document("T-a", "amp one"));
  home.write(".local/share/amp/threads/T-b.json", amp_document("T-b", "amp two"));
  // Amp's older form: a thread's lines in a file named after it.
  const auto amp_line = [](const std::string& thread, int n, const std::string& text) {
    return R"({"sessionId":")" + thread + R"(","role":"user","text":")" + text +
           R"(","cwd":"/w/amp","timestamp":"2025-01-16T10:00:0)" + std::to_string(n) +
           R"(Z","id":")" + thread + "-" + std::to_string(n) + "\"}\n";
  };
  const fs::path amp_lines = home.path() / ".config/amp/threads";
  home.write(".config/amp/threads/T-j1.jsonl", amp_line("T-j1", 1, "lines one"));
  home.write(".config/amp/threads/T-j2.jsonl", amp_line("T-j2", 1, "lines two"));
  // Cursor's composers: a workspace naming two, the global store holding
  // their conversations bubble by bubble, and Cursor 3's catalogue naming
  // one no workspace does.
  const fs::path cursor_user = home.path() / testing::kCursorUserDir;
  const fs::path workspace = cursor_user / "workspaceStorage/ws1/state.vscdb";
  const fs::path global = cursor_user / "globalStorage/state.vscdb";
  const auto composer_entry = [](const std::string& id) {
    return R"({"composerId":")" + id + R"(","name":"Composer )" + id +
           R"(","createdAt":1736000000000,"lastUpdatedAt":1736000000000})";
  };
  const auto composer_data = [](const std::string& id, const std::vector<std::string>& bubbles) {
    std::string headers;
    for (const auto& bubble : bubbles)
      headers += (headers.empty() ? "" : ",") + std::string(R"({"bubbleId":")") + bubble +
                 R"(","type":1})";
    return R"({"composerId":")" + id + R"(","createdAt":1736000000000,"fullConversationHeadersOnly":[)" +
           headers + "]}";
  };
  const auto bubble = [](const std::string& id, const std::string& text) {
    return R"({"type":1,"bubbleId":")" + id + R"(","text":")" + text +
           R"(","createdAt":"2025-01-04T10:00:00Z"})";
  };
  const auto kv = [](const std::string& key, const std::string& value) {
    return "INSERT INTO cursorDiskKV VALUES (" + db::sql_string_literal(key) + ", CAST(" +
           db::sql_string_literal(value) + " AS BLOB));";
  };
  const auto cursor_sql = [](const fs::path& database, const std::string& statements) {
    fs::create_directories(database.parent_path());
    auto db = db::SqliteConnection::open(database, db::kOpenReadWrite);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->execute(statements).ok()) << statements;
  };
  const auto workspace_list = [&](const std::vector<std::string>& ids) {
    std::string list;
    for (const auto& id : ids) list += (list.empty() ? "" : ",") + composer_entry(id);
    return "INSERT INTO ItemTable VALUES ('composer.composerData', " +
           db::sql_string_literal(R"({"allComposers":[)" + list + "]}") + ");";
  };
  cursor_sql(workspace, "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);" +
                            workspace_list({"c1", "c2"}));
  cursor_sql(global,
             "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
             "CREATE TABLE cursorDiskKV (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);" +
                 kv("composerData:c1", composer_data("c1", {"b1"})) +
                 kv("bubbleId:c1:b1", bubble("b1", "cursor one")) +
                 kv("composerData:c2", composer_data("c2", {"b2"})) +
                 kv("bubbleId:c2:b2", bubble("b2", "cursor two")) +
                 kv("composerData:c3", composer_data("c3", {"b3"})) +
                 kv("bubbleId:c3:b3", bubble("b3", "cursor three")) +
                 "INSERT INTO ItemTable VALUES ('composer.composerHeaders', " +
                 db::sql_string_literal(
                     R"({"allComposers":[{"composerId":"c3","name":"Catalogued","createdAt":1736000000000,)"
                     R"("workspaceIdentifier":{"id":"ws1"}}]})") +
                 ");");
  const fs::path agent = home.path() / ".cursor";
  const auto agent_write = [&](const std::string& below_projects, const std::string& text) {
    home.write(".cursor/projects/" + below_projects, text);
  };
  const auto agent_line = [](const std::string& text) {
    return R"({"role":"user","content":"<user_query>)" + text +
           R"(</user_query>","createdAt":1700000100000})" + std::string("\n");
  };
  refresh_and_compare("the stores written");

  struct Case {
    const char* what;
    std::function<void()> change;
    std::string agent, changed;  // the agent's slug, the session read again ("*": all)
    std::set<std::string> also = {};  // other sessions read again
  };
  std::optional<db::SqliteConnection> wal_writer;
  const Case cases[] = {
      {"OpenCode: a message appended",
       [&] {
         sql(R"(INSERT INTO message VALUES ('om3', 'o-1', '{"role":"assistant"}', 1737000000001);)"
             R"(INSERT INTO part VALUES ('op3', 'om3', '{"type":"text","text":"answer"}');)");
       },
       "openCode", "o-1"},
      // The same length, so only the text itself tells.
      {"OpenCode: a part rewritten in place",
       [&] { sql(R"(UPDATE part SET data = '{"type":"text","text":"TWO"}' WHERE id = 'op2';)"); },
       "openCode", "o-2"},
      {"OpenCode: a session renamed",
       [&] { sql("UPDATE session SET title = 'Renamed' WHERE id = 'o-1';"); }, "openCode", "o-1"},
      {"OpenCode: a session added",
       [&] {
         sql("INSERT INTO session VALUES ('o-3', '/w/open', 'Three', NULL, 1, 1, 1736900000000,"
             " 1737000000003, NULL);"
             R"(INSERT INTO message VALUES ('om4', 'o-3', '{"role":"user"}', 1736900000000);)"
             R"(INSERT INTO part VALUES ('op4', 'om4', '{"type":"text","text":"three"}');)");
       },
       "openCode", "o-3"},
      {"OpenCode: a session removed",
       [&] {
         sql("DELETE FROM part WHERE id = 'op4'; DELETE FROM message WHERE id = 'om4';"
             " DELETE FROM session WHERE id = 'o-3';");
       },
       "openCode", ""},
      {"Amp: a thread document rewritten",
       [&] { home.write(".local/share/amp/threads/T-b.json", amp_document("T-b", "amp TWO")); },
       "amp", "T-b"},
      // A read of everything tells not which file holds which thread's
      // lines: the first change after it reads the source of lines whole,
      // once, which tells.
      {"Amp JSON Lines: a line appended after a read of everything",
       [&] {
         std::ofstream(amp_lines / "T-j1.jsonl", std::ios::app) << amp_line("T-j1", 2, "more");
       },
       "amp",
       "T-j1",
       {"T-j2"}},
      {"Amp JSON Lines: a line appended",
       [&] {
         std::ofstream(amp_lines / "T-j1.jsonl", std::ios::app) << amp_line("T-j1", 3, "again");
       },
       "amp", "T-j1"},
      {"Amp JSON Lines: a thread added",
       [&] { home.write(".config/amp/threads/T-j3.jsonl", amp_line("T-j3", 1, "lines three")); },
       "amp", "T-j3"},
      {"Amp JSON Lines: a thread removed", [&] { fs::remove(amp_lines / "T-j3.jsonl"); }, "amp",
       ""},
      {"Amp JSON Lines: a file holding no thread's line added",
       [&] { home.write(".config/amp/threads/T-j5.jsonl", "not one line of a thread\n"); }, "amp",
       ""},
      {"Amp JSON Lines: a thread's first line appended to a file that held none",
       [&] {
         std::ofstream(amp_lines / "T-j5.jsonl", std::ios::app) << amp_line("T-j5", 1, "five");
       },
       "amp", "T-j5"},
      // Its lines are another thread's too: that thread is read again from
      // every file holding its lines, which the file's name does not tell.
      {"Amp JSON Lines: a line of another thread",
       [&] {
         std::ofstream(amp_lines / "T-j2.jsonl", std::ios::app) << amp_line("T-j1", 4, "astray");
       },
       "amp", "T-j2", {"T-j1"}},
      {"Amp JSON Lines: a thread added beside a thread continued in another file",
       [&] { home.write(".config/amp/threads/T-j4.jsonl", amp_line("T-j4", 1, "lines four")); },
       "amp", "T-j4"},
      {"Amp JSON Lines: a line appended beside a thread continued in another file",
       [&] {
         std::ofstream(amp_lines / "T-j4.jsonl", std::ios::app) << amp_line("T-j4", 2, "four on");
       },
       "amp", "T-j4"},
      // Its document wins over its lines, wherever they lie.
      {"Amp: a document written for a thread whose lines lie in two files",
       [&] { home.write(".config/amp/threads/T-j1.json", amp_document("T-j1", "j1 doc")); },
       "amp", "T-j1", {"T-j2"}},
      {"Amp: the document of a thread whose lines lie in two files removed",
       [&] { fs::remove(amp_lines / "T-j1.json"); }, "amp", "T-j1",
       {"T-j2"}},
      {"Amp JSON Lines: a file renamed",
       [&] { fs::rename(amp_lines / "T-j2.jsonl", amp_lines / "T-j2b.jsonl"); }, "amp", "T-j2",
       {"T-j1"}},
      {"Amp JSON Lines: a file truncated to nothing",
       [&] { std::ofstream(amp_lines / "T-j1.jsonl", std::ios::trunc); }, "amp", "T-j1",
       {"T-j2"}},
      {"Amp JSON Lines: a line appended after the others moved",
       [&] {
         std::ofstream(amp_lines / "T-j2b.jsonl", std::ios::app) << amp_line("T-j2", 5, "late");
       },
       "amp", "T-j2", {"T-j1"}},
      // Its last line of another thread gone, the file holds its own alone.
      {"Amp JSON Lines: a file rewritten without the other thread's line",
       [&] { home.write(".config/amp/threads/T-j2b.jsonl", amp_line("T-j2", 1, "lines two")); },
       "amp", "T-j2", {"T-j1"}},
      {"Amp JSON Lines: a line appended once the threads are apart again",
       [&] {
         std::ofstream(amp_lines / "T-j2b.jsonl", std::ios::app) << amp_line("T-j2", 6, "apart");
       },
       "amp", "T-j2"},
      // The rows that keep a file's threads join its path and the thread
      // with a control character; a thread's id may hold that one too.
      {"Amp JSON Lines: a thread whose id holds a space, a newline and a control",
       [&] {
         home.write(".config/amp/threads/odd.jsonl", amp_line("T-odd \\u00e9\\n\\u001f x", 1, "odd"));
       },
       "amp", "T-odd \xC3\xA9\n\x1F x"},
      {"Amp JSON Lines: a line appended to that thread",
       [&] {
         std::ofstream(amp_lines / "odd.jsonl", std::ios::app)
             << amp_line("T-odd \\u00e9\\n\\u001f x", 2, "odd on");
       },
       "amp", "T-odd \xC3\xA9\n\x1F x"},
      {"Amp JSON Lines: two files each continuing the other's thread",
       [&] {
         std::ofstream(amp_lines / "odd.jsonl", std::ios::app) << amp_line("T-j4", 3, "crossed");
         std::ofstream(amp_lines / "T-j4.jsonl", std::ios::app)
             << amp_line("T-odd \\u00e9\\n\\u001f x", 3, "crossed too");
       },
       "amp", "T-j4", {"T-odd \xC3\xA9\n\x1F x"}},
      {"Amp JSON Lines: a line appended to one of two files crossing",
       [&] {
         std::ofstream(amp_lines / "T-j4.jsonl", std::ios::app) << amp_line("T-j4", 4, "on");
       },
       "amp", "T-j4", {"T-odd \xC3\xA9\n\x1F x"}},
      {"Amp: a thread's lines written beside its document",
       [&] {
         home.write(".config/amp/threads/T-j6.jsonl", amp_line("T-j6", 1, "six lines"));
         home.write(".config/amp/threads/T-j6.json", amp_document("T-j6", "six doc"));
       },
       "amp", "T-j6"},
      {"Amp JSON Lines: a thread's only file of lines removed, its document kept",
       [&] { fs::remove(amp_lines / "T-j6.jsonl"); }, "amp", "T-j6"},
      {"Amp JSON Lines: a file truncated to nothing, then removed",
       [&] { fs::remove(amp_lines / "T-j1.jsonl"); }, "amp", ""},
      {"Cursor: a message appended to a composer",
       [&] {
         cursor_sql(global, kv("bubbleId:c2:b2b", bubble("b2b", "cursor two, more")) +
                                kv("composerData:c2", composer_data("c2", {"b2", "b2b"})));
       },
       "cursor", "ws1:composer:c2"},
      // Written in place, to the same length: the row's own rowid tells.
      {"Cursor: a bubble rewritten",
       [&] { cursor_sql(global, kv("bubbleId:c1:b1", bubble("b1", "CURSOR ONE"))); }, "cursor",
       "ws1:composer:c1"},
      {"Cursor: a catalogued composer appended",
       [&] {
         cursor_sql(global, kv("bubbleId:c3:b3b", bubble("b3b", "three, more")) +
                                kv("composerData:c3", composer_data("c3", {"b3", "b3b"})));
       },
       "cursor", "ws1:composer:c3"},
      // Listed first, so every other composer's place moves.
      {"Cursor: a composer added",
       [&] {
         cursor_sql(global, kv("composerData:c4", composer_data("c4", {"b4"})) +
                                kv("bubbleId:c4:b4", bubble("b4", "cursor four")));
         cursor_sql(workspace, workspace_list({"c4", "c1", "c2"}));
       },
       "cursor", "ws1:composer:c4"},
      {"Cursor: a composer removed",
       [&] {
         cursor_sql(workspace, workspace_list({"c4", "c2"}));
       },
       "cursor", ""},
      // The agent folder's conversations are followed by composer, each
      // known by its files' path: a transcript's name, a chat store's folder.
      // The folder's coming changes what a read takes beside the workspaces.
      {"Cursor: the agent folder made with its first transcript",
       [&] { agent_write("w-p/agent-transcripts/comp-w.jsonl", agent_line("first agent words")); },
       "cursor", "*"},
      {"Cursor: a transcript of the agent added",
       [&] { agent_write("w-p/agent-transcripts/comp-z.jsonl", agent_line("agent words")); },
       "cursor", "cursor-agent:w-p:comp-z"},
      {"Cursor: a line appended to the agent's transcript",
       [&] {
         std::ofstream(agent / "projects/w-p/agent-transcripts/comp-z.jsonl", std::ios::app)
             << agent_line("more agent words");
       },
       "cursor", "cursor-agent:w-p:comp-z"},
      {"Cursor: a chat store of the agent added",
       [&] {
         cursor_sql(
             agent / "chats/g1/comp-y/store.db",
             "CREATE TABLE blobs (id TEXT, data BLOB);"
             R"(INSERT INTO blobs VALUES ('m1', CAST('{"role":"user","content":"chat words"}' AS BLOB));)");
       },
       "cursor", "cursor-agent-chat:g1:comp-y"},
      {"Cursor: the agent's chat store changed",
       [&] {
         cursor_sql(
             agent / "chats/g1/comp-y/store.db",
             R"(INSERT INTO blobs VALUES ('m2', CAST('{"role":"assistant","content":"chat answer"}' AS BLOB));)");
       },
       "cursor", "cursor-agent-chat:g1:comp-y"},
      // One conversation in a transcript and a chat store is one session,
      // the fuller one's: both files of the composer are read again.
      {"Cursor: a transcript of a composer the agent's chat store holds",
       [&] { agent_write("w-p/agent-transcripts/comp-y.jsonl", agent_line("the same chat")); },
       "cursor", "cursor-agent-chat:g1:comp-y"},
      // The catalogue lists a composer only while the agent folder holds
      // none of it: its entry goes, and comes back with the transcript gone.
      {"Cursor: a transcript of a catalogued composer added",
       [&] {
         agent_write("w-p/agent-transcripts/c3.jsonl", agent_line("catalogued, by the agent"));
       },
       "cursor", "cursor-agent:w-p:c3"},
      {"Cursor: the agent's transcript of a catalogued composer removed",
       [&] { fs::remove(agent / "projects/w-p/agent-transcripts/c3.jsonl"); }, "cursor",
       "ws1:composer:c3"},
      {"Cursor: a transcript of the agent removed",
       [&] { fs::remove(agent / "projects/w-p/agent-transcripts/comp-z.jsonl"); }, "cursor", ""},
      // Files whose path tells no composer: a context-usage file names its
      // composer inside, a name that is not UTF-8 none. Cursor is read whole.
      {"Cursor: a context-usage file of the agent",
       [&] {
         agent_write(
             "w-p/canvases/context-usage-comp-y.canvas.data.json",
             R"({"composerId":"comp-y","totalTokensUsed":5000,"contextWindowSize":200000})");
       },
       "cursor", "*"},
      {"Cursor: a transcript whose name is not UTF-8",
       [&] { agent_write("w-p/agent-transcripts/\xff.jsonl", agent_line("unnamed")); }, "cursor",
       "*"},
      {"Cursor: a composer appended beside the agent's transcript",
       [&] {
         cursor_sql(global, kv("bubbleId:c2:b2c", bubble("b2c", "cursor two, again")) +
                                kv("composerData:c2", composer_data("c2", {"b2", "b2b", "b2c"})));
       },
       "cursor", "ws1:composer:c2"},
      // Updated where it stands, as a reply streams into it: the same rowid.
      {"Cursor: a bubble updated in place",
       [&] {
         cursor_sql(global, "UPDATE cursorDiskKV SET value = CAST(" +
                                db::sql_string_literal(bubble("b2", "cursor two, streamed on")) +
                                " AS BLOB) WHERE key = 'bubbleId:c2:b2';");
       },
       "cursor", "ws1:composer:c2"},
      // Still listed by its workspace, it stands without its conversation.
      {"Cursor: a composer deleted",
       [&] { cursor_sql(global, "DELETE FROM cursorDiskKV WHERE key LIKE '%c4%';"); }, "cursor",
       "ws1:composer:c4"},
      {"Cursor: a composer added again under its id",
       [&] {
         cursor_sql(global, kv("composerData:c4", composer_data("c4", {"b4x"})) +
                                kv("bubbleId:c4:b4x", bubble("b4x", "cursor four anew")));
       },
       "cursor", "ws1:composer:c4"},
      {"Cursor: a composer moved to another workspace",
       [&] {
         cursor_sql(workspace, workspace_list({"c4"}));
         cursor_sql(cursor_user / "workspaceStorage/ws2/state.vscdb",
                    "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);" +
                        workspace_list({"c2"}));
       },
       "cursor", "ws2:composer:c2"},
      // A read of some composers opens the workspaces their ids name: one
      // whose id begins another's, and a composer two of them list, the
      // first by name naming it.
      {"Cursor: a composer of a workspace whose id begins with another's",
       [&] {
         cursor_sql(global, kv("composerData:c5", composer_data("c5", {"b5"})) +
                                kv("bubbleId:c5:b5", bubble("b5", "cursor five")));
         cursor_sql(cursor_user / "workspaceStorage/ws10/state.vscdb",
                    "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);" +
                        workspace_list({"c5"}));
       },
       "cursor", "ws10:composer:c5"},
      {"Cursor: a message appended to that composer",
       [&] {
         cursor_sql(global, kv("bubbleId:c5:b5b", bubble("b5b", "five, more")) +
                                kv("composerData:c5", composer_data("c5", {"b5", "b5b"})));
       },
       "cursor", "ws10:composer:c5"},
      {"Cursor: a composer listed by a workspace named before the one listing it",
       [&] {
         cursor_sql(cursor_user / "workspaceStorage/ws10/state.vscdb", workspace_list({"c5", "c2"}));
       },
       "cursor", "ws10:composer:c2"},
      {"Cursor: a message appended to the composer two workspaces list",
       [&] {
         cursor_sql(global, kv("bubbleId:c2:b2d", bubble("b2d", "two, listed twice")) +
                                kv("composerData:c2", composer_data("c2", {"b2", "b2b", "b2c", "b2d"})));
       },
       "cursor", "ws10:composer:c2"},
      {"Cursor: the other composer listed by the workspace whose id the other's begins with",
       [&] { cursor_sql(workspace, workspace_list({"c4", "c5"})); }, "cursor", "ws1:composer:c5"},
      {"Cursor: a message appended to it",
       [&] {
         cursor_sql(global, kv("bubbleId:c5:b5c", bubble("b5c", "five, again")) +
                                kv("composerData:c5", composer_data("c5", {"b5", "b5b", "b5c"})));
       },
       "cursor", "ws1:composer:c5"},
      // Both files of one composer changed before one refresh.
      {"Cursor: a composer's transcript and chat store changed together",
       [&] {
         std::ofstream(agent / "projects/w-p/agent-transcripts/comp-y.jsonl", std::ios::app)
             << agent_line("the same chat, more");
         cursor_sql(
             agent / "chats/g1/comp-y/store.db",
             R"(INSERT INTO blobs VALUES ('m3', CAST('{"role":"user","content":"chat more"}' AS BLOB));)");
       },
       "cursor", "cursor-agent-chat:g1:comp-y"},
      {"Cursor: a transcript moved to another project folder",
       [&] {
         fs::create_directories(agent / "projects/w-q/agent-transcripts");
         fs::rename(agent / "projects/w-p/agent-transcripts/comp-w.jsonl",
                    agent / "projects/w-q/agent-transcripts/comp-w.jsonl");
       },
       "cursor", "cursor-agent:w-q:comp-w"},
      // Two projects' transcripts of one composer: the fuller one stands.
      {"Cursor: a fuller transcript of the composer in another project",
       [&] {
         agent_write("w-p/agent-transcripts/comp-w.jsonl",
                     agent_line("first agent words") + agent_line("and more"));
       },
       "cursor", "cursor-agent:w-p:comp-w"},
      {"Cursor: the fuller of two transcripts of a composer removed",
       [&] { fs::remove(agent / "projects/w-p/agent-transcripts/comp-w.jsonl"); }, "cursor",
       "cursor-agent:w-q:comp-w"},
      {"Cursor: a transcript replaced by a link to another",
       [&] {
         agent_write("w-p/agent-transcripts/comp-v.jsonl", agent_line("linked words"));
         fs::remove(agent / "projects/w-q/agent-transcripts/comp-w.jsonl");
         fs::create_symlink(agent / "projects/w-p/agent-transcripts/comp-v.jsonl",
                            agent / "projects/w-q/agent-transcripts/comp-w.jsonl");
       },
       "cursor", "cursor-agent:w-q:comp-w", {"cursor-agent:w-p:comp-v"}},
      {"Cursor: the chat store put in write-ahead mode",
       [&] { cursor_sql(agent / "chats/g1/comp-y/store.db", "PRAGMA journal_mode=WAL;"); },
       "cursor", "cursor-agent-chat:g1:comp-y"},
      // Written while its writer stays open: only the -wal file holds it.
      {"Cursor: a chat store's write held in its -wal file",
       [&] {
         auto db = db::SqliteConnection::open(agent / "chats/g1/comp-y/store.db",
                                              db::kOpenReadWrite);
         ASSERT_TRUE(db.ok());
         ASSERT_TRUE(db->execute(
                           R"(INSERT INTO blobs VALUES ('m4', CAST('{"role":"user","content":"in the wal"}' AS BLOB));)")
                         .ok());
         wal_writer.emplace(std::move(*db));
       },
       "cursor", "cursor-agent-chat:g1:comp-y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The mark: each stored session of the store's agent titled apart.
    std::map<std::string, std::string> titles;
    {
      auto db = db::SqliteConnection::open(index, db::kOpenReadWrite);
      ASSERT_TRUE(db.ok());
      {
        auto rows = db->prepare("SELECT id, title FROM sessions WHERE agent = '" + c.agent + "'");
        ASSERT_TRUE(rows.ok());
        while (*rows->step() == db::StepResult::Row)
          titles[std::string(*rows->column_raw_text(0))] = std::string(*rows->column_raw_text(1));
      }
      ASSERT_TRUE(db->execute("UPDATE sessions SET title = 'mark' WHERE agent = '" + c.agent + "'")
                      .ok());
    }
    c.change();
    {
      ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
      ASSERT_TRUE(refresh_default_index({}).ok());
    }
    EXPECT_EQ(stored_strategy(index), IndexRefreshStrategy::SourceLevel);
    // Both the marked and the read are there to tell.
    ASSERT_GE(titles.size(), 2u);
    {
      auto db = db::SqliteConnection::open(index, db::kOpenReadWrite);
      ASSERT_TRUE(db.ok());
      {
        auto rows = db->prepare("SELECT id, title FROM sessions WHERE agent = '" + c.agent + "'");
        ASSERT_TRUE(rows.ok());
        while (*rows->step() == db::StepResult::Row) {
          const std::string id(*rows->column_raw_text(0));
          const std::string title(*rows->column_raw_text(1));
          const bool read = id == c.changed || c.also.contains(id) || c.changed == "*";
          EXPECT_EQ(title == "mark", !read) << id;
        }
      }
      // The marks undone, the index is what a full rewrite leaves.
      for (const auto& [id, title] : titles) {
        if (c.changed == "*" || id == c.changed || c.also.contains(id)) continue;
        ASSERT_TRUE(db->execute("UPDATE sessions SET title = " + db::sql_string_literal(title) +
                                " WHERE agent = '" + c.agent + "' AND id = " +
                                db::sql_string_literal(id))
                        .ok());
      }
    }
    EXPECT_NE(refresh_and_compare(c.what), IndexRefreshStrategy::Full);
  }
  // A store another program holds locked keeps its composers as they were
  // stored, and the change made meanwhile is read once the lock goes.
  const auto cursor_rows = [&] {
    auto db = db::SqliteConnection::open(index, db::kOpenReadOnly);
    EXPECT_TRUE(db.ok());
    return testing::sorted_rows(*db, "SELECT id, title, message_count FROM sessions "
                                     "WHERE agent = 'cursor'");
  };
  const auto before = cursor_rows();
  {
    auto holder = db::SqliteConnection::open(global, db::kOpenReadWrite);
    ASSERT_TRUE(holder.ok());
    ASSERT_TRUE(holder->execute("BEGIN EXCLUSIVE;" + kv("bubbleId:c2:b2d", bubble("b2d", "held")) +
                                kv("composerData:c2", composer_data("c2", {"b2", "b2b", "b2c", "b2d"})))
                    .ok());
    {
      ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
      (void)refresh_default_index({});
    }
    EXPECT_EQ(cursor_rows(), before);
    ASSERT_TRUE(holder->execute("COMMIT;").ok());
  }
  EXPECT_NE(refresh_and_compare("the store's lock gone"), IndexRefreshStrategy::Full);
}

// Histories that change under the reader in the ways agents, editors and
// file tools change them: each refresh leaves the index a full rewrite of
// the same files leaves, and the next one follows from there.
TEST_F(FileRefresh, ChangesMadeWhileAgentsWorkEndAsAFullRewriteWouldLeaveThem) {
  const fs::path opencode = home.path() / ".local/share/opencode/opencode.db";
  testing::write_opencode_database(opencode);
  const auto open_opencode = [&] {
    auto db = db::SqliteConnection::open(opencode, db::kOpenReadWrite);
    EXPECT_TRUE(db.ok());
    return db;
  };
  const auto sql = [&](const std::string& statements) {
    auto db = open_opencode();
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->execute(statements).ok()) << statements;
  };
  sql("PRAGMA journal_mode=WAL;"
      "INSERT INTO session VALUES ('o-2', '/w/open', 'Two', NULL, 1, 1, 1736900000000,"
      " 1737000000000, NULL);"
      R"(INSERT INTO message VALUES ('om2', 'o-2', '{"role":"user"}', 1736900000000);)"
      R"(INSERT INTO part VALUES ('op2', 'om2', '{"type":"text","text":"two"}');)"
      R"(INSERT INTO part VALUES ('op2b', 'om2', '{"type":"text","text":"more"}');)");
  // A writer that stays open across refreshes, as OpenCode holds its database.
  std::optional<db::SqliteConnection> writer;
  const auto amp_document = [](const std::string& id, const std::string& text) {
    return R"({"id":")" + id +
           R"(","created":1736000000000,"messages":[{"role":"user","content":[{"type":"text","text":")" +
           text + R"("}]}]})";
  };
  const auto amp_log = [](const std::string& id) {
    return R"({"@timestamp":"2025-01-05T08:30:01.120Z","level":"INFO","message":"websocket message",)"
           R"("logger":"amp","threadId":")" +
           id + R"(","type":"message_added","direction":"RECV","messageId":0,"role":"user"})" + "\n";
  };
  home.write(".local/share/amp/threads/T-a.json", amp_document("T-a", "amp one"));
  home.write(".local/share/amp/threads/T-b.json", amp_document("T-b", "amp two"));
  const fs::path s21 = claude / "-w-p2/s21.jsonl";
  const auto mtime_of = [](const fs::path& file) { return fs::last_write_time(file); };
  refresh_and_compare("the stores written");

  // The same bytes count with other words, the file's time put back.
  struct Case {
    std::string label;
    std::function<void()> change;
    std::function<void()> check = {};
    bool may_reuse = false;  // nothing a reader could see changed
  };
  const std::string whole = claude_lines("s21", 4, "2025-02-11");
  std::string other_words = whole;
  other_words.replace(other_words.find("step 1"), 6, "STEP 1");
  const Case cases[] = {
      // The agent is halfway through writing its last line.
      {"a line torn at the end",
       [&] {
         const std::string last_started = whole.substr(0, whole.size() - 40);
         home.write(".claude/projects/-w-p2/s21.jsonl", last_started);
       }},
      {"the torn line finished",
       [&] {
         std::ofstream(s21, std::ios::trunc | std::ios::binary) << whole;
       },
       [&] { EXPECT_EQ(index_is_behind(), false); }},
      {"truncated and grown again to its size",
       [&] {
         const auto time = mtime_of(s21);
         std::ofstream(s21, std::ios::trunc | std::ios::binary).flush();
         std::ofstream(s21, std::ios::trunc | std::ios::binary) << other_words;
         fs::last_write_time(s21, time);
       },
       [&] { EXPECT_NE(last_answer.find("STEP 1"), std::string::npos); }},
      {"replaced by a rename, its size and time kept",
       [&] {
         const auto time = mtime_of(s21);
         const fs::path next = claude / "-w-p2/.s21.tmp";
         std::ofstream(next, std::ios::binary) << whole;
         fs::last_write_time(next, time);
         fs::rename(next, s21);
       },
       [&] { EXPECT_EQ(last_answer.find("STEP 1"), std::string::npos); }},
      {"grown with its time set back",
       [&] {
         const auto time = mtime_of(s21);
         std::ofstream(s21, std::ios::trunc | std::ios::binary) << claude_lines("s21", 6, "2025-02-11");
         fs::last_write_time(s21, time - std::chrono::hours(24 * 400));
       }},
      {"its permissions alone changed",
       [&] { fs::permissions(s21, fs::perms::owner_read | fs::perms::owner_write); }},
      {"moved to another project",
       [&] { fs::rename(s21, claude / "-w-p0/s21.jsonl"); }},
      {"moved back", [&] { fs::rename(claude / "-w-p0/s21.jsonl", s21); }},
      // What is not committed is not there yet; once committed it is, though
      // the database file itself is untouched until a checkpoint.
      {"OpenCode: a write not yet committed",
       [&] {
         writer.emplace(std::move(*open_opencode()));
         ASSERT_TRUE(writer->execute("BEGIN IMMEDIATE;"
                                     "UPDATE session SET title = 'Uncommitted' WHERE id = 'o-2';")
                         .ok());
       },
       [&] { EXPECT_EQ(last_answer.find("Uncommitted"), std::string::npos); }, true},
      {"OpenCode: the write committed, not checkpointed",
       [&] { ASSERT_TRUE(writer->execute("COMMIT;").ok()); },
       [&] {
         EXPECT_NE(last_answer.find("Uncommitted"), std::string::npos);
         EXPECT_FALSE(index_is_behind());
       }},
      {"OpenCode: a part deleted",
       [&] { ASSERT_TRUE(writer->execute("DELETE FROM part WHERE id = 'op2b';").ok()); }},
      {"OpenCode: the writer closed", [&] { writer.reset(); }, {}, true},
      {"Amp: a document replaced by its log alone",
       [&] {
         fs::remove(home.path() / ".local/share/amp/threads/T-b.json");
         home.write(".cache/amp/logs/threads/T-b.log", amp_log("T-b"));
       },
       [&] { EXPECT_EQ(last_answer.find("amp two"), std::string::npos); }},
      {"Amp: the log grown", [&] {
         home.write(".cache/amp/logs/threads/T-b.log", amp_log("T-b") + amp_log("T-b"));
       }},
      {"Amp: the document back beside its log",
       [&] { home.write(".local/share/amp/threads/T-b.json", amp_document("T-b", "amp TWO")); },
       [&] { EXPECT_NE(last_answer.find("amp TWO"), std::string::npos); }},
      {"Amp: a document naming another thread",
       [&] { home.write(".local/share/amp/threads/T-c.json", amp_document("T-x", "amp other")); }},
      {"Amp: that document rewritten",
       [&] { home.write(".local/share/amp/threads/T-c.json", amp_document("T-x", "amp OTHER")); }},
      {"Amp: that document named for its own thread again",
       [&] { home.write(".local/share/amp/threads/T-c.json", amp_document("T-c", "amp c")); },
       [&] { EXPECT_EQ(last_answer.find("amp OTHER"), std::string::npos); }},
      {"Amp: that document removed",
       [&] { fs::remove(home.path() / ".local/share/amp/threads/T-c.json"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.change();
    const auto strategy = refresh_and_compare(c.label);
    if (!c.may_reuse) {
      EXPECT_NE(strategy, IndexRefreshStrategy::Reused);
    }
    if (c.check) c.check();
  }
}

// The app and the probe refreshing the same index at once: both end well
// and the index is what a full rewrite leaves.
TEST_F(FileRefresh, TwoRefreshesAtOnceLeaveTheIndexAFullRewriteWould) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    home.write(".claude/projects/-w-p1/s12.jsonl",
               claude_lines("s12", 4 + round, "2025-03-0" + std::to_string(round + 1)));
    home.write(".claude/projects/-w-p2/r" + std::to_string(round) + ".jsonl",
               claude_lines("r" + std::to_string(round), 2, "2025-03-05"));
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
      const auto refreshed = refresh_default_index({});
      ::_exit(refreshed.ok() ? 0 : 1);
    }
    {
      ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
      EXPECT_TRUE(refresh_default_index({}).ok());
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0) << "the other refresh failed";
    EXPECT_FALSE(index_is_behind());
    refresh_and_compare("after both");
  }
}

// A subagent's transcript is no session and no change: written beside its
// session (Claude Code 2.0) or in the session's subagents folder (2.1),
// newer or older than the session, and appended to while the subagent runs,
// it leaves the change check quiet and the index listing the session once,
// as its own lines read; the session's own change is still read alone.
TEST_F(FileRefresh, ASubagentsTranscriptIsNoSessionAndNoChange) {
  struct Case {
    std::string id;
    std::string file;  // below the project folder
    std::string day;
  };
  const Case cases[] = {
      {"sub-1", "agent-a1.jsonl", "2025-03-09"},
      {"sub-2", "agent-a2.jsonl", "2025-02-01"},
      {"sub-3", "sub-3/subagents/agent-a3.jsonl", "2025-03-09"},
      {"sub-4", "sub-4/subagents/agent-a4.jsonl", "2025-02-01"},
  };
  auto sidechain = [](const Case& c, int n) {
    return R"({"parentUuid":null,"isSidechain":true,"cwd":"/w/p","sessionId":")" + c.id +
           R"(","agentId":"a","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Find where tiles are cached"}]},"uuid":")" +
           c.id + "-a" + std::to_string(n) + R"(","timestamp":")" + c.day + "T10:00:0" +
           std::to_string(n) + "Z\"}\n";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.day);
    const std::string session = ".claude/projects/-w-sub/" + c.id + ".jsonl";
    home.write(session, claude_lines(c.id, 4, "2025-03-05"));
    refresh_and_compare(c.id + " written");

    const fs::path transcript = claude / "-w-sub" / c.file;
    home.write(".claude/projects/-w-sub/" + c.file, sidechain(c, 1));
    EXPECT_FALSE(index_is_behind()) << "the subagent's transcript is no change";
    std::ofstream(transcript, std::ios::app) << sidechain(c, 2);
    EXPECT_FALSE(index_is_behind()) << "nor is its growth";

    home.write(session, claude_lines(c.id, 5, "2025-03-05"));
    EXPECT_TRUE(index_is_behind());
    EXPECT_EQ(refresh_and_compare(c.id + " grown"), IndexRefreshStrategy::SourceLevel);
    auto listed = persistent_index::read_index(index);
    ASSERT_TRUE(listed.ok());
    int found = 0;
    for (const auto& s : *listed) {
      if (s.id != c.id) continue;
      ++found;
      EXPECT_EQ(s.message_count, 5u);
      EXPECT_EQ(s.source_path, claude / "-w-sub" / (c.id + ".jsonl"));
    }
    EXPECT_EQ(found, 1);
  }
}

// Runs `steps` in a child in a mount namespace of its own, where a disk may
// be mounted and unmounted; the child's failures are printed as they happen
// and fail the test here. False when this user may not mount.
bool ran_with_own_mounts(const std::function<void()>& steps) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ::_exit(77);
    steps();
    std::fflush(stdout);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = -1;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return false;
  EXPECT_EQ(status, 0) << "the steps with a disk mounted failed";
  return true;
}

// One location a reader declares, and what the table does to it: `anchor` is
// the folder a disk would hold (made a link that leads nowhere, mounted and
// unmounted, emptied or removed);
// `denied`, when given, a file in it that cannot be opened for a while;
// `kept`, a session id that must stay in the index while the location is
// away or the file cannot be read; `beyond`, a folder outside the anchor
// whose files the same source reads (Codex's rollout files).
// `declared`, the locations the row's reader declares there, below HOME;
// `kept_in_anchor`, whether the kept session is read from the anchor (or, as
// Cursor's transcripts for its user folder, from another store).
struct DeclaredLocation {
  const char* name;
  const char* anchor;
  const char* denied;
  const char* kept;
  const char* beyond = "";
  std::vector<std::string> declared = {};
  bool kept_in_anchor = true;
};

void PrintTo(const DeclaredLocation& location, std::ostream* out) { *out << location.name; }

class EveryLocation : public FileRefresh, public ::testing::WithParamInterface<DeclaredLocation> {
 protected:
  void SetUp() override {
    // The agents the file refresh tree lacks: Amp, OpenCode and Cursor's two
    // stores (its agent folder and its user folder).
    home.write(".config/amp/threads/T-1.jsonl",
               R"({"sessionId":"T-1","role":"user","text":"amp question","cwd":"/w/amp",)"
               R"("timestamp":"2025-01-16T10:00:00Z","id":"a1"})"
               "\n");
    testing::write_opencode_database(home.path() / ".local/share/opencode/opencode.db");
    fs::copy(fixture("cursor/home/.cursor"), home.path() / ".cursor", fs::copy_options::recursive);
    fs::create_directories(home.path() / testing::kCursorUserDir);
    fs::copy(fixture("cursor/Cursor/User"), home.path() / testing::kCursorUserDir,
             fs::copy_options::recursive);
    fixtures_written = true;
    // Nothing was written just now, or the probe would wait for the agents
    // to finish writing it.
    for (const auto& entry : fs::recursive_directory_iterator(home.path()))
      if (entry.is_regular_file()) testing::set_mtime(entry.path(), 1690000000);
    FileRefresh::SetUp();
  }

  // Every check of the index against the history as it is now, each by the
  // same rule: the app's change check, the probe's status and its snapshots
  // answer alike, and the probe's refresh of a copy of the index keeps the
  // sessions the app's refresh keeps.
  void refresh_and_check_everywhere(const std::string& step) {
    const bool behind = index_is_behind();
    const fs::path copy = dir.path() / "probe-copy.sqlite";
    fs::remove(copy);
    testing::copy_index(index, copy);
    const auto status = probe_output("--index-status --json", index);
    const auto snapshots = probe_output("--source-snapshots --json", index);
    const auto probe_refresh = probe_output("--refresh-index", copy);
    refresh_and_compare(step);
    if (!status) return;
    EXPECT_EQ(status->find(R"("isStale":true)") != std::string::npos, behind) << step << "\n"
                                                                              << *status;
    EXPECT_EQ(snapshots->find(R"("isStale":true)") != std::string::npos, behind) << step << "\n"
                                                                                 << *snapshots;
    auto by_probe = persistent_index::read_index(copy);
    ASSERT_TRUE(by_probe.ok()) << step << "\n" << *probe_refresh;
    EXPECT_EQ(ids_of(*by_probe), ids_of(*persistent_index::read_index(index))) << step;
  }
  // After a refresh that met a location away, or given up: every check
  // calls the index up to date, and stays so until the disk changes again
  // (no check says changed, so no refresh runs again and again): the app's
  // change check and each source it lists, the probe's status and its
  // snapshots, which name the location away (`away`) while it is.
  void expect_up_to_date_everywhere(const std::string& step, bool away) {
    EXPECT_FALSE(index_is_behind()) << step;
    bool named_away = false;
    {
      ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
      for (const auto& source : current_source_snapshots({})) {
        EXPECT_EQ(source.is_stale, std::optional(false)) << step << " " << source.path;
        named_away = named_away || source.is_away;
      }
    }
    EXPECT_EQ(named_away, away) << step;
    const auto status = probe_output("--index-status --json", index);
    const auto snapshots = probe_output("--source-snapshots --json", index);
    if (!status) return;
    EXPECT_EQ(status->find(R"("isStale":true)"), std::string::npos) << step << "\n" << *status;
    EXPECT_EQ(snapshots->find(R"("isStale":true)"), std::string::npos) << step << "\n"
                                                                       << *snapshots;
    EXPECT_EQ(snapshots->find(R"("isAway":true)") != std::string::npos, away) << step;
  }
  static std::set<std::string> ids_of(const std::vector<models::AgentSession>& sessions) {
    std::set<std::string> out;
    for (const auto& s : sessions) out.insert(std::string(slug(s.agent)) + ":" + s.id);
    return out;
  }

  bool fixtures_written = false;
  fs::path denied_copy;  // refused with denied() when given
  fs::path owner_kept;   // left to its owner by refresh_and_compare_as_user
  fs::path anchor() const { return home.path() / GetParam().anchor; }
  fs::path denied() const { return home.path() / GetParam().denied; }
  bool keeps() const {
    return last_answer.find(std::string("\"id\":\"") + GetParam().kept + "\"") != std::string::npos;
  }
  // Every open of an agent's file passes here: counted while `counting`,
  // refused for the denied file while `denying`.
  // Opens come from the refresh's worker threads too.
  std::atomic<bool> denying = false, counting = false;
  std::mutex opened_mutex;
  std::vector<std::string> opened;
  files::ScopedOpenHook hook{[this](const fs::path& path) -> std::optional<int> {
    if (denying && (paths::equal_by_component(path, denied()) ||
                    (!denied_copy.empty() && paths::equal_by_component(path, denied_copy))))
      return EACCES;
    if (counting && path.extension() != ".sqlite") {
      std::lock_guard lock(opened_mutex);
      opened.push_back(paths::display(path));
    }
    return std::nullopt;
  }};

  // The refresh of refresh_and_compare, by a user whom permissions hold
  // back: the superuser is not, so it runs as another one, in a child that
  // gives up root (the pool's threads stay behind at a fork; the child's
  // batches run on its own thread). The index and the home become theirs.
  // With `ask_probe`, the probe, run as that user too, answers as the app
  // does: its refresh of a copy keeps the same sessions, and its status after
  // the app's refresh says what the app's check says.
  void refresh_and_compare_as_user(const std::string& label, bool ask_probe = false) {
    if (::geteuid() != 0)
      return ask_probe ? refresh_and_check_everywhere(label) : (void)refresh_and_compare(label);
    constexpr uid_t kUser = 4242;
    const fs::path baseline = dir.path() / ("baseline-" + std::to_string(++runs) + ".sqlite");
    testing::copy_index(index, baseline);
    // As refresh_and_compare: an index nothing changed under is reused.
    if (index_is_behind()) testing::drop_refresh_records(baseline);
    const fs::path by_probe = dir.path() / ("probe-" + std::to_string(runs) + ".sqlite");
    testing::copy_index(index, by_probe);
    for (const fs::path& top : {home.path(), dir.path()}) {
      ASSERT_EQ(::lchown(top.c_str(), kUser, kUser), 0);
      for (const auto& entry : fs::recursive_directory_iterator(top))
        if (entry.path() != owner_kept) {
          ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0);
        }
    }
    if (ask_probe) testing::place_probe_for_any_user();
    for (const fs::path& target : {index, baseline}) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (!testing::become_user(kUser, kUser)) ::_exit(126);
        if (!refresh_default_index_at(target).ok()) ::_exit(1);
        // Up to date after the refresh, whatever it could not reach, by
        // every check as that user makes them.
        if (target == index && index_is_behind()) ::_exit(3);
        if (target != index || !ask_probe) ::_exit(0);
        (void)probe_output("--refresh-index", by_probe);
        const auto status = probe_output("--index-status --json", index);
        ::_exit(!status || status->find(R"("isStale":true)") == std::string::npos ? 0 : 2);
      }
      int status = -1;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_EQ(status, 0) << label << " " << target
                           << " (2: the probe's status calls it stale, 3: the change check does)";
    }
    testing::expect_same_contents(index, baseline, label);
    auto sessions = persistent_index::read_index(index);
    ASSERT_TRUE(sessions.ok()) << label;
    last_answer = export_::sessions_to_json(*sessions);
    if (ask_probe && testing::kProbeBuilt) {
      auto probe_sessions = persistent_index::read_index(by_probe);
      ASSERT_TRUE(probe_sessions.ok()) << label;
      EXPECT_EQ(ids_of(*probe_sessions), ids_of(*sessions)) << label;
    }
  }

  // Refreshes with nothing changed since the last refresh, answering the
  // agents' files it opened: none but Codex's database (asked for the
  // rollout files it names), unless a file was left unread.
  void unreadable_beside_away(AgentKind agent, bool added_is_away);

  std::vector<std::string> files_opened_by_unchanged_refresh() {
    opened.clear();
    counting = true;
    EXPECT_TRUE(refresh_default_index_at(index).ok());
    counting = false;
    return opened;
  }
};

TEST_P(EveryLocation, AwayUnreadableAndRemovedEndAsARebuildWouldLeaveThem) {
  const DeclaredLocation& location = GetParam();
  ASSERT_TRUE(fixtures_written);
  ASSERT_TRUE(fs::exists(anchor())) << location.name;
  refresh_and_compare("start");
  ASSERT_TRUE(keeps()) << location.name;
  EXPECT_TRUE(files_opened_by_unchanged_refresh().empty());

  if (*location.denied) {
    for (const bool by_chmod : {true, false}) {
      const std::string step = by_chmod ? "readable by chmod" : "readable, nothing changed";
      {
        // Changed while it cannot be opened, so a refresh must try to read it.
        denying = true;
        testing::set_mtime(denied(), by_chmod ? 1700000000 : 1700000100);
        refresh_and_compare(step + ": unreadable");
        EXPECT_TRUE(keeps()) << step;
        EXPECT_NE(stored_issues().find(paths::display(denied())), std::string::npos)
            << step << "\n"
            << stored_issues();
        // Costs nothing while it stays so: nothing to read, each file of its
        // source opened once at most, and nothing behind.
        EXPECT_FALSE(index_is_behind()) << step;
        const auto opened = files_opened_by_unchanged_refresh();
        EXPECT_EQ(std::set<std::string>(opened.begin(), opened.end()).size(), opened.size())
            << step;
        for (const auto& file : opened)
          EXPECT_TRUE(
              file.starts_with(paths::display(anchor())) ||
              (*location.beyond && file.starts_with(paths::display(home.path() / location.beyond))))
              << step << " " << file;
        denying = false;
      }
      if (by_chmod) fs::permissions(denied(), fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_TRUE(index_is_behind()) << step;
      refresh_and_compare(step);
      EXPECT_TRUE(keeps()) << step;
      EXPECT_EQ(stored_issues(), "") << step;
      EXPECT_FALSE(index_is_behind()) << step;
      EXPECT_TRUE(files_opened_by_unchanged_refresh().empty()) << step;
    }
  }

  // Its file kept on a disk that is away: a link in its place that leads
  // nowhere. Kept and named like a file that cannot be read, and read again
  // once the link leads somewhere.
  if (*location.denied) {
    const fs::path file_disk = home.path() / "file-disk";
    fs::rename(denied(), file_disk);
    fs::create_symlink(home.path() / "file-disk-away", denied());
    refresh_and_compare("its file away");
    EXPECT_TRUE(keeps()) << "its file away";
    EXPECT_NE(stored_issues().find(paths::display(denied())), std::string::npos) << stored_issues();
    EXPECT_FALSE(index_is_behind()) << "its file away";
    fs::remove(denied());
    fs::rename(file_disk, denied());
    EXPECT_TRUE(index_is_behind()) << "its file back";
    refresh_and_compare("its file back");
    EXPECT_TRUE(keeps());
    EXPECT_EQ(stored_issues(), "");
    EXPECT_FALSE(index_is_behind());
  }

  // The disk that holds it away: a link at its folder that leads nowhere.
  const fs::path disk = home.path() / "disk";
  fs::rename(anchor(), disk);
  fs::create_directory_symlink(home.path() / "disk-away", anchor());
  EXPECT_TRUE(index_is_behind());
  refresh_and_check_everywhere("away");
  EXPECT_TRUE(keeps());
  EXPECT_NE(stored_issues().find(paths::display(anchor())), std::string::npos) << stored_issues();
  expect_up_to_date_everywhere("away", true);
  refresh_and_compare("still away");
  EXPECT_TRUE(keeps());
  expect_up_to_date_everywhere("still away", true);
  // A change elsewhere meanwhile costs what it costs with nothing away: the
  // changed file alone is read, the away history left as stored, twice in a
  // row.
  for (const int messages : {9, 10}) {
    const std::string step = "a change elsewhere while away, " + std::to_string(messages);
    if (std::string_view(location.anchor) == ".claude")
      home.write(".pi/agent/sessions/--w-pi--/p1.jsonl", pi_lines("p1", messages, "2025-03-01"));
    else
      home.write(".claude/projects/-w-p1/s12.jsonl", claude_lines("s12", messages, "2025-03-01"));
    EXPECT_EQ(refresh_and_compare(step), IndexRefreshStrategy::SourceLevel) << step;
    EXPECT_TRUE(keeps()) << step;
    EXPECT_NE(stored_issues().find(paths::display(anchor())), std::string::npos) << step;
    EXPECT_FALSE(index_is_behind()) << step;
  }

  fs::remove(anchor());
  fs::rename(disk, anchor());
  EXPECT_TRUE(index_is_behind()) << "back";
  refresh_and_compare("back");
  EXPECT_TRUE(keeps());
  EXPECT_EQ(stored_issues(), "");
  EXPECT_FALSE(index_is_behind());

  // The disk mounted at its folder, then unmounted: an empty folder is left,
  // on the device of the folder above it. Needs the right to mount.
  const bool mounted = ran_with_own_mounts([&] {
    runs += 1000;  // the copies this child makes are not the parent's
    fs::rename(anchor(), disk);
    fs::create_directory(anchor());
    ASSERT_EQ(::mount(disk.c_str(), anchor().c_str(), nullptr, MS_BIND, nullptr), 0);
    refresh_and_compare("mounted");
    EXPECT_TRUE(keeps());
    EXPECT_FALSE(index_is_behind());
    for (const char* step : {"unmounted", "still unmounted"}) {
      ASSERT_EQ(::umount2(anchor().c_str(), 0), 0);
      ASSERT_TRUE(fs::is_empty(anchor()));
      if (std::string_view(step) == "still unmounted") {
        // Back for a moment between two checks that did not see it.
        ASSERT_EQ(::mount(disk.c_str(), anchor().c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(::umount2(anchor().c_str(), 0), 0);
      }
      // Away as stored, the disk's moment back unseen: nothing to read.
      EXPECT_EQ(index_is_behind(), std::string_view(step) == "unmounted") << step;
      if (std::string_view(step) == "unmounted")
        refresh_and_check_everywhere(step);
      else
        refresh_and_compare(step);
      EXPECT_TRUE(keeps()) << step;
      EXPECT_NE(stored_issues().find(paths::display(anchor()) + " is not mounted"),
                std::string::npos)
          << step << "\n"
          << stored_issues();
      expect_up_to_date_everywhere(step, true);
      ASSERT_EQ(::mount(disk.c_str(), anchor().c_str(), nullptr, MS_BIND, nullptr), 0);
      EXPECT_TRUE(index_is_behind()) << step << ", mounted again";
    }
    refresh_and_compare("mounted again");
    EXPECT_TRUE(keeps());
    EXPECT_EQ(stored_issues(), "");
    EXPECT_FALSE(index_is_behind());
    // Its history moved onto the folder itself: a plain folder from now on.
    ASSERT_EQ(::umount2(anchor().c_str(), 0), 0);
    fs::remove(anchor());
    fs::rename(disk, anchor());
    refresh_and_compare("a plain folder");
    EXPECT_TRUE(keeps());
    EXPECT_FALSE(index_is_behind());
    // Its history copied onto a new disk with its times kept, the disk
    // mounted at its folder: no file tells the change, the mount point does.
    // An index an earlier release wrote while the disk was mounted is this
    // one too: that release read the same files and knew no mount points.
    fs::rename(anchor(), disk);
    fs::create_directory(anchor());
    ASSERT_EQ(::mount(disk.c_str(), anchor().c_str(), nullptr, MS_BIND, nullptr), 0);
    EXPECT_TRUE(index_is_behind()) << "copied onto a new disk";
    refresh_and_check_everywhere("copied onto a new disk");
    EXPECT_TRUE(keeps());
    EXPECT_FALSE(index_is_behind());
    ASSERT_EQ(::umount2(anchor().c_str(), 0), 0);
    EXPECT_TRUE(index_is_behind()) << "the new disk unmounted";
    refresh_and_compare("the new disk unmounted");
    EXPECT_TRUE(keeps()) << "the new disk unmounted";
    EXPECT_NE(stored_issues().find(paths::display(anchor()) + " is not mounted"), std::string::npos)
        << stored_issues();
    expect_up_to_date_everywhere("the new disk unmounted", true);
    fs::remove(anchor());
    fs::rename(disk, anchor());
    refresh_and_compare("a plain folder again");
    EXPECT_TRUE(keeps());
    EXPECT_EQ(stored_issues(), "");
  });
  if (!mounted)
    std::printf("%s: mounting is not permitted here, the disk's steps are left out\n",
                location.name);

  // Removed, as by a move elsewhere: its history is given up, and every
  // check tells so before any refresh.
  fs::rename(anchor(), disk);
  EXPECT_TRUE(index_is_behind());
  refresh_and_check_everywhere("removed");
  EXPECT_EQ(keeps(), !location.kept_in_anchor);
  EXPECT_EQ(stored_issues(), "");
  expect_up_to_date_everywhere("removed", false);
  fs::rename(disk, anchor());
  refresh_and_compare("put back");
  EXPECT_TRUE(keeps());

  // A plain folder the user empties: its history is given up, not away.
  for (const auto& entry : fs::directory_iterator(anchor())) fs::remove_all(entry.path());
  EXPECT_TRUE(index_is_behind());
  refresh_and_check_everywhere("emptied");
  EXPECT_EQ(keeps(), !location.kept_in_anchor);
  EXPECT_EQ(stored_issues(), "");
  EXPECT_FALSE(index_is_behind());
}

// Every folder from HOME down to each declared location, the location too
// when it is a folder, that the user cannot list or enter: the history there
// is out of reach, not gone. Its sessions stay, the folder is named, and once
// it opens again it is read.
TEST_P(EveryLocation, AFolderOnTheWayThatCannotBeEnteredKeepsItsHistoryUntilItOpens) {
  const DeclaredLocation& location = GetParam();
  if (location.declared.empty()) GTEST_SKIP() << "its folders are another row's";
  refresh_and_compare("start");
  ASSERT_TRUE(keeps());
  std::set<fs::path> folders_seen;
  for (const std::string& declared : location.declared) {
    fs::path folder = home.path();
    const fs::path whole = home.path() / declared;
    for (const auto& component : fs::path(declared)) {
      folder /= component;
      if (!fs::is_directory(folder) || !folders_seen.insert(folder).second) continue;
      struct Mode {
        const char* name;
        fs::perms perms;
      };
      std::vector<Mode> modes{{"unlistable", fs::perms::none},
                              {"unsearchable", fs::perms::owner_read | fs::perms::owner_write}};
      // Only the location's own folder must be listed; one above it need only
      // be entered.
      if (folder == whole)
        modes.push_back({"searchable only", fs::perms::owner_write | fs::perms::owner_exec});
      for (const Mode& mode : modes) {
        const std::string step = paths::display(folder) + " " + mode.name;
        const fs::perms before = fs::status(folder).permissions();
        fs::permissions(folder, mode.perms);
        // The probe is asked once per folder: its reads are the app's.
        refresh_and_compare_as_user(step, &mode == &modes.front());
        fs::permissions(folder, before);
        EXPECT_TRUE(keeps()) << step;
        EXPECT_NE(stored_issues().find(paths::display(folder) + " cannot be"), std::string::npos)
            << step << "\n"
            << stored_issues();
        refresh_and_compare_as_user(step + ", open again");
        EXPECT_TRUE(keeps()) << step;
        EXPECT_EQ(stored_issues(), "") << step;
        EXPECT_FALSE(index_is_behind()) << step;
      }
    }
  }
  EXPECT_FALSE(folders_seen.empty());
}

// Every folder from HOME down to each declared location, the location too
// when it is a folder, with a file in its place (as a disk copied over it
// the wrong way leaves it): nothing below it can be entered or listed, so the
// history is out of reach, not gone. Its sessions stay, the file is named,
// every check sees it, and once the folder is back it is read.
TEST_P(EveryLocation, AFileInPlaceOfAFolderOnTheWayKeepsItsHistoryUntilItIsBack) {
  const DeclaredLocation& location = GetParam();
  if (location.declared.empty()) GTEST_SKIP() << "its folders are another row's";
  refresh_and_compare("start");
  ASSERT_TRUE(keeps());
  std::set<fs::path> folders_seen;
  const fs::path aside = dir.path() / "aside";
  for (const std::string& declared : location.declared) {
    fs::path folder = home.path();
    for (const auto& component : fs::path(declared)) {
      folder /= component;
      if (!fs::is_directory(folder) || !folders_seen.insert(folder).second) continue;
      const std::string step = paths::display(folder) + " a file";
      fs::rename(folder, aside);
      home.write(folder.lexically_relative(home.path()).string(), "not a folder\n");
      EXPECT_TRUE(index_is_behind()) << step;
      refresh_and_check_everywhere(step);
      EXPECT_TRUE(keeps()) << step;
      EXPECT_NE(stored_issues().find(paths::display(folder) + " is not a folder"),
                std::string::npos)
          << step << "\n"
          << stored_issues();
      expect_up_to_date_everywhere(step, true);
      fs::remove(folder);
      fs::rename(aside, folder);
      EXPECT_TRUE(index_is_behind()) << step << ", the folder back";
      refresh_and_compare(step + ", the folder back");
      EXPECT_TRUE(keeps()) << step;
      EXPECT_EQ(stored_issues(), "") << step;
      EXPECT_FALSE(index_is_behind()) << step;
    }
  }
  EXPECT_FALSE(folders_seen.empty());
}

// The agent whose reader declares a row's location, by the row's name.
AgentKind agent_of_row(std::string_view name) {
  const std::pair<std::string_view, AgentKind> prefixes[] = {
      {"claude", AgentKind::ClaudeCode}, {"pi_", AgentKind::PiAgent},
      {"factory", AgentKind::Factory},   {"codex", AgentKind::Codex},
      {"opencode", AgentKind::OpenCode}, {"amp", AgentKind::Amp},
      {"cursor", AgentKind::Cursor}};
  for (const auto& [prefix, agent] : prefixes)
    if (name.starts_with(prefix)) return agent;
  ADD_FAILURE() << name;
  return AgentKind::ClaudeCode;
}

// A file of one location that cannot be read is told whatever another
// location of its agent does: away beside it (a location the user added on
// a disk that is away), before it or after it. Each is named, and the away
// one keeps its agent's sessions.
TEST_P(EveryLocation, AFileThatCannotBeReadIsToldWhileAnotherLocationOfItsAgentIsAway) {
  const DeclaredLocation& location = GetParam();
  if (!*location.denied) GTEST_SKIP() << "no file of its own to deny";
  const AgentKind agent = agent_of_row(location.name);
  for (const bool added_is_away : {true, false}) unreadable_beside_away(agent, added_is_away);
}

// The row's file unreadable and a location of the same agent the user added
// away, or the row's anchor away and the same file of a copy of it the user
// added unreadable.
void EveryLocation::unreadable_beside_away(AgentKind agent, bool added_is_away) {
  const DeclaredLocation& location = GetParam();
  const fs::path disk = home.path() / "added-disk";
  // Where the agent's reader reads below the anchor's copy.
  const std::map<AgentKind, std::string> roots = {
      {AgentKind::ClaudeCode, ".claude/projects"},
      {AgentKind::PiAgent, ".pi/agent/sessions"},
      {AgentKind::Factory, ".factory"},
      {AgentKind::Codex, ".codex/state_5.sqlite"},
      {AgentKind::OpenCode, ".local/share/opencode/opencode.db"},
      {AgentKind::Amp, ".config/amp"},
      {AgentKind::Cursor, ".cursor"}};
  const fs::path copy = home.path() / "copy";
  if (!added_is_away) {
    fs::create_directories((copy / location.anchor).parent_path());
    fs::copy(anchor(), copy / location.anchor, fs::copy_options::recursive);
    denied_copy = copy / location.denied;
  }
  const fs::path added =
      added_is_away ? disk / fs::path(roots.at(agent)).filename() : copy / roots.at(agent);
  const fs::path away_at = added_is_away ? disk : anchor();
  const fs::path unreadable = added_is_away ? denied() : denied_copy;
  const std::string orientation =
      added_is_away ? "the added location away: " : "the added location unreadable: ";
  const std::vector<RefreshSource> custom{{agent, added}};
  std::int64_t mtime = 1700000000;
  const auto refresh = [&](const std::string& step) {
    ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
    EXPECT_TRUE(refresh_default_index(custom).ok()) << step;
  };
  const auto deny = [&](bool on) {
    denying = on;
    // Changed, so it is read again; while its anchor is away it is not.
    if (fs::exists(unreadable)) testing::set_mtime(unreadable, mtime += 100);
  };
  const auto send_away = [&](bool on) {
    if (!added_is_away) {
      if (on) {
        fs::rename(anchor(), home.path() / "anchor-disk");
        fs::create_directory_symlink(home.path() / "anchor-disk-away", anchor());
      } else {
        fs::remove(anchor());
        fs::rename(home.path() / "anchor-disk", anchor());
      }
    } else if (on) {
      fs::create_directory_symlink(home.path() / "added-disk-away", disk);
    } else {
      fs::remove(disk);
    }
  };
  const auto expect_told = [&](const std::string& step) {
    const std::string issues = stored_issues();
    EXPECT_NE(issues.find(paths::display(unreadable)), std::string::npos)
        << orientation << step << "\n"
        << issues;
    EXPECT_NE(issues.find(paths::display(away_at) + " leads nowhere"), std::string::npos)
        << orientation << step << "\n"
        << issues;
    // Both stored as they are: nothing to read until either changes.
    ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
    EXPECT_FALSE(has_source_changes(custom)) << orientation << step;
  };
  struct Order {
    const char* name;
    std::function<void()> first, second;
  };
  const Order orders[] = {
      {"both at once", [&] { send_away(true), deny(true); }, [] {}},
      {"away, then unreadable", [&] { send_away(true); }, [&] { deny(true); }},
      {"unreadable, then away", [&] { deny(true); }, [&] { send_away(true); }},
  };
  for (const Order& order : orders) {
    order.first();
    refresh(std::string(order.name) + ", first");
    order.second();
    refresh(order.name);
    expect_told(order.name);
    last_answer = export_::sessions_to_json(*persistent_index::read_index(index));
    EXPECT_TRUE(keeps()) << orientation << order.name;
    // Nothing changed since: still told.
    refresh(std::string(order.name) + ", again");
    expect_told(std::string(order.name) + ", again");
    deny(false);
    send_away(false);
    refresh(std::string(order.name) + ", both back");
    EXPECT_EQ(stored_issues().find(paths::display(unreadable)), std::string::npos)
        << orientation << order.name;
  }
  denied_copy.clear();
  fs::remove_all(copy);
}

// A file of every location that the user is refused by a change of access
// alone, its size and modification time as they were: a chmod, a chown.
// Every check sees the change, the refresh tries the file and names it, its
// sessions stay, and once access is back it is read again.
TEST_P(EveryLocation, AnAccessChangeAloneIsSeenAndTheFileNamed) {
  const DeclaredLocation& location = GetParam();
  if (!*location.denied) GTEST_SKIP() << "no file of its own to deny";
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs the superuser";
  constexpr uid_t kUser = 4242, kOther = 4343;
  std::vector<fs::path> targets{denied()};
  // The files its source reads beyond its anchor.
  if (*location.beyond) targets.push_back(home.path() / location.beyond / "0.jsonl");
  struct Change {
    const char* name;
    std::function<void(const fs::path&)> prepare;  // still readable by the user
    std::function<bool(const fs::path&)> apply;    // false: not possible here
  };
  const Change changes[] = {
      {"chmod 000", [](const fs::path&) {},
       [](const fs::path& file) { return ::chmod(file.c_str(), 0) == 0; }},
      {"chown to another user",
       [&](const fs::path& file) {
         ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
         ASSERT_EQ(::lchown(file.c_str(), kUser, kUser), 0);
       },
       [&](const fs::path& file) { return ::lchown(file.c_str(), kOther, kOther) == 0; }},
  };
  for (const fs::path& file : targets) {
    owner_kept = file;
    for (const Change& change : changes) {
      const std::string step = paths::display(file) + " " + change.name;
      struct stat before {};
      ASSERT_EQ(::stat(file.c_str(), &before), 0) << step;
      change.prepare(file);
      refresh_and_compare_as_user(step + ": before");
      ASSERT_TRUE(keeps()) << step;
      ASSERT_EQ(stored_issues(), "") << step;
      struct stat readable {};
      ASSERT_EQ(::stat(file.c_str(), &readable), 0);
      if (!change.apply(file)) {
        std::printf("%s: not possible here (%s)\n", step.c_str(), std::strerror(errno));
        continue;
      }
      struct stat refused {};
      ASSERT_EQ(::stat(file.c_str(), &refused), 0);
      ASSERT_EQ(refused.st_size, readable.st_size) << step;
      ASSERT_EQ(refused.st_mtim.tv_sec, readable.st_mtim.tv_sec) << step;
      ASSERT_EQ(refused.st_mtim.tv_nsec, readable.st_mtim.tv_nsec) << step;
      EXPECT_TRUE(index_is_behind()) << step;
      refresh_and_compare_as_user(step, true);
      EXPECT_TRUE(keeps()) << step;
      EXPECT_NE(stored_issues().find(paths::display(file)), std::string::npos) << step << "\n"
                                                                               << stored_issues();
      // Access back as it was before the change.
      ASSERT_EQ(::chmod(file.c_str(), before.st_mode & 07777), 0);
      ASSERT_EQ(::lchown(file.c_str(), kUser, kUser), 0);
      refresh_and_compare_as_user(step + ", access back", true);
      EXPECT_TRUE(keeps()) << step;
      EXPECT_EQ(stored_issues(), "") << step;
    }
  }
  owner_kept.clear();
}

INSTANTIATE_TEST_SUITE_P(
    DeclaredLocations, EveryLocation,
    ::testing::Values(
        DeclaredLocation{"claude_projects",
                         ".claude",
                         ".claude/projects/-w-p0/s00.jsonl",
                         "s00",
                         "",
                         {".claude/projects"}},
        DeclaredLocation{"pi_sessions",
                         ".pi",
                         ".pi/agent/sessions/--w-pi--/p0.jsonl",
                         "p0",
                         "",
                         {".pi/agent/sessions"}},
        DeclaredLocation{"factory_sessions",
                         ".factory",
                         ".factory/sessions/-w-f/f0.jsonl",
                         "f0",
                         "",
                         {".factory/sessions"}},
        // Its sessions folder, often on a disk of its own.
        DeclaredLocation{"factory_sessions_folder", ".factory/sessions", "", "f0"},
        DeclaredLocation{"factory_settings", ".factory", ".factory/sessions/-w-f/f0.settings.json",
                         "f0"},
        // Its database is found by listing its folder.
        DeclaredLocation{
            "codex_database", ".codex", ".codex/state_5.sqlite", "t0", "rollouts", {".codex"}},
        DeclaredLocation{"opencode_database",
                         ".local/share/opencode",
                         ".local/share/opencode/opencode.db",
                         "o-1",
                         "",
                         {".local/share/opencode/opencode.db"}},
        DeclaredLocation{"amp_threads",
                         ".config/amp",
                         ".config/amp/threads/T-1.jsonl",
                         "T-1",
                         "",
                         {".config/amp"}},
        DeclaredLocation{"cursor_agent_folder",
                         ".cursor",
                         ".cursor/projects/Users-me-src-app/agent-transcripts/comp-a.jsonl",
                         "cursor-agent:/Users/me/src/app:comp-a",
                         "",
                         {".cursor"}},
        // Its user folder away must not take the agent folder's transcripts.
        DeclaredLocation{"cursor_user_folder",
                         testing::kCursorUserDir,
                         "",
                         "cursor-agent:/Users/me/src/app:comp-a",
                         "",
                         {std::string(testing::kCursorUserDir) + "/workspaceStorage",
                          std::string(testing::kCursorUserDir) + "/globalStorage/state.vscdb"},
                         false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace file_refresh_test
}  // namespace
}  // namespace tamsel::refresh
