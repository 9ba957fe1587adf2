/*
 * Exercises the index writers against real files in temporary folders. write_index rewrites every
 * session while keeping metadata, snapshots and, through an optional keep callback, stored
 * sessions whose history went unread; replace_sessions_for_sources and replace_sessions_of_agents
 * replace only a subset. Results are checked with raw queries over the plain and full-text tables,
 * with search_index, and with FTS5 integrity checks after each step. Further cases cover rollback
 * when a late insert fails, the write-ahead log after a rewrite, the room estimates
 * (estimated_rows_bytes, estimate_sample, parse_remembered_room), long tool outputs whose middle
 * words live in output_fts, and search texts stored packed.
 */
#include "persistent_index/write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "blocks/content_blocks.h"
#include "core/persistent_index/index_test_support.h"
#include "persistent_index/index_file.h"
#include "persistent_index/read_index.h"
#include "persistent_index/rules_upgrade.h"
#include "persistent_index/search_query.h"
#include "preview/whole_figures.h"
#include "support/test_support.h"
#include "support/text.h"

namespace tamsel::persistent_index {
namespace {

using namespace testing;
using models::MessageRole;
using ::tamsel::testing::TempDir;

// Appends one User message per text, with ids "<session id>-m<i>". For example, session "old" with
// {"x"} gains the message "old-m0".
models::AgentSession with_messages(models::AgentSession s, std::vector<std::string> texts) {
  for (std::size_t i = 0; i < texts.size(); ++i)
    s.messages.push_back(message(s.id + "-m" + std::to_string(i), MessageRole::User, texts[i]));
  return s;
}

// Every table's session keys, for comparing whole-index states.
struct IndexState {
  // One list of rows per table. The defaulted == lets a test compare two whole states in one
  // expectation.
  std::vector<Row> sessions, messages, session_fts, message_fts;
  bool operator==(const IndexState&) const = default;
};

// Every query is fully ordered, so two states compare equal whatever order their rows were
// inserted in.
IndexState state_of(const std::filesystem::path& path) {
  auto db = open_raw(path);
  return IndexState{
      query_rows(db, "SELECT agent, id, source_path, summary FROM sessions ORDER BY agent, id"),
      query_rows(db,
                 "SELECT agent, session_id, id, text FROM messages ORDER BY agent, session_id, id"),
      query_rows(
          db, "SELECT agent, session_id, search_body FROM session_fts ORDER BY agent, session_id"),
      query_rows(
          db, "SELECT agent, session_id, text FROM message_fts ORDER BY agent, session_id, text"),
  };
}

// Builds the SQL by joining the given names. DISTINCT turns a session with several messages into a
// single row.
std::vector<Row> stored_ids(const std::filesystem::path& path, const std::string& table,
                            const std::string& id_column) {
  auto db = open_raw(path);
  return query_rows(db, "SELECT DISTINCT " + id_column + " FROM " + table + " ORDER BY 1");
}

TEST(WriteIndex, ReplacesAllSessionsAndKeepsMetadataAndSnapshots) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  // A first index holding one Amp session, which the next write must remove.
  ASSERT_TRUE(
      write_index(path, {with_messages(session(AgentKind::Amp, "old", "/s/old"), {"x"})}).ok());
  // Planted after the first write, so the expectations below show that a second full rewrite
  // leaves both the signature and the snapshot row alone.
  open_raw(path).execute(
      "INSERT INTO metadata VALUES ('source_signature', 'sig');"
      "INSERT INTO source_snapshots VALUES ('amp', '/s', 1, 'fp', NULL, 5);");

  // before and after bracket the write, so the stamp it records must fall between them.
  const auto before = now_millis();
  auto written = write_index(path, {with_messages(session(AgentKind::Cursor, "new", "/s/new"),
                                                  {"hello world", "second"})});
  const auto after = now_millis();
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(written->sessions, 1u);
  EXPECT_EQ(written->messages, 2u);
  EXPECT_EQ(stored_ids(path, "sessions", "id"), (std::vector<Row>{{"new"}}));
  EXPECT_EQ(stored_ids(path, "message_fts", "session_id"), (std::vector<Row>{{"new"}}));
  EXPECT_EQ(stored_ids(path, "session_fts", "session_id"), (std::vector<Row>{{"new"}}));

  auto db = open_raw(path);
  EXPECT_EQ(query_rows(db, "SELECT value FROM metadata WHERE key = 'source_signature'"),
            std::vector<Row>{{"sig"}});
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM source_snapshots"), 1);
  auto stamp =
      query_rows(db, "SELECT value, typeof(value) FROM metadata WHERE key = 'last_indexed_at_ms'");
  ASSERT_EQ(stamp.size(), 1u);
  // The stamp is stored as text, which is why std::stoull reads it.
  EXPECT_EQ(stamp[0][1], std::optional<std::string>("text"));
  const auto stamped = std::stoull(*stamp[0][0]);
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
  // The full-text table is queried directly: "world" occurs only in the new session's first
  // message.
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM message_fts WHERE message_fts MATCH 'world'"), 1);

