// What every agent's store gives, whichever release of the agent wrote it:
// its oldest and newest database layouts read alike, a name given to a
// session titles it and a placeholder does not, and a subagent's work is
// its parent's, never a session of its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/sqlite.h"
#include "parsers/parsers.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"
#include "text/session_name.h"

namespace tamsel {
namespace {
namespace agent_stores_test {

namespace fs = std::filesystem;

// Creates the parent folders and the database, then runs all of sql in it. An ASSERT inside a void
// helper returns only from the helper, so a failure here does not stop the calling test, which
// goes on to read whatever was made.
void make_database(const fs::path& path, const std::string& sql) {
  fs::create_directories(path.parent_path());
  auto connection = db::SqliteConnection::open(path, db::kOpenReadWrite);
  ASSERT_TRUE(connection.ok()) << connection.error().message;
  auto done = connection->execute(sql);
  ASSERT_TRUE(done.ok()) << done.error().message << "\n" << sql;
}

// A failed read is recorded as a non-fatal expectation and gives an empty list, so the callers'
// size and id checks then fail instead of dereferencing an error. When skipped is given, it
// collects the parts the reader passed over.
std::vector<models::AgentSession> sessions_of(AgentKind agent, const fs::path& source,
                                              files::SkippedFiles* skipped = nullptr) {
  auto read = parsers::parse_history_source(agent, source, skipped);
  EXPECT_TRUE(read.ok()) << read.error().display();
  return read.ok() ? std::move(*read) : std::vector<models::AgentSession>{};
}

// Keeps the ids in the order the reader returned the sessions, so comparisons against expected
// lists also check that order.
std::vector<std::string> ids_of(const std::vector<models::AgentSession>& sessions) {
  std::vector<std::string> ids;
  for (const auto& session : sessions) ids.push_back(session.id);
  return ids;
}

// Every thread row points at this fixture file. The rows hold no tool calls of their own, so the
// count of 3 that the layout cases expect can only come from reading this file.
std::string rollout() {
  return db::sql_string_literal(
      (fs::path(TAMSEL_FIXTURES_DIR) / "codex" / "rollout-calls.jsonl").string());
}

// OpenCode's first database layout, as its first migration made it.
const std::string kOpenCodeFirst = R"(
  CREATE TABLE project (id text PRIMARY KEY, worktree text NOT NULL, vcs text, name text,
    icon_url text, icon_color text, time_created integer NOT NULL,
    time_updated integer NOT NULL, time_initialized integer, sandboxes text NOT NULL);
  CREATE TABLE message (id text PRIMARY KEY, session_id text NOT NULL,
    time_created integer NOT NULL, time_updated integer NOT NULL, data text NOT NULL);
  CREATE TABLE part (id text PRIMARY KEY, message_id text NOT NULL, session_id text NOT NULL,
    time_created integer NOT NULL, time_updated integer NOT NULL, data text NOT NULL);
  CREATE TABLE session (id text PRIMARY KEY, project_id text NOT NULL, parent_id text,
    slug text NOT NULL, directory text NOT NULL, title text NOT NULL, version text NOT NULL,
    share_url text, summary_additions integer, summary_deletions integer, summary_files integer,
    summary_diffs text, revert text, permission text, time_created integer NOT NULL,
    time_updated integer NOT NULL, time_compacting integer, time_archived integer);
)";

// The columns later releases added to the session table.
const std::string kOpenCodeLatest = kOpenCodeFirst + R"(
  ALTER TABLE session ADD workspace_id text;
  ALTER TABLE session ADD path text;
  ALTER TABLE session ADD agent text;
  ALTER TABLE session ADD model text;
  ALTER TABLE session ADD cost real DEFAULT 0 NOT NULL;
  ALTER TABLE session ADD tokens_input integer DEFAULT 0 NOT NULL;
  ALTER TABLE session ADD tokens_output integer DEFAULT 0 NOT NULL;
  ALTER TABLE session ADD tokens_reasoning integer DEFAULT 0 NOT NULL;
  ALTER TABLE session ADD tokens_cache_read integer DEFAULT 0 NOT NULL;
  ALTER TABLE session ADD tokens_cache_write integer DEFAULT 0 NOT NULL;
  ALTER TABLE session ADD metadata text;
)";

// A session `id` (child of `parent` when given) titled `title`: a request,
// then a bash call.
std::string opencode_session(const std::string& id, const std::string& title,
                             const std::string& parent = "", const std::string& archived = "NULL") {
  // An empty parent becomes SQL NULL, which makes a top-level session; otherwise the id is quoted
  // as is. archived is pasted as raw SQL: the default NULL leaves the session open, while a number
  // such as 5000 sets time_archived.
  const std::string parent_value = parent.empty() ? "NULL" : "'" + parent + "'";
  // All message and part ids are derived from the session id, so several sessions in one database
  // never clash on primary keys. Each session gets a user message at 1000 with a text part, then
  // an assistant message at 1001 with one completed bash tool part; that part is the single tool
  // call the cases expect.
  return "INSERT INTO session (id, project_id, parent_id, slug, directory, title, version,"
         " time_created, time_updated, time_archived) VALUES ('" +
         id + "', 'p', " + parent_value + ", 's', '/w/ledger', " + db::sql_string_literal(title) +
         ", '1', 1000, 2000, " + archived + ");" + "INSERT INTO message VALUES ('" + id +
         "_m1', '" + id + R"(', 1000, 1000, '{"role":"user"}');)" + "INSERT INTO part VALUES ('" +
         id + "_p1', '" + id + "_m1', '" + id +
         R"(', 1000, 1000, '{"type":"text","text":"fix the ledger totals"}');)" +
         "INSERT INTO message VALUES ('" + id + "_m2', '" + id +
         R"(', 1001, 1001, '{"role":"assistant"}');)" + "INSERT INTO part VALUES ('" + id +
         "_p2', '" + id + "_m2', '" + id +
         R"(', 1001, 1001, '{"type":"tool","callID":"c1","tool":"bash","state":{"status":"completed","input":{"command":"pytest"}}}');)";
}

// Codex's first threads table.
const std::string kCodexFirst = R"(
  CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT NOT NULL,
    created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, source TEXT NOT NULL,
    model_provider TEXT NOT NULL, cwd TEXT NOT NULL, title TEXT NOT NULL,
    sandbox_policy TEXT NOT NULL, approval_mode TEXT NOT NULL,
    tokens_used INTEGER NOT NULL DEFAULT 0, archived INTEGER NOT NULL DEFAULT 0,
    archived_at INTEGER, git_sha TEXT, git_branch TEXT, git_origin_url TEXT);
)";

