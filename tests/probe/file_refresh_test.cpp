// The probe's refresh after some history files changed: the index it leaves
// equals the one a full rewrite leaves, and only changed session files (Claude
// Code, Pi Agent, Factory) are re-read when nothing else changed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "fixture_tree.h"
#include "index_refresh.h"
#include "persistent_index/status.h"
#include "support/index_rows.h"
#include "support/test_support.h"

namespace tamsel::tamsel_probe {
namespace {
namespace file_refresh_test {

namespace fs = std::filesystem;
using persistent_index::IndexRefreshStrategy;

// Without a working folder of its own, so its project comes from the
// sessions index.
std::string factory_lines(const std::string& id, int messages) {
  std::string text = R"({"type":"session_start","id":")" + id +
                     R"("})"
                     "\n";
  for (int n = 1; n <= messages; ++n)
    text += R"({"type":"message","id":")" + id + "-" + std::to_string(n) +
            R"(","timestamp":"2025-02-21T10:0)" + std::to_string(n % 10) +
            R"(:00Z","message":{"role":"user","content":[{"type":"text","text":"droid step )" +
            std::to_string(n) + " of " + id + "\"}]}}\n";
  return text;
}

std::string factory_settings(const std::string& model, int input_tokens) {
  return R"({"model":")" + model + R"(","inputTokens":)" + std::to_string(input_tokens) + "}";
}

IndexRefreshStrategy stored_strategy(const fs::path& index) {
  auto status = persistent_index::read_index_status(index);
  EXPECT_TRUE(status.ok());
  return status.ok() ? status->refresh_strategy.value_or(IndexRefreshStrategy::Full)
                     : IndexRefreshStrategy::Full;
}

std::int64_t session_rowid(const fs::path& index, const std::string& id) {
  auto connection = db::SqliteConnection::open(index, db::kOpenReadOnly);
  if (!connection.ok()) return -1;
  auto statement = connection->prepare("SELECT rowid FROM sessions WHERE id = ?1");
  if (!statement.ok() || !statement->bind_text(1, id).ok()) return -1;
  auto step = statement->step();
  return step.ok() && *step == db::StepResult::Row ? statement->column_int64(0) : -1;
}

class ProbeFileRefresh : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::TempDir dir;
  fs::path index = dir.path() / "index.sqlite";
  fixtures::HistoryTree tree;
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
    for (const char* id : {"f-1", "f-2"})
      home.write(std::string(".factory/sessions/-w-f/") + id + ".jsonl", factory_lines(id, 3));
    home.write(".factory/sessions/-w-f/f-1.settings.json", factory_settings("droid-a", 10));
    home.write(".factory/sessions-index.json", R"([{"sessionId":"f-1","cwd":"/w/f"}])");
    fixtures::age_tree(home.path());
    ASSERT_TRUE(refresh());
    ASSERT_EQ(stored_strategy(index), IndexRefreshStrategy::Full);
  }

  Result<IndexTotals> refresh(const fs::path& at) {
    return refresh_persistent_index(at, AgentFilter::All, std::nullopt, {}, false);
  }
  bool refresh() { return refresh(index).ok(); }

  // Writes a file, its time and its folders' times past the recent-write guard.
  void write(const std::string& relative, const std::string& text) {
    const fs::path file = home.write(relative, text);
    settle(file);
  }
  void settle(const fs::path& file) {
    clock += 10;
    const std::size_t root = home.path().native().size();
    for (fs::path p = file; p.native().size() > root; p = p.parent_path())
      if (fs::exists(fs::symlink_status(p))) testing::set_mtime(p, clock);
  }

  // Refreshes the index, and a copy made just before with neither file
  // fingerprints nor source snapshots (which only a full rewrite refreshes);
  // both must end equal. Returns the index's strategy.
  IndexRefreshStrategy refresh_and_compare(const std::string& label) {
    const fs::path baseline = dir.path() / ("baseline-" + std::to_string(++runs) + ".sqlite");
    testing::copy_index(index, baseline);
    testing::drop_fingerprints(baseline);
    {
      auto connection = db::SqliteConnection::open(baseline, db::kOpenReadWrite);
      EXPECT_TRUE(connection.ok() && connection->execute("DELETE FROM source_snapshots").ok());
    }
    EXPECT_TRUE(refresh()) << label;
    EXPECT_TRUE(refresh(baseline).ok()) << label;
    EXPECT_EQ(stored_strategy(baseline), IndexRefreshStrategy::Full) << label;
    testing::expect_same_contents(index, baseline, label);
    return stored_strategy(index);
  }

  int runs = 0;
};

