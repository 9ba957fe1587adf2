// The app's refresh and the probe's over every agent decide alike: after each
// change to the histories (a session appended, added, removed or renamed in
// every agent's store, a location away and back, an agent newly installed),
// both record the same strategy, open the same history files and leave the
// same index, and a change to one session costs no rewrite.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/operations.h"
#include "db/sqlite.h"
#include "index_refresh.h"
#include "persistent_index/status.h"
#include "support/cursor_copy.h"
#include "support/file_opens.h"
#include "support/index_rows.h"
#include "support/paths.h"
#include "support/session_lines.h"
#include "support/test_support.h"

namespace tamsel::tamsel_probe {
namespace {
namespace one_decision_test {

namespace fs = std::filesystem;
using persistent_index::IndexRefreshStrategy;
using testing::claude_lines;
using testing::factory_lines;
using testing::FileOpens;
using testing::pi_lines;

void execute(const fs::path& database, const std::string& sql) {
  auto db = db::SqliteConnection::open(database, db::kOpenReadWrite);
  if (!db) throw std::runtime_error(db.error().message);
  if (auto done = db->execute(sql); !done) throw std::runtime_error(done.error().message);
}

std::string amp_line(const std::string& thread, const std::string& id, const std::string& text) {
  return R"({"sessionId":")" + thread + R"(","role":"user","text":")" + text +
         R"(","cwd":"/w/amp","timestamp":"2025-01-16T10:00:0)" + std::string(1, id.back()) +
         R"(Z","id":")" + id + "\"}\n";
}

// A thread document as Amp writes it whole on each change.
std::string amp_document(const std::string& thread, const std::string& text) {
  return R"({"id":")" + thread +
         R"(","created":1736000000000,"messages":[{"role":"user","meta":{"sentAt":1736000000000},"content":[{"type":"text","text":")" +
         text + R"("}]}]})";
}

std::string amp_log_record(int second) {
  return R"({"@timestamp":"2026-05-12T08:30:0)" + std::to_string(second) +
         R"(.120Z","level":"INFO","message":"turn"})"
         "\n";
}

std::string rollout_line(const std::string& text, int second) {
  return R"({"timestamp":"2025-03-02T10:00:0)" + std::to_string(second) +
         R"(Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")" +
         text +
         R"("}]}})"
         "\n";
}

struct OneDecision : ::testing::Test {
  testing::TempHome home;
  testing::TempDir indexes;
  fs::path app_index = indexes.path() / "app.sqlite";
  fs::path probe_index = indexes.path() / "probe.sqlite";
  fs::path fresh_index = indexes.path() / "fresh.sqlite";
  fs::path codex_db = home.path() / ".codex/sqlite/state_5.sqlite";
  fs::path opencode_db = home.path() / ".local/share/opencode/opencode.db";
  fs::path cursor_transcripts = home.path() / ".cursor/projects/Users-me-src-app/agent-transcripts";
  // Each change gets a modification time of its own, long past, so no file
  // counts as being written now and no two states look alike.
  double clock = 1600000000.0;

  fs::path at(const std::string& relative) const { return home.path() / relative; }

