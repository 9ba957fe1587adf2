#include "persistent_index/search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "core/persistent_index/index_test_support.h"
#include "persistent_index/index_file.h"
#include "persistent_index/message_match.h"
#include "persistent_index/search_query.h"
#include "persistent_index/write.h"
#include "preview/whole_figures.h"
#include "support/test_support.h"
#include "support/text.h"
#include "support/work_pool.h"
#include "text/word_fold.h"

namespace tamsel::persistent_index {
namespace {
namespace search_test {

using ::tamsel::testing::ScopedEnv;
using ::tamsel::testing::TempDir;
using testing::open_raw;

struct Msg {
  const char* role;
  const char* tool;  // nullptr: none
  const char* text;
};

struct Row {
  const char* agent;
  const char* id;
  const char* title;
  const char* project;
  const char* model;
  const char* source;
  const char* summary;
  std::int64_t updated_ms;
  std::vector<Msg> messages;
};

// Five sessions, each field chosen so that one query reaches one arm.
const std::vector<Row> kFixture = {
    {"claudeCode",
     "c1",
     "Fix login crash",
     "/work/webapp",
     "claude-sonnet-4",
     "/home/u/.claude/projects/webapp/c1.jsonl",
     "Task: the login page crashes on submit",
     5000,
     {{"user", nullptr, "the login page crashes on submit"},
      {"tool", "Bash", "git status"},
      {"assistant", nullptr, "Fixed it in src/login.ts"}}},
    {"codex",
     "x2",
     "Refactor parser",
     "/work/parser",
     "gpt-5",
     "/home/u/.codex/sessions/x2.jsonl",
     "Task: refactor parser module",
     4000,
     {{"user", nullptr, "cargo build failed"},
      {"assistant", nullptr, "error: mismatched types in parser.rs"},
      {"tool", "Read", R"({"path": "src/parser.rs"})"}}},
    {"cursor",
     "k3",
     "Database migration",
     "/work/db",
     "",
     "",
     "Task: migrate the schema",
     3000,
     {{"user", nullptr, "write a migration for the users table"},
      {"assistant", nullptr, "Done, see README.md for the steps"}}},
    {"openCode",
     "o4",
     "Bash status board",
     "/work/webapp",
     "gpt-5-mini",
     "/home/u/.local/share/opencode/opencode.db",
     "Task: a board that shows shell state",
     3000,
     {{"tool", "Bash", "ls -la"}}},
    {"piAgent",
     "p5",
     "中文会话",
     "/work/中文",
     "pi-model",
     "/home/u/.pi/agent/sessions/p5.jsonl",
     "任务：修复登录错误",
     6000,
     {{"user", nullptr, "请修复登录页面的错误"}}},
};

class SearchIndex : public ::testing::Test {
 public:
  TempDir dir;
  ScopedEnv env{"TAMSEL_INDEX_PATH", (dir.path() / "index.sqlite").string()};
  std::filesystem::path path = default_index_path();

  void SetUp() override {
    ASSERT_TRUE(open_index_for_write(path).ok());
    insert(kFixture);
  }