  // An empty list empties all four session tables. The snapshot row is not touched even then.
  auto emptied = write_index(path, {});
  ASSERT_TRUE(emptied.ok());
  EXPECT_EQ(emptied->sessions, 0u);
  EXPECT_EQ(emptied->messages, 0u);
  for (const char* table : {"sessions", "messages", "session_fts", "message_fts"})
    EXPECT_EQ(query_int(db, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM source_snapshots"), 1);
}

TEST(WriteIndex, KeepsTheStoredSessionsOfHistoryItCouldNotRead) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  // Where each session was read from, stored beside it and asked with it.
  const HistorySources sources{{history_source_key(AgentKind::Amp, "kept"), "/amp"}};
  ASSERT_TRUE(
      write_index(path,
                  {with_messages(session(AgentKind::Amp, "kept", "/amp/k.jsonl"),
                                 {"needle text", "second"}),
                   with_messages(session(AgentKind::Amp, "again", "/amp/a.jsonl"), {"old copy"}),
                   with_messages(session(AgentKind::Amp, "gone", "/amp/g.jsonl"), {"x"}),
                   with_messages(session(AgentKind::PiAgent, "other", "/pi/o.jsonl"), {"y"})},
                  {}, nullptr, &sources)
          .ok());
  std::vector<std::string> asked;
  // Records each question as "<slug> <source path> <read-from folder>". It keeps only Amp sessions
  // other than the one at /amp/g.jsonl, so PiAgent's "other" is asked about but dropped.
  auto keep = [&asked](AgentKind agent, std::string_view source, std::string_view read_from) {
    asked.push_back(std::string(slug(agent)) + " " + std::string(source) + " " +
                    std::string(read_from));
    return agent == AgentKind::Amp && source != "/amp/g.jsonl";
  };
  auto written =
      write_index(path,
                  {with_messages(session(AgentKind::Amp, "again", "/amp/a.jsonl"), {"new copy"}),
                   with_messages(session(AgentKind::Cursor, "new", "/c/n.db"), {"z"})},
                  keep);
  ASSERT_TRUE(written.ok()) << written.error().message;
  // The kept session with both its messages, the two written ones.
  EXPECT_EQ(written->sessions, 3u);
  // 4 = both messages of "kept" plus one each for "again" and "new".
  EXPECT_EQ(written->messages, 4u);
  EXPECT_EQ(stored_ids(path, "sessions", "id"), (std::vector<Row>{{"again"}, {"kept"}, {"new"}}));
  EXPECT_EQ(stored_ids(path, "session_fts", "session_id"),
            (std::vector<Row>{{"again"}, {"kept"}, {"new"}}));
  // A session written again is not asked about: the new copy replaces it.
  std::sort(asked.begin(), asked.end());
  // Only sessions missing from the new list are asked about. The read-from folder is filled in
  // only for "kept", the one key present in sources, and is empty for the rest.
  EXPECT_EQ(asked,
            (std::vector<std::string>{"amp /amp/g.jsonl ", "amp /amp/k.jsonl /amp",
                                      std::string(slug(AgentKind::PiAgent)) + " /pi/o.jsonl "}));
  auto db = open_raw(path);
  // The kept session's read-from folder survives the rewrite in session_sources.
  EXPECT_EQ(query_rows(db, "SELECT source FROM session_sources WHERE id = 'kept'"),
            std::vector<Row>{{"/amp"}});
  // The rewritten copy replaced the old "old copy" text.
  EXPECT_EQ(query_rows(db, "SELECT text FROM messages WHERE session_id = 'again'"),
            std::vector<Row>{{"new copy"}});
  // The kept session is still found by its words.
  EXPECT_EQ(query_rows(db, "SELECT session_id FROM message_fts WHERE message_fts MATCH 'needle'"),
            std::vector<Row>{{"kept"}});

  // Nothing to keep: the plain rewrite.
  auto plain =
      write_index(path, {}, [](AgentKind, std::string_view, std::string_view) { return false; });
  // A keep callback that refuses everything leaves nothing stored, just as a rewrite without one
  // would.
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->sessions, 0u);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM message_fts"), 0);
}

// Every row of every stored table (the full-text tables' own pages
// included), the indexing time and generation left out.
std::vector<Row> every_stored_row(const std::filesystem::path& path) {
  auto db = open_raw(path);
  std::vector<Row> rows;
  // Virtual tables are skipped, but the plain tables that back the full-text indexes are not, so
  // their contents are compared as well.
  for (const Row& table : query_rows(db,
                                     "SELECT name FROM sqlite_schema WHERE type = 'table' AND "
                                     "sql NOT LIKE 'CREATE VIRTUAL%' ORDER BY name")) {
    const std::string name = *table[0];
    std::string sql = "SELECT * FROM \"" + name + "\"";
    // These two metadata values differ between any two writes, so they are left out of the
    // comparison.
    if (name == "metadata") sql += " WHERE key NOT IN ('last_indexed_at_ms', 'index_generation')";
    for (Row row : query_rows(db, sql + " ORDER BY 1, 2")) {
      // Each row is prefixed with its table's name, so rows of different tables never match each
      // other.
      row.insert(row.begin(), name);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

TEST(WriteIndex, ARewriteThatUsesItsSessionsUpStoresTheSameRows) {
  // More sessions than the writer derives at once, so sessions are let go
  // while the next ones are still being worked out; a repeated key whose
  // second copy is left out; long outputs' words; a preview whose whole
  // conversation comes as texts of its own.
  std::vector<models::AgentSession> sessions;
  // 150 sessions, each with two texts plus a long Bash call whose output words are unique to it,
  // such as "middle_word_149".
  for (int i = 0; i < 150; ++i) {
    auto s = with_messages(session(AgentKind::ClaudeCode, "s" + std::to_string(i),
                                   "/h/s" + std::to_string(i) + ".jsonl", 10'000 - i),
                           {"asked " + std::to_string(i), "answered"});
    auto call = message("t" + std::to_string(i), MessageRole::Tool, "go test\n\nok head\n[…]\nFAIL",
                        1500, "Bash");
    call.output_words = "middle_word_" + std::to_string(i) + " other words";
    s.messages.push_back(std::move(call));
    s.message_count = static_cast<std::uint32_t>(s.messages.size());
    sessions.push_back(std::move(s));
  }
  // A second "s10", placed at position 70 after the original at position 10. The expectation on
  // source_path shows the first copy is the one stored.
  sessions.insert(sessions.begin() + 70,
                  with_messages(session(AgentKind::ClaudeCode, "s10", "/h/again.jsonl", 50),
                                {"the older copy"}));
  auto preview = with_messages(session(AgentKind::Codex, "thread", "/c/state.sqlite"), {"first"});
  preview.whole_summary = "Files (1)\n/src/main.rs";
  preview.whole_text = "Bash\nevery word of the thread";
  sessions.push_back(std::move(preview));

  TempDir dir;
  const auto kept = dir.path() / "kept.sqlite";
  const auto used = dir.path() / "used.sqlite";
  const HistorySources sources{{history_source_key(AgentKind::Codex, "thread"), "/c"}};
  // The first write gets the named vector, the second a temporary copy built from it. Both must
  // store identical rows.
  auto copied = write_index(kept, sessions, {}, nullptr, &sources);
  ASSERT_TRUE(copied.ok()) << copied.error().message;
  auto written =
      write_index(used, std::vector<models::AgentSession>(sessions), {}, nullptr, &sources);
  ASSERT_TRUE(written.ok()) << written.error().message;

  EXPECT_EQ(written->sessions, copied->sessions);
  EXPECT_EQ(written->messages, copied->messages);
  EXPECT_EQ(every_stored_row(used), every_stored_row(kept));
  auto db = open_raw(used);
  EXPECT_EQ(query_rows(db, "SELECT source_path FROM sessions WHERE id = 's10'"),
            std::vector<Row>{{"/h/s10.jsonl"}});
  // Found by words only the let-go conversations held.
  for (const char* word : {"middle_word_149", "every"}) {
    auto found = search_index(used, word);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->size(), 1u) << word;
  }
}

// The indexes on the plain tables, as a fresh file has them.
std::vector<Row> row_indexes(const std::filesystem::path& path) {
  // Only named indexes whose SQL is stored: the automatic ones have no sql.
  auto db = open_raw(path);
  return query_rows(db,
                    "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL "
                    "ORDER BY name");
}

TEST(WriteIndex, ARewriteLeavesEveryIndexAsAFreshFileHasItAndInStepWithItsRows) {
  TempDir dir;
  const auto fresh = dir.path() / "fresh.sqlite";
  ASSERT_TRUE(open_index_for_write(fresh).ok());
  const std::vector<Row> expected = row_indexes(fresh);
  // A fresh file has five such indexes, and every rewrite below must leave exactly these.
  ASSERT_EQ(expected.size(), 5u);

  auto with_output = [](models::AgentSession s, std::string words) {
    auto call = message(s.id + "-t", MessageRole::Tool, "go test\n\nok head\n[…]\nFAIL", 1500,
                        "Bash");
    call.output_words = std::move(words);
    s.messages.push_back(std::move(call));
    s.message_count = static_cast<std::uint32_t>(s.messages.size());
    return s;
  };
  auto claude = [&](const std::string& id, std::string words) {
    return with_output(
        with_messages(session(AgentKind::ClaudeCode, id, "/h/" + id + ".jsonl"), {"asked " + id}),
        std::move(words));
  };
  // Keeps every stored session that a write does not list.
  auto keep_unseen = [](AgentKind, std::string_view, std::string_view) { return true; };
  const auto path = dir.path() / "index.sqlite";
  struct Step {
    const char* name;
    std::function<db::SqliteResult<InsertedRows>()> rewrite;
    std::vector<Row> sessions;
    const char* found;  // a word of an output only the last write stored
  };
  const Step steps[] = {
      {"a first build", [&] { return write_index(path, {claude("a", "alpha_word")}); },
       {{"a"}}, "alpha_word"},
      {"every session again",
       [&] { return write_index(path, {claude("a", "beta_word"), claude("b", "gamma_word")}); },
       {{"a"}, {"b"}}, "gamma_word"},
      // The kept sessions' output rows stay, looked up by key as the others
      // are written.
      {"keeping what it did not read",
       [&] { return write_index(path, {claude("c", "delta_word")}, keep_unseen); },
       {{"a"}, {"b"}, {"c"}}, "delta_word"},
      {"a session's words again, kept",
       [&] { return write_index(path, {claude("c", "delta_word"), claude("d", "eta_word")},
                                keep_unseen); },
       {{"a"}, {"b"}, {"c"}, {"d"}}, "eta_word"},
      {"nothing kept", [&] { return write_index(path, {claude("e", "zeta_word")}); }, {{"e"}},
       "zeta_word"},
  };
  // After each step the file must pass SQLite's integrity check, hold exactly the expected
  // sessions, keep output_fts consistent with its rows (FTS5's integrity-check command fails
  // otherwise), and find the output word written last.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    auto written = step.rewrite();
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(row_indexes(path), expected);
    auto db = open_raw(path);
    EXPECT_EQ(query_rows(db, "PRAGMA integrity_check"), std::vector<Row>{{"ok"}});
    // Checked in the same order as the sessions listed for each step.
    EXPECT_EQ(query_rows(db, "SELECT id FROM sessions ORDER BY updated_at_ms DESC, id"),
              step.sessions);
    EXPECT_TRUE(db.execute("INSERT INTO output_fts(output_fts) VALUES('integrity-check')").ok());
    auto found = search_index(path, step.found);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->size(), 1u);
  }
}

TEST(Rewrites, FailingStepLeavesTheOldIndexIntact) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  ASSERT_TRUE(
      write_index(path,
                  {with_messages(session(AgentKind::Amp, "keep", "/s/keep"), {"durable walrus"}),
                   with_messages(session(AgentKind::Codex, "also", "/s/also"), {"second session"})})
          .ok());
  // A message the file refuses, late in the write, after the deletes ran.
  open_raw(path).execute(
      "CREATE TRIGGER refuse_boom BEFORE INSERT ON messages WHEN NEW.text = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'boom refused'); END;");
  const IndexState before = state_of(path);
  const std::vector<Row> indexes_before = row_indexes(path);
  // It reuses /s/keep as its source path, so the per-source rewrite deletes "keep" before the
  // insert of "boom" fails.
  const auto failing = with_messages(session(AgentKind::Amp, "new", "/s/keep"), {"fine", "boom"});

  struct Case {
    const char* name;
    std::function<db::SqliteResult<InsertedRows>()> rewrite;
  };
  const Case cases[] = {
      {"full", [&] { return write_index(path, {failing}); }},
      {"per source", [&] { return replace_sessions_for_sources(path, {"/s/keep"}, {failing}); }},
      {"per agent", [&] { return replace_sessions_of_agents(path, {AgentKind::Amp}, {failing}); }},
  };
  // Each of the three writers must roll back completely: the same rows, the same indexes, and
  // "walrus" still found.
  for (const auto& c : cases) {
    auto result = c.rewrite();
    ASSERT_FALSE(result.ok()) << c.name;
    // The trigger's RAISE text is passed through as the writer's error message.
    EXPECT_EQ(result.error().message, "boom refused") << c.name;
    EXPECT_EQ(state_of(path), before) << c.name;
    EXPECT_EQ(row_indexes(path), indexes_before) << c.name;
    auto db = open_raw(path);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM message_fts WHERE message_fts MATCH 'walrus'"), 1)
        << c.name;
  }
}

// Stored paths probe prefix matching. "_" and "%" must not act as wildcards (bXc, b%c), case must
// match (/A/B_C), and "/a/b_cd.jsonl" only shares a prefix, so none of these are replaced.
TEST(ReplaceSessionsForSources, MatchesThePathAndItsFolderByteForByte) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  const std::vector<models::AgentSession> stored = {
      with_messages(session(AgentKind::Amp, "exact", "/a/b_c"), {"exact source"}),
      with_messages(session(AgentKind::Amp, "below", "/a/b_c/x.jsonl"), {"below source"}),
      with_messages(session(AgentKind::Amp, "sibling", "/a/bXc/y.jsonl"), {"sibling source"}),
      with_messages(session(AgentKind::Amp, "percent", "/a/b%c/q.jsonl"), {"percent source"}),
      with_messages(session(AgentKind::Amp, "upper", "/A/B_C/z.jsonl"), {"upper source"}),
      with_messages(session(AgentKind::Amp, "longer", "/a/b_cd.jsonl"), {"longer name"}),
      with_messages(session(AgentKind::Codex, "moved", "/other/m.jsonl"), {"before the move"}),
  };
  ASSERT_TRUE(write_index(path, stored).ok());
  // A row of an agent we do not know is never deleted by a source.
  open_raw(path).execute(
      "INSERT INTO sessions (agent, id, project_id, title, created_at_ms, updated_at_ms, "
      "input_tokens, output_tokens, source_path, summary) "
      "VALUES ('claude', 'foreign', '', '', 0, 0, 0, 0, '/a/b_c/w.jsonl', '')");