TEST_F(ProbeFileRefresh, EveryChangeEndsAsAFullRewriteWouldLeaveIt) {
  struct Case {
    std::string label;
    std::function<void()> change;
    IndexRefreshStrategy strategy;
    bool only_files;  // c-3's stored rows stay untouched
  };
  const fs::path beta = tree.claude_projects / "-w-beta";
  const Case cases[] = {
      {"one file grew",
       [&] {
         write(".claude/projects/-w-alpha/c-1.jsonl", fixtures::claude_session_lines("c-1", 12));
       },
       IndexRefreshStrategy::SourceLevel, true},
      {"a file added",
       [&] {
         write(".claude/projects/-w-alpha/c-4.jsonl", fixtures::claude_session_lines("c-4", 3));
       },
       IndexRefreshStrategy::SourceLevel, true},
      {"a file removed",
       [&] {
         fs::remove(beta / "c-2.jsonl");
         settle(beta);
       },
       IndexRefreshStrategy::SourceLevel, true},
      // The whole source is re-read: the full rewrite keeps the newer copy.
      {"a session id in a second file",
       [&] {
         write(".claude/projects/-w-alpha/copy.jsonl", fixtures::claude_session_lines("c-3", 11));
       },
       IndexRefreshStrategy::SourceLevel, false},
      {"the copy removed",
       [&] {
         fs::remove(tree.claude_projects / "-w-alpha/copy.jsonl");
         settle(tree.claude_projects / "-w-alpha");
       },
       IndexRefreshStrategy::SourceLevel, false},
      {"files alone again",
       [&] {
         write(".claude/projects/-w-alpha/c-4.jsonl", fixtures::claude_session_lines("c-4", 5));
       },
       IndexRefreshStrategy::SourceLevel, true},
      // The source had to leave a file out: the full rewrite keeps its session.
      {"a file unreadable",
       [&] {
         fs::remove(tree.claude_projects / "-w-alpha/c-4.jsonl");
         fs::create_directory(tree.claude_projects / "-w-alpha/c-4.jsonl");
         settle(tree.claude_projects / "-w-alpha/c-4.jsonl");
       },
       IndexRefreshStrategy::Full, false},
      {"readable again",
       [&] {
         fs::remove(tree.claude_projects / "-w-alpha/c-4.jsonl");
         write(".claude/projects/-w-alpha/c-4.jsonl", fixtures::claude_session_lines("c-4", 6));
       },
       IndexRefreshStrategy::SourceLevel, false},
      {"a database changed",
       [&] {
         auto conn = db::SqliteConnection::open(tree.opencode_db, db::kOpenReadWrite);
         ASSERT_TRUE(conn.ok());
         ASSERT_TRUE(conn->execute("UPDATE session SET title = 'Renamed'").ok());
         conn = db::SqliteConnection::open(tree.opencode_db, db::kOpenReadOnly);  // closes it
         settle(tree.opencode_db);
         write(".claude/projects/-w-alpha/c-1.jsonl", fixtures::claude_session_lines("c-1", 13));
       },
       IndexRefreshStrategy::SourceLevel, false},
      {"an index without the fingerprint table",
       [&] {
         testing::drop_fingerprints(index);
         write(".claude/projects/-w-alpha/c-1.jsonl", fixtures::claude_session_lines("c-1", 14));
       },
       IndexRefreshStrategy::SourceLevel, false},
      {"its next change",
       [&] {
         write(".claude/projects/-w-alpha/c-1.jsonl", fixtures::claude_session_lines("c-1", 15));
       },
       IndexRefreshStrategy::SourceLevel, true},
  };
  for (const auto& c : cases) {
    const std::int64_t before = session_rowid(index, "c-3");
    c.change();
    EXPECT_EQ(refresh_and_compare(c.label), c.strategy) << c.label;
    if (c.only_files) {
      EXPECT_EQ(session_rowid(index, "c-3"), before) << c.label;
    }
  }
}