// The columns and tables later releases added: the name the user gave, the
// kind of thread and its parent, the edges from parent to spawned child.
const std::string kCodexLatest = kCodexFirst + R"(
  ALTER TABLE threads ADD COLUMN cli_version TEXT NOT NULL DEFAULT '';
  ALTER TABLE threads ADD COLUMN first_user_message TEXT NOT NULL DEFAULT '';
  ALTER TABLE threads ADD COLUMN model TEXT;
  ALTER TABLE threads ADD COLUMN reasoning_effort TEXT;
  ALTER TABLE threads ADD COLUMN agent_nickname TEXT;
  ALTER TABLE threads ADD COLUMN created_at_ms INTEGER;
  ALTER TABLE threads ADD COLUMN updated_at_ms INTEGER;
  ALTER TABLE threads ADD COLUMN thread_source TEXT;
  ALTER TABLE threads ADD COLUMN preview TEXT;
  ALTER TABLE threads ADD COLUMN parent_thread_id TEXT;
  ALTER TABLE threads ADD COLUMN name TEXT;
  ALTER TABLE threads ADD COLUMN name_state TEXT NOT NULL DEFAULT 'legacy_unknown';
  CREATE TABLE thread_spawn_edges (parent_thread_id TEXT NOT NULL,
    child_thread_id TEXT NOT NULL PRIMARY KEY, status TEXT NOT NULL);
)";

// tokens_used is always 42, which is the input token count the layout cases expect for both thread
// layouts. source goes through sql_string_literal because some cases pass JSON; archived is 0 or
// 1.
std::string codex_thread(const std::string& id, const std::string& source,
                         const std::string& title = "Fix bug", int archived = 0) {
  return "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider,"
         " cwd, title, sandbox_policy, approval_mode, tokens_used, archived) VALUES ('" +
         id + "', " + rollout() + ", 1740000000, 1740000500, " + db::sql_string_literal(source) +
         ", 'openai', '/w', " + db::sql_string_literal(title) + ", 'x', 'y', 42, " +
         std::to_string(archived) + ");";
}

