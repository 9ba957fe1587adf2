#include "persistent_index/search_query.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "support/text.h"

namespace tamsel::persistent_index {
namespace {

using Strings = std::vector<std::string>;

std::string describe(const SearchQuerySpec& s) {
  std::ostringstream out;
  auto opt = [](const std::optional<std::string>& v) { return v ? "[" + *v + "]" : "none"; };
  auto list = [](const Strings& v) {
    std::string r;
    for (const auto& x : v) r += "[" + x + "]";
    return r;
  };
  std::string kinds;
  for (auto kind : s.term_kinds) kinds += std::to_string(static_cast<int>(kind));
  out << "fts=" << opt(s.fts_query) << " or=" << opt(s.fts_or_query)
      << " agent=" << opt(s.agent_filter) << " model=" << opt(s.model_filter)
      << " project=" << opt(s.project_filter) << " file=" << opt(s.file_filter)
      << " source=" << opt(s.source_filter) << " tool=" << opt(s.tool_filter)
      << " ids=" << list(s.identifier_terms) << " text=[" << s.query_text
      << "] terms=" << list(s.terms) << " kinds=" << kinds << " words=" << list(s.query_words)
      << " tool_words=" << list(s.tool_words) << " only_ignored=" << s.only_ignored_words
      << " non_ascii=" << s.has_non_ascii;
  return out.str();
}

using Kind = SearchQuerySpec::TermKind;

// Builds the expected spec; fields not named keep an empty query's values.
struct Want {
  SearchQuerySpec s;
  Want& fts(std::string v) { return s.fts_query = std::move(v), *this; }
  Want& any(std::string v) { return s.fts_or_query = std::move(v), *this; }
  Want& agent(std::string v) { return s.agent_filter = std::move(v), *this; }
  Want& model(std::string v) { return s.model_filter = std::move(v), *this; }
  Want& project(std::string v) { return s.project_filter = std::move(v), *this; }
  Want& file(std::string v) { return s.file_filter = std::move(v), *this; }
  Want& source(std::string v) { return s.source_filter = std::move(v), *this; }
  Want& tool(std::string v) { return s.tool_filter = std::move(v), *this; }
  Want& non_ascii() { return s.has_non_ascii = true, *this; }
  Want& only_ignored() { return s.only_ignored_words = true, *this; }
  Want& tool_words(Strings v) { return s.tool_words = std::move(v), *this; }
  // The words a field must hold to hold the query; checked where given.
  Want& words(Strings v) { return s.query_words = std::move(v), words_given = true, *this; }
  bool words_given = false;
  // The terms, free words unless `kinds` says otherwise.
  Want& terms(Strings v, std::vector<Kind> kinds = {}) {
    s.terms = std::move(v);
    s.term_kinds = kinds.empty() ? std::vector<Kind>(s.terms.size(), Kind::Word) : kinds;
    s.query_text.clear();
    for (std::size_t i = 0; i < s.terms.size(); ++i) s.query_text += (i ? " " : "") + s.terms[i];
    return *this;
  }
};

TEST(ParseSearchQuery, FiltersTermsAndFullTextQueries) {
  struct Case {
    std::string query;
    Want want;
  };
  const Case cases[] = {
      {"", Want()},
      {"agent:Codex tool:Bash build failed",
       Want()
           .fts(R"("Bash" AND "build" AND "failed")")
           .any(R"("Bash" OR "build" OR "failed")")
           .agent("codex")
           .tool("Bash")
           .terms(Strings{"Bash", "build", "failed"}, {Kind::ToolValue, Kind::Word, Kind::Word})
           .tool_words(Strings{"build", "failed"})},
      // Filters that do not add terms leave nothing to match in full text.
      {"model:gpt-5", Want().model("gpt-5")},
      {"Agent:Claude-Code", Want().agent("claude-code")},
      // A repeated phrase is sent once (it matches nothing more, and each
      // copy cost a pass over every row); the terms keep every copy.
      {"retry retry Retry retry", Want()
                                      .fts(R"("retry" AND "Retry")")
                                      .any(R"("retry" OR "Retry")")
                                      .terms(Strings{"retry", "retry", "Retry", "retry"})},
      // One or two ASCII terms never get an any-term pass.
      {"refresh index", Want().fts(R"("refresh" AND "index")").terms(Strings{"refresh", "index"})},
      // Keys are case-insensitive, values keep their case; a key given again
      // keeps its last value, and the earlier one is no term either, whatever
      // either holds. A key without a value replaces nothing.
      {"Tool:Bash tool:bash",
       Want().fts(R"("bash")").tool("bash").terms(Strings{"bash"}, {Kind::ToolValue})},
      {"file:— alpha FILE:% file:",
       Want().fts(R"("alpha" AND "file:")").file("%").terms(Strings{"alpha", "file:"})},
      {"project:a tool:b project:c model:x model:y agent:amp agent:—",
       Want()
           .fts(R"("b" AND "c")")
           .agent("—")
           .model("y")
           .project("c")
           .tool("b")
           .terms(Strings{"b", "c"}, {Kind::ToolValue, Kind::Value})
           .tool_words(Strings{"c"})},
      {"project:/a/B file:x.rs source:~/.codex",
       Want()
           .fts(R"("/a/B" AND "x.rs" AND "~/.codex")")
           .any(R"("/a/B" OR "x.rs" OR "~/.codex")")
           .project("/a/B")
           .file("x.rs")
           .source("~/.codex")
           .terms(Strings{"/a/B", "x.rs", "~/.codex"}, {Kind::Value, Kind::Value, Kind::Value})},
      // A key without a value, or an unknown key, is an ordinary term; only
      // the first colon splits.
      {"file:", Want().fts(R"("file:")").terms(Strings{"file:"})},
      {"foo:bar", Want().fts(R"("foo:bar")").terms(Strings{"foo:bar"})},
      {"tool:a:b", Want().fts(R"("a:b")").tool("a:b").terms(Strings{"a:b"}, {Kind::ToolValue})},
      // Quotes are removed, so a quoted word is the same string as a bare one,
      // and a query of quotes alone has no word.
      {R"("hi")", Want().fts(R"("hi")").terms(Strings{R"("hi")"})},
      {R"("")", Want().only_ignored()},
      // Operators inside an FTS5 string are plain words.
      {"NOT a OR", Want()
                       .fts(R"("NOT" AND "a" AND "OR")")
                       .any(R"("NOT" OR "a" OR "OR")")
                       .terms(Strings{"NOT", "a", "OR"})},
      // A word of separators only counts as nothing: two words ask for
      // both, and a query of such words alone for nothing.
      {"build - failed", Want().fts(R"("build" AND "failed")").terms(Strings{"build", "failed"})},
      {"...", Want().only_ignored()},
      {"o'brien", Want().fts(R"("o'brien")").terms(Strings{"o'brien"})},
      {"50%_done", Want().fts(R"("50%_done")").terms(Strings{"50%_done"})},
      // Control characters split the full-text query's word.
      {"a\001b", Want().fts(R"("a b")").terms(Strings{"a\001b"})},
      // Non-ASCII text always keeps an any-term query, even for one term.
      {"中文", Want().fts(R"("中文")").any(R"("中文")").terms(Strings{"中文"}).non_ascii()},
      {"修复 错误，", Want()
                          .fts(R"("修复" AND "错误，")")
                          .any(R"("修复" OR "错误，")")
                          .terms(Strings{"修复", "错误，"})
                          .non_ascii()},
      {"修复 ，", Want().fts(R"("修复")").any(R"("修复")").terms(Strings{"修复"}).non_ascii()},
      {"ÉCOLE", Want().fts(R"("ÉCOLE")").any(R"("ÉCOLE")").terms(Strings{"ÉCOLE"}).non_ascii()},
      // Quotes and control characters split a word as the index splits it;
      // words without a character the index keeps are no words at all.
      {"index\x1B"
       "cache \"a\"b",
       Want()
           .fts(R"("index cache" AND "a b")")
           .terms(Strings{"index\x1B"
                          "cache",
                          "\"a\"b"})
           .words(Strings{"index cache", "a b"})},
      {"🚀 deploy — «缓存»", Want()
                                .fts(R"("deploy" AND "«缓存»")")
                                .any(R"("deploy" OR "«缓存»")")
                                .terms(Strings{"deploy", "«缓存»"})
                                .words(Strings{"deploy", "缓存"})
                                .non_ascii()},
      // A word that counts as nothing is gone before any filter meets the
      // words: no tool message is asked to hold it. A value of such
      // characters stays a filter, and is no word.
      {"🚀 tool:git stat … project:/ \xCC\x81",
       Want()
           .fts(R"("git" AND "stat")")
           .project("/")
           .tool("git")
           .terms(Strings{"git", "stat"}, {Kind::ToolValue, Kind::Word})
           .tool_words(Strings{"stat"})},
      {"🚀 file:🚀", Want().file("🚀").only_ignored()},
      {"file:— tool:%", Want().file("—").tool("%")},
      {"tool:— sign",
       Want().fts(R"("sign")").tool("—").terms(Strings{"sign"}).tool_words(Strings{"sign"})},
      // A free word of a value's text stays a word: the tool's message must
      // hold it as a word, where the value's "_" stands for any character.
      {"tool:a_b a_b", Want()
                           .fts(R"("a_b")")
                           .tool("a_b")
                           .terms(Strings{"a_b", "a_b"}, {Kind::ToolValue, Kind::Word})
                           .tool_words(Strings{"a_b"})},
      // A decomposed query is composed: й, not и and a breve.
      {"\xD0\xBC\xD0\xBE\xD0\xB8\xCC\x86", Want()
                                               .fts(R"("мой")")
                                               .any(R"("мой")")
                                               .terms(Strings{"мой"})
                                               .words(Strings{"мой"})
                                               .non_ascii()},
      // Unicode white space separates tokens (ideographic space here).
      {"alpha\u3000beta", Want().fts(R"("alpha" AND "beta")").terms(Strings{"alpha", "beta"})},
  };
  for (const auto& c : cases) {
    auto got = parse_search_query(c.query);
    const auto& want = c.want.s;
    if (!c.want.words_given) got.query_words = want.query_words;
    EXPECT_EQ(got, want) << "query: " << c.query << "\n got: " << describe(got)
                         << "\nwant: " << describe(want);
  }
}

// What a global query asks of the messages of a session it found: its free
// words only; the filters chose the session.
TEST(MessageSearchWords, FreeWordsOnlyAndNothingForFilters) {
  const struct {
    const char* query;
    const char* words;
  } cases[] = {
      {"agent:codex", ""},
      {"model:gpt", ""},
      {"agent:codex model:gpt project:tamsel", ""},
      {"file:src/App.md tool:bash  retry", "retry"},
      {"project:tamsel tool:exec_command git", "git"},
      {"source:~/logs/a.jsonl fix", "fix"},
      {"  project:app model:gpt retry  ", "retry"},
      // A key without a value is a word; an unknown key is a word.
      {"file:", "file:"},
      {"project: fix model:", "project: fix model:"},
      {"foo:bar agent:amp", "foo:bar"},
      // A word without a letter or digit is no word, also one the
      // tokenizer keeps; a letter newer than any table is one.
      {"🤔 tool:git stat 👍🏽 \uE0A0", "stat"},
      {"𱍐𱍑 🤔 file:𑼄𑼅", "𱍐𱍑"},
      {"agent:claude 🚀", ""},
      // Composed, as the index holds text.
      {"agent:amp cafe\u0301", "caf\u00e9"},
      {"缓存失效 agent:codex 更新文档", "缓存失效 更新文档"},
      {"   ", ""},
      // A key in capitals is the key; a key given twice asks nothing either.
      {"AGENT:codex Model:gpt cafe", "cafe"},
      {"file:a.rs file:b.rs", ""},
      {"tool:git tool:Read stat", "stat"},
      // A quoted phrase and a leading minus are words as typed (no phrase or
      // exclusion syntax): the message search folds the marks away as the
      // index does.
      {"\"foo bar\" agent:amp", "\"foo bar\""},
      {"-draft agent:amp", "-draft"},
      // A value that is only a mark keeps its filter and adds no word.
      {"tool:\u0301 fix", "fix"},
      {"file:src/a.rs", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(message_search_words(c.query), c.words) << c.query;
  // The words the search looked for, which a result's snippet is marked by,
  // hold the filter values that are words too.
  EXPECT_EQ(search_words("agent:codex file:a.rs tool:Read fix model:gpt"), "a.rs Read fix");
  EXPECT_EQ(search_words("agent:codex model:gpt 🚀"), "");
}

TEST(FtsQueryWithJoiner, DropsOnlyPiecesThatTheTokenizerReadsAsSeparators) {
  // Ask SQLite's own tokenizer which characters make tokens, and check that
  // no character it keeps is ever dropped from a query.
  auto conn = db::SqliteConnection::open(":memory:", db::kOpenReadWrite);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->execute("CREATE VIRTUAL TABLE t USING fts5(a);"
                            "CREATE VIRTUAL TABLE v USING fts5vocab(t, 'instance');")
                  .ok());
  struct Range {
    char32_t first, last;
  };
  const Range ranges[] = {{0x21, 0x7E}, {0xA0, 0x3100}, {0xFE00, 0xFFFD}};
  auto insert = conn->prepare("INSERT INTO t(rowid, a) VALUES (?1, ?2)");
  ASSERT_TRUE(insert.ok());
  ASSERT_TRUE(conn->execute("BEGIN").ok());
  for (auto r : ranges) {
    for (char32_t c = r.first; c <= r.last; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      std::string s;
      text::append_utf8(s, c);
      ASSERT_TRUE(insert->bind_int64(1, c).ok());
      ASSERT_TRUE(insert->bind_text(2, s).ok());
      ASSERT_TRUE(insert->step().ok());
      insert->reset();
    }
  }
  ASSERT_TRUE(conn->execute("COMMIT").ok());
  auto tokens = conn->prepare("SELECT DISTINCT doc FROM v");
  ASSERT_TRUE(tokens.ok());
  std::vector<bool> is_token(0x10000, false);
  while (*tokens->step() == db::StepResult::Row) is_token[tokens->column_int64(0)] = true;

  int dropped = 0;
  for (auto r : ranges) {
    for (char32_t c = r.first; c <= r.last; ++c) {
      if ((c >= 0xD800 && c <= 0xDFFF) || c == '"' || (c >= 0x7F && c <= 0x9F) ||
          text::is_unicode_whitespace(c))
        continue;
      std::string s;
      text::append_utf8(s, c);
      bool kept = !fts_query_with_joiner(s, " AND ").empty();
      if (!kept) ++dropped;
      EXPECT_TRUE(kept || !is_token[c]) << "U+" << std::hex << static_cast<unsigned>(c);
    }
  }
  // The common separators are really dropped.
  EXPECT_GT(dropped, 1000);
  for (std::string s : {"-", "...", "—", "…", "，", "。", "、", "【】", "！", "→", "·", "«»"})
    EXPECT_EQ(fts_query_with_joiner(s, " AND "), "") << s;
  for (std::string s : {"é", "中", "²", "µ", "ア", "x-"})
    EXPECT_EQ(fts_query_with_joiner(s, " AND "), "\"" + s + "\"") << s;
}

// The output words' table keeps no word's place, where FTS5 refuses a string
// of several words: each becomes its words, all required, and the query
// finds an output holding them.
TEST(OutputWordsQuery, EachStringOfSeveralWordsRequiresThemAll) {
  struct Case {
    std::string query, expected;
  };
  const Case cases[] = {
      {"\"test_retry_policy\"", "(\"test\" AND \"retry\" AND \"policy\")"},
      {"\"go\" AND \"Café-Bar\"", "\"go\" AND (\"cafe\" AND \"bar\")"},
      {"\"foo.bar\" OR \"baz\"", "(\"foo\" AND \"bar\") OR \"baz\""},
      {"\"é\" AND \"中\"", "\"é\" AND \"中\""},
      {"\"x-\"", "\"x-\""},
  };
  auto conn = db::SqliteConnection::open(":memory:", db::kOpenReadWrite);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->execute("CREATE VIRTUAL TABLE t USING fts5(a, content = '', detail = none, "
                            "tokenize = 'unicode61 remove_diacritics 2'); INSERT INTO t(rowid, a) "
                            "VALUES (1, 'policy x go test cafe é baz 中 retry bar')")
                  .ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(output_words_query(c.query), c.expected);
    auto found = conn->prepare("SELECT count(*) FROM t WHERE t MATCH ?1");
    ASSERT_TRUE(found.ok());
    ASSERT_TRUE(found->bind_text(1, output_words_query(c.query)).ok());
    auto step = found->step();
    ASSERT_TRUE(step.ok()) << step.error().message;
    EXPECT_EQ(found->column_int64(0), 1);
  }
}

TEST(LooksLikeIdentifier, CodeShapedTermsOfFourOrMoreAsciiBytes) {
  struct Case {
    std::string term;
    bool expected;
  };
  const Case cases[] = {
      {"snake_case", true}, {"parseJson", true},  {"v2beta", true},   {"\"src/lib\"", true},
      {"(foo.rs)", true},   {"kebab-case", true}, {"--ab", true},     {"JSON2", true},
      {"1234", false},      {"abc", false},       {"naïve_x", false}, {"a_b", false},
      {"(abc)", false},     {"Hello", true},      {"HELLO", false},   {"hello", false},
      {"!!!!", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_identifier(c.term), c.expected) << c.term;
}

TEST(PushUniqueTerm, TrimsSkipsEmptyAndAsciiCaseDuplicates) {
  Strings list;
  for (std::string t : {" Foo_bar ", "foo_BAR", "", "  ", "École", "école", "FOO_BAR"})
    push_unique_term(list, t);
  // É and é differ outside ASCII, so both stay.
  EXPECT_EQ(list, (Strings{"Foo_bar", "École", "école"}));
}

// A pass runner that records every spec it was given and answers with one
// session from the pass numbered `finds_on` (1-based), or an error from the
// pass numbered `fails_on`.
struct Recorder {
  int finds_on = 0;
  int fails_on = 0;
  std::vector<SearchQuerySpec> passes;

  SearchResult operator()(const SearchQuerySpec& s) {
    passes.push_back(s);
    int n = static_cast<int>(passes.size());
    if (n == fails_on) return make_err(db::SqliteError{"database is locked"});
    std::vector<models::AgentSession> out;
    if (n == finds_on) out.emplace_back().id = "hit";
    return out;
  }
};

TEST(RunSearchPasses, LoosensStepByStepUntilSomethingIsFound) {
  struct Case {
    std::string query;
    int finds_on;
    // What each pass ran: the full-text query or "like" for the substring form.
    Strings passes;
    Strings substring_terms;  // of the last pass
    bool found;
    // The last pass wants every one of its substring terms, not any.
    bool every_term = false;
  };
  const Case cases[] = {
      {"refresh index", 0, {R"("refresh" AND "index")"}, {}, false},
      {"refresh index", 1, {R"("refresh" AND "index")"}, {}, true},
      // Plain words are not identifiers: no substring pass.
      {"alpha beta gamma",
       0,
       {R"("alpha" AND "beta" AND "gamma")", R"("alpha" OR "beta" OR "gamma")"},
       {},
       false},
      {"alpha beta gamma",
       2,
       {R"("alpha" AND "beta" AND "gamma")", R"("alpha" OR "beta" OR "gamma")"},
       {},
       true},
      // A single identifier has no any-term pass and so stops after one.
      {"parse_agent_slug", 0, {R"("parse_agent_slug")"}, {}, false},
      {"parse_agent_slug of index",
       0,
       {R"("parse_agent_slug" AND "of" AND "index")", R"("parse_agent_slug" OR "of" OR "index")",
        "like"},
       {"parse_agent_slug"},
       false},
      // Identifiers are listed once, in their first spelling.
      {"Foo_bar foo_BAR x",
       3,
       {R"("Foo_bar" AND "foo_BAR" AND "x")", R"("Foo_bar" OR "foo_BAR" OR "x")", "like"},
       {"Foo_bar"},
       true},
      // One CJK word: every word, then any word, in the substring pass are
      // the same pass, run once.
      {"中文", 2, {R"("中文")", "like"}, {"中文"}, true},
      {"中文", 0, {R"("中文")", "like"}, {"中文"}, false},
      // A CJK word found as a token is still looked for inside longer runs;
      // an ASCII query found by full text stops there.
      {"中文", 1, {R"("中文")", "like"}, {"中文"}, true},
      // After the all-words pass, the substring pass too asks for every
      // word, ASCII ones included, whether or not full text found any.
      {"中文 bug \"", 1, {R"("中文" AND "bug")", "like"}, {"中文", "bug"}, true, true},
      {"中文 搜索", 2, {R"("中文" AND "搜索")", "like"}, {"中文", "搜索"}, true, true},
      // Words cut as full text cuts them; a filter's value is found where
      // the filter matched.
      {"「中文」 搜索, \"x\"",
       0,
       {R"("「中文」" AND "搜索," AND "x")", "like", R"("「中文」" OR "搜索," OR "x")", "like"},
       {"中文", "搜索"},
       false},
      {"tool:shell 测试", 2, {R"("shell" AND "测试")", "like"}, {"测试"}, true},
      {"project:web 测试 fix",
       2,
       {R"("web" AND "测试" AND "fix")", "like"},
       {"测试", "fix"},
       true,
       true},
      // Only when neither all-words pass found anything: any word.
      {"中文 搜索",
       3,
       {R"("中文" AND "搜索")", "like", R"("中文" OR "搜索")", "like"},
       {"中文", "搜索"},
       true},
      {"parse_agent_slug of index", 1, {R"("parse_agent_slug" AND "of" AND "index")"}, {}, true},
      {"中文 搜索",
       0,
       {R"("中文" AND "搜索")", "like", R"("中文" OR "搜索")", "like"},
       {"中文", "搜索"},
       false},
      // A free word of the same text as a filter's value is a word: ignored
      // (the query asks for nothing) or still asked for.
      {"— file:—", 1, {}, {}, false},
      {"🚀 tool:🚀", 1, {}, {}, false},
      {"— file:— tool:—", 1, {}, {}, false},
      {"file:— tool:—", 1, {"like"}, {}, true},
      {"测试 project:测试", 2, {R"("测试")", "like"}, {"测试"}, true},
      // Without full-text terms the first pass already is the substring form.
      {"model:gpt-5", 0, {"like"}, {}, false},
      {"", 1, {"like"}, {}, true},
  };
  for (const auto& c : cases) {
    Recorder rec;
    rec.finds_on = c.finds_on;
    auto result = run_search_passes(parse_search_query(c.query), std::ref(rec));
    ASSERT_TRUE(result.ok()) << c.query;
    EXPECT_EQ(!result->empty(), c.found) << c.query;
    Strings ran;
    for (const auto& p : rec.passes) ran.push_back(p.fts_query.value_or("like"));
    EXPECT_EQ(ran, c.passes) << c.query;
    if (!rec.passes.empty()) {
      const auto& last_pass = rec.passes.back();
      EXPECT_EQ(c.every_term ? last_pass.required_terms : last_pass.identifier_terms,
                c.substring_terms)
          << c.query;
      EXPECT_TRUE((c.every_term ? last_pass.identifier_terms : last_pass.required_terms).empty())
          << c.query;
      // Later passes loosen only the full-text query and identifier terms.
      auto first = parse_search_query(c.query);
      auto last = rec.passes.back();
      EXPECT_EQ(last.query_text, first.query_text) << c.query;
      EXPECT_EQ(last.terms, first.terms) << c.query;
    }
  }
}

TEST(RunSearchPasses, SubstringMatchesFollowFullTextOnesOnce) {
  auto session = [](const char* id, AgentKind agent = AgentKind::Amp) {
    models::AgentSession s;
    s.id = id;
    s.agent = agent;
    return s;
  };
  for (bool like_fails : {false, true}) {
    auto result = run_search_passes(parse_search_query("缓存"), [&](const SearchQuerySpec& pass) {
      if (pass.fts_query) return SearchResult(std::vector{session("a"), session("b")});
      if (like_fails) return SearchResult(make_err(db::SqliteError{"interrupted"}));
      return SearchResult(std::vector{session("c"), session("a"), session("a", AgentKind::Codex)});
    });
    if (like_fails) {
      ASSERT_FALSE(result.ok());
      continue;
    }
    ASSERT_TRUE(result.ok());
    std::vector<std::string> ids;
    for (const auto& s : *result) ids.push_back(std::string(slug(s.agent)) + "/" + s.id);
    EXPECT_EQ(ids, (Strings{"amp/a", "amp/b", "amp/c", "codex/a"}));
  }
}

TEST(RunSearchPasses, FirstErrorEndsTheSearch) {
  for (int fails_on : {1, 2, 3}) {
    Recorder rec;
    rec.fails_on = fails_on;
    auto result = run_search_passes(parse_search_query("parse_agent_slug of index"), std::ref(rec));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "database is locked");
    EXPECT_EQ(rec.passes.size(), static_cast<std::size_t>(fails_on));
  }
}

}  // namespace
}  // namespace tamsel::persistent_index