// A Codex rollout line, as index_counts_test writes them.
std::string rollout_line(const std::string& text, int second) {
  return R"({"timestamp":"2025-03-02T10:00:0)" + std::to_string(second) +
         R"(Z","type":"response_item","payload":{"type":"message","role":"user",)"
         R"("content":[{"type":"input_text","text":")" +
         text + "\"}]}}\n";
}

// Runs `sql` on an agent's database as the agent would, closing it after.
void agent_writes(const fs::path& database, const std::string& sql) {
  auto connection = db::SqliteConnection::open(database, db::kOpenReadWrite);
  ASSERT_TRUE(connection.ok()) << connection.error().message;
  auto done = connection->execute(sql);
  ASSERT_TRUE(done.ok()) << done.error().message;
}

// Whatever happens to a source, a refresh that reuses the index leaves it as
// a rebuild of the same histories would: for every agent, sessions deleted,
// archived, moved or replaced, including those stored under another path
// than their source's (Codex rollouts, Cursor's agent folder).
TEST_F(ProbeFileRefresh, EveryAgentsChangesEndAsARebuildWouldLeaveThem) {
  const fs::path codex = home.path() / ".codex";
  const fs::path codex_db = codex / "state_5.sqlite";
  auto rollout = [&](const std::string& name, const std::string& text) {
    write(".codex/sessions/" + name, rollout_line(text, 1) + rollout_line(text + " again", 2));
    return (codex / "sessions" / name).string();
  };
  auto thread = [&](const std::string& id, const std::string& rollout_path, int minute) {
    return "INSERT INTO threads VALUES ('" + id + "', '/w/codex', 'Thread " + id +
           "', 'gpt-5', 10, 1740823200000, " + std::to_string(1740823200000 + minute * 60000) +
           ", NULL, NULL, 'preview of " + id + "', " +
           (rollout_path.empty() ? std::string("NULL") : db::sql_string_literal(rollout_path)) +
           ", 0);";
  };
  const fs::path cursor_transcripts =
      home.path() / ".cursor/projects/Users-me-app/agent-transcripts";
  const fs::path amp_threads = tree.amp_dir / "threads";

  struct Case {
    std::string label;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"Codex and Cursor sources appear",
       [&] {
         fs::create_directories(codex);
         std::string sql =
             "CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT, model TEXT,"
             " tokens_used INTEGER, created_at_ms INTEGER, updated_at_ms INTEGER,"
             " created_at INTEGER, updated_at INTEGER, preview TEXT, rollout_path TEXT,"
             " archived INTEGER);";
         sql += thread("t-1", rollout("r-1.jsonl", "first"), 1);
         sql += thread("t-2", rollout("r-2.jsonl", "second"), 2);
         sql += thread("t-3", "", 3);
         sql += thread("t-4", rollout("r-4.jsonl", "fourth"), 4);
         agent_writes(codex_db, sql);
         settle(codex_db);
         home.mkdir(std::string(testing::kCursorUserDir) + "/workspaceStorage");
         write(".cursor/projects/Users-me-app/agent-transcripts/k-1.jsonl",
               R"({"role":"user","content":"cursor one"})"
               "\n");
         write(".cursor/projects/Users-me-app/agent-transcripts/k-2.jsonl",
               R"({"role":"user","content":"cursor two"})"
               "\n");
       }},
      {"a Codex thread deleted",
       [&] {
         agent_writes(codex_db, "DELETE FROM threads WHERE id = 't-1'");
         settle(codex_db);
       }},
      {"a Codex thread archived",
       [&] {
         agent_writes(codex_db, "UPDATE threads SET archived = 1 WHERE id = 't-2'");
         settle(codex_db);
       }},
      {"a Codex thread without a rollout deleted",
       [&] {
         agent_writes(codex_db, "DELETE FROM threads WHERE id = 't-3'");
         settle(codex_db);
       }},
      {"a Codex rollout moved",
       [&] {
         const std::string moved = rollout("2025/r-4.jsonl", "fourth");
         fs::remove(codex / "sessions/r-4.jsonl");
         settle(codex / "sessions");
         agent_writes(codex_db, "UPDATE threads SET rollout_path = " +
                                    db::sql_string_literal(moved) + " WHERE id = 't-4'");
         settle(codex_db);
       }},
      {"a Codex rollout replaced", [&] { rollout("2025/r-4.jsonl", "fourth, rewritten"); }},
      {"a Codex database gone",
       [&] {
         fs::remove(codex_db);
         settle(codex);
       }},
      {"a Cursor transcript removed",
       [&] {
         fs::remove(cursor_transcripts / "k-1.jsonl");
         settle(cursor_transcripts);
       }},
      {"a Cursor transcript replaced",
       [&] {
         write(".cursor/projects/Users-me-app/agent-transcripts/k-2.jsonl",
               R"({"role":"user","content":"cursor two, again"})"
               "\n");
       }},
      {"an OpenCode session archived",
       [&] {
         agent_writes(tree.opencode_db, "UPDATE session SET time_archived = 1737200000000");
         settle(tree.opencode_db);
       }},
      {"an OpenCode session deleted",
       [&] {
         agent_writes(tree.opencode_db, "DELETE FROM session");
         settle(tree.opencode_db);
       }},
      {"an Amp thread moved",
       [&] {
         fs::create_directories(amp_threads / "old");
         fs::rename(amp_threads / "T-1.jsonl", amp_threads / "old/T-1.jsonl");
         settle(amp_threads / "old/T-1.jsonl");
       }},
      {"an Amp thread deleted",
       [&] {
         fs::remove(amp_threads / "old/T-1.jsonl");
         settle(amp_threads / "old");
       }},
      {"a Claude session moved to another project",
       [&] {
         fs::create_directories(tree.claude_projects / "-w-gamma");
         fs::rename(tree.claude_projects / "-w-beta/c-2.jsonl",
                    tree.claude_projects / "-w-gamma/c-2.jsonl");
         settle(tree.claude_projects / "-w-beta");
         settle(tree.claude_projects / "-w-gamma/c-2.jsonl");
       }},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(refresh_and_compare(c.label), IndexRefreshStrategy::SourceLevel) << c.label;
  }
}