TEST(AgentStores, EveryReleasesDatabaseLayoutIsRead) {
  struct Case {
    const char* layout;
    AgentKind agent;
    std::string sql;
    std::string title;
    std::string model;
    std::uint32_t input_tokens;
    std::uint32_t tool_calls;
  };
  // Each layout holds two sessions, but ses_z is archived, so only ses_a must be listed; thread z
  // is likewise archived with archived = 1.
  const std::string opencode_rows =
      opencode_session("ses_a", "Ledger totals") + opencode_session("ses_z", "Old", "", "5000");
  // The first session-table layout has no model or token columns, so it expects the fixed model
  // name listed here and 0 input tokens. The latest layout's model column holds JSON whose id is
  // the expected model. The first thread layout expects no model at all, which value_or turns into
  // "".
  const Case cases[] = {
      {"OpenCode, the first layout", AgentKind::OpenCode, kOpenCodeFirst + opencode_rows,
       "Ledger totals", "opencode", 0, 1},
      {"OpenCode, today's layout", AgentKind::OpenCode,
       kOpenCodeLatest + opencode_rows +
           R"(UPDATE session SET model = '{"id":"claude-sonnet-4","providerID":"anthropic"}',
                tokens_input = 42;)",
       "Ledger totals", "claude-sonnet-4", 42, 1},
      {"Codex, the first layout", AgentKind::Codex,
       kCodexFirst + codex_thread("a", "cli") + codex_thread("z", "cli", "Z", 1), "Fix bug", "", 42,
       3},
      {"Codex, today's layout", AgentKind::Codex,
       kCodexLatest + codex_thread("a", "cli") + codex_thread("z", "cli", "Z", 1) +
           "UPDATE threads SET model = 'gpt-5', preview = 'fix the bug',"
           " created_at_ms = created_at * 1000, updated_at_ms = updated_at * 1000;",
       "Fix bug", "gpt-5", 42, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    testing::TempDir dir;
    const fs::path database = dir.path() / "agent.db";
    make_database(database, c.sql);
    files::SkippedFiles skipped;
    const auto sessions = sessions_of(c.agent, database, &skipped);
    // Columns that an older layout lacks must not be reported as skipped parts, unlike a missing
    // table in the next test.
    EXPECT_TRUE(skipped.empty());
    ASSERT_EQ(sessions.size(), 1u);
    const auto& s = sessions.front();
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.model.value_or(""), c.model);
    EXPECT_EQ(s.input_tokens, c.input_tokens);
    EXPECT_EQ(s.tool_call_count, c.tool_calls);
  }
}

// A table a reader reads and the database lacks is an empty part, named;
// the rest of the store is still read.
TEST(AgentStores, AMissingTableIsAnEmptyPartWithItsIssue) {
  testing::TempDir dir;
  const fs::path database = dir.path() / "opencode.db";
  // Holds session and message tables but no part table.
  make_database(database, R"(
    CREATE TABLE session (id text PRIMARY KEY, title text, time_created integer);
    CREATE TABLE message (id text PRIMARY KEY, session_id text, time_created integer, data text);
    INSERT INTO session VALUES ('ses_a', 'Ledger totals', 1000);
    INSERT INTO message VALUES ('m1', 'ses_a', 1000, '{"role":"user"}');)");
  files::SkippedFiles skipped;
  const auto sessions = sessions_of(AgentKind::OpenCode, database, &skipped);
  EXPECT_EQ(ids_of(sessions), std::vector<std::string>{"ses_a"});
  // The only skipped entry names this database and the missing part table, while the session is
  // still listed.
  EXPECT_EQ(skipped, (files::SkippedFiles{{database, db::missing_table_issue("part")}}));

  // Without the table that lists its sessions a database is none of the
  // agent's: the source fails, naming it, and keeps what it had indexed.
  for (const auto& [agent, table] :
       {std::pair{AgentKind::OpenCode, "session"}, std::pair{AgentKind::Codex, "threads"}}) {
    SCOPED_TRACE(table);
    const fs::path other = dir.path() / (std::string(table) + ".db");
    make_database(other, "CREATE TABLE unrelated (x)");
    auto read = parsers::parse_history_source(agent, other);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().display(), db::missing_table_issue(table));
  }
}