  // Rows written the way the writers store them: model and source as the
  // empty text when absent, the search body from project, source and summary.
  void insert(const std::vector<Row>& rows) {
    auto connection = open_raw(path);
    auto run = [&](const std::string& sql, const std::vector<std::string>& values) {
      auto statement = connection.prepare(sql);
      ASSERT_TRUE(statement.ok()) << statement.error().message;
      for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_TRUE(statement->bind_text(static_cast<int>(i + 1), values[i]).ok());
      auto step = statement->step();
      ASSERT_TRUE(step.ok()) << step.error().message;
    };
    for (const auto& r : rows) {
      std::string updated = std::to_string(r.updated_ms);
      run("INSERT INTO sessions (agent, id, project_id, title, created_at_ms, updated_at_ms, "
          "model, input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, "
          "message_count, source_path, summary) "
          "VALUES (?1, ?2, ?3, ?4, 1000, ?5, ?6, 10, 20, 0, 0, ?7, ?8, ?9)",
          {r.agent, r.id, r.project, r.title, updated, r.model, std::to_string(r.messages.size()),
           r.source, r.summary});
      std::string body = std::string(r.project) + "\n" + r.source + "\n" + r.summary;
      run("INSERT INTO session_texts (agent, session_id, title, project_id, model, summary, "
          "source_path, search_body) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
          {r.agent, r.id, r.title, r.project, r.model, r.summary, r.source, body});
      run("INSERT INTO session_fts (rowid, agent, session_id, title, project_id, model, summary, "
          "source_path, search_body) SELECT * FROM session_search WHERE id = last_insert_rowid()",
          {});
      for (std::size_t i = 0; i < r.messages.size(); ++i) {
        const auto& m = r.messages[i];
        std::string id = std::string(r.id) + "-m" + std::to_string(i);
        auto statement =
            connection.prepare("INSERT INTO messages VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1000, ?7)");
        ASSERT_TRUE(statement.ok());
        statement->bind_text(1, r.agent);
        statement->bind_text(2, r.id);
        statement->bind_text(3, id);
        statement->bind_text(4, m.role);
        if (m.tool)
          statement->bind_text(5, m.tool);
        else
          statement->bind_null(5);
        statement->bind_text(6, m.text);
        statement->bind_int64(7, static_cast<std::int64_t>(i));
        ASSERT_TRUE(statement->step().ok());
        run("INSERT INTO message_fts VALUES (?1, ?2, ?3, ?4)",
            {r.agent, r.id, m.tool ? m.tool : "", m.text});
      }
    }
  }
};

struct Hit {
  std::string id;
  std::string kind;
  std::string detail;  // "=snippet": the detail is the snippet itself
};

std::string describe(const std::vector<models::AgentSession>& found) {
  std::string out;
  for (const auto& s : found)
    out += "[" + s.id + " " + s.search_match_kind.value_or("-") + " | " +
           s.search_match_detail.value_or("-") + " | " + s.search_snippet.value_or("-") + "]";
  return out;
}

TEST_F(SearchIndex, EveryKindWeightAndOrder) {
  struct Case {
    std::string query;
    std::vector<Hit> hits;
  };
  const Case cases[] = {
      // Title (5) beats the same session's message hits (15).
      {"migration", {{"k3", "title", "Database migration"}}},
      // Source path is tested before project: class 1 before class 2.
      {"webapp",
       {{"c1", "source", "/home/u/.claude/projects/webapp/c1.jsonl"},
        {"o4", "project", "/work/webapp"}}},
      {"opencode.db", {{"o4", "source", "/home/u/.local/share/opencode/opencode.db"}}},
      {"gpt-5-mini", {{"o4", "model", "gpt-5-mini"}}},
      {"module", {{"x2", "summary", "Task: refactor parser module"}}},
      // Both words in the title, apart: the title holds the query all the
      // same.
      {"fix crash", {{"c1", "title", "Fix login crash"}}},
      // The summary holds both words, the title one: a message hit (15)
      // wins over the summary's (18).
      {"login crashes", {{"c1", "message", "=snippet"}}},
      // Message kinds: tool name, command, error, file.
      {"read", {{"x2", "tool", "=snippet"}}},
      {"cargo", {{"x2", "command", "=snippet"}}},
      {"mismatched", {{"x2", "error", "=snippet"}}},
      {"README.md", {{"k3", "file", "=snippet"}}},
      // A title holding the whole query sorts before a command hit.
      {"status", {{"o4", "title", "Bash status board"}, {"c1", "command", "=snippet"}}},
      // Tool hits (3) carry the whole text and the tool name as typed, yet a
      // title holding the whole query still sorts first.
      {"tool:Bash status", {{"o4", "title", "Bash status board"}, {"c1", "tool", "Bash"}}},
      {"tool:BASH git", {{"c1", "tool", "BASH"}}},
      // The source-filter arm (4) comes before every other session arm.
      {"source:.codex parser", {{"x2", "source", "/home/u/.codex/sessions/x2.jsonl"}}},
      {"source:opencode", {{"o4", "source", "/home/u/.local/share/opencode/opencode.db"}}},
      {"project:webapp",
       {{"c1", "source", "/home/u/.claude/projects/webapp/c1.jsonl"},
        {"o4", "project", "/work/webapp"}}},
      {"file:README.md", {{"k3", "file", "=snippet"}}},
      // One CJK word inside a longer run: only the substring pass finds it,
      // and names the message that holds it before the summary, as the
      // full-text pass weighs them.
      {"登录", {{"p5", "message", "=snippet"}}},
      {"会话", {{"p5", "title", "中文会话"}}},
      // An identifier that full text misses, found by substring in a
      // message, named by that message's kind.
      {"rser.r qqq www", {{"x2", "error", "=snippet"}}},
      {"nothing here", {}},
  };
  for (const auto& c : cases) {
    auto found = search_index(path, c.query);
    ASSERT_TRUE(found.ok()) << c.query << ": " << found.error().message;
    ASSERT_EQ(found->size(), c.hits.size()) << c.query << " " << describe(*found);
    for (std::size_t i = 0; i < c.hits.size(); ++i) {
      const auto& s = (*found)[i];
      const auto& want = c.hits[i];
      SCOPED_TRACE(c.query + " " + describe(*found));
      EXPECT_EQ(s.id, want.id);
      EXPECT_EQ(s.search_match_kind, want.kind);
      ASSERT_TRUE(s.search_snippet.has_value());
      if (want.detail == "=snippet")
        EXPECT_EQ(s.search_match_detail, s.search_snippet);
      else
        EXPECT_EQ(s.search_match_detail, want.detail);
    }
  }
}

// A message hit is a tool hit when its tool name holds the query's text as
// typed: "_" in a word is no wildcard there either.
TEST_F(SearchIndex, ToolNameHoldsTheQueryAsTypedNotAsAPattern) {
  insert({{"amp", "w1", "Wildcards", "/w", "", "", "Task", 1000, {{"tool", "xanb", "run a_b"}}}});
  for (const auto& [query, kind] : {std::pair{"a_b", "message"}, std::pair{"xanb", "tool"}}) {
    auto found = search_index(path, query);
    ASSERT_TRUE(found.ok()) << query;
    ASSERT_EQ(found->size(), 1u) << query << " " << describe(*found);
    EXPECT_EQ(found->front().search_match_kind, kind) << query;
  }
}

TEST_F(SearchIndex, SnippetsComeFromTheWinningHit) {
  struct Case {
    std::string query, snippet;
  };
  const Case cases[] = {
      {"fix crash", "Fix login crash"},
      {"login crashes", "the login page crashes on submit"},
      {"cargo", "cargo build failed"},
      // A tool hit shows the whole message text.
      {"tool:Bash git", "git status"},
  };
  for (const auto& c : cases) {
    auto found = search_index(path, c.query);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->size(), 1u) << c.query;
    EXPECT_EQ(found->front().search_snippet, c.snippet) << c.query;
  }
}

// Each text repeated `times` times, joined by single spaces.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? " " : "") + text;
  return out;
}

// What SQLite's own snippet() makes of the session's best message hit.
std::string sqlite_snippet(const std::filesystem::path& path, const std::string& session,
                           const std::string& fts_query) {
  auto connection = open_raw(path);
  auto statement = connection.prepare(
      "SELECT snippet(message_fts, -1, '', '', '...', 18) FROM message_fts WHERE message_fts "
      "MATCH ?1 AND session_id = ?2 ORDER BY rank LIMIT 1");
  EXPECT_TRUE(statement.ok());
  statement->bind_text(1, fts_query);
  statement->bind_text(2, session);
  auto step = statement->step();
  EXPECT_TRUE(step.ok() && *step == db::StepResult::Row);
  return statement->column_text(0).value_or("");
}

// Each case's query finds exactly its session ids, in order.
template <class Cases>
void expectFoundIds(const std::filesystem::path& path, const Cases& cases) {
  for (const auto& c : cases) {
    auto found = search_index(path, c.query);
    ASSERT_TRUE(found.ok()) << c.query << ": " << found.error().message;
    std::vector<std::string> ids;
    for (const auto& s : *found) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids) << c.query << " " << describe(*found);
  }
}