TEST_F(ProbeFileRefresh, PiAndFactoryChangesEndAsAFullRewriteWouldLeaveThem) {
  struct Case {
    std::string label;
    std::function<void()> change;
    std::string untouched;  // a session of the same source whose row stays; none when re-read
  };
  const fs::path pi = home.path() / ".pi/agent/sessions/--w-pi--";
  const fs::path factory = home.path() / ".factory/sessions/-w-f";
  const Case cases[] = {
      {"a Pi file grew",
       [&] {
         write(".pi/agent/sessions/--w-pi--/p-1.jsonl", fixtures::pi_session_lines("p-1", 8));
       },
       "p-2"},
      {"a Pi file added",
       [&] {
         write(".pi/agent/sessions/--w-pi--/p-3.jsonl", fixtures::pi_session_lines("p-3", 2));
       },
       "p-2"},
      {"a Pi file removed",
       [&] {
         fs::remove(pi / "p-3.jsonl");
         settle(pi);
       },
       "p-2"},
      // The whole source is re-read: the full rewrite keeps the newer copy.
      {"a Pi session id in a second file",
       [&] {
         write(".pi/agent/sessions/--w-pi--/copy.jsonl", fixtures::pi_session_lines("p-1", 9));
       },
       ""},
      {"the Pi copy removed",
       [&] {
         fs::remove(pi / "copy.jsonl");
         settle(pi);
       },
       ""},
      {"a Factory file grew",
       [&] { write(".factory/sessions/-w-f/f-2.jsonl", factory_lines("f-2", 6)); }, "f-1"},
      {"a Factory file added",
       [&] { write(".factory/sessions/-w-f/f-3.jsonl", factory_lines("f-3", 2)); }, "f-1"},
      {"a Factory file removed",
       [&] {
         fs::remove(factory / "f-3.jsonl");
         settle(factory);
       },
       "f-1"},
      // A session takes its model and tokens from the settings beside it.
      {"a Factory settings file changed",
       [&] {
         write(".factory/sessions/-w-f/f-1.settings.json", factory_settings("droid-bb", 900));
       },
       "f-2"},
      {"a Factory settings file added",
       [&] { write(".factory/sessions/-w-f/f-2.settings.json", factory_settings("droid-c", 5)); },
       "f-1"},
      {"a Factory settings file removed",
       [&] {
         fs::remove(factory / "f-1.settings.json");
         settle(factory);
       },
       "f-2"},
      // Any session may take its project from the index of sessions; a change
      // to it alone has to reach the stored project paths.
      {"the Factory sessions index changed",
       [&] { write(".factory/sessions-index.json", R"([{"sessionId":"f-1","cwd":"/w/moved"}])"); },
       ""},
      {"a Factory session id in a second file",
       [&] { write(".factory/sessions/-w-g/copy.jsonl", factory_lines("f-2", 7)); }, ""},
      {"the Factory copy removed",
       [&] {
         fs::remove(home.path() / ".factory/sessions/-w-g/copy.jsonl");
         settle(home.path() / ".factory/sessions/-w-g");
       },
       ""},
      {"Factory files alone again",
       [&] { write(".factory/sessions/-w-f/f-2.jsonl", factory_lines("f-2", 4)); }, "f-1"},
  };
  for (const auto& c : cases) {
    const std::int64_t claude_before = session_rowid(index, "c-3");
    const std::int64_t before = c.untouched.empty() ? -1 : session_rowid(index, c.untouched);
    c.change();
    EXPECT_EQ(refresh_and_compare(c.label), IndexRefreshStrategy::SourceLevel) << c.label;
    // Other agents' sources are never re-read.
    EXPECT_EQ(session_rowid(index, "c-3"), claude_before) << c.label;
    if (!c.untouched.empty()) {
      EXPECT_NE(before, -1) << c.label;
      EXPECT_EQ(session_rowid(index, c.untouched), before) << c.label;
    }
  }
}