TEST(AgentStores, AGivenNameTitlesTheSessionAndAPlaceholderIsNoName) {
  struct Case {
    const char* what;
    AgentKind agent;
    std::string setup;  // SQL for a database agent, file text otherwise
    std::string title;
  };
  const std::string claude_request =
      R"({"type":"user","sessionId":"c-1","cwd":"/w","uuid":"u1","timestamp":"2026-01-02T09:00:00Z","message":{"role":"user","content":"fix the ledger totals"}})"
      "\n";
  // The name is pasted into the JSON unescaped, so names used with this helper must need no
  // escaping.
  auto claude_rename = [](const std::string& name) {
    return R"({"type":"custom-title","customTitle":")" + name +
           R"(","sessionId":"c-1"})"
           "\n";
  };
  const std::string pi_head =
      R"({"type":"session","version":3,"id":"pi-1","timestamp":"2026-01-02T09:00:00.000Z","cwd":"/w"})"
      "\n"
      R"({"type":"message","id":"e1","parentId":null,"timestamp":"2026-01-02T09:00:01.000Z","message":{"role":"user","content":"fix the ledger totals"}})"
      "\n";
  auto pi_name = [](const std::string& name) {
    return R"({"type":"session_info","id":"e2","parentId":"e1","timestamp":"2026-01-02T09:00:02.000Z","name":")" +
           name + "\"}\n";
  };
  auto factory_session = [](const std::string& title) {
    return R"({"type":"session_start","id":"f-1","title":")" + title +
           R"(","cwd":"/w"})"
           "\n"
           R"({"type":"message","id":"m1","timestamp":"2026-01-02T09:00:02.000Z","message":{"role":"user","content":[{"type":"text","text":"fix the ledger totals"}]}})"
           "\n";
  };
  // Custom-title lines may come before or after the request, and the later one wins. A blank or
  // placeholder name or title falls back to the first request's text. For threads, the name column
  // beats the title. With no name and a blank or placeholder title, the expected "fix the bug" is
  // in none of the inserted columns, so it must come from the rollout file. A "New session" or
  // "Child session" title followed by a timestamp counts as a placeholder.
  const Case cases[] = {
      {"Claude Code, no rename", AgentKind::ClaudeCode, claude_request, "fix the ledger totals"},
      {"Claude Code, /rename", AgentKind::ClaudeCode, claude_request + claude_rename("Ledger work"),
       "Ledger work"},
      {"Claude Code, renamed twice", AgentKind::ClaudeCode,
       claude_rename("First") + claude_request + claude_rename("Second"), "Second"},
      {"Claude Code, renamed blank", AgentKind::ClaudeCode, claude_request + claude_rename("  "),
       "fix the ledger totals"},
      {"Codex, a renamed thread", AgentKind::Codex,
       kCodexLatest + codex_thread("a", "cli") + "UPDATE threads SET name = 'Ledger work';",
       "Ledger work"},
      {"Codex, not renamed", AgentKind::Codex, kCodexLatest + codex_thread("a", "cli"), "Fix bug"},
      {"Codex, a placeholder name", AgentKind::Codex,
       kCodexLatest + codex_thread("a", "cli") + "UPDATE threads SET name = 'Untitled';",
       "Fix bug"},
      {"Codex, left untitled", AgentKind::Codex, kCodexLatest + codex_thread("a", "cli", ""),
       "fix the bug"},
      {"Codex, a placeholder title", AgentKind::Codex,
       kCodexFirst + codex_thread("a", "cli", "Untitled"), "fix the bug"},
      {"OpenCode, its title", AgentKind::OpenCode,
       kOpenCodeLatest + opencode_session("ses_a", "Ledger totals"), "Ledger totals"},
      {"OpenCode, a new session's placeholder", AgentKind::OpenCode,
       kOpenCodeLatest + opencode_session("ses_a", "New session - 2026-11-16T11:57:21.000Z"),
       "fix the ledger totals"},
      {"OpenCode, a child session's placeholder", AgentKind::OpenCode,
       kOpenCodeFirst + opencode_session("ses_a", "Child session - 2026-11-16T11:57:21.000Z"),
       "fix the ledger totals"},
      {"Factory, its title", AgentKind::Factory, factory_session("Ledger work"), "Ledger work"},
      {"Factory, a placeholder title", AgentKind::Factory, factory_session("Untitled"),
       "fix the ledger totals"},
      {"Pi Agent, named", AgentKind::PiAgent, pi_head + pi_name("Ledger work"), "Ledger work"},
      {"Pi Agent, named Untitled", AgentKind::PiAgent, pi_head + pi_name("Untitled"),
       "fix the ledger totals"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    fs::path source;
    // File-based agents get their setup written where each one's default source looks under a
    // fresh home; any other agent reads setup as SQL.
    switch (c.agent) {
      case AgentKind::ClaudeCode:
        home.write(".claude/projects/-w/c-1.jsonl", c.setup);
        source = home.path() / ".claude/projects";
        break;
      case AgentKind::PiAgent:
        home.write(".pi/agent/sessions/--w--/2026-01-02_pi-1.jsonl", c.setup);
        source = home.path() / ".pi/agent/sessions";
        break;
      case AgentKind::Factory:
        home.write(".factory/sessions/-w/f-1.jsonl", c.setup);
        source = home.path() / ".factory";
        break;
      // Every agent in the cases that is not named above is a database agent, so its setup is SQL
      // run into agent.db.
      default:
        source = home.path() / "agent.db";
        make_database(source, c.setup);
    }
    const auto sessions = sessions_of(c.agent, source);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions.front().title, c.title);
  }
}