// Indexes `text` as the one message of a fresh index's one session ("m1"),
// then searches `query` on one worker and on eight; `check` sees the session
// found each time.
template <class Check>
void searchOneMessage(SearchIndex& test, const std::string& text, const std::string& query,
                      Check check) {
  TempDir other;
  ScopedEnv env{"TAMSEL_INDEX_PATH", (other.path() / "index.sqlite").string()};
  test.path = default_index_path();
  ASSERT_TRUE(open_index_for_write(test.path).ok());
  test.insert({{"amp",
                "m1",
                "One message",
                "/w",
                "",
                "",
                "Task",
                1000,
                {{"assistant", nullptr, text.c_str()}}}});
  for (std::size_t workers : {1u, 8u}) {
    const std::size_t before = work_pool::worker_count();
    work_pool::set_worker_count(workers);
    auto found = search_index(test.path, query);
    work_pool::set_worker_count(before);
    ASSERT_TRUE(found.ok()) << found.error().message;
    ASSERT_EQ(found->size(), 1u) << describe(*found);
    check(found->front(), workers);
  }
}

TEST_F(SearchIndex, SnippetsOfMessagesWithFewHitsAreSqlitesOwn) {
  // Long texts whose best window lies far from their first hit: with up to
  // 64 hits the snippet is exactly what snippet() chose before.
  const std::string filler = repeated("lorem ipsum dolor", 200);
  struct Case {
    std::string text, query, fts_query;
  };
  const Case cases[] = {
      {filler + " needle at the end.", "needle", R"("needle")"},
      {"Needle first. " + filler + " then needle and haystack together, then more " + filler,
       "needle haystack", R"("needle" AND "haystack")"},
      // 64 hits: 62 + 1 of alpha, 1 of beta.
      {repeated("alpha", 62) + " " + filler + " alpha beta, at last.", "alpha beta",
       R"("alpha" AND "beta")"},
      {"请检查 缓存 配置，" + filler + "。缓存 再次", "缓存", R"("缓存")"},
      {"short text with a needle", "needle", R"("needle")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    searchOneMessage(*this, c.text, c.query, [&](const auto& found, std::size_t workers) {
      EXPECT_EQ(found.search_snippet, sqlite_snippet(path, "m1", c.fts_query)) << workers;
    });
  }
}

TEST_F(SearchIndex, MessagesWithManyHitsGetTheirSnippetFromTheFirstHits) {
  // snippet() weighs every hit against every other: a pasted log where the
  // word recurs thousands of times took minutes. Past 64 hits only the first
  // 64 are weighed, so a better window further on is not looked for.
  struct Case {
    std::string text, query, snippet;
  };
  const Case cases[] = {
      // One word, many thousand times.
      {repeated("needle", 20000), "needle", repeated("needle", 18) + "..."},
      // The pair of terms comes after the first 64 hits of one of them.
      {repeated("alpha", 64) + " alpha beta, at last.", "alpha beta",
       repeated("alpha", 18) + "..."},
      // A log: the window starts at the first hit and keeps the text between tokens.
      {"build log: " + repeated("step ok; error: disk full.", 100), "error",
       "...error: disk full. step ok; error: disk full. step ok; error: disk full. step ok; "
       "error: disk full..."},
      // From the text's start: no leading ellipsis, punctuation kept.
      {repeated("needle,", 70), "needle", repeated("needle,", 17) + " needle..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    searchOneMessage(*this, c.text, c.query, [&](const auto& found, std::size_t workers) {
      EXPECT_EQ(found.search_snippet, c.snippet) << workers;
      EXPECT_EQ(found.search_match_detail, c.snippet) << workers;
    });
  }
}

TEST_F(SearchIndex, AStoredTextShorterThanItsIndexStillGetsASnippet) {
  // The index counts a hundred tokens before the hits; the stored text that
  // the snippet is cut from no longer holds them.
  insert(
      {{"amp",
        "m1",
        "One message",
        "/w",
        "",
        "",
        "Task",
        1000,
        {{"assistant", nullptr, (repeated("lorem", 100) + " " + repeated("needle", 70)).c_str()}}},
       {"amp",
        "m2",
        "Another message",
        "/w",
        "",
        "",
        "Task",
        900,
        {{"assistant", nullptr,
          (repeated("lorem", 100) + " " + repeated("needle", 70)).c_str()}}}});
  auto connection = open_raw(path);
  ASSERT_TRUE(connection
                  .execute("UPDATE messages SET text = 'needle, needle' WHERE rowid = "
                           "(SELECT max(rowid) - 1 FROM messages); "
                           "UPDATE messages SET text = '' WHERE rowid = "
                           "(SELECT max(rowid) FROM messages)")
                  .ok());
  const std::size_t before = work_pool::worker_count();
  for (std::size_t workers : {1u, 8u}) {
    work_pool::set_worker_count(workers);
    auto found = search_index(path, "needle");
    ASSERT_TRUE(found.ok()) << workers << ": " << found.error().message;
    ASSERT_EQ(found->size(), 2u) << describe(*found);
    EXPECT_EQ(found->at(0).search_snippet, "needle, needle") << workers;
  }
  work_pool::set_worker_count(before);
}