// The rows stored for one session: its messages, each tool row's text too.
std::string stored_rows(const fs::path& index, const std::string& id) {
  auto connection = db::SqliteConnection::open(index, db::kOpenReadOnly);
  if (!connection.ok()) return "unreadable";
  auto statement = connection->prepare(
      "SELECT group_concat(text, '|') FROM (SELECT text FROM messages WHERE session_id = ?1 "
      "ORDER BY message_order)");
  if (!statement.ok() || !statement->bind_text(1, id).ok()) return "unreadable";
  auto step = statement->step();
  if (!step.ok() || *step != db::StepResult::Row) return "none";
  return statement->column_text(0).value_or("none");
}

std::string stored_text(const fs::path& index, const std::string& sql) {
  auto connection = db::SqliteConnection::open(index, db::kOpenReadOnly);
  if (!connection.ok()) return "unreadable";
  auto statement = connection->prepare(sql);
  if (!statement.ok()) return "unreadable";
  auto step = statement->step();
  if (!step.ok() || *step != db::StepResult::Row) return "none";
  return statement->column_text(0).value_or("none");
}

constexpr const char* kCodexThreadsTable =
    "CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT, model TEXT,"
    " tokens_used INTEGER, created_at_ms INTEGER, updated_at_ms INTEGER,"
    " created_at INTEGER, updated_at INTEGER, preview TEXT, rollout_path TEXT,"
    " archived INTEGER);";