  const std::vector<models::AgentSession> fresh = {
      with_messages(session(AgentKind::Amp, "fresh", "/a/b_c/n.jsonl"), {"fresh one"}),
      with_messages(session(AgentKind::Codex, "moved", "/a/b_c/m.jsonl"), {"after the move"}),
  };
  // One folder source: "exact" and "below" go, and "moved" is replaced by its new copy even though
  // it was stored under /other.
  auto replaced = replace_sessions_for_sources(path, {"/a/b_c"}, fresh);
  ASSERT_TRUE(replaced.ok()) << replaced.error().message;
  // Two sessions written, fresh and moved, with one message each.
  EXPECT_EQ(replaced->sessions, 2u);
  EXPECT_EQ(replaced->messages, 2u);

  const std::vector<Row> remaining = {{"foreign"}, {"fresh"},   {"longer"}, {"moved"},
                                      {"percent"}, {"sibling"}, {"upper"}};
  // Seven remain. "foreign" is the only one without messages, which is why the lists below hold
  // six.
  EXPECT_EQ(stored_ids(path, "sessions", "id"), remaining);
  const std::vector<Row> with_rows = {{"fresh"},   {"longer"},  {"moved"},
                                      {"percent"}, {"sibling"}, {"upper"}};
  EXPECT_EQ(stored_ids(path, "messages", "session_id"), with_rows);
  EXPECT_EQ(stored_ids(path, "message_fts", "session_id"), with_rows);
  EXPECT_EQ(stored_ids(path, "session_fts", "session_id"), with_rows);
  auto db = open_raw(path);
  EXPECT_EQ(query_rows(db, "SELECT source_path FROM sessions WHERE id = 'moved'"),
            std::vector<Row>{{"/a/b_c/m.jsonl"}});
  EXPECT_EQ(query_rows(db, "SELECT text FROM messages WHERE session_id = 'moved'"),
            std::vector<Row>{{"after the move"}});
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM message_fts WHERE message_fts MATCH 'move'"), 1);
}

