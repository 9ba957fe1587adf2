#include "persistent_index/term_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/sqlite.h"

namespace tamsel::persistent_index {
namespace {

// SQLite's own answer for `text LIKE pattern`, the behaviour the matcher
// stands in for.
class SqliteLike {
 public:
  SqliteLike() : connection_(std::move(db::SqliteConnection::open(":memory:", 6)).value()) {}

  bool operator()(const std::string& pattern, const std::string& text) {
    auto statement = connection_.prepare("SELECT ?1 LIKE ?2");
    EXPECT_TRUE(statement.ok());
    statement->bind_text(1, text);
    statement->bind_text(2, pattern);
    EXPECT_EQ(*statement->step(), db::StepResult::Row);
    return statement->column_int64(0) == 1;
  }

  db::SqliteConnection& connection() { return connection_; }

 private:
  db::SqliteConnection connection_;
};

const std::vector<std::string> kTexts = {
    "",
    "a",
    "parse_agent_slug(\"Codex\")",
    "Fixed it in SRC/Login.ts",
    "aaab aab",
    "über Straße ÜBER",
    "重建索引失败 once",
    "x\xC3\xA9y",  // one two-byte character between x and y
    "ushers and hers",
};

TEST(LikeMatches, AgreesWithSqliteLike) {
  const std::vector<std::string> patterns = {
      "%",
      "",
      "%%",
      "_",
      "%_%",
      "%a%",
      "%aab%",
      "%a_b%",
      "%ab",
      "a%",
      "%parse_agent_slug%",
      "%src/login%",
      "%login.ts",
      "%x_y%",
      "%x__y%",
      "%über%",
      "%ÜBER%",
      "%straße%",
      "%STRASSE%",
      "%索引%",
      "%索_失%",
      "%a%b%",
      "%%aab%%",
      "____",
      "%_____%",
      "%hers%",
      "%she%",
      "%usher%",
  };
  SqliteLike sqlite_like;
  for (const auto& pattern : patterns)
    for (const auto& text : kTexts)
      EXPECT_EQ(like_matches(pattern, text), sqlite_like(pattern, text))
          << "'" << text << "' LIKE '" << pattern << "'";
}

TEST(TermMatcher, AnyAndAllAgreeWithOneLikePerTerm) {
  // Overlapping keys (he / she / hers / usher), wildcard terms whose key
  // occurs without the whole term, terms of wildcards only, non-ASCII terms.
  const std::vector<std::vector<std::string>> term_sets = {
      {"he", "she", "hers", "usher"},
      {"zzz", "qqq"},
      {"a_b", "aab"},
      {"src_login", "nothing_here"},
      {"parse_agent"},
      {"____"},
      {"%"},
      {"索引", "失败"},
      {"über", "ß"},
      {"x_y", "x__y"},
      {"a", "aaab aab", "b a"},
  };
  SqliteLike sqlite_like;
  for (const auto& terms : term_sets) {
    const TermMatcher matcher(terms);
    for (const auto& text : kTexts) {
      bool any = false;
      for (const auto& term : terms) any |= sqlite_like("%" + term + "%", text);
      EXPECT_EQ(matcher.any_in(text), any) << terms.front() << " in '" << text << "'";
    }
    // All terms, each in either of two texts.
    for (const auto& a : kTexts)
      for (const auto& b : kTexts) {
        bool all = true;
        for (const auto& term : terms)
          all &= sqlite_like("%" + term + "%", a) || sqlite_like("%" + term + "%", b);
        EXPECT_EQ(matcher.all_in({a, b}), all)
            << terms.front() << " in '" << a << "' / '" << b << "'";
      }
  }
  const TermMatcher none({});
  EXPECT_FALSE(none.any_in("anything"));
  EXPECT_TRUE(none.all_in({"anything"}));
}

TEST(TermMatcher, SqlFunctionsAnswerLikeTheirLikeChains) {
  SqliteLike sqlite_like;
  auto& connection = sqlite_like.connection();
  const TermMatcher identifiers({"parse_agent", "login.ts"});
  const TermMatcher tool_terms({"git", "status"});
  ASSERT_TRUE(register_any_term_function(connection, "any_term", identifiers).ok());
  ASSERT_TRUE(register_all_terms_function(connection, "all_terms", tool_terms).ok());
  struct Case {
    const char* sql;
    std::optional<std::string> result;  // absent: NULL
  };
  const Case cases[] = {
      {"SELECT any_term('fixed SRC/LOGIN.TS')", "1"},
      {"SELECT any_term('parse agent')", "1"},  // "_" is one character
      {"SELECT any_term('nothing')", "0"},
      {"SELECT any_term(NULL)", std::nullopt},
      {"SELECT all_terms('Bash', 'git status')", "1"},
      {"SELECT all_terms('git', 'status')", "1"},
      {"SELECT all_terms(NULL, 'git only')", "0"},
  };
  for (const auto& c : cases) {
    auto statement = connection.prepare(c.sql);
    ASSERT_TRUE(statement.ok()) << c.sql;
    ASSERT_EQ(*statement->step(), db::StepResult::Row) << c.sql;
    auto value = statement->column_raw_text(0);
    EXPECT_EQ(value ? std::optional<std::string>(std::string(*value)) : std::nullopt, c.result)
        << c.sql;
  }
}

// Folded, a term is found where its words stand in the text's words as the
// index reads them, a separator at its end asking for a word's edge; the
// scan folds as it goes, so the folded copy of the text is the reference.
TEST(TermMatcher, FoldedWordsAreFoundAsTheIndexReadsThem) {
  struct Case {
    std::string term, text;
    bool found;
  };
  const Case cases[] = {
      {"Ошибка", "ошибка компиляции", true},
      {"ОШИБКА", "Ошибки нет", false},
      {"CAFÉ", "un cafe creme", true},
      {"café", "CAFÉ", true},
      {"ΣΦΆΛΜΑ", "σφάλμα δίσκου", true},
      {"foo:bar", "call FOO.bar now", true},
      {"foo:bar", "foobar", false},
      {".rs", "src/main.rs", true},
      {".rs", "rust", false},
      {"rs", "rust", false},
      {"缓存", "请修复缓存失效问题", true},
      {"fix-", "fixture", false},
      {"fix-", "fix it", true},
      {"a b", "a  --  b", true},
      {"ｆｕｌｌ", "ＦＵＬＬ width", true},
      // Stored text decomposed is compared composed, as the index holds it:
      // и with a breve is й, never и before a mark.
      {"мой", "\xD0\xBC\xD0\xBE\xD0\xB8\xCC\x86 друг", true},
      {"мои", "\xD0\xBC\xD0\xBE\xD0\xB8\xCC\x86 друг", false},
      {"캐시", "\xE1\x84\x8F\xE1\x85\xA2\xE1\x84\x89\xE1\x85\xB5 만료", true},
      {"loi", "lo\xCC\x82\xCC\x83i", true},
      {"loi", "sửa lỗi", true},
  };
  for (const auto& c : cases) {
    const TermMatcher matcher({c.term}, TermMatcher::Compare::FoldedWords);
    EXPECT_EQ(matcher.any_in(c.text), c.found) << c.term << " in " << c.text;
    EXPECT_EQ(matcher.all_in({"nothing here", c.text}), c.found) << c.term << " in " << c.text;
  }
  const TermMatcher both({"Ошибка", "КЭШ"}, TermMatcher::Compare::FoldedWords);
  EXPECT_TRUE(both.all_in({"Ошибка в модуле", "очистить кэш"}));
  EXPECT_FALSE(both.all_in({"ошибка компиляции"}));
}

// A filter's value against a stored path: letters as the index folds them,
// whichever form either was written in; wildcards and punctuation as LIKE
// has them, in a value with a letter or digit.
TEST(TermMatcher, FoldedTextComparesLettersAsWordsAndTheRestExactly) {
  struct Case {
    std::string term, text;
    bool found;
  };
  const Case cases[] = {
      {"résumé", "/w/re\xCC\x81sume\xCC\x81", true},
      {"re\xCC\x81sume\xCC\x81", "/w/résumé", true},
      {"RÉSUMÉ", "/w/resume", true},
      {"/w/r_sum_", "/w/re\xCC\x81sume\xCC\x81", true},
      {"w%sumé", "/w/résumé", true},
      {"w/résumé", "/w-résumé", false},
      {"мой", "/д/\xD0\xBC\xD0\xBE\xD0\xB8\xCC\x86", true},
      {"мои", "/д/\xD0\xBC\xD0\xBE\xD0\xB8\xCC\x86", false},
      {"ΣΦΆΛΜΑ", "σφάλμα.log", true},
      {"σφαλμα", "σφάλμα.log", false},
      {"—", "deploy — rollback", true},
      {"—", "deploy - rollback", false},
      // Marks alone fold to nothing: compared as typed, both composed, so
      // only a mark left standing once composed holds them.
      {"\xCC\x81", "/w/q\xCC\x81", true},
      {"\xCC\x81", "/w/résumé", false},
      {"\xCC\x81", "/w/re\xCC\x81sume\xCC\x81", false},
      {"\xCC\x81\xCC\x88", "/w/q\xCC\x81\xCC\x88", true},
      {"\xCC\x81\xCC\x88", "/w/q\xCC\x88\xCC\x81", false},
      // So are marks beside punctuation or a wildcard, no letter under them;
      // without a letter or digit, "%" and "_" are themselves.
      {"/\xCC\x81", "/w/q\xCC\x81", false},
      {"/\xCC\x81", "/w/re\xCC\x81sume\xCC\x81", false},
      {"%\xCC\x81", "/w/q\xCC\x81", false},
      {"%\xCC\x81", "/w/%\xCC\x81", true},
      {"%\xCC\x81", "/w/résumé", false},
      {"%", "/w/résumé", false},
      {"%", "/w/50%", true},
      {"_", "/w/ab", false},
      {"_", "/w/a_b", true},
      {"%_", "/w/a_b%", false},
      {"_%", "/w/a_%b", true},
      {"a%", "/w/xa", true},
  };
  for (const auto& c : cases) {
    const TermMatcher matcher({c.term}, TermMatcher::Compare::FoldedText);
    EXPECT_EQ(matcher.any_in(c.text), c.found) << c.term << " in " << c.text;
    EXPECT_EQ(matcher.all_in({"nothing here", c.text}), c.found) << c.term << " in " << c.text;
  }
  // A term compared as typed beside folded ones: each found in its own form.
  const TermMatcher mixed({"\xCC\x81", "Q%"}, TermMatcher::Compare::FoldedText);
  EXPECT_TRUE(mixed.all_in({"/w/q\xCC\x81"}));
  EXPECT_TRUE(mixed.all_in({"q", "x\xCC\x81"}));
  EXPECT_FALSE(mixed.all_in({"/w/qé"}));
  EXPECT_FALSE(mixed.any_in("/w/é"));
}

}  // namespace
}  // namespace tamsel::persistent_index
