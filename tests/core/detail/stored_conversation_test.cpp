// A conversation read whole from a Codex or OpenCode history and stored in
// place of its session's preview is tied to the files it was read from: it is
// never stored over a change that overtook the read, and a refresh after any
// of those files changed drops it, so the next open reads the session again.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "detail/session_detail.h"
#include "persistent_index/conversation_reads.h"
#include "persistent_index/index_file.h"
#include "persistent_index/message_cache.h"
#include "persistent_index/read_index.h"
#include "persistent_index/write.h"
#include "refresh/full_refresh.h"
#include "support/test_support.h"

namespace tamsel::detail {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

constexpr double kWritten = 1736935200;  // old enough for no reader to wait on it

void execute_on(const fs::path& database, const std::string& sql) {
  auto db = db::SqliteConnection::open(database, db::kOpenReadWrite);
  ASSERT_TRUE(db.ok()) << db.error().message;
  auto done = db->execute(sql);
  ASSERT_TRUE(done.ok()) << done.error().message;
}

std::string rollout_line(int i, const std::string& text) {
  return std::string(R"({"timestamp":"2025-05-01T10:00:0)") + std::to_string(i) +
         R"(Z","type":"response_item","payload":{"type":"message","role":")" +
         (i % 2 ? "assistant" : "user") + R"(","content":[{"type":"input_text","text":")" + text +
         R"("}]}})" + "\n";
}

// How the agent's files hold the session, and what the agent writes next.
struct AgentCase {
  const char* name;
  AgentKind agent;
  const char* id;
  // Another message of the session; `moves_time`: its row's update time
  // moves as well (Codex's seconds-only time need not).
  void (*write_one_more)(const TempHome&, bool moves_time);
};

fs::path codex_database(const TempHome& home) {
  return home.path() / ".codex/sqlite/state_5.sqlite";
}
fs::path codex_rollout(const TempHome& home) {
  return home.path() / ".codex/sessions/rollout-t-1.jsonl";
}
fs::path opencode_database(const TempHome& home) {
  return home.path() / ".local/share/opencode/opencode.db";
}

// A thread of four messages; its update time only in whole seconds, as
// older Codex releases keep it.
void write_codex(const TempHome& home) {
  std::string lines;
  for (int i = 0; i < 4; ++i) lines += rollout_line(i, "codex step " + std::to_string(i));
  const fs::path rollout = home.write(".codex/sessions/rollout-t-1.jsonl", lines);
  fs::create_directories(codex_database(home).parent_path());
  execute_on(codex_database(home),
             "CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT, model TEXT,"
             " tokens_used INTEGER, created_at INTEGER, updated_at INTEGER, preview TEXT,"
             " rollout_path TEXT, archived INTEGER);"
             "INSERT INTO threads VALUES ('t-1', '/w/codex', 'Patch it', 'gpt-5', 10, 1746093600,"
             " 1746093700, 'codex step 0', " +
                 db::sql_string_literal(rollout.string()) + ", 0);");
}

void codex_one_more(const TempHome& home, bool moves_time) {
  std::ofstream(codex_rollout(home), std::ios::app) << rollout_line(5, "one more");
  if (moves_time)
    execute_on(codex_database(home),
               "UPDATE threads SET updated_at = 1746093900 WHERE id = 't-1';");
}

void write_opencode(const TempHome& home) {
  testing::write_opencode_database(opencode_database(home));
  execute_on(opencode_database(home), R"(
    INSERT INTO message VALUES ('om2', 'o-1', '{"role":"assistant"}', 1736900001000);
    INSERT INTO part VALUES ('op2', 'om2', '{"type":"text","text":"opening it"}');
    INSERT INTO message VALUES ('om3', 'o-1', '{"role":"user"}', 1736900002000);
    INSERT INTO part VALUES ('op3', 'om3', '{"type":"text","text":"and then?"}');
    INSERT INTO message VALUES ('om4', 'o-1', '{"role":"assistant"}', 1736900003000);
    INSERT INTO part VALUES ('op4', 'om4', '{"type":"text","text":"done"}');)");
}

void opencode_one_more(const TempHome& home, bool moves_time) {
  execute_on(opencode_database(home), std::string(R"(
    INSERT INTO message VALUES ('om5', 'o-1', '{"role":"user"}', 1736900004000);
    INSERT INTO part VALUES ('op5', 'om5', '{"type":"text","text":"one more"}');)") +
                                          (moves_time ? "UPDATE session SET time_updated = "
                                                        "1737200000000 WHERE id = 'o-1';"
                                                      : ""));
}

const AgentCase kAgents[] = {
    {"Codex", AgentKind::Codex, "t-1", codex_one_more},
    {"OpenCode", AgentKind::OpenCode, "o-1", opencode_one_more},
};