TEST(ReplaceSessionsForSources, WithoutSourcesReplacesOnlyTheGivenSessions) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  ASSERT_TRUE(
      write_index(path, {with_messages(session(AgentKind::PiAgent, "a", "/p/a"), {"old text"}),
                         with_messages(session(AgentKind::PiAgent, "b", "/p/b"), {"untouched"})})
          .ok());
  // With no sources, only sessions whose keys appear in the list are replaced; "b" keeps its text
  // and its full-text row.
  auto replaced = replace_sessions_for_sources(
      path, {}, {with_messages(session(AgentKind::PiAgent, "a", "/p/a"), {"new text"})});
  ASSERT_TRUE(replaced.ok()) << replaced.error().message;
  auto db = open_raw(path);
  EXPECT_EQ(query_rows(db, "SELECT session_id, text FROM message_fts ORDER BY session_id"),
            (std::vector<Row>{{"a", "new text"}, {"b", "untouched"}}));
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM session_fts"), 2);
}

// A Codex thread is stored under its rollout file, not its database: the
// agent's sessions go wherever they came from, other agents' stay.
TEST(ReplaceSessionsOfAgents, ReplacesEveryStoredSessionOfTheAgentAlone) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  ASSERT_TRUE(
      write_index(path,
                  {with_messages(session(AgentKind::Codex, "rolled", "/r/rollout.jsonl"), {"one"}),
                   with_messages(session(AgentKind::Codex, "bare", "/c/state_5.sqlite"), {"two"}),
                   with_messages(session(AgentKind::Amp, "amp", "/r/amp.jsonl"), {"three"})})
          .ok());
  // Both Codex sessions go, whatever path they were stored under, and the Amp session remains.
  auto replaced = replace_sessions_of_agents(
      path, {AgentKind::Codex},
      {with_messages(session(AgentKind::Codex, "new", "/r/new.jsonl"), {"four"})});
  ASSERT_TRUE(replaced.ok()) << replaced.error().message;
  const std::vector<Row> remaining = {{"amp"}, {"new"}};
  for (const char* table : {"sessions", "session_fts"})
    EXPECT_EQ(stored_ids(path, table, table == std::string("sessions") ? "id" : "session_id"),
              remaining)
        << table;
  for (const char* table : {"messages", "message_fts"})
    EXPECT_EQ(stored_ids(path, table, "session_id"), remaining) << table;
}

TEST(WriteIndex, WriteAheadLogIsTruncatedAfterARewrite) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  std::vector<models::AgentSession> many;
  // 50 sessions, each with one 20000-byte message of a single letter, 'a' + i % 26.
  for (int i = 0; i < 50; ++i)
    many.push_back(with_messages(session(AgentKind::Amp, std::to_string(i), "/s"),
                                 {std::string(20000, 'a' + i % 26)}));
  ASSERT_TRUE(write_index(path, {}).ok());
  // An idle second connection (the app while the probe writes) keeps the log
  // file from being removed when the writer closes.
  auto idle = open_raw(path);
  // The query makes the idle connection actually read the file before the write.
  EXPECT_EQ(query_int(idle, "SELECT COUNT(*) FROM sessions"), 0);
  ASSERT_TRUE(write_index(path, many).ok());
  std::filesystem::path wal = path;
  wal += "-wal";
  // The log file must be absent or zero bytes long once the write returns.
  EXPECT_EQ(std::filesystem::exists(wal) ? std::filesystem::file_size(wal) : 0u, 0u);
  auto sessions = read_index(path);
  ASSERT_TRUE(sessions.ok());
  EXPECT_EQ(sessions->size(), 50u);
}