// An index the last release wrote keeps its own copy of each message in
// its search table, at rowids that need not be the stored rows': until a
// refresh makes the table again, a hit is still its own session's.
TEST_F(SearchIndex, AMessagesTableKeepingItsOwnCopyFindsEachHitsOwnSession) {
  insert({{"amp",
           "m1",
           "First",
           "/w",
           "",
           "",
           "Task",
           1000,
           {{"assistant", nullptr, "the pangolin escaped"}}},
          {"amp",
           "m2",
           "Second",
           "/w",
           "",
           "",
           "Task",
           900,
           {{"assistant", nullptr, "nothing here"}}}});
  auto connection = open_raw(path);
  ASSERT_TRUE(connection
                  .execute("DROP TABLE message_fts; CREATE VIRTUAL TABLE message_fts USING "
                           "fts5(agent UNINDEXED, session_id UNINDEXED, tool_name, text, "
                           "tokenize = 'unicode61 remove_diacritics 2'); "
                           "INSERT INTO message_fts (rowid, agent, session_id, tool_name, text) "
                           "SELECT 1000 - rowid, agent, session_id, COALESCE(tool_name, ''), text "
                           "FROM messages")
                  .ok());
  const std::size_t before = work_pool::worker_count();
  for (std::size_t workers : {1u, 8u}) {
    work_pool::set_worker_count(workers);
    auto found = search_index(path, "pangolin");
    ASSERT_TRUE(found.ok()) << workers << ": " << found.error().message;
    ASSERT_EQ(found->size(), 1u) << describe(*found);
    EXPECT_EQ(found->at(0).id, "m1") << workers;
  }
  work_pool::set_worker_count(before);
}

TEST_F(SearchIndex, ANonAsciiWordIsFoundInsideLongerText) {
  // The tokenizer keeps a run of CJK characters as one token: 缓存 is a token
  // of its own only where spaces surround it.
  insert({{"amp", "z1", "修复缓存失效问题", "/w", "", "", "Task", 1000, {}},
          {"amp",
           "z2",
           "Cache check",
           "/w",
           "",
           "",
           "Task",
           2000,
           {{"user", nullptr, "请检查 缓存 配置"}}},
          {"amp",
           "z3",
           "Mixed words",
           "/w",
           "",
           "",
           "Task",
           3000,
           {{"user", nullptr, "mixed 缓存cache词"}}}});
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      // A title holding the whole query first, whichever half of the pass
      // found it; then where it stands alone, then wherever it occurs.
      {"缓存", {"z1", "z2", "z3"}},
      // Both words as tokens only in z2; z1 and z3 hold 缓存 alone.
      {"缓存 配置", {"z2"}},
      {"检查", {"z2"}},
      {"agent:amp 缓存", {"z1", "z2", "z3"}},
      {"agent:codex 缓存", {}},
      // ASCII queries are answered as before: "cache" inside 缓存cache词 is
      // not a token of its own and is not looked for as a substring.
      {"cache", {"z2"}},
      {"mixed", {"z3"}},
      {"mixed words", {"z3"}},
      {"login", {"c1"}},
  };
  expectFoundIds(path, cases);
}

// A word inside long text, in every script, is named by the place it stands
// (a message before the summary, a title before both) and its snippet holds
// it, whichever pass found it: the full-text one where it stands as a token,
// the substring one where it is inside a longer run (CJK, kana, a longer
// word, an emoji beside it).
TEST_F(SearchIndex, AWordInsideLongTextIsNamedWhereItStandsAndShownInItsSnippet) {
  enum class Place { Message, Title, Summary, SummaryAndMessage };
  struct Case {
    std::string word, sentence;
  };
  const Case cases[] = {
      {"café", "we met at the cafés by the station before the release"},
      {"résumé", "please attach her résumé to the ticket"},
      {"RESUME", "please attach her Résumé to the ticket"},
      {"кэш", "после деплоя сбросили кэша и перезапустили сервис"},
      {"σφάλμα", "τα σφάλματα εμφανίζονται μόνο στην παραγωγή"},
      {"更新文档", "我们需要先更新文档然后再提交这个修改"},
      {"失效问题", "这是一个关于缓存失效问题的长期讨论"},
      {"キャッシュ", "キャッシュをクリアしてからもう一度試してください"},
      {"terminé", "le déploiement🚀terminé hier soir sans erreur"},
      {"完成", "部署🚀完成了"},
      // Stored decomposed, typed composed; upper case against lower.
      {"CAFÉ", "we met at the cafe\u0301s by the station before the release"},
      {"ошибка", "в модуле была Ошибка при сборке"},
      // Split by an em dash and an ellipsis, as a tool's output prints it.
      {"重试", "stdout: 构建失败—重试…成功"},
      {"成功", "stdout: 构建失败—重试…成功"},
  };
  const std::string before = repeated("lorem ipsum dolor sit amet", 40) + " ";
  const std::string after = " " + repeated("consectetur adipiscing elit", 40);
  const std::string plain_summary = "Task: can you look at the failing test in the parser";
  for (const auto& c : cases)
    for (Place place : {Place::Message, Place::Title, Place::Summary, Place::SummaryAndMessage}) {
      const std::string long_text = before + c.sentence + after;
      const bool in_message = place == Place::Message || place == Place::SummaryAndMessage;
      const bool in_summary = place == Place::Summary || place == Place::SummaryAndMessage;
      const std::string title = place == Place::Title ? c.sentence : "Failing test";
      const std::string summary = in_summary ? "Task: " + long_text : plain_summary;
      const char* want = place == Place::Title     ? "title"
                         : place == Place::Summary ? "summary"
                                                   : "message";
      TempDir other;
      ScopedEnv env{"TAMSEL_INDEX_PATH", (other.path() / "index.sqlite").string()};
      path = default_index_path();
      ASSERT_TRUE(open_index_for_write(path).ok());
      insert({{"amp",
               "w1",
               title.c_str(),
               "/w",
               "",
               "",
               summary.c_str(),
               1000,
               {{"user", nullptr, "can you look at the failing test in the parser"},
                {"assistant", nullptr, in_message ? long_text.c_str() : "Looking at it now."}}}});
      for (std::size_t workers : {1u, 8u}) {
        SCOPED_TRACE(c.word + " in " + want + (in_summary && in_message ? " and summary" : "") +
                     ", workers " + std::to_string(workers));
        const std::size_t was = work_pool::worker_count();
        work_pool::set_worker_count(workers);
        auto found = search_index(path, c.word);
        work_pool::set_worker_count(was);
        ASSERT_TRUE(found.ok()) << found.error().message;
        ASSERT_EQ(found->size(), 1u) << describe(*found);
        const auto& hit = found->front();
        EXPECT_EQ(hit.search_match_kind, want) << describe(*found);
        ASSERT_TRUE(hit.search_snippet && hit.search_match_detail);
        EXPECT_TRUE(holds_words(*hit.search_snippet, c.word)) << *hit.search_snippet;
        EXPECT_TRUE(holds_words(*hit.search_match_detail, c.word)) << *hit.search_match_detail;
        // Cut to its place, not the whole long text.
        EXPECT_LT(hit.search_snippet->size(), 400u) << *hit.search_snippet;
      }
    }
}