// How the index held the session before it was opened: its preview (as the
// app's refresh writes it), or, for Codex, the whole thread (as the probe's
// refresh with details writes it).
struct IndexCase {
  const char* name;
  bool with_details;
};
const IndexCase kIndexes[] = {{"preview", false}, {"with details", true}};

class StoredConversation : public ::testing::Test {
 protected:
  void SetUp() override {
    home.write(
        ".config/amp/threads/T-1.jsonl",
        R"({"sessionId":"T-1","role":"user","text":"amp","timestamp":"2025-01-16T10:00:00Z","id":"a1"})"
        "\n");
    age_files();
  }

  // Every file written so far gets an old time of its own, later each call,
  // so a change shows even where a size stays.
  void age_files() {
    written += 100;
    for (const auto& entry : fs::recursive_directory_iterator(home.path()))
      if (entry.path().filename() != "index.sqlite" &&
          !entry.path().filename().string().starts_with("index.sqlite-"))
        testing::set_mtime(entry.path(), written);
  }

  void refresh() {
    auto refreshed = refresh::refresh_default_index({});
    ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  }

  // The index as the probe's refresh with details leaves it: the thread's
  // whole conversation in place of its preview.
  void embed_codex_thread() {
    auto sessions = persistent_index::read_index(index_path);
    ASSERT_TRUE(sessions.ok());
    for (auto& s : *sessions) {
      s.messages.clear();
      if (s.agent != AgentKind::Codex) {
        auto stored = persistent_index::read_indexed_messages_page(index_path, s.agent, s.id, 0,
                                                                   std::nullopt);
        ASSERT_TRUE(stored.ok());
        s.messages = *stored;
        continue;
      }
      auto live = read_session_messages(AgentKind::Codex, std::nullopt, {}, s.id);
      ASSERT_TRUE(live.ok()) << live.error();
      s.messages = *live;
      s.message_count = static_cast<std::uint32_t>(live->size());
    }
    ASSERT_TRUE(persistent_index::write_index(index_path, *sessions).ok());
  }

  // The agents' files as first written, and the index built from them.
  void build_index(const IndexCase& index) {
    fs::remove_all(home.path() / ".codex");
    fs::remove_all(home.path() / ".local");
    write_codex(home);
    write_opencode(home);
    age_files();
    fs::remove(index_path);
    refresh();
    if (index.with_details) embed_codex_thread();
  }

  std::vector<std::string> stored_texts(const AgentCase& c) {
    auto stored =
        persistent_index::read_indexed_messages_page(index_path, c.agent, c.id, 0, std::nullopt);
    EXPECT_TRUE(stored.ok()) << stored.error().message;
    std::vector<std::string> out;
    if (stored.ok())
      for (const auto& m : *stored)
        if (!m.text.starts_with("toolSummaryCount=")) out.push_back(m.text);
    return out;
  }

  std::size_t open(const AgentCase& c) {
    auto read = read_and_store_session_messages(index_path, c.agent, std::nullopt, {}, c.id);
    EXPECT_TRUE(read.ok()) << read.error();
    if (!read.ok()) return 0;
    EXPECT_EQ(read->store_error, std::nullopt);
    return read->messages.size();
  }

  TempHome home;
  fs::path index_path = home.path() / "index.sqlite";
  ScopedEnv index_env{"TAMSEL_INDEX_PATH", index_path.string()};
  double written = kWritten;
};

std::vector<IndexCase> indexes_of(const AgentCase& c) {
  if (c.agent == AgentKind::Codex) return {kIndexes[0], kIndexes[1]};
  return {kIndexes[0]};
}

// The agent writes, its row's time moves and a refresh lands, all between
// the live read and its store: the store must refuse the older read, or every
// later refresh would keep it. The preview stays, and the next open stores
// the conversation with the new message.
TEST_F(StoredConversation, AReadOvertakenByAWriteAndARefreshIsNotStored) {
  for (const AgentCase& c : kAgents) {
    for (const IndexCase& index : indexes_of(c)) {
      SCOPED_TRACE(std::string(c.name) + ", " + index.name);
      build_index(index);
      set_between_read_and_store([&] {
        c.write_one_more(home, true);
        age_files();
        refresh();
      });
      EXPECT_EQ(open(c), 4u);
      set_between_read_and_store(nullptr);
      EXPECT_EQ(stored_texts(c).size(), 1u);
      EXPECT_EQ(persistent_index::stored_conversation_current(index_path, c.agent, c.id),
                std::nullopt);

      EXPECT_EQ(open(c), 5u);
      EXPECT_EQ(stored_texts(c).back(), "one more");
      EXPECT_EQ(persistent_index::stored_conversation_current(index_path, c.agent, c.id), true);
    }
  }
}