std::string codex_thread_row(const std::string& id, const fs::path& rollout) {
  return "INSERT INTO threads VALUES ('" + id + "', '/w/codex', 'Thread " + id +
         "', 'gpt-5', 10, 1740823200000, 1740823260000, NULL, NULL, 'preview of " + id + "', " +
         db::sql_string_literal(rollout.string()) + ", 0);";
}

std::string tool_call_line(const std::string& name) {
  return R"({"timestamp":"2025-03-02T10:00:03Z","type":"response_item","payload":)"
         R"({"type":"function_call","name":")" +
         name + R"(","arguments":"{}"}})" + "\n";
}

// A finished change reaches the index whatever else changed or is being
// written: a per-file agent's changed file beside its file being written,
// with a source read whole (a thread folder, a database) changed too.
TEST_F(ProbeFileRefresh, AFinishedChangeIsIndexedBesideAFileBeingWrittenAndADatabaseChange) {
  const fs::path codex = home.path() / ".codex";
  const fs::path codex_db = codex / "state_5.sqlite";
  write(".codex/sessions/r-1.jsonl", rollout_line("codex", 1));
  agent_writes(codex_db,
               kCodexThreadsTable + codex_thread_row("t-1", codex / "sessions/r-1.jsonl"));
  settle(codex_db);
  refresh_and_compare("a Codex source appears");
  const fs::path amp_threads = tree.amp_dir / "threads";
  fs::create_directories(amp_threads / "old");

  struct Agent {
    const char* name;
    const char* folder;
    std::function<std::string(const std::string&, int)> lines;
    const char *finished, *being_written;
  };
  const Agent agents[] = {
      {"Claude Code", ".claude/projects/-w-beta/",
       [](const std::string& id, int n) { return fixtures::claude_session_lines(id, n); }, "c-2",
       "c-3"},
      {"Pi Agent", ".pi/agent/sessions/--w-pi--/", fixtures::pi_session_lines, "p-1", "p-2"},
      {"Factory", ".factory/sessions/-w-f/", factory_lines, "f-1", "f-2"},
  };
  struct DatabaseChange {
    const char* name;
    std::function<void(int)> change;
    std::function<std::string()> indexed;  // what the index shows of it
  };
  const DatabaseChange changes[] = {
      {"an Amp thread moved",
       [&](int) {
         const bool to_old = fs::exists(amp_threads / "T-1.jsonl");
         fs::rename(amp_threads / (to_old ? "" : "old") / "T-1.jsonl",
                    amp_threads / (to_old ? "old" : "") / "T-1.jsonl");
         settle(amp_threads / "old");
         settle(amp_threads / "old/T-1.jsonl");
         settle(amp_threads / "T-1.jsonl");
       },
       [&] { return stored_text(index, "SELECT source_path FROM sessions WHERE id = 'T-1'"); }},
      {"a Codex thread renamed",
       [&](int round) {
         agent_writes(codex_db, "UPDATE threads SET title = 'Renamed " + std::to_string(round) +
                                    "' WHERE id = 't-1'");
         settle(codex_db);
       },
       [&] { return stored_text(index, "SELECT title FROM sessions WHERE id = 't-1'"); }},
  };
  int round = 0;
  for (const auto& agent : agents)
    for (const auto& change : changes) {
      const std::string label = std::string(agent.name) + " beside " + change.name;
      ++round;
      const std::string finished_before = stored_rows(index, agent.finished);
      const std::string written_before = stored_rows(index, agent.being_written);
      const std::string database_before = change.indexed();
      write(agent.folder + std::string(agent.finished) + ".jsonl",
            agent.lines(agent.finished, 4 + round));
      change.change(round);
      // Appended just now, unsettled: being written.
      const fs::path being_written =
          home.write(agent.folder + std::string(agent.being_written) + ".jsonl",
                     agent.lines(agent.being_written, 4 + round));
      auto refreshed = refresh(index);
      ASSERT_TRUE(refreshed.ok()) << label;
      EXPECT_EQ(refreshed->waiting_files, 1u) << label;
      EXPECT_NE(stored_rows(index, agent.finished), finished_before) << label;
      EXPECT_EQ(stored_rows(index, agent.being_written), written_before) << label;
      EXPECT_NE(change.indexed(), database_before) << label;
      // Once written, it follows, and the index is what a rebuild makes.
      settle(being_written);
      refresh_and_compare(label + ", then the file written");
      EXPECT_NE(stored_rows(index, agent.being_written), written_before) << label;
    }
}