TEST_F(SearchIndex, EachPassListsTheSessionsItsTermsAsk) {
  auto session = [](const char* id, std::int64_t updated, const char* text) {
    return Row{"amp", id, "Session", "/w", "", "", "Task", updated, {{"user", nullptr, text}}};
  };
  insert({session("a1", 1100, "the café has a bug"), session("a2", 1200, "we went to the café"),
          session("a3", 1300, "bug in lexer, see my_lexer_fn"),
          session("b1", 1400, "缓存 bug here"), session("b2", 1500, "缓存 only"),
          session("b3", 1600, "数据缓存层 rebuilt"), session("b4", 1700, "数据缓存层 had a bug")});
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      // Every term as a token: only sessions holding all of them, then those
      // holding all of them inside longer text.
      {"bug lexer", {"a3"}},
      {"café bug", {"a1"}},
      {"缓存 bug", {"b1", "b4"}},
      {"缓存", {"b2", "b1", "b4", "b3"}},
      // No session holds every term: any term will do.
      {"bug lexer nowhere", {"a3", "b1", "b4", "a1"}},
      {"café lexer", {"a3", "a2", "a1"}},
      // No token matches: substrings of identifiers and non-ASCII words.
      {"exer_f nowhere else", {"a3"}},
      {"存层", {"b4", "b3"}},
      {"存层 nowhere", {"b4", "b3"}},
  };
  const std::size_t before = work_pool::worker_count();
  for (std::size_t workers : {1u, 8u}) {
    work_pool::set_worker_count(workers);
    SCOPED_TRACE(workers);
    expectFoundIds(path, cases);
  }
  work_pool::set_worker_count(before);
}

TEST_F(SearchIndex, ACancelledSearchStopsAndSaysSo) {
  std::atomic<bool> cancelled = true;
  const std::size_t before = work_pool::worker_count();
  for (std::size_t workers : {1u, 8u})
    for (std::string query : {"login", "登录", "rser.r qqq www", "", "tool:Bash status"}) {
      work_pool::set_worker_count(workers);
      auto found = search_index(path, query, &cancelled);
      ASSERT_FALSE(found.ok()) << query;
      EXPECT_EQ(found.error().message, kSearchCancelled) << query;
    }
  work_pool::set_worker_count(before);
  // A flag that stays down changes nothing.
  cancelled = false;
  auto found = search_index(path, "login", &cancelled);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->size(), 1u);
}

TEST_F(SearchIndex, WithoutFullTextEveryFilteredSessionNewestFirst) {
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      // Equal times fall back to id descending (o4 before k3).
      {"", {"p5", "c1", "x2", "o4", "k3"}},
      {"agent:Claude-Code", {"c1"}},
      {"agent:claude_code", {"c1"}},
      {"agent:pi-agent", {"p5"}},
      {"agent:OpenCode", {"o4"}},
      // An unknown agent does not restrict.
      {"agent:gemini", {"p5", "c1", "x2", "o4", "k3"}},
      {"model:GPT-5", {"x2", "o4"}},
      {"agent:codex model:gpt", {"x2"}},
      // Quotes and wildcards in values are data, not SQL; a value of
      // wildcards alone is no pattern, but the characters as typed.
      {"model:o'brien", {}},
      {"model:%", {}},
      {"model:g%5", {"x2", "o4"}},
  };
  for (const auto& c : cases) {
    auto found = search_index(path, c.query);
    ASSERT_TRUE(found.ok()) << c.query << ": " << found.error().message;
    std::vector<std::string> ids;
    for (const auto& s : *found) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids) << c.query;
  }
  auto all = search_index(path, "");
  ASSERT_TRUE(all.ok());
  const auto& first = all->front();
  EXPECT_EQ(first.search_match_kind, "title");
  EXPECT_EQ(first.search_match_detail, "中文会话");
  EXPECT_EQ(first.search_snippet, "任务：修复登录错误");
}

TEST_F(SearchIndex, FiltersNarrowFullTextResults) {
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"file:parser.rs", {"x2"}},        {"agent:codex webapp", {}},
      {"agent:opencode webapp", {"o4"}}, {"tool:Read parser", {"x2"}},
      {"tool:Bash", {"o4", "c1"}},       {"model:mini webapp", {"o4"}},
      {"project:parser module", {"x2"}},
  };
  expectFoundIds(path, cases);
}

// Filler identifiers the index holds nowhere.
std::string filler_identifiers(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += " zqfill_" + std::to_string(100000 + i);
  return out;
}

TEST_F(SearchIndex, SubstringAndToolWordsMatchInsideTextWhateverTheirNumber) {
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      // "_" splits a word as it splits text: arser_rs holds parser.rs.
      {"arser_rs qqq www", {"x2"}},
      // A term of wildcards only holds no word: it names nothing, and the
      // other words are found nowhere.
      {"____ qqq www", {}},
      // Every word but the tool's value must be in the tool hit's name or
      // text, inside longer text too; "_" in a word is no wildcard.
      {"tool:Bash git stat", {"c1"}},
      {"tool:Bash sta_us", {}},
      // Fifteen hundred identifiers: one pass per text, no expression
      // too deep for SQLite; the one that occurs still finds its session.
      {"arser_rs" + filler_identifiers(1500), {"x2"}},
      {filler_identifiers(1500), {}},
  };
  for (const auto& c : cases) {
    auto found = search_index(path, c.query);
    ASSERT_TRUE(found.ok()) << c.query.substr(0, 60) << ": " << found.error().message;
    std::vector<std::string> ids;
    for (const auto& s : *found) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids) << c.query.substr(0, 60) << " " << describe(*found);
  }
}