// A refresh that writes the session again keeps its stored conversation while
// every file it was read from is unchanged (another history changed), and
// drops it once one changed, even where the row's update time stayed (a
// Codex rollout grows without moving a time kept in whole seconds): the
// preview comes back and the next open reads the new message.
TEST_F(StoredConversation, ARefreshKeepsTheCopyUntilAFileItWasReadFromChanges) {
  for (const AgentCase& c : kAgents) {
    for (const IndexCase& index : indexes_of(c)) {
      for (const bool moves_time : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", " + index.name +
                     (moves_time ? ", time moved" : ", same time"));
        build_index(index);
        EXPECT_EQ(open(c), 4u);

        // Another history changes: every session is written again.
        std::ofstream(home.path() / ".config/amp/threads/T-1.jsonl", std::ios::app)
            << R"({"sessionId":"T-1","role":"assistant","text":"more","timestamp":"2025-01-16T10:00:01Z","id":"a2"})"
            << "\n";
        testing::set_mtime(home.path() / ".config/amp/threads/T-1.jsonl", written + 50);
        refresh();
        EXPECT_EQ(stored_texts(c).size(), 4u);

        c.write_one_more(home, moves_time);
        age_files();
        refresh();
        EXPECT_EQ(stored_texts(c).size(), 1u);
        EXPECT_EQ(persistent_index::stored_conversation_current(index_path, c.agent, c.id),
                  std::nullopt);
        EXPECT_EQ(open(c), 5u);
        EXPECT_EQ(stored_texts(c).back(), "one more");
      }
    }
  }
}

// A file the conversation was read from that is made anew at its place
// (restored from a backup, renamed over, written again) may keep its size
// and modification time; a database's log may appear beside it. Either way
// the copy is no longer known to be the files': the next open reads them
// again rather than show it, and stores what it read.
TEST_F(StoredConversation, AFileMadeAnewOrALogThatAppearsIsReadAgain) {
  const auto made_anew = [](const fs::path& file) {
    const auto time = fs::last_write_time(file);
    const fs::path copy = file.string() + ".copy";
    fs::copy_file(file, copy);
    fs::rename(copy, file);
    fs::last_write_time(file, time);
  };
  const auto log_appears = [](const fs::path& file) { std::ofstream(file.string() + "-wal"); };
  const struct {
    const char* what;
    const AgentCase& agent;
    fs::path (*file)(const TempHome&);
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"Codex's rollout made anew", kAgents[0], codex_rollout, made_anew},
      {"Codex's database made anew", kAgents[0], codex_database, made_anew},
      {"OpenCode's database made anew", kAgents[1], opencode_database, made_anew},
      {"Codex's log appears", kAgents[0], codex_database, log_appears},
      {"OpenCode's log appears", kAgents[1], opencode_database, log_appears},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    build_index(kIndexes[0]);
    ASSERT_EQ(open(c.agent), 4u);
    ASSERT_EQ(persistent_index::stored_conversation_current(index_path, c.agent.agent, c.agent.id),
              true);
    const fs::path file = c.file(home);
    const auto size = fs::file_size(file);
    c.change(file);
    ASSERT_EQ(fs::file_size(file), size);
    EXPECT_EQ(persistent_index::stored_conversation_current(index_path, c.agent.agent, c.agent.id),
              false);
    EXPECT_EQ(open(c.agent), 4u);
    EXPECT_EQ(persistent_index::stored_conversation_current(index_path, c.agent.agent, c.agent.id),
              true);
  }
}

// An index an earlier build wrote has no record of what its stored
// conversations were read from: opening it for writing adds the table, the
// stored rows stay readable, and the next rewrite of such a session brings
// its preview back rather than keep a copy nothing ties to its files.
TEST_F(StoredConversation, AnEarlierIndexGainsTheTableAndItsUntiedCopiesGo) {
  const AgentCase& c = kAgents[0];
  build_index(kIndexes[0]);
  ASSERT_EQ(open(c), 4u);
  execute_on(index_path, "DROP TABLE conversation_reads;");
  EXPECT_EQ(persistent_index::stored_conversation_current(index_path, c.agent, c.id), std::nullopt);
  EXPECT_EQ(stored_texts(c).size(), 4u);
  {
    auto connection = persistent_index::open_index_for_write(index_path);
    ASSERT_TRUE(connection.ok()) << connection.error().message;
  }
  EXPECT_EQ(stored_texts(c).size(), 4u);
  std::ofstream(home.path() / ".config/amp/threads/T-1.jsonl", std::ios::app)
      << R"({"sessionId":"T-1","role":"assistant","text":"more","timestamp":"2025-01-16T10:00:01Z","id":"a2"})"
      << "\n";
  age_files();
  refresh();
  EXPECT_EQ(stored_texts(c).size(), 1u);
  EXPECT_EQ(open(c), 4u);
  EXPECT_EQ(stored_texts(c).size(), 4u);
}

}  // namespace
}  // namespace tamsel::detail