// The room an upgrade asks for is what its rows take under this build's
// rules, measured on a sample and scaled: near the size the same sessions
// take once written, whether the history is many small sessions, a few far
// larger than the sample beside them, or long messages.
TEST(RoomForRewrite, TheRowsAreEstimatedNearTheSizeTheyTakeWritten) {
  // Builds "word<n % 997> " repeatedly, starting from n = seed, until the text reaches at least
  // the given number of bytes.
  const auto words = [](std::size_t bytes, int seed) {
    std::string text;
    for (int n = seed; text.size() < bytes; ++n) text += "word" + std::to_string(n % 997) + " ";
    return text;
  };
  const auto sessions_of = [&](int count, int messages, std::size_t bytes, const std::string& id) {
    std::vector<models::AgentSession> out;
    for (int i = 0; i < count; ++i) {
      auto s =
          session(AgentKind::ClaudeCode, id + std::to_string(i), "/s/" + id + std::to_string(i));
      for (int m = 0; m < messages; ++m)
        s.messages.push_back(message(s.id + "-" + std::to_string(m),
                                     m % 2 ? MessageRole::Assistant : MessageRole::User,
                                     words(bytes, i * 31 + m)));
      out.push_back(std::move(s));
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<models::AgentSession> sessions;
  };
  std::vector<Case> cases;
  cases.push_back({"many small sessions", sessions_of(200, 6, 200, "small")});
  {
    auto mixed = sessions_of(150, 6, 300, "small");
    for (auto& large : sessions_of(3, 120, 10000, "large")) mixed.push_back(std::move(large));
    cases.push_back({"a few large sessions beside small ones", std::move(mixed)});
  }
  cases.push_back({"long messages", sessions_of(20, 20, 10000, "long")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path() / "index.sqlite";
    ASSERT_TRUE(write_index(path, {}).ok());
    // The truncating checkpoint moves all logged pages into the main file first, so page_count ×
    // page_size measures everything written.
    const auto bytes = [&] {
      auto connection = open_index_for_write(path);
      EXPECT_TRUE(connection->execute("PRAGMA wal_checkpoint(TRUNCATE)").ok());
      auto pages = connection->prepare("PRAGMA page_count");
      auto size = connection->prepare("PRAGMA page_size");
      EXPECT_TRUE(pages->step().ok() && size->step().ok());
      return static_cast<double>(pages->column_int64(0) * size->column_int64(0));
    };
    // The empty index's size is subtracted, so only the rows themselves are compared with the
    // estimate.
    const double empty = bytes();
    ASSERT_TRUE(write_index(path, c.sessions).ok());
    const double written = bytes() - empty;
    const double estimated = static_cast<double>(estimated_rows_bytes(c.sessions));
    // The estimate must fall strictly between 0.6 and 1.6 times the measured growth.
    EXPECT_GT(estimated, written * 0.6) << estimated << " for " << written;
    EXPECT_LT(estimated, written * 1.6) << estimated << " for " << written;
  }
}

// The estimate writes a few MB of sessions, whatever the history's size,
// taken along the whole list; a history of only large sessions is measured
// by the smallest of them.
TEST(RoomForRewrite, TheEstimateWritesAFewMegabytesSpreadOverTheHistory) {
  // Message i of each session is bytes + i % 100 long, so sessions differ slightly and the bytes
  // of a sample identify which sessions it chose.
  const auto sessions_of = [](int count, int messages, std::size_t bytes) {
    std::vector<models::AgentSession> out;
    for (int i = 0; i < count; ++i) {
      auto s = session(AgentKind::Codex, "s" + std::to_string(i), "/s/" + std::to_string(i));
      for (int m = 0; m < messages; ++m)
        s.messages.push_back(message(s.id + "-" + std::to_string(m), MessageRole::User,
                                     std::string(bytes + static_cast<std::size_t>(i % 100), 'w')));
      out.push_back(std::move(s));
    }
    return out;
  };
  const auto text_of = [](const models::AgentSession& s) {
    std::uint64_t bytes = 0;
    for (const auto& m : s.messages) bytes += m.text.size();
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<models::AgentSession> sessions;
    std::uint64_t least, most;  // the sample's text
  };
  constexpr std::uint64_t kMB = 1 << 20;
  std::vector<Case> cases;
  // The whole history is 4 × (2000 + … + 2039) = 323120 bytes, so the sample must take every
  // session.
  cases.push_back({"a small history, whole", sessions_of(40, 4, 2000), 320000, 330000});
  // About 16 MB of text in all, of which the sample must take between 2 and 10 MB.
  cases.push_back({"a large history", sessions_of(2000, 4, 2000), 2 * kMB, 10 * kMB});
  // Exactly 4000000 means the one session with i = 0: 40 × 100000.
  cases.push_back({"only large sessions", sessions_of(5, 40, 100000), 4000000, 4000000});
  {
    // A few KB of small sessions would stand for megabytes of large ones.
    auto mixed = sessions_of(3, 2, 200);
    for (auto& large : sessions_of(2, 20, 100000)) mixed.push_back(std::move(large));
    // The first large session alone holds 20 × 100000 = 2000000 bytes. The bounds allow the small
    // sessions beside it (1206 bytes at most) but not the second large one (another 2000020).
    cases.push_back({"large sessions holding most of the text", std::move(mixed), 2000000,
                     2010000});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sample = estimate_sample(c.sessions);
    ASSERT_FALSE(sample.empty());
    std::uint64_t text = 0;
    for (const std::size_t at : sample) text += text_of(c.sessions.at(at));
    EXPECT_GE(text, c.least);
    EXPECT_LE(text, c.most);
    // The first sampled index lies in the first quarter of the list and, if there are several, the
    // last lies in the final quarter, so the sample spans the history.
    EXPECT_LT(sample.front(), c.sessions.size() / 4 + 1);
    if (sample.size() > 1) {
      EXPECT_GE(sample.back(), c.sessions.size() * 3 / 4);
    }
  }
}

// What a rewrite measured is read back as written, scaled by the rows the
// index holds now against then, and an older lone figure stands as it is;
// anything else is no figure at all.
TEST(RoomForRewrite, TheRememberedRoomFollowsTheRowsBothWays) {
  struct Case {
    const char* text;
    std::optional<RememberedRoom> read;
    std::uint64_t rows_now;
    std::uint64_t needed_now;
  };
  // "needed rows" scales in proportion: 3000 for 1000 rows becomes 6000 for 2000 rows, and 0 for
  // none. A product past 64 bits, such as 2^63 / 3 × 12, is capped at UINT64_MAX. A lone figure,
  // or a row count of 0, is returned unscaled. A trailing space, a sign, a third field or a figure
  // overflowing 64 bits gives no value.
  const std::vector<Case> cases = {
      {"3000 1000", RememberedRoom{3000, 1000}, 1000, 3000},
      {"3000 1000", RememberedRoom{3000, 1000}, 2000, 6000},
      {"3000 1000", RememberedRoom{3000, 1000}, 500, 1500},
      {"3000 1000", RememberedRoom{3000, 1000}, 0, 0},
      {"18446744073709551615 1", RememberedRoom{UINT64_MAX, 1}, 1000, UINT64_MAX},
      {"9223372036854775808 3", RememberedRoom{1ULL << 63, 3}, 12, UINT64_MAX},
      {"3000", RememberedRoom{3000, 0}, 500, 3000},
      {"3000 0", RememberedRoom{3000, 0}, 500, 3000},
      {"", std::nullopt, 0, 0},
      {"3000 ", std::nullopt, 0, 0},
      {"-3 10", std::nullopt, 0, 0},
      {"3000 10 1", std::nullopt, 0, 0},
      {"99999999999999999999 1", std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    const auto read = parse_remembered_room(c.text);
    EXPECT_EQ(read, c.read);
    if (!read) continue;
    EXPECT_EQ(read->needed_now(c.rows_now), c.needed_now);
    // Writing the value as text and parsing it again must give the same value.
    EXPECT_EQ(parse_remembered_room(remembered_room_text(*read)), read);
  }
}

// The words of a long output follow its message through every rewrite: the
// same words read again keep their row (an appending agent adds none), words
// that changed or went are no longer found, and a stale row never lends its
// words to a message that takes its key later. Every step leaves the
// full-text table whole, and a rewrite of every session clears what went.
TEST(WriteIndex, OutputWordsFollowTheirMessageThroughRewrites) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  // Every call shares the id t1, so each step rewrites the same message key.
  auto call = [](std::string words) {
    auto m = message("t1", MessageRole::Tool, "go test ./...\n\nok head\n[…]\nFAIL tail", 1500,
                     "Bash");
    m.output_words = std::move(words);
    return m;
  };
  auto session_with = [&](std::vector<models::ConversationMessage> messages) {
    auto s = session(AgentKind::ClaudeCode, "s1", "/h/s1.jsonl");
    s.messages = std::move(messages);
    s.message_count = static_cast<std::uint32_t>(s.messages.size());
    return s;
  };
  const auto asked = message("u1", MessageRole::User, "run the tests");
  const auto answered = message("a1", MessageRole::Assistant, "one test fails", 1600);
  auto replace = [&](std::vector<models::ConversationMessage> messages) {
    return replace_sessions_of_agents(path, {AgentKind::ClaudeCode},
                                      {session_with(std::move(messages))})
        .ok();
  };
  auto found = [&](std::string_view query) {
    auto result = search_index(path, query);
    EXPECT_TRUE(result.ok());
    return result.ok() ? result->size() : 0u;
  };
  // Counts rows of outputs and of output_fts_docsize, which holds one row per full-text document.
  auto rows = [&] {
    auto db = open_raw(path);
    return query_rows(db,
                      "SELECT (SELECT count(*) FROM outputs), (SELECT count(*) FROM "
                      "output_fts_docsize)");
  };
  auto whole = [&] {
    auto db = open_raw(path);
    return db.execute("INSERT INTO output_fts(output_fts) VALUES('integrity-check')").ok();
  };

  ASSERT_TRUE(write_index(path, {session_with({asked, call("ok alpha_middle_word")})}).ok());
  EXPECT_EQ(found("alpha_middle_word"), 1u);
  EXPECT_EQ(found("Bash alpha_middle_word go"), 1u);
  // One long output stored, one document indexed.
  EXPECT_EQ(rows(), (std::vector<Row>{{"1", "1"}}));

  struct Step {
    const char* name;
    std::vector<models::ConversationMessage> messages;
    std::vector<const char*> found, missed;
    std::vector<Row> rows;  // outputs, output_fts
  };
  // Expected pairs (outputs, output_fts): same words again keep 1,1. Changed words add a document,
  // 1,2. A short output removes the outputs row, 0,2. The first words again make 1,3.
  const Step steps[] = {
      {"appended", {asked, call("ok alpha_middle_word"), answered}, {"alpha_middle_word"}, {},
       {{"1", "1"}}},
      {"its output changed", {asked, call("ok beta_middle_word"), answered},
       {"beta_middle_word"}, {"alpha_middle_word"}, {{"1", "2"}}},
      // Its row stays until the key is written again, naming no stored message.
      {"the call gone", {asked, answered}, {}, {"alpha_middle_word", "beta_middle_word"},
       {{"1", "2"}}},
      {"the call back with a short output",
       {asked, message("t1", MessageRole::Tool, "go test ./...\n\nok", 1500, "Bash"), answered},
       {"go"}, {"alpha_middle_word", "beta_middle_word"}, {{"0", "2"}}},
      {"the first words again", {asked, call("ok alpha_middle_word"), answered},
       {"alpha_middle_word"}, {"beta_middle_word"}, {{"1", "3"}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(replace(step.messages));
    for (const char* query : step.found) EXPECT_EQ(found(query), 1u) << query;
    for (const char* query : step.missed) EXPECT_EQ(found(query), 0u) << query;
    EXPECT_EQ(rows(), step.rows);
    EXPECT_TRUE(whole());
  }

  // A rewrite of every session with no long output left clears the table.
  ASSERT_TRUE(write_index(path, {session_with({asked, answered})}).ok());
  EXPECT_EQ(rows(), (std::vector<Row>{{"0", "0"}}));
  EXPECT_TRUE(whole());
  EXPECT_EQ(found("alpha_middle_word"), 0u);
}

// An output words' table an earlier build made, keeping its words' places,
// takes the current layout with the next rewrite of every session, and the
// middle's words are found there.
TEST(WriteIndex, ARewriteMakesAnOlderOutputTableInTheCurrentLayout) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  auto s = session(AgentKind::ClaudeCode, "s1", "/h/s1.jsonl");
  auto call = message("t1", MessageRole::Tool, "go test ./...\n\nok head\n[…]\nFAIL tail", 1500,
                      "Bash");
  call.output_words = "ok head gamma_middle_word FAIL tail";
  s.messages = {message("u1", MessageRole::User, "run the tests"), call};
  s.message_count = 2;
  ASSERT_TRUE(write_index(path, {s}).ok());
  {
    auto db = open_raw(path);
    // Recreates output_fts without detail = none and empties outputs, leaving the index as an
    // earlier layout would have it.
    ASSERT_TRUE(db.execute("DROP TABLE output_fts; DELETE FROM outputs; CREATE VIRTUAL TABLE "
                           "output_fts USING fts5(tool_name, text, words, content = '', "
                           "tokenize = 'unicode61 remove_diacritics 2')")
                    .ok());
  }
  ASSERT_TRUE(write_index(path, {s}).ok());
  auto db = open_raw(path);
  // After the rewrite the table's stored definition includes detail = none.
  EXPECT_EQ(query_int(db, "SELECT instr(sql, 'detail = none') > 0 FROM sqlite_schema WHERE "
                          "name = 'output_fts'"),
            1);
  EXPECT_TRUE(db.execute("INSERT INTO output_fts(output_fts) VALUES('integrity-check')").ok());
  auto found = search_index(path, "gamma_middle_word");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->size(), 1u);
}

// `words` said `times` times, joined by spaces.
std::string repeated_words(const std::string& words, int times) {
  // For example, ("x", 3) gives "x x x". A count of zero or less gives an empty string.
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? " " : "") + words;
  return out;
}

// A session's search text is stored packed when long: every writer that
// replaces or removes it takes exactly its words out of the full-text table
// (the table reads them back unpacked), and a search shows them in its
// snippet as a text stored as it is.
TEST(WriteIndex, ASearchTextShortOrPackedIsFoundShownAndReplacedWhole) {
  struct Case {
    const char* name;
    std::string said;  // the conversation's words, beyond its preview
    const char* type;  // how the search text is stored
  };
  // 200 × 17 characters plus 199 spaces = 3599 bytes, long enough that the search text is stored
  // as a blob.
  const std::string filler = repeated_words("lorem ipsum dolor", 200);
  const Case cases[] = {
      {"short", "a stale quokka cache", "text"},
      {"long", filler + " a stale quokka cache " + filler, "blob"},
      // Decomposed as it came (o + circumflex): stored and indexed composed.
      {"long, decomposed", filler + " quokka lo\xCC\x82i " + filler, "blob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path() / "index.sqlite";
    auto previewed = [&](const std::string& id, const std::string& said) {
      auto s = session(AgentKind::Codex, id, "/h/.codex/sessions/" + id + ".jsonl");
      const std::vector<models::ConversationMessage> whole = {
          message("m1", MessageRole::User, "why does the build break"),
          message("m2", MessageRole::Assistant, said)};
      // keep_preview is given the first message and the whole two-message conversation.
      preview::keep_preview(s, whole.front(), whole);
      return s;
    };
    ASSERT_TRUE(write_index(path, {previewed("p1", c.said), previewed("p2", "kept as it is")}).ok());
    {
      auto db = open_raw(path);
      // typeof shows how the search text is stored: "text" when short, "blob" when packed.
      EXPECT_EQ(query_rows(db, "SELECT typeof(search_body) FROM session_texts WHERE session_id = "
                               "'p1'"),
                (std::vector<Row>{{c.type}}));
    }
    auto found = search_index(path, "quokka");
    ASSERT_TRUE(found.ok()) << found.error().message;
    ASSERT_EQ(found->size(), 1u);
    ASSERT_TRUE(found->front().search_snippet);
    EXPECT_NE(found->front().search_snippet->find("quokka"), std::string::npos)
        << *found->front().search_snippet;

    // Read again with other words, then gone: no word of it stays behind.
    ASSERT_TRUE(
        replace_sessions_of_agents(path, {AgentKind::Codex},
                                   {previewed("p1", "a fresh wombat"), previewed("p2", "kept")})
            .ok());
    EXPECT_EQ(search_index(path, "quokka")->size(), 0u);
    EXPECT_EQ(search_index(path, "wombat")->size(), 1u);
    // A full rewrite without p1 must remove its words and its session_texts row, leaving only
    // p2's.
    ASSERT_TRUE(write_index(path, {previewed("p2", "kept")}).ok());
    EXPECT_EQ(search_index(path, "wombat")->size(), 0u);
    auto db = open_raw(path);
    EXPECT_TRUE(db.execute("INSERT INTO session_fts(session_fts) VALUES('integrity-check')").ok());
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM session_texts"), 1);
  }
}

// A word said only in a long output's middle is found by every query that
// finds it in a short output's text: the same folding, the same filters,
// the same phrases, mixed with a word of the kept ends.
TEST(WriteIndex, AMiddlesWordsAnswerAsTheTextsWould) {
  struct Case {
    const char* said;
    const char* query;
  };
  const Case cases[] = {
      {"FAILED test_quokka_retry_policy", "quokka"},
      {"FAILED test_quokka_retry_policy", "closing_marker quokka"},
      {"FAILED test_quokka_retry_policy", "quok*"},
      {"FAILED test_quokka_retry_policy", "tool:Bash quokka"},
      {"FAILED test_quokka_retry_policy", "agent:codex quokka"},
      {"FAILED test_quokka_retry_policy", "agent:amp quokka"},
      {"FAILED test_quokka_retry_policy", "quokka -closing_marker"},
      {"FAILED test_quokka_retry_policy", "quokka -absent_word"},
      {"Café Crème brûlée", "cafe creme"},
      {"Café Crème brûlée", "CAFÉ"},
      {"Привет мир ОШИБКА", "ошибка"},
      {"测试失败原因", "测试失败原因"},
      {"测试失败原因", "失败"},
      {"测试失败原因", "失败 原因"},
      {"测试失败原因", "closing_marker 失败"},
      {"测试失败原因", "agent:amp 失败"},
      {"at foo.bar::baz(qux)", "foo.bar::baz"},
      {"at foo.bar::baz(qux)", "bar"},
      {"loading parseMyJSON2Config", "json2"},
      {"the retry policy held", "\"retry policy\""},
      {"cache failed\nretry failed", "\"retry failed\""},
      {"FAILED test_quokka_retry_policy", "\"test_quokka_retry_policy\""},
      {"FAILED test_quokka_retry_policy", "\"quokka retry\" policy"},
      {"FAILED test_quokka_retry_policy", "quokka OR zebra_absent"},
      {"FAILED test_quokka_retry_policy", "quokka NOT policy"},
      {"FAILED test_quokka_retry_policy", "NEAR(quokka retry)"},
      {"FAILED test_quokka_retry_policy", "test_quok*"},
      {"FAILED test_quokka_retry_policy", "tool:Bash \"retry policy\""},
      {"FAILED test_quokka_retry_policy", "--- quokka ..."},
      {"status ::: --- >>> wombat_seen", "::: wombat_seen"},
      {"status ::: --- >>> wombat_seen", "\":::\" \"wombat_seen\""},
      {"Ошибка_соединения в модуле", "ОШИБКА_соединения"},
      {"Ошибка_соединения в модуле", "\"соединения в\""},
      {"错误: test_失败_retry", "test_失败_retry"},
      {"错误: test_失败_retry", "错误 retry"},
      {"缓存失效 cache_miss_seen", "缓存 cache_miss_seen"},
      {"缓存失效 cache_miss_seen", "\"缓存失效\""},
      {"Straße_gefunden naïve", "STRASSE_gefunden"},
      {"Straße_gefunden naïve", "straße naive"},
  };
  // The filler exceeds three kept ends, so text placed between two copies lies beyond both kept
  // ends and reaches search only through the output words.
  std::string filler;
  while (filler.size() < 3 * blocks::kToolOutputEnd) filler += "ok filler_line\n";
  // The message text holds only the bounded output, and keep_output_words fills output_words from
  // the whole output.
  auto call = [](const std::string& output) {
    auto m = message("t1", MessageRole::Tool, "go test ./...\n\n" + blocks::bounded_output(output),
                     1500, "Bash");
    blocks::keep_output_words(output, m.output_words);
    return m;
  };
  // One index: each case's words once in a short output's text ("t") and
  // once only in a long output's middle ("m").
  std::vector<models::AgentSession> sessions;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    for (bool middle : {false, true}) {
      const std::string said = std::string(cases[i].said) + "\n";
      auto s = session(AgentKind::Codex, (middle ? "m" : "t") + std::to_string(i), "/h/s.jsonl");
      s.messages = {message("u1", MessageRole::User, "run the tests"),
                    call((middle ? filler + said + filler : said) + "closing_marker\n")};
      // These check that each case really tests what it claims: the short output keeps no separate
      // words and holds the said text, while the long one has words but has lost the said text
      // from its message.
      ASSERT_EQ(s.messages.back().output_words.empty(), !middle);
      ASSERT_EQ(s.messages.back().text.find(said) == std::string::npos, middle);
      s.message_count = static_cast<std::uint32_t>(s.messages.size());
      sessions.push_back(std::move(s));
    }
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  ASSERT_TRUE(write_index(path, sessions).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto result = search_index(path, c.query);
    ASSERT_TRUE(result.ok()) << result.error().message;
    std::set<std::string> found;
    for (const auto& s : *result) found.insert(s.id);
    // Every query is checked against every case, so the middle copy and the text copy must agree
    // on misses as well as matches.
    for (std::size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(found.contains("m" + std::to_string(i)), found.contains("t" + std::to_string(i)))
          << cases[i].said;
  }
}

// An output at the kept length and just past it, and one whose word or
// character stands across a kept end's edge: the stored text stays whole
// characters and each word of the output is found, whichever part holds it.
TEST(WriteIndex, AWordAcrossAKeptEndsEdgeIsFound) {
  struct Case {
    std::size_t size;  // the output's bytes
    std::size_t at;    // where the word begins
    const char* word;
  };
  // Cases place a word, often starting with a multi-byte character, just before, across or just
  // after the kept ends, for outputs of 2×, 2×+1, 2×+2 and 3× that length.
  const std::size_t end = blocks::kToolOutputEnd;
  const Case cases[] = {
      {2 * end, end - 1, "中edge_one"},         {2 * end + 1, end - 1, "中edge_two"},
      {2 * end + 1, end - 2, "中edge_three"},   {2 * end + 1, end - 4, "äedge_four"},
      {2 * end + 1, end + 1 - 2, "中edge_five"}, {2 * end + 2, 2 * end + 2 - end - 1, "中edge_six"},
      {3 * end, 2 * end - 3, "中edge_seven"},   {3 * end, end - 6, "edge_eight_name"},
  };
  std::vector<models::AgentSession> sessions;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string output;
    while (output.size() + 2 <= c.at) output += "x ";
    if (output.size() < c.at) output += ' ';
    output += c.word;
    output += ' ';
    while (output.size() < c.size) output += 'y';
    ASSERT_EQ(output.size(), c.size) << c.word;
    auto m = message("t1", MessageRole::Tool, "cat log\n\n" + blocks::bounded_output(output), 1500,
                     "Bash");
    blocks::keep_output_words(output, m.output_words);
    // Cutting the kept ends must never split a multi-byte character.
    EXPECT_TRUE(text::is_valid_utf8(m.text)) << c.word;
    auto s = session(AgentKind::Codex, "e" + std::to_string(i), "/h/e.jsonl");
    s.messages = {message("u1", MessageRole::User, "show the log"), std::move(m)};
    s.message_count = 2;
    sessions.push_back(std::move(s));
  }
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  ASSERT_TRUE(write_index(path, sessions).ok());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].word);
    auto result = search_index(path, cases[i].word);
    ASSERT_TRUE(result.ok()) << result.error().message;
    std::set<std::string> found;
    for (const auto& s : *result) found.insert(s.id);
    // Each word must find its own session, whether the word landed in a kept end or only in the
    // output words.
    EXPECT_TRUE(found.contains("e" + std::to_string(i)));
  }
}

}  // namespace
}  // namespace tamsel::persistent_index