TEST_F(SearchIndex, RepeatedTermsFindWhatTheTermsOnceFind) {
  const auto repeated = [](const std::string& words, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += words + " ";
    return out;
  };
  for (const std::string words : {"migration", "git status", "tool:Bash git"}) {
    auto once = search_index(path, words);
    auto many = search_index(path, repeated(words, 200));
    ASSERT_TRUE(once.ok() && many.ok()) << words;
    // The same sessions; how each matched may differ, as the whole query
    // text is also a pattern that titles and paths are tested against.
    const auto ids = [](const std::vector<models::AgentSession>& found) {
      std::set<std::string> out;
      for (const auto& s : found) out.insert(s.id);
      return out;
    };
    EXPECT_FALSE(once->empty()) << words;
    EXPECT_EQ(ids(*many), ids(*once)) << words;
  }
}

TEST_F(SearchIndex, QueryLongerThanSqliteTakesIsAClearError) {
  // Three terms, so the any-term pass finds k3 and its rows meet the whole
  // query text as one LIKE pattern.
  auto query_of = [](std::size_t size) {
    std::string query = "migration zz ";
    return query + std::string(size - query.size(), 'y');
  };
  auto longest = search_index(path, query_of(kMaxSearchQueryBytes));
  ASSERT_TRUE(longest.ok()) << longest.error().message;
  ASSERT_EQ(longest->size(), 1u);
  EXPECT_EQ(longest->front().id, "k3");

  auto too_long = search_index(path, query_of(kMaxSearchQueryBytes + 1));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message, "the search query is too long (49999 bytes; at most 49998)");
}

TEST_F(SearchIndex, ResultSessionsCarryTheirStoredRow) {
  auto found = search_index(path, "mismatched");
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  const auto& s = found->front();
  EXPECT_EQ(s.agent, AgentKind::Codex);
  EXPECT_EQ(s.title, "Refactor parser");
  EXPECT_EQ(s.project_path, "/work/parser");
  EXPECT_EQ(s.model, "gpt-5");
  EXPECT_EQ(s.source_path, std::filesystem::path("/home/u/.codex/sessions/x2.jsonl"));
  EXPECT_EQ(s.input_tokens, 10u);
  EXPECT_EQ(s.output_tokens, 20u);
  EXPECT_EQ(s.message_count, 3u);
  EXPECT_EQ(s.tool_call_count, 1u);
  EXPECT_EQ(models::to_millis(s.updated_at), 4000u);
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].text, "Task: refactor parser module");
}

TEST_F(SearchIndex, SearchLeavesTheFileUnchanged) {
  auto before = std::filesystem::last_write_time(path);
  auto size = std::filesystem::file_size(path);
  ASSERT_TRUE(search_index(path, "tool:Bash status").ok());
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
  EXPECT_EQ(std::filesystem::file_size(path), size);
}

// Many sessions whose hits tie: the same message twice in a session (equal
// ranks), the same session under three agents (equal sort keys), commands, errors, files and tool
// names in every case of letters, CJK text, and a source only some sessions have.
class SearchOnSeveralReaders : public SearchIndex {
 protected:
  std::deque<std::string> texts;  // storage behind the rows' pointers

  const char* keep(std::string text) { return texts.emplace_back(std::move(text)).c_str(); }

  void SetUp() override {
    SearchIndex::SetUp();
    const char* agents[] = {"claudeCode", "codex", "cursor"};
    const std::vector<Msg> pool = {
        {"user", nullptr, "deploy the service"},
        {"user", nullptr, "deploy the service"},
        {"assistant", nullptr, "cargo build --release before we deploy"},
        {"assistant", nullptr, "run `git push` then deploy"},
        {"assistant", nullptr, "$ npm test deploy"},
        {"assistant", nullptr, "Error: deploy failed on the gateway"},
        {"assistant", nullptr, "DEPLOY FINISHED, CARGO clean not needed"},
        {"assistant", nullptr, "see src/deploy.rs for the deploy step"},
        {"user", nullptr, "部署 数据库迁移 完成 deploy"},
        {"user", nullptr, "インデックス 再構築 deploy"},
        {"assistant", nullptr, "RefreshQueue holds the pending deploy rows"},
        {"tool", "Bash", "cargo test deploy"},
        {"tool", "Read", "src/main.rs deploy"},
        {"tool", "bash", "permission denied while deploying"},
    };
    std::vector<Row> rows;
    for (int i = 0; i < 45; ++i) {
      Row r{};
      r.agent = agents[i % 3];
      r.id = keep("s" + std::to_string(i / 3));
      r.title = keep(i / 3 % 4 == 0 ? "Deploy board " + std::to_string(i / 3 % 5) : "Session work");
      r.project = keep("/work/p" + std::to_string(i % 5));
      r.model = i % 2 ? "gpt-5" : "claude-sonnet-4";
      r.source = keep(i % 3 == 1 ? "/home/u/.factory/sessions/f" + std::to_string(i) + ".jsonl"
                                 : "/home/u/.claude/projects/x/c" + std::to_string(i) + ".jsonl");
      r.summary = keep(i / 3 % 5 == 0 ? "Task: deploy the service" : "Task: other work");
      r.updated_ms = 7000 + (i / 3 % 4) * 10;
      for (std::size_t m = 0; m < pool.size(); ++m)
        if ((m + static_cast<std::size_t>(i / 3)) % 3 != 0) r.messages.push_back(pool[m]);
      rows.push_back(std::move(r));
    }
    insert(rows);
  }
};

