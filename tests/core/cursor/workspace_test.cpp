/*
 * Exercises read_cursor_workspace_sessions and read_cursor_thread_messages against a CursorHome
 * fixture tree and against small storage folders built in each test. The reader turns each
 * workspace sub-folder's aiService.generations and composer.composerData entries into sessions
 * whose ids start with that sub-folder's name. It adds agent transcripts and chat stores when the
 * storage is the default one or a .cursor folder, and orders everything newest first. A problem
 * with one store is recorded in an optional SkippedFiles list while the other stores still read,
 * and an optional set of ids limits which workspaces are opened.
 */
#include "cursor/workspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <functional>

#include "cursor_test_support.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "support/files.h"

namespace tamsel::cursor {
namespace {
namespace workspace_test {

namespace fs = std::filesystem;
using models::AgentSession;
using models::MessageRole;
using testing::CursorHome;
using testing::make_state_db;

// Compares times as whole milliseconds so the expectations stay plain integers.
std::uint64_t ms(const models::Instant& t) { return models::to_millis(t); }

// Returns a pointer into the given vector, or nullptr when no session has the id; the pointer is
// valid only while that vector lives unchanged.
const AgentSession* find(const std::vector<AgentSession>& sessions, std::string_view id) {
  for (const auto& s : sessions)
    if (s.id == id) return &s;
  return nullptr;
}

// Agent and workspace sessions are interleaved by time, newest first, rather than grouped by
// store. Every session read here reports zero cache and output tokens.
TEST(CursorWorkspaceReader, DefaultStorageGivesWorkspaceAndAgentSessionsNewestFirst) {
  CursorHome tree;
  auto read = read_cursor_workspace_sessions(tree.workspace_storage());
  ASSERT_TRUE(read.ok()) << read.error().display();

  std::vector<std::string> ids;
  for (const auto& s : *read) ids.push_back(s.id);
  const std::vector<std::string> expected = {
      "cursor-agent-chat:group1:chat-1",  // replaced the empty-window transcript
      "cursor-agent:/Users/me/src/app:comp-a",
      "cursor-agent:/Users/me/src/app:comp-n",
      "ws-gen:generation:g0",
      "ws-comp:composer:c2",
      "ws-comp:composer:c0",
      "ws-comp:composer:c4",
      "cursor-agent-chat:group1:chat-2",
      "ws-gen:generation-3",
  };
  EXPECT_EQ(ids, expected);
  for (const auto& s : *read) {
    EXPECT_EQ(s.agent, AgentKind::Cursor);
    EXPECT_EQ(s.cache_read_tokens + s.cache_creation_tokens + s.output_tokens, 0u) << s.id;
  }
}

// The prompt's whole text, line feed included, becomes the session's one user message, whose id is
// the session id with :prompt appended.
TEST(CursorWorkspaceReader, GenerationsTakeThePromptTextAndItsPosition) {
  CursorHome tree;
  auto read = read_cursor_workspace_sessions(tree.workspace_storage());
  ASSERT_TRUE(read.ok());
  const fs::path database = tree.workspace_storage() / "ws-gen" / "state.vscdb";

  const AgentSession* g0 = find(*read, "ws-gen:generation:g0");
  ASSERT_NE(g0, nullptr);
  EXPECT_EQ(g0->project_path, "/Users/me/my app");
  EXPECT_EQ(g0->title, "Add a retry");
  EXPECT_EQ(g0->model, "cursor");
  EXPECT_EQ(g0->source_path, database);
  EXPECT_EQ(ms(g0->created_at), 1690000000000u);
  EXPECT_EQ(ms(g0->updated_at), 1690000000000u);
  EXPECT_EQ(g0->message_count, 1u);
  EXPECT_EQ(g0->tool_call_count, 0u);
  ASSERT_EQ(g0->messages.size(), 1u);
  EXPECT_EQ(g0->messages[0].id, "ws-gen:generation:g0:prompt");
  EXPECT_EQ(g0->messages[0].role, MessageRole::User);
  EXPECT_EQ(g0->messages[0].text, "Add a retry\nto the fetch");

  // An empty description is not replaced by "text"; a blank prompt is skipped;
  // skipped objects still count for the position of a generation without id.
  EXPECT_EQ(find(*read, "ws-gen:generation:g1"), nullptr);
  EXPECT_EQ(find(*read, "ws-gen:generation:g2"), nullptr);
  // A generation without generationUUID takes its id from its index in the array, here 3, which
  // counts the skipped g1 and g2 before it; with no time recorded, its times are the epoch.
  const AgentSession* g3 = find(*read, "ws-gen:generation-3");
  ASSERT_NE(g3, nullptr);
  EXPECT_EQ(g3->title, "");
  EXPECT_EQ(g3->created_at, models::kEpoch);
  EXPECT_EQ(g3->messages[0].id, "ws-gen:generation-3:prompt");
  EXPECT_EQ(g3->messages[0].text, "\nstarts with a line feed");
}

// c0 keeps its own created and updated times, and c2's two times are equal. c4 has no name, so its
// subtitle serves as both title and second line, and with no times both come from the database
// file's modification time. The single summary message takes the session's created time.
TEST(CursorWorkspaceReader, ComposersTakeTitleModelAndTimesByTheirFallbacks) {
  CursorHome tree;
  auto read = read_cursor_workspace_sessions(tree.workspace_storage());
  ASSERT_TRUE(read.ok());
  const std::string own_path = (tree.workspace_storage() / "ws-comp").string();

  struct Case {
    std::string id, title, message_id, message_text;
    std::uint64_t created, updated;
  };
  // The mode a composer ran in ("agent", "edit") is no model: without a
  // conversation recorded, none is known.
  const Case cases[] = {
      {"ws-comp:composer:c0", "Named composer", "ws-comp:composer:c0:summary-0",
       "Named composer\nits subtitle", 1680000000000, 1680000500000},
      // A blank name does not fall back to the subtitle.
      {"ws-comp:composer:c2", "Cursor Composer", "ws-comp:composer:c2:summary-2",
       "Cursor Composer\nSecond subtitle", 1680001000000, 1680001000000},
      // No name: the subtitle is the title and the second line; no times: the
      // database file's modification time.
      {"ws-comp:composer:c4", "Only a subtitle", "ws-comp:composer:c4:summary-4",
       "Only a subtitle\nOnly a subtitle", 1660000000000, 1660000000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const AgentSession* s = find(*read, c.id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->project_path, own_path);
    EXPECT_EQ(s->title, c.title);
    EXPECT_EQ(s->model, std::nullopt);
    EXPECT_EQ(ms(s->created_at), c.created);
    EXPECT_EQ(ms(s->updated_at), c.updated);
    ASSERT_EQ(s->messages.size(), 1u);
    EXPECT_EQ(s->messages[0].id, c.message_id);
    EXPECT_EQ(s->messages[0].text, c.message_text);
    EXPECT_EQ(ms(s->messages[0].created_at), c.created);
  }
  EXPECT_EQ(find(*read, "ws-comp:composer:c1"), nullptr);  // archived
}

// A lowercase file: URI becomes a path: each complete percent escape becomes its byte, an
// incomplete or non-hex escape stays as written, and a decoded byte that is not valid UTF-8 is
// replaced. Another scheme keeps its URI text with escapes decoded, an upper-case FILE: is taken
// as the raw string, and a workspace file or a missing workspace.json leaves the storage
// sub-folder as the project path.
TEST(CursorWorkspaceReader, ProjectPathComesFromTheWorkspaceFolderUri) {
  struct Case {
    const char* workspace_json;  // nullptr: no file
    std::string expected;        // "" means the storage sub-folder itself
  };
  const Case cases[] = {
      {R"({"folder":"file:///Users/me/my%20app"})", "/Users/me/my app"},
      {R"({"folder":"vscode-remote://ssh-remote%2Bbox/home/me"})",
       "vscode-remote://ssh-remote+box/home/me"},
      {R"({"folder":"FILE:///x"})", "FILE:///x"},
      {R"({"folder":"file:///a%2"})", "/a%2"},
      {R"({"folder":"file:///a%zz%4"})", "/a%zz%4"},
      {R"({"folder":"file:///caf%C3%A9"})", "/caf\xc3\xa9"},
      {R"({"folder":"file:///bad%FF"})", "/bad\xef\xbf\xbd"},
      {R"({"workspace":"file:///x.code-workspace"})", ""},
      {nullptr, ""},
  };
  tamsel::testing::TempDir storage;
  // Each case gets its own sub-folder wN holding a one-generation database, so the session
  // wN:generation:g ties each result back to case i.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "w" + std::to_string(i);
    if (cases[i].workspace_json) storage.write(name + "/workspace.json", cases[i].workspace_json);
    make_state_db(storage.path() / name / "state.vscdb",
                  {{"aiService.generations", R"([{"generationUUID":"g","text":"p"}])"}});
  }
  auto read = read_cursor_workspace_sessions(storage.path());
  ASSERT_TRUE(read.ok()) << read.error().display();
  ASSERT_EQ(read->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "w" + std::to_string(i);
    const AgentSession* s = find(*read, name + ":generation:g");
    ASSERT_NE(s, nullptr) << name;
    // An empty expectation stands for the sub-folder's own path, which is only known once the
    // temporary folder exists.
    const std::string expected =
        cases[i].expected.empty() ? (storage.path() / name).string() : cases[i].expected;
    EXPECT_EQ(s->project_path, expected) << name;
  }
}

// Sessions are sorted by update time, newest first: late at 9000 leads, and for the tie at 5000
// the generation comes before the composer even though composer.composerData is written first.
TEST(CursorWorkspaceReader, EqualTimesKeepGenerationsBeforeComposers) {
  tamsel::testing::TempDir storage;
  make_state_db(
      storage.path() / "ws" / "state.vscdb",
      {{"composer.composerData", R"({"allComposers":[{"composerId":"late","lastUpdatedAt":9000},)"
                                 R"({"composerId":"tie","createdAt":1,"lastUpdatedAt":5000}]})"},
       {"aiService.generations", R"([{"generationUUID":"tie","text":"p","unixMs":5000}])"}});
  auto read = read_cursor_workspace_sessions(storage.path());
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[0].id, "ws:composer:late");
  EXPECT_EQ((*read)[1].id, "ws:generation:tie");
  EXPECT_EQ((*read)[2].id, "ws:composer:tie");
}

// Folders without a database, plain files, an empty database, a value that is not JSON and
// composer data without allComposers all give no sessions and no error, and a storage path that
// does not exist reads as empty.
TEST(CursorWorkspaceReader, SkipsWhatIsMissingAndNotesAnUnqueryableDatabase) {
  tamsel::testing::TempDir storage;
  storage.mkdir("no-database");
  storage.write("a-file", "x");
  storage.write("unopenable/state.vscdb/inside", "a folder where the database should be");
  make_state_db(storage.path() / "empty" / "state.vscdb", {});
  make_state_db(storage.path() / "not-json" / "state.vscdb",
                {{"aiService.generations", "not json"}, {"composer.composerData", "{}"}});
  auto read = read_cursor_workspace_sessions(storage.path());
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_TRUE(read->empty());

  auto missing = read_cursor_workspace_sessions(storage.path() / "nowhere");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());

  // A database that opens but cannot be queried costs only its workspace.
  const fs::path broken_db = storage.path() / "broken" / "state.vscdb";
  testing::make_database(broken_db, "CREATE TABLE other(x)");
  make_state_db(storage.path() / "good" / "state.vscdb",
                {{"aiService.generations", R"([{"generationUUID":"g","text":"p"}])"}});
  // With a SkippedFiles list passed in, the broken database is noted with the missing-table issue
  // while the good one still gives its session; sorting by path makes the comparison independent
  // of listing order.
  files::SkippedFiles skipped;
  auto broken = read_cursor_workspace_sessions(storage.path(), &skipped);
  ASSERT_TRUE(broken.ok()) << broken.error().display();
  ASSERT_EQ(broken->size(), 1u);
  EXPECT_EQ((*broken)[0].id, "good:generation:g");
  // A folder in a database's place is no database: noted, never opened.
  std::sort(skipped.begin(), skipped.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(skipped, (files::SkippedFiles{{broken_db, db::missing_table_issue("ItemTable")},
                                          {storage.path() / "unopenable" / "state.vscdb",
                                           db::kNotRegularDatabase}}));
}

// Sorted ids let the cases compare results without depending on read order.
std::vector<std::string> ids_of(const std::vector<AgentSession>& sessions) {
  std::vector<std::string> ids;
  for (const auto& s : sessions) ids.push_back(s.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Each of Cursor's stores (the workspace folder, its databases, the agent
// folder's transcripts and chat stores, the global state database) costs only
// itself: what is wrong with one is noted, naming the store of a file that
// is not below the workspace folder, and the others still read. Nothing in a
// database's place that is no regular file is opened, so a FIFO never hangs.
TEST(CursorWorkspaceReader, EachStoreCostsOnlyItself) {
  // Opening a named pipe for reading blocks until a writer comes, so a reader that opened the
  // replaced file would hang instead of failing. An ASSERT failure here returns from the lambda
  // only, and the case still runs.
  const auto fifo = [](const fs::path& file) {
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
  };
  // Ids from an undamaged tree; each case expects these minus the ones it lists as lost.
  std::vector<std::string> all;
  {
    CursorHome tree;
    auto read = read_cursor_workspace_sessions(tree.workspace_storage());
    ASSERT_TRUE(read.ok());
    all = ids_of(*read);
  }
  struct Case {
    const char* name;
    std::function<void(const CursorHome&)> damage;
    std::function<files::SkippedFiles(const CursorHome&)> noted;
    std::vector<std::string> lost;
  };
  tamsel::testing::TempDir outside;
  outside.write("elsewhere/x.jsonl", R"({"role":"user","content":"not a history"})"
                                     "\n");
  // Each case damages a fresh CursorHome, states what SkippedFiles should record, and names the
  // sessions that only the damaged store provided. An entry for a file outside the workspace
  // folder carries the agent folder as a third field, naming its store.
  const Case cases[] = {
      {"unlistable workspace folder",
       [](const CursorHome& t) {
         // The workspace folder becomes a relative link to its own name, so listing it fails with
         // a symbolic-link loop, yet the agent sessions still read.
         fs::remove_all(t.workspace_storage());
         fs::create_symlink("workspaceStorage", t.workspace_storage());
       },
       [](const CursorHome& t) {
         return files::SkippedFiles{
             {t.workspace_storage(), "Too many levels of symbolic links (os error 40)"}};
       },
       {"ws-comp:composer:c0", "ws-comp:composer:c2", "ws-comp:composer:c4",
        "ws-gen:generation-3", "ws-gen:generation:g0"}},
      {"FIFO workspace database",
       [&](const CursorHome& t) { fifo(t.workspace_storage() / "ws-gen" / "state.vscdb"); },
       [](const CursorHome& t) {
         return files::SkippedFiles{
             {t.workspace_storage() / "ws-gen" / "state.vscdb", db::kNotRegularDatabase}};
       },
       {"ws-gen:generation-3", "ws-gen:generation:g0"}},
      {"FIFO chat store",
       [&](const CursorHome& t) { fifo(t.agent_dir() / "chats/group1/chat-2/store.db"); },
       [](const CursorHome& t) {
         return files::SkippedFiles{{t.agent_dir() / "chats/group1/chat-2/store.db",
                                     db::kNotRegularDatabase, t.agent_dir()}};
       },
       {"cursor-agent-chat:group1:chat-2"}},
      {"FIFO global state database", [&](const CursorHome& t) { fifo(t.global_state_db()); },
       [](const CursorHome& t) {
         // A FIFO in the global state database's place loses no sessions; it is only noted.
         return files::SkippedFiles{{t.global_state_db(), db::kNotRegularDatabase}};
       },
       {}},
      {"transcript folder linked to a tree outside the agent folder",
       [&](const CursorHome& t) {
         // A transcript folder linked outside the agent folder is not followed, so both
         // transcripts of that project are lost and the link itself is what gets noted.
         const auto transcripts = t.agent_dir() / "projects/Users-me-src-app/agent-transcripts";
         fs::remove_all(transcripts);
         fs::create_symlink(outside.path() / "elsewhere", transcripts);
       },
       [](const CursorHome& t) {
         return files::SkippedFiles{
             {t.agent_dir() / "projects/Users-me-src-app/agent-transcripts",
              std::string(files::kFolderLinkNotFollowed), t.agent_dir()}};
       },
       {"cursor-agent:/Users/me/src/app:comp-a", "cursor-agent:/Users/me/src/app:comp-n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CursorHome tree;
    c.damage(tree);
    files::SkippedFiles skipped;
    auto read = read_cursor_workspace_sessions(tree.workspace_storage(), &skipped);
    ASSERT_TRUE(read.ok()) << read.error().display();
    std::vector<std::string> expected;
    for (const auto& id : all)
      if (std::find(c.lost.begin(), c.lost.end(), id) == c.lost.end()) expected.push_back(id);
    EXPECT_EQ(ids_of(*read), expected);
    EXPECT_EQ(skipped, c.noted(tree));
  }

  // Without the agent folder to read, an unlistable workspace folder is the
  // whole source's failure, as before.
  tamsel::testing::TempDir dir;
  // A link named loop points at itself, and with no agent folder to read either, the read as a
  // whole fails.
  fs::create_symlink("loop", dir.path() / "loop");
  EXPECT_FALSE(read_cursor_workspace_sessions(dir.path() / "loop").ok());
}

// A read of some sessions opens only the workspaces their ids name: another
// workspace's database, broken here, is never opened, and each session reads
// as a read of everything reads it.
TEST(CursorWorkspaceReader, AReadOfSomeSessionsOpensOnlyTheirWorkspaces) {
  const struct {
    const char* wanted;
    const char* other_workspace;
  } cases[] = {{"ws-comp:composer:c2", "ws-gen"}, {"ws-gen:generation:g0", "ws-comp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    CursorHome tree;
    auto all = read_cursor_workspace_sessions(tree.workspace_storage());
    ASSERT_TRUE(all.ok());
    const auto whole = std::find_if(all->begin(), all->end(),
                                    [&](const AgentSession& s) { return s.id == c.wanted; });
    ASSERT_NE(whole, all->end());
    const fs::path other = tree.workspace_storage() / c.other_workspace / "state.vscdb";
    // The replacement has no ItemTable, so a full read would note it as skipped; an empty list
    // below shows it was never opened.
    fs::remove(other);
    testing::make_database(other, "CREATE TABLE other(x)");
    const std::set<std::string> only{c.wanted};
    files::SkippedFiles skipped;
    auto read = read_cursor_workspace_sessions(tree.workspace_storage(), &skipped, &only);
    ASSERT_TRUE(read.ok()) << read.error().display();
    EXPECT_TRUE(skipped.empty());
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front(), *whole);
  }
}

TEST(CursorWorkspaceReader, ReadsAgentSessionsOnlyForTheDefaultStorageOrACursorFolder) {
  CursorHome tree;
  // A copy of the workspace storage elsewhere holds no agent sessions...
  tamsel::testing::TempDir elsewhere;
  fs::copy(tree.workspace_storage(), elsewhere.path() / "storage", fs::copy_options::recursive);
  auto copy = read_cursor_workspace_sessions(elsewhere.path() / "storage");
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy->size(), 5u);

  // ...the default one spelled with doubled and trailing separators does...
  auto spelled = read_cursor_workspace_sessions(tree.workspace_storage().string() + "//");
  ASSERT_TRUE(spelled.ok());
  EXPECT_EQ(spelled->size(), 9u);

  // ...and so does a custom folder named ".cursor", without workspace sessions.
  fs::copy(tree.agent_dir(), elsewhere.path() / ".cursor", fs::copy_options::recursive);
  auto custom = read_cursor_workspace_sessions(elsewhere.path() / ".cursor");
  ASSERT_TRUE(custom.ok());
  ASSERT_EQ(custom->size(), 4u);
  // rfind at position 0 checks that each id starts with cursor-agent, which both transcript and
  // chat ids do.
  for (const auto& s : *custom) EXPECT_EQ(s.id.rfind("cursor-agent", 0), 0u) << s.id;
}

// Thread messages are found by the full session id: c0's one summary message, chat-1's two stored
// messages, and none for an id that is only a prefix of a real one.
TEST(CursorWorkspaceReader, ThreadMessagesAreThoseOfTheSessionWithThatId) {
  CursorHome tree;
  auto messages = read_cursor_thread_messages(tree.workspace_storage(), "ws-comp:composer:c0");
  ASSERT_TRUE(messages.ok());
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_EQ((*messages)[0].text, "Named composer\nits subtitle");

  auto chat =
      read_cursor_thread_messages(tree.workspace_storage(), "cursor-agent-chat:group1:chat-1");
  ASSERT_TRUE(chat.ok());
  EXPECT_EQ(chat->size(), 2u);

  auto unknown = read_cursor_thread_messages(tree.workspace_storage(), "ws-comp:composer:c");
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(unknown->empty());

  // A broken neighbour does not hide the session.
  testing::make_database(tree.workspace_storage() / "broken" / "state.vscdb", "CREATE TABLE t(x)");
  EXPECT_EQ(read_cursor_thread_messages(tree.workspace_storage(), "ws-comp:composer:c0")->size(),
            1u);
}

}  // namespace workspace_test
}  // namespace
}  // namespace tamsel::cursor