// Codex keeps the names the user gave threads in an index beside its state
// database too; an older database without the name column is titled by it.
TEST(AgentStores, ACodexThreadIsTitledByTheNameItsIndexKeeps) {
  testing::TempDir dir;
  // The index file is written into the same folder as this database, which holds the older thread
  // layout without a name column.
  const fs::path database = dir.path() / "state_5.sqlite";
  make_database(database, kCodexFirst + codex_thread("a", "cli") + codex_thread("b", "cli"));
  // Thread a has two entries, and the second one (later both in file order and in updated_at) is
  // the expected title. b's empty name is ignored, so b keeps its title.
  dir.write("session_index.jsonl",
            R"({"id":"a","thread_name":"First name","updated_at":"2026-01-02T09:00:00Z"})"
            "\n"
            R"({"id":"a","thread_name":"Ledger work","updated_at":"2026-01-02T09:01:00Z"})"
            "\n"
            R"({"id":"b","thread_name":"","updated_at":"2026-01-02T09:01:00Z"})"
            "\n");
  const auto sessions = sessions_of(AgentKind::Codex, database);
  ASSERT_EQ(sessions.size(), 2u);
  for (const auto& s : sessions) EXPECT_EQ(s.title, s.id == "a" ? "Ledger work" : "Fix bug");
}

TEST(AgentStores, APlaceholderIsNoName) {
  // Whitespace around a real name still counts as a given name. "Untitled" is a placeholder in
  // either case. A "New session -" or "Child session -" prefix is a placeholder only when a
  // timestamp follows it, so "New session - tomorrow", a bare "New session" and "Untitled ledger"
  // all count as given names.
  const std::pair<std::string_view, bool> cases[] = {
      {"Ledger work", true},
      {"  Ledger work ", true},
      {"", false},
      {" \n\t", false},
      {"Untitled", false},
      {"untitled", false},
      {"New session - 2026-11-16T11:57:21.000Z", false},
      {"Child session - 2026-11-16T11:57:21.000Z", false},
      {"New session - tomorrow", true},
      {"New session", true},
      {"Untitled ledger", true},
  };
  for (const auto& [name, given] : cases) EXPECT_EQ(text::is_given_name(name), given) << name;
}