TEST_F(SearchOnSeveralReaders, GiveWhatOneConnectionGives) {
  const std::string queries[] = {
      "deploy",
      "deploy service",
      "Deploy failed gateway",
      "cargo",
      "tool:Bash cargo",
      "tool:bash deploy",
      "tool:ba_h cargo",
      "tool:% deploy",
      "tool:Read src",
      // A tool filter beside words only a substring pass finds: the one
      // connection's statement has no use for the filter's full-text form.
      "tool:Bash 数据库迁移",
      "tool:% 再構築",
      "tool:bash Refresh_ueue",
      "tool:Read arser_rs qqq www",
      "source:.factory deploy",
      "agent:codex deploy",
      "model:gpt deploy",
      "project:p1 deploy",
      "file:src/deploy.rs",
      "deploy.rs",
      "数据库迁移",
      "迁移 完成",
      "再構築",
      "RefreshQueue",
      "Refresh_ueue PendingRows",
      "arser_rs qqq www",
      "module",
      "login",
      "permission denied",
      "zzqq nothing here",
      "",
  };
  const std::size_t before = work_pool::worker_count();
  std::set<std::string> kinds;
  std::size_t most_found = 0;
  for (const auto& query : queries) {
    work_pool::set_worker_count(1);
    auto one = search_index(path, query);
    work_pool::set_worker_count(8);
    auto eight = search_index(path, query);
    ASSERT_TRUE(one.ok()) << query << ": " << one.error().message;
    ASSERT_TRUE(eight.ok()) << query << ": " << eight.error().message;
    EXPECT_EQ(*one, *eight) << query << "\n one:   " << describe(*one)
                            << "\n eight: " << describe(*eight);
    for (const auto& s : *eight) kinds.insert(s.search_match_kind.value_or("-"));
    most_found = std::max(most_found, eight->size());
  }
  work_pool::set_worker_count(before);
  // The comparison is about something: many sessions, every kind of hit.
  EXPECT_GT(most_found, 40u);
  EXPECT_EQ(kinds, (std::set<std::string>{"command", "error", "file", "message", "source",
                                          "summary", "title", "tool"}));
}

TEST(SearchIndexFile, MissingFileIsAnError) {
  TempDir dir;
  auto found = search_index(dir.path() / "none.sqlite", "x");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message, "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.sqlite"));
}

TEST(SearchIndexFile, OlderLayoutAdaptsTheSelectList) {
  // Sessions without the token and message-count columns, as an older build
  // wrote them: the counts come from the message rows instead.
  TempDir dir;
  auto path = dir.path() / "old.sqlite";
  auto connection = open_raw(path);
  auto made = connection.execute(R"sql(
CREATE TABLE sessions (agent TEXT NOT NULL, id TEXT NOT NULL, project_id TEXT NOT NULL,
  title TEXT NOT NULL, created_at_ms INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL,
  model TEXT, input_tokens INTEGER NOT NULL, output_tokens INTEGER NOT NULL, source_path TEXT,
  summary TEXT NOT NULL, PRIMARY KEY (agent, id));
CREATE TABLE messages (agent TEXT NOT NULL, session_id TEXT NOT NULL, id TEXT NOT NULL,
  role TEXT NOT NULL, tool_name TEXT, text TEXT NOT NULL, created_at_ms INTEGER NOT NULL,
  message_order INTEGER NOT NULL, PRIMARY KEY (agent, session_id, id));
CREATE VIRTUAL TABLE session_fts USING fts5(agent UNINDEXED, session_id UNINDEXED, title,
  project_id, model, summary, source_path, search_body);
CREATE VIRTUAL TABLE message_fts USING fts5(agent UNINDEXED, session_id UNINDEXED, tool_name, text);
INSERT INTO sessions VALUES ('amp', 'a1', '/p', 'Old layout', 0, 10, '', 1, 2, '', 'old');
INSERT INTO session_fts VALUES ('amp', 'a1', 'Old layout', '/p', '', 'old', '', '');
INSERT INTO messages VALUES ('amp', 'a1', 'm1', 'user', NULL, 'hello there', 0, 0),
  ('amp', 'a1', 'm2', 'tool', 'Bash', 'hello again', 0, 1);
INSERT INTO message_fts VALUES ('amp', 'a1', '', 'hello there'), ('amp', 'a1', 'Bash', 'hello again');
)sql");
  ASSERT_TRUE(made.ok()) << made.error().message;
  for (std::string query : {"", "hello", "layout"}) {
    auto found = search_index(path, query);
    ASSERT_TRUE(found.ok()) << query << ": " << found.error().message;
    ASSERT_EQ(found->size(), 1u) << query;
    EXPECT_EQ(found->front().message_count, 2u);
    EXPECT_EQ(found->front().cache_read_tokens, 0u);
    EXPECT_EQ(found->front().tool_call_count, 1u);
  }
}

TEST(SearchWrittenIndex, FindsWhatTheWriterStores) {
  // Through the real writer: tool names, commands in the search text and the
  // summary all reach the full-text tables.
  using models::MessageRole;
  TempDir dir;
  ScopedEnv env{"TAMSEL_INDEX_PATH", (dir.path() / "index.sqlite").string()};
  auto path = default_index_path();
  auto s = testing::session(AgentKind::Codex, "x1", "/h/.codex/sessions/x1.jsonl");
  s.title = "Build fixes";
  s.messages = {testing::message("m1", MessageRole::User, "please fix the build"),
                testing::message("m2", MessageRole::Tool, "cargo test --all", 1000, "shell")};
  ASSERT_TRUE(write_index(path, {s}).ok());
  struct Case {
    std::string query, kind;
  };
  const Case cases[] = {{"fix the build", "message"},
                        {"tool:shell cargo", "tool"},
                        {"build fixes", "title"},
                        {"agent:codex", "title"}};
  for (const auto& c : cases) {
    auto found = search_index(path, c.query);
    ASSERT_TRUE(found.ok()) << found.error().message;
    ASSERT_EQ(found->size(), 1u) << c.query;
    EXPECT_EQ(found->front().search_match_kind, c.kind) << c.query;
    EXPECT_EQ(found->front().tool_call_count, 1u);
  }
}