  // Gives the files a fresh time in the past.
  void written(const std::vector<fs::path>& files) {
    clock += 100;
    for (const auto& file : files) testing::set_mtime(file, clock);
  }
  fs::path write(const std::string& relative, const std::string& text) {
    const fs::path file = home.write(relative, text);
    written({file});
    return file;
  }
  fs::path append(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::app) << text;
    written({file});
    return file;
  }
  void rename(const std::string& from, const std::string& to) {
    fs::rename(at(from), at(to));
    written({at(to)});
  }
  void sql(const fs::path& database, const std::string& statements) {
    execute(database, statements);
    written({database});
  }
  std::string rollout(int n) const { return "rollouts/r" + std::to_string(n) + ".jsonl"; }
  void codex_thread(int n, const std::string& title) { codex_thread_in(codex_db, n, title); }
  void codex_thread_in(const fs::path& database, int n, const std::string& title) {
    const fs::path file = write(rollout(n), rollout_line("task " + std::to_string(n), 1));
    sql(database, "INSERT INTO threads VALUES ('t" + std::to_string(n) + "','/w/c','" + title +
                      "','gpt-5',1,1740000000000,174000000000" + std::to_string(n) + ",'p'," +
                      db::sql_string_literal(file.string()) + ",0);");
  }

  void SetUp() override {
    write(".claude/projects/-w-a/s0.jsonl", claude_lines("s0", 2, "2025-02-10"));
    write(".claude/projects/-w-a/s1.jsonl", claude_lines("s1", 3, "2025-02-11"));
    write(".pi/agent/sessions/--w-pi--/p0.jsonl", pi_lines("p0", 2, "2025-02-20"));
    write(".pi/agent/sessions/--w-pi--/p1.jsonl", pi_lines("p1", 3, "2025-02-21"));
    write(".config/amp/threads/T-1.jsonl", amp_line("T-1", "a1", "amp question"));
    write(".config/amp/threads/T-2.jsonl", amp_line("T-2", "b1", "amp other"));
    // Amp's data folder: thread documents, and logs in its cache.
    write(".local/share/amp/threads/T-d1.json", amp_document("T-d1", "first document"));
    write(".local/share/amp/threads/T-d2.json", amp_document("T-d2", "second document"));
    write(".cache/amp/logs/threads/T-d1.log", amp_log_record(1));
    write(".cache/amp/logs/threads/T-d3.log", amp_log_record(2));
    testing::write_opencode_database(opencode_db);
    written({opencode_db});
    make_codex_database(codex_db);
    codex_thread(0, "first");
    codex_thread(1, "second");
    home.mkdir(std::string(testing::kCursorUserDir) + "/workspaceStorage");
    testing::copy_cursor_home(at(".cursor"));
    for (const auto& entry : fs::recursive_directory_iterator(at(".cursor")))
      written({entry.path()});
  }

  void make_codex_database(const fs::path& database) {
    fs::create_directories(database.parent_path());
    execute(database,
            "CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT, model TEXT,"
            " tokens_used INTEGER, created_at_ms INTEGER, updated_at_ms INTEGER, preview TEXT,"
            " rollout_path TEXT, archived INTEGER);");
    written({database});
  }

  // What an index built from nothing holds for the histories as they are.
  std::vector<std::vector<std::string>> built_afresh() {
    for (const char* suffix : {"", "-wal", "-shm"})
      fs::remove(fs::path(fresh_index.string() + suffix));
    auto totals = refresh_persistent_index(fresh_index, AgentFilter::All, std::nullopt, {}, false);
    EXPECT_TRUE(totals.ok()) << totals.error();
    return stored(fresh_index, true);
  }

  struct Outcome {
    std::optional<IndexRefreshStrategy> strategy;
    std::set<std::string> opened;
  };

  Outcome through_the_app(FileOpens& opens) {
    testing::ScopedEnv env("TAMSEL_INDEX_PATH", app_index.string());
    opens.start();
    const std::string answer = bridge::tamsel_refresh_index_json("");
    Outcome out{strategy_of(app_index), opens.take()};
    EXPECT_EQ(answer.find("\"error\""), std::string::npos) << answer;
    return out;
  }

  Outcome through_the_probe(FileOpens& opens) {
    opens.start();
    auto totals = refresh_persistent_index(probe_index, AgentFilter::All, std::nullopt, {}, false);
    Outcome out{strategy_of(probe_index), opens.take()};
    EXPECT_TRUE(totals.ok()) << totals.error();
    return out;
  }

  static std::optional<IndexRefreshStrategy> strategy_of(const fs::path& index) {
    auto status = persistent_index::read_index_status(index);
    if (!status) return std::nullopt;
    return status->refresh_strategy;
  }

  // With `as_built`, a file of Amp lines counts by its state alone, without
  // the threads it held: a build from nothing keeps none, a refresh that
  // read it alone keeps them.
  static std::vector<std::vector<std::string>> stored(const fs::path& index,
                                                      bool as_built = false) {
    auto contents = testing::index_contents(index);
    auto connection = db::SqliteConnection::open(index, db::kOpenReadOnly);
    if (connection)
      contents.push_back(testing::sorted_rows(
          *connection, as_built ? "SELECT agent, source, path, CASE WHEN agent = 'amp' AND path "
                                  "LIKE '%.jsonl' THEN NULL ELSE size END, modified_ns "
                                  "FROM file_fingerprints WHERE NOT (agent = 'amp' AND size IN (-3, -4))"
                                : "SELECT * FROM file_fingerprints"));
    return contents;
  }
};