// What the agent shows as one session is one row: a subagent's own thread,
// child session or transcript is never listed beside its parent.
TEST(AgentStores, ASubagentsWorkIsItsParentsNeverASessionOfItsOwn) {
  struct Case {
    const char* what;
    AgentKind agent;
    std::string sql;                                         // for a database agent
    std::vector<std::pair<std::string, std::string>> files;  // for the others, below the home
    std::vector<std::string> listed;
  };
  const std::string claude_line =
      R"({"type":"user","sessionId":"c-1","cwd":"/w","uuid":"u1","timestamp":"2026-01-02T09:00:00Z","message":{"role":"user","content":"fix the ledger totals"}})";
  // Same session id as the main request, but marked as a side chain, so it is a subagent's line
  // inside the parent's session.
  const std::string side_line =
      R"({"type":"user","isSidechain":true,"sessionId":"c-1","cwd":"/w","uuid":"u2","timestamp":"2026-01-02T09:00:01Z","message":{"role":"user","content":"explore"}})";
  const std::string cursor_line =
      R"({"role":"user","message":{"content":[{"type":"text","text":"fix the ledger totals"}]}})";
  // Thread subagents are recognised by a JSON source (a spawn or a review), by a 'subagent'
  // thread_source, by a parent_thread_id, or by a spawn edge. Setting 'user' on a shows that a
  // non-subagent source keeps a thread listed. Child sessions have a parent_id. For the transcript
  // agents, side-chain lines, agent- files and files under a subagents folder must all fold into
  // c-1.
  const Case cases[] = {
      {"Codex, a subagent by its source",
       AgentKind::Codex,
       kCodexFirst + codex_thread("a", "cli") +
           codex_thread("s",
                        R"({"subagent":{"thread_spawn":{"parent_thread_id":"a","depth":1}}})") +
           codex_thread("r", R"({"subagent":"review"})"),
       {},
       {"a"}},
      {"Codex, a subagent by its kind, its parent or its spawn edge",
       AgentKind::Codex,
       kCodexLatest + codex_thread("a", "cli") + codex_thread("k", "cli") +
           codex_thread("p", "cli") + codex_thread("e", "cli") +
           "UPDATE threads SET thread_source = 'subagent' WHERE id = 'k';"
           "UPDATE threads SET thread_source = 'user' WHERE id = 'a';"
           "UPDATE threads SET parent_thread_id = 'a' WHERE id = 'p';"
           "INSERT INTO thread_spawn_edges VALUES ('a', 'e', 'open');",
       {},
       {"a"}},
      {"OpenCode, a child session",
       AgentKind::OpenCode,
       kOpenCodeFirst + opencode_session("ses_a", "Ledger totals") +
           opencode_session("ses_c", "Child session - 2026-11-16T11:57:21.000Z", "ses_a"),
       {},
       {"ses_a"}},
      {"Claude Code, a subagent's file and its lines",
       AgentKind::ClaudeCode,
       "",
       {{".claude/projects/-w/c-1.jsonl", claude_line + "\n" + side_line + "\n"},
        {".claude/projects/-w/agent-1a2b.jsonl", side_line + "\n"},
        {".claude/projects/-w/c-1/subagents/agent-3c4d.jsonl", side_line + "\n"}},
       {"c-1"}},
      {"Cursor, a subagent's transcript",
       AgentKind::Cursor,
       "",
       {{".cursor/projects/w/agent-transcripts/c-1.jsonl", cursor_line + "\n"},
        {".cursor/projects/w/agent-transcripts/c-1/subagents/s.jsonl", cursor_line + "\n"}},
       {"c-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    fs::path source;
    // An empty sql marks a file-based case; those write their files under the home and read from
    // that agent's root folder instead.
    if (!c.sql.empty()) {
      source = home.path() / "agent.db";
      make_database(source, c.sql);
    } else {
      for (const auto& [relative, text] : c.files) home.write(relative, text);
      source = home.path() / (c.agent == AgentKind::Cursor ? ".cursor" : ".claude/projects");
    }
    const auto sessions = sessions_of(c.agent, source);
    std::vector<std::string> ids = ids_of(sessions);
    // These ids are compared only after their last ':'. When an id has no ':', rfind gives npos
    // and npos + 1 wraps to 0, so the whole id is kept.
    if (c.agent == AgentKind::Cursor)
      for (auto& id : ids) id = id.substr(id.rfind(':') + 1);
    EXPECT_EQ(ids, c.listed);
  }
}

}  // namespace agent_stores_test
}  // namespace
}  // namespace tamsel