// A word only in the agent's answer is found after a refresh, for every
// agent, whether its list pass keeps the whole conversation or a preview of
// it (the whole read only for its figures and words): a session need not be
// opened to be searched by its answers.
TEST(SearchWrittenIndex, EveryAgentsAnswersAreFoundBeforeTheSessionIsOpened) {
  using models::MessageRole;
  TempDir dir;
  ScopedEnv env{"TAMSEL_INDEX_PATH", (dir.path() / "index.sqlite").string()};
  auto path = default_index_path();
  const char* const answers[] = {"quokka", "wombat",  "numbat", "dingo",
                                 "bilby",  "potoroo", "echidna"};
  std::vector<models::AgentSession> sessions;
  for (std::size_t i = 0; i < std::size(kAllAgents); ++i) {
    for (const bool preview : {false, true}) {
      const std::string id = (preview ? "preview-" : "whole-") + std::to_string(i);
      auto s = testing::session(kAllAgents[i], id, "/h/" + id);
      const std::vector<models::ConversationMessage> whole = {
          testing::message("m1", MessageRole::User, "why does the build break"),
          testing::message("m2", MessageRole::Assistant,
                           std::string("a stale ") + answers[i] + " cache, cleared now"),
          testing::message("m3", MessageRole::Tool, "make: ok", 1000, "shell"),
          testing::message("m4", MessageRole::Assistant, "the build passes")};
      if (preview)
        preview::keep_preview(s, whole.front(), whole);
      else
        s.messages = whole, s.message_count = 4;
      sessions.push_back(std::move(s));
    }
  }
  ASSERT_TRUE(write_index(path, sessions).ok());
  for (std::size_t i = 0; i < std::size(kAllAgents); ++i) {
    SCOPED_TRACE(answers[i]);
    for (const std::string& query :
         {std::string(answers[i]), "cleared " + std::string(answers[i])}) {
      auto found = search_index(path, query);
      ASSERT_TRUE(found.ok()) << found.error().message;
      std::set<std::string> ids;
      for (const auto& session : *found) {
        ids.insert(session.id);
        EXPECT_EQ(session.agent, kAllAgents[i]);
        ASSERT_TRUE(session.search_snippet) << query;
        EXPECT_NE(session.search_snippet->find(answers[i]), std::string::npos)
            << *session.search_snippet;
      }
      EXPECT_EQ(ids, (std::set<std::string>{"whole-" + std::to_string(i),
                                            "preview-" + std::to_string(i)}))
          << query;
    }
  }
}

TEST(LooksLikeQueryFileTerm, PathsAndSourceExtensions) {
  struct Case {
    std::string term;
    bool expected;
  };
  const Case cases[] = {
      {"src/lib", true},   {"(App.Swift)", true}, {"\"main.rs\"", true}, {"x.tsx", true},
      {"README.MD", true}, {"data.json,", true},  {"a.jsx", false},      {"main.rs.bak", false},
      {"plain", false},    {"\"\"", false},       {"...", false},        {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_query_file_term(c.term), c.expected) << c.term;
}

// Whether `s` is valid UTF-8 (a U+FFFD only where the text holds one).
bool valid_utf8(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const auto c = text::decode_utf8_at(s, at);
    if (c.code_point == 0xFFFD && s.substr(at, 3) != "\xEF\xBF\xBD") return false;
    at += c.length;
  }
  return true;
}
// A character that belongs to the one before it (a combining accent).
bool is_mark(char32_t c) {
  return text::read_word_character(c).kind == text::WordCharacter::Dropped;
}

// Where no white space is near the edge (a script without spaces, accents
// stored decomposed), the cut still falls between characters and never
// between a letter and its marks.
TEST(MessageQuerySnippet, CutsNeverSplitACharacterFromItsMarks) {
  const std::string e_acute = "e\u0301";
  // No white space near the cut: the cut falls wherever the count ends.
  for (std::size_t before = 30; before < 60; ++before)
    for (std::size_t after = 90; after < 130; ++after) {
      std::string whole;
      for (std::size_t i = 0; i < before; ++i) whole += (i % 3 ? e_acute : "\u4e2d");
      whole += " cafe\u0301 ";
      for (std::size_t i = 0; i < after; ++i) whole += (i % 2 ? e_acute : "\u00e9\u0323");
      const MessageQuery q(std::string_view("CAFÉ"));
      const std::string s = q.snippet(whole);
      ASSERT_TRUE(valid_utf8(s)) << s;
      std::string_view body = s;
      const bool cut_front = body.starts_with("...");
      const bool cut_back = body.ends_with("...");
      if (cut_front) body.remove_prefix(3);
      if (cut_back) body.remove_suffix(3);
      ASSERT_FALSE(is_mark(text::decode_utf8_at(body, 0).code_point)) << before << " " << s;
      const std::size_t at = whole.find(body);
      ASSERT_NE(at, std::string::npos);
      const std::size_t end = at + body.size();
      if (end < whole.size()) {
        ASSERT_FALSE(is_mark(text::decode_utf8_at(whole, end).code_point))
            << before << "/" << after << " " << s;
      }
      ASSERT_TRUE(holds_words(s, "café")) << s;
    }
}

// A pasted log of megabytes and a letter under forty thousand marks: the
// snippet is cut around the hit, whole characters only.
TEST(MessageQuerySnippet, HugeMessagesAreCutAroundTheHit) {
  std::string marks = "a";
  for (int i = 0; i < 40000; ++i) marks += "\u0301";
  marks += " deploy failed";
  std::string big(5 * 1024 * 1024, 'x');
  for (std::size_t i = 80; i < big.size(); i += 81) big[i] = ' ';
  big += " ошибка кэша";
  struct Case {
    std::string whole;
    const char* word;
  };
  for (const auto& c : {Case{marks, "deploy"}, Case{big, "ОШИБКА"}}) {
    const std::string s = MessageQuery(std::string_view(c.word)).snippet(c.whole);
    EXPECT_LT(s.size(), 1000u) << c.word;
    EXPECT_TRUE(valid_utf8(s)) << c.word;
    EXPECT_TRUE(holds_words(s, c.word)) << c.word;
    EXPECT_FALSE(is_mark(text::decode_utf8_at(s, s.starts_with("...") ? 3 : 0).code_point))
        << c.word;
  }
  // The hit is the letter with all its marks: shown whole.
  EXPECT_EQ(MessageQuery(std::string_view("a")).snippet(marks).substr(0, marks.size() - 14),
            marks.substr(0, marks.size() - 14));
}

}  // namespace search_test
}  // namespace
}  // namespace tamsel::persistent_index