TEST_F(OneDecision, TheAppAndTheProbeRefreshEveryChangeAlike) {
  using enum IndexRefreshStrategy;
  struct Change {
    const char* what;
    std::function<void(OneDecision&)> apply;
    IndexRefreshStrategy strategy;
    // The history files read, where the change tells them.
    std::optional<std::set<std::string>> reads = std::nullopt;
    // A location away keeps its sessions, which a build from nothing has not.
    bool as_built_afresh = true;
  };
  // Cursor's agent is read by composer: the conversation's own file, and the
  // context-usage files, which name their composer only inside.
  const std::string cursor = ".cursor/projects/Users-me-src-app/agent-transcripts/";
  const std::string usage =
      ".cursor/projects/Users-me-src-app/canvases/context-usage-comp-a.canvas.data.json";
  const std::string other = ".cursor/projects/Users-me-src-lib/agent-transcripts/";
  const std::vector<Change> changes = {
      {"nothing", [](OneDecision&) {}, Reused, std::set<std::string>{}},
      {"Claude Code: a session appended",
       [](OneDecision& t) {
         t.append(t.at(".claude/projects/-w-a/s0.jsonl"),
                  claude_lines("s0", 4, "2025-02-10")
                      .substr(claude_lines("s0", 2, "2025-02-10").size()));
       },
       SourceLevel, std::set<std::string>{".claude/projects/-w-a/s0.jsonl"}},
      {"Claude Code: a session added",
       [](OneDecision& t) {
         t.write(".claude/projects/-w-b/s2.jsonl", claude_lines("s2", 2, "2025-02-12"));
       },
       SourceLevel, std::set<std::string>{".claude/projects/-w-b/s2.jsonl"}},
      {"Claude Code: a session renamed",
       [](OneDecision& t) {
         t.rename(".claude/projects/-w-b/s2.jsonl", ".claude/projects/-w-b/s2-renamed.jsonl");
       },
       SourceLevel},
      {"Claude Code: a session removed",
       [](OneDecision& t) { fs::remove(t.at(".claude/projects/-w-a/s1.jsonl")); }, SourceLevel},
      {"Pi Agent: a session appended",
       [](OneDecision& t) {
         t.write(".pi/agent/sessions/--w-pi--/p0.jsonl", pi_lines("p0", 4, "2025-02-20"));
       },
       SourceLevel, std::set<std::string>{".pi/agent/sessions/--w-pi--/p0.jsonl"}},
      {"Pi Agent: a session added",
       [](OneDecision& t) {
         t.write(".pi/agent/sessions/--w-pi--/p2.jsonl", pi_lines("p2", 2, "2025-02-22"));
       },
       SourceLevel, std::set<std::string>{".pi/agent/sessions/--w-pi--/p2.jsonl"}},
      {"Pi Agent: a session renamed",
       [](OneDecision& t) {
         t.rename(".pi/agent/sessions/--w-pi--/p2.jsonl", ".pi/agent/sessions/--w-pi--/p9.jsonl");
       },
       SourceLevel},
      {"Pi Agent: a session removed",
       [](OneDecision& t) { fs::remove(t.at(".pi/agent/sessions/--w-pi--/p1.jsonl")); },
       SourceLevel},
      // A read of everything tells not which file holds which thread's
      // lines: the first change after it reads the files of lines whole,
      // once; from then on a file's threads are read from their files alone.
      {"Amp: a thread appended",
       [](OneDecision& t) {
         t.append(t.at(".config/amp/threads/T-1.jsonl"), amp_line("T-1", "a2", "amp more"));
       },
       SourceLevel,
       std::set<std::string>{".config/amp/threads/T-1.jsonl", ".config/amp/threads/T-2.jsonl"}},
      {"Amp: a thread added",
       [](OneDecision& t) {
         t.write(".config/amp/threads/T-3.jsonl", amp_line("T-3", "c1", "amp third"));
       },
       SourceLevel, std::set<std::string>{".config/amp/threads/T-3.jsonl"}},
      {"Amp: a thread appended again",
       [](OneDecision& t) {
         t.append(t.at(".config/amp/threads/T-1.jsonl"), amp_line("T-1", "a3", "amp again"));
       },
       SourceLevel, std::set<std::string>{".config/amp/threads/T-1.jsonl"}},
      // A thread continued in another file is read from both, and only both.
      {"Amp: a line of another thread appended",
       [](OneDecision& t) {
         t.append(t.at(".config/amp/threads/T-3.jsonl"), amp_line("T-1", "a4", "amp astray"));
       },
       SourceLevel,
       std::set<std::string>{".config/amp/threads/T-3.jsonl", ".config/amp/threads/T-1.jsonl"}},
      {"Amp: a thread appended beside one continued in another file",
       [](OneDecision& t) {
         t.append(t.at(".config/amp/threads/T-2.jsonl"), amp_line("T-2", "b2", "amp other more"));
       },
       SourceLevel, std::set<std::string>{".config/amp/threads/T-2.jsonl"}},
      {"Amp: the continued thread appended in its own file",
       [](OneDecision& t) {
         t.append(t.at(".config/amp/threads/T-1.jsonl"), amp_line("T-1", "a5", "amp at home"));
       },
       SourceLevel,
       std::set<std::string>{".config/amp/threads/T-1.jsonl", ".config/amp/threads/T-3.jsonl"}},
      {"Amp: a thread renamed",
       [](OneDecision& t) {
         t.rename(".config/amp/threads/T-3.jsonl", ".config/amp/threads/T-3b.jsonl");
       },
       SourceLevel},
      {"Amp: a thread removed",
       [](OneDecision& t) { fs::remove(t.at(".config/amp/threads/T-2.jsonl")); }, SourceLevel},
      // A thread document is rewritten whole: that thread alone is read,
      // from every form it has (its log beside its document).
      {"Amp: a thread document rewritten",
       [](OneDecision& t) {
         t.write(".local/share/amp/threads/T-d1.json", amp_document("T-d1", "first, longer"));
       },
       SourceLevel,
       std::set<std::string>{".local/share/amp/threads/T-d1.json",
                             ".cache/amp/logs/threads/T-d1.log"}},
      {"Amp: a thread's log grown",
       [](OneDecision& t) {
         t.append(t.at(".cache/amp/logs/threads/T-d3.log"), amp_log_record(3));
       },
       SourceLevel, std::set<std::string>{".cache/amp/logs/threads/T-d3.log"}},
      {"Amp: a thread document added",
       [](OneDecision& t) {
         t.write(".local/share/amp/threads/T-d4.json", amp_document("T-d4", "fourth document"));
       },
       SourceLevel, std::set<std::string>{".local/share/amp/threads/T-d4.json"}},
      {"Amp: a thread document removed",
       [](OneDecision& t) { fs::remove(t.at(".local/share/amp/threads/T-d2.json")); }, SourceLevel,
       std::set<std::string>{}},
      // Its log stands in for it, as a read of everything would have it.
      {"Amp: a document removed, its log kept",
       [](OneDecision& t) { fs::remove(t.at(".local/share/amp/threads/T-d1.json")); }, SourceLevel,
       std::set<std::string>{".cache/amp/logs/threads/T-d1.log"}},
      {"Amp: a document naming another thread",
       [](OneDecision& t) {
         t.write(".local/share/amp/threads/T-d5.json", amp_document("T-d3", "named apart"));
       },
       SourceLevel},
      // A Codex thread is told changed by its rollout and its row: only its
      // rollout is read, never its siblings'.
      {"Codex: a thread appended",
       [](OneDecision& t) {
         t.append(t.at(t.rollout(0)), rollout_line("more", 2));
         t.sql(t.codex_db, "UPDATE threads SET updated_at_ms = 1740000009000 WHERE id = 't0';");
       },
       SourceLevel, std::set<std::string>{"rollouts/r0.jsonl"}},
      {"Codex: a line appended, the row not yet updated",
       [](OneDecision& t) { t.append(t.at(t.rollout(1)), rollout_line("later", 3)); }, SourceLevel,
       std::set<std::string>{"rollouts/r1.jsonl"}},
      {"Codex: a thread added", [](OneDecision& t) { t.codex_thread(2, "third"); }, SourceLevel,
       std::set<std::string>{"rollouts/r2.jsonl"}},
      {"Codex: a thread renamed",
       [](OneDecision& t) {
         t.sql(t.codex_db, "UPDATE threads SET title = 'renamed' WHERE id = 't2';");
       },
       SourceLevel, std::set<std::string>{"rollouts/r2.jsonl"}},
      // The index of names may retitle any thread: every thread is read.
      {"Codex: a thread named by the user",
       [](OneDecision& t) {
         t.write(".codex/sqlite/session_index.jsonl", R"({"id":"t0","thread_name":"named by hand"})"
                                                      "\n");
       },
       SourceLevel,
       std::set<std::string>{".codex/sqlite/session_index.jsonl", "rollouts/r0.jsonl",
                             "rollouts/r1.jsonl", "rollouts/r2.jsonl"}},
      {"Codex: a thread removed",
       [](OneDecision& t) { t.sql(t.codex_db, "DELETE FROM threads WHERE id = 't1';"); },
       SourceLevel, std::set<std::string>{}},
      // Each change below leaves the index a build from nothing would leave:
      // a thread's rollout moving, its row alone changing, a second state
      // database, the database given up for a newer one.
      {"Codex: a rollout moved to the archive",
       [](OneDecision& t) {
         fs::create_directories(t.at("archived_sessions"));
         fs::rename(t.at(t.rollout(2)), t.at("archived_sessions/r2.jsonl"));
         t.sql(t.codex_db, "UPDATE threads SET archived = 1, rollout_path = " +
                               db::sql_string_literal(t.at("archived_sessions/r2.jsonl").string()) +
                               " WHERE id = 't2';");
       },
       SourceLevel},
      {"Codex: a thread's row names another rollout",
       [](OneDecision& t) {
         const fs::path other = t.write("rollouts/r0-other.jsonl", rollout_line("elsewhere", 4));
         t.sql(t.codex_db, "UPDATE threads SET rollout_path = " +
                               db::sql_string_literal(other.string()) + " WHERE id = 't0';");
       },
       SourceLevel,
       std::set<std::string>{".codex/sqlite/session_index.jsonl", "rollouts/r0-other.jsonl"}},
      {"Codex: a thread's row changes, its rollout not",
       [](OneDecision& t) {
         t.sql(t.codex_db, "UPDATE threads SET model = 'gpt-5-codex' WHERE id = 't0';");
       },
       SourceLevel,
       std::set<std::string>{".codex/sqlite/session_index.jsonl", "rollouts/r0-other.jsonl"}},
      {"Codex: a rollout whose name is not UTF-8",
       [](OneDecision& t) {
         const fs::path file = t.write("rollouts/r4-\xff.jsonl", rollout_line("odd name", 6));
         std::string hex;
         for (unsigned char c : file.string()) {
           static constexpr char kDigits[] = "0123456789ABCDEF";
           hex += {kDigits[c >> 4], kDigits[c & 15]};
         }
         t.sql(t.codex_db,
               "INSERT INTO threads VALUES ('t4','/w/c','odd','gpt-5',1,1740000000000,"
               "1740000000004,'p',CAST(X'" + hex + "' AS TEXT),0);");
       },
       SourceLevel},
      {"Codex: a profile's older state database",
       [](OneDecision& t) {
         const fs::path profile = t.at(".codex-profiles/work/sqlite/state_4.sqlite");
         t.make_codex_database(profile);
         t.codex_thread_in(profile, 3, "in the profile");
       },
       SourceLevel},
      {"Codex: a profile's thread appended",
       [](OneDecision& t) { t.append(t.at(t.rollout(3)), rollout_line("profile more", 5)); },
       SourceLevel},
      {"Codex: a thread of the profile's under an id the other database has",
       [](OneDecision& t) {
         const fs::path file = t.write(t.rollout(5), rollout_line("same id", 7));
         t.sql(t.at(".codex-profiles/work/sqlite/state_4.sqlite"),
               "INSERT INTO threads VALUES ('t0','/w/c','twin','gpt-5',1,1740000000000,"
               "1740000000005,'p'," + db::sql_string_literal(file.string()) + ",0);");
       },
       SourceLevel},
      {"Codex: that thread appended",
       [](OneDecision& t) { t.append(t.at(t.rollout(5)), rollout_line("twin more", 8)); },
       SourceLevel},
      {"Codex: a thread listed before its rollout is written",
       [](OneDecision& t) {
         t.sql(t.codex_db, "INSERT INTO threads VALUES ('t6','/w/c','early','gpt-5',1,"
                           "1740000000000,1740000000006,'p'," +
                               db::sql_string_literal(t.at(t.rollout(6)).string()) + ",0);");
       },
       SourceLevel},
      {"Codex: that rollout written",
       [](OneDecision& t) { t.write(t.rollout(6), rollout_line("written late", 9)); }, SourceLevel},
      {"Codex: the database replaced by a newer one",
       [](OneDecision& t) {
         const fs::path newer = t.at(".codex/sqlite/state_6.sqlite");
         fs::copy_file(t.codex_db, newer);
         fs::remove(t.codex_db);
         t.codex_db = newer;
         t.sql(t.codex_db, "UPDATE threads SET title = 'moved on' WHERE id = 't0';");
       },
       SourceLevel},
      {"OpenCode: a session appended",
       [](OneDecision& t) {
         t.sql(t.opencode_db,
               R"(INSERT INTO message VALUES ('om2', 'o-1', '{"role":"user"}', 1737000000000);)"
               R"(INSERT INTO part VALUES ('op2', 'om2', '{"type":"text","text":"more open"}');)"
               "UPDATE session SET time_updated = 1737200000000 WHERE id = 'o-1';");
       },
       SourceLevel},
      {"OpenCode: a session added",
       [](OneDecision& t) {
         t.sql(t.opencode_db,
               "INSERT INTO session VALUES ('o-2', '/w/open', 'Second', NULL, 1, 1,"
               " 1736900000000, 1737300000000, NULL);"
               R"(INSERT INTO message VALUES ('om3', 'o-2', '{"role":"user"}', 1736900000000);)"
               R"(INSERT INTO part VALUES ('op3', 'om3', '{"type":"text","text":"second"}');)");
       },
       SourceLevel},
      {"OpenCode: a session renamed",
       [](OneDecision& t) {
         t.sql(t.opencode_db, "UPDATE session SET title = 'Renamed' WHERE id = 'o-2';");
       },
       SourceLevel},
      {"OpenCode: a session removed",
       [](OneDecision& t) {
         t.sql(t.opencode_db,
               "DELETE FROM part WHERE message_id = 'om3';"
               "DELETE FROM message WHERE session_id = 'o-2';"
               "DELETE FROM session WHERE id = 'o-2';");
       },
       SourceLevel},
      {"Cursor: a conversation appended",
       [cursor](OneDecision& t) {
         t.append(
             t.at(cursor + "comp-a.jsonl"),
             R"({"role":"assistant","message":{"content":[{"type":"text","text":"More"}]},"timestamp":1700000009000})"
             "\n");
       },
       SourceLevel, std::set<std::string>{cursor + "comp-a.jsonl", usage}},
      {"Cursor: a conversation added",
       [cursor](OneDecision& t) {
         t.write(
             cursor + "comp-z.jsonl",
             R"({"role":"user","content":"<user_query>new one</user_query>","createdAt":1700000100000})"
             "\n");
       },
       SourceLevel, std::set<std::string>{cursor + "comp-z.jsonl", usage}},
      {"Cursor: a conversation renamed",
       [cursor](OneDecision& t) { t.rename(cursor + "comp-z.jsonl", cursor + "comp-y.jsonl"); },
       SourceLevel, std::set<std::string>{cursor + "comp-y.jsonl", usage}},
      {"Cursor: a conversation removed",
       [cursor](OneDecision& t) { fs::remove(t.at(cursor + "comp-y.jsonl")); }, SourceLevel,
       std::set<std::string>{}},
      // One composer's transcripts in two projects: both are its files.
      {"Cursor: a conversation moved to another project",
       [cursor, other](OneDecision& t) {
         fs::create_directories(t.at(other));
         t.rename(cursor + "comp-a.jsonl", other + "comp-a.jsonl");
       },
       SourceLevel, std::set<std::string>{other + "comp-a.jsonl", usage}},
      {"Cursor: a fuller copy of that conversation in its first project",
       [cursor](OneDecision& t) {
         t.write(
             cursor + "comp-a.jsonl",
             R"({"role":"user","content":"<user_query>copied</user_query>","createdAt":1700000100000})"
             "\n"
             R"({"role":"assistant","message":{"content":[{"type":"text","text":"Twice"}]},"timestamp":1700000109000})"
             "\n");
       },
       SourceLevel, std::set<std::string>{cursor + "comp-a.jsonl", other + "comp-a.jsonl", usage}},
      {"Amp: its folder away", [](OneDecision& t) { t.home.send_away(".config/amp"); }, Full,
       std::nullopt, false},
      {"Amp: its folder back", [](OneDecision& t) { t.home.bring_back(".config/amp"); },
       SourceLevel},
      {"Factory: newly installed",
       [](OneDecision& t) {
         t.write(".factory/sessions/-w-f/f0.jsonl", factory_lines("f0", 2, "2025-02-23"));
       },
       SourceLevel},
  };

  FileOpens opens(home.path());
  // The first build, alike.
  through_the_app(opens);
  through_the_probe(opens);
  ASSERT_EQ(stored(app_index), stored(probe_index));
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    change.apply(*this);
    const Outcome app = through_the_app(opens);
    const Outcome probe = through_the_probe(opens);
    EXPECT_EQ(app.strategy, change.strategy);
    EXPECT_EQ(probe.strategy, change.strategy);
    EXPECT_EQ(app.opened, probe.opened);
    if (change.reads) {
      // Every refresh asks the Codex databases which rollouts they name.
      std::set<std::string> read = app.opened;
      read.erase(paths::display(fs::relative(codex_db, home.path())));
      read.erase(".codex-profiles/work/sqlite/state_4.sqlite");
      EXPECT_EQ(read, *change.reads);
    }
    EXPECT_EQ(stored(app_index), stored(probe_index));
    // A refresh leaves what a build from nothing leaves.
    if (change.as_built_afresh) {
      EXPECT_EQ(stored(probe_index, true), built_afresh());
    }
  }
}

}  // namespace one_decision_test
}  // namespace
}  // namespace tamsel::tamsel_probe