// A file that cannot be read for one refresh is reported and keeps its rows;
// the next refresh reads it again though its size and time are as the failed
// one saw them (as after "chmod 000" and back, which the superuser these tests
// may run as would not feel: a folder of the file's size stands in for it).
TEST_F(ProbeFileRefresh, AFileUnreadableForOneRefreshIsReadAgainAfter) {
  const fs::path codex = home.path() / ".codex";
  const fs::path codex_db = codex / "state_5.sqlite";
  const fs::path rollout = codex / "sessions/r-1.jsonl";
  fs::create_directories(rollout);
  struct stat folder {};
  ASSERT_EQ(::stat(rollout.c_str(), &folder), 0);
  fs::remove(rollout);
  const std::string two_calls = tool_call_line("shell") + tool_call_line("shell");
  if (folder.st_size < static_cast<off_t>(two_calls.size() + rollout_line("", 1).size()))
    GTEST_SKIP() << "folders here are too small to stand in for a file";

  write(".codex/sessions/r-1.jsonl", rollout_line("codex", 1) + tool_call_line("shell"));
  agent_writes(codex_db, kCodexThreadsTable + codex_thread_row("t-1", rollout));
  settle(codex_db);
  refresh_and_compare("a Codex thread with one tool call");
  const std::string one_call = stored_rows(index, "t-1");
  ASSERT_NE(one_call.find("toolSummaryCount=1"), std::string::npos) << one_call;

  // A second call, and the file cannot be read at the next refresh.
  fs::remove(rollout);
  fs::create_directory(rollout);
  settle(rollout);
  refresh_and_compare("the rollout unreadable");
  EXPECT_EQ(stored_rows(index, "t-1"), one_call);
  auto status = persistent_index::read_index_status(index);
  ASSERT_TRUE(status.ok());
  ASSERT_FALSE(status->issues.empty());
  EXPECT_NE(status->issues.front().message.find("r-1.jsonl"), std::string::npos);

  // Readable again, of the same size and time as the folder was.
  fs::remove(rollout);
  const std::size_t pad =
      static_cast<std::size_t>(folder.st_size) - two_calls.size() - rollout_line("", 1).size();
  const std::string text = rollout_line(std::string(pad, 'x'), 1) + two_calls;
  ASSERT_EQ(text.size(), static_cast<std::size_t>(folder.st_size));
  home.write(".codex/sessions/r-1.jsonl", text);
  testing::set_mtime(rollout, clock);
  refresh_and_compare("the rollout readable again");
  EXPECT_NE(stored_rows(index, "t-1").find("toolSummaryCount=2"), std::string::npos);
  status = persistent_index::read_index_status(index);
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->issues.empty());
}

}  // namespace file_refresh_test
}  // namespace
}  // namespace tamsel::tamsel_probe
