// The word folding checked against the index's own tokenizer: every code
// point, read by FTS5 in a scratch table, must come out as the fold says.

#include "text/word_fold.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/text.h"

namespace tamsel::text {
namespace {

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &raw, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  return Statement(raw, sqlite3_finalize);
}

std::string utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

TEST(WordFold, ReadsEveryCharacterAsTheIndexTokenizerDoes) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  Connection db(raw, sqlite3_close);
  // The index's tables' tokenizer.
  ASSERT_EQ(sqlite3_exec(db.get(),
                         "CREATE VIRTUAL TABLE t USING fts5(x, tokenize = 'unicode61 "
                         "remove_diacritics 2');"
                         "CREATE VIRTUAL TABLE v USING fts5vocab(t, 'instance');"
                         "BEGIN",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);

  // Each code point between two "a": one token "a<folded>a" unless it
  // separates the two.
  std::vector<char32_t> points;
  for (char32_t c = 1; c <= 0x10FFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF) points.push_back(c);
  constexpr std::size_t kPerRow = 4096;
  auto insert = prepare(db.get(), "INSERT INTO t(rowid, x) VALUES (?1, ?2)");
  for (std::size_t i = 0; i < points.size(); i += kPerRow) {
    std::string sample;
    for (std::size_t j = i; j < std::min(points.size(), i + kPerRow); ++j)
      sample += "a" + utf8(points[j]) + "a ";
    sqlite3_bind_int64(insert.get(), 1, static_cast<sqlite3_int64>(i / kPerRow + 1));
    sqlite3_bind_text(insert.get(), 2, sample.data(), static_cast<int>(sample.size()),
                      SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(insert.get()), SQLITE_DONE);
    sqlite3_reset(insert.get());
  }
  ASSERT_EQ(sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

  auto tokens = prepare(db.get(), "SELECT term FROM v ORDER BY doc, offset");
  auto next_token = [&]() -> std::string {
    if (sqlite3_step(tokens.get()) != SQLITE_ROW) return {};
    return reinterpret_cast<const char*>(sqlite3_column_text(tokens.get(), 0));
  };
  int mismatches = 0;
  for (char32_t c : points) {
    std::string token = next_token();
    ASSERT_FALSE(token.empty()) << "the tokenizer stopped before U+" << std::hex
                                << static_cast<std::uint32_t>(c);
    std::string indexed;  // "\n" for a separator
    if (token == "a") {
      ASSERT_EQ(next_token(), "a");
      indexed = "\n";
    } else {
      indexed = token.substr(1, token.size() - 2);
    }
    const WordCharacter read = read_word_character(c);
    const std::string folded = read.kind == WordCharacter::Separator ? "\n"
                               : read.kind == WordCharacter::Dropped ? ""
                                                                     : utf8(read.folded);
    if (folded != indexed && ++mismatches <= 20)
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c) << " folds to \"" << folded
                    << "\", the index reads \"" << indexed << "\"";
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_TRUE(next_token().empty());
}

TEST(WordFold, FoldsWordsInEveryScript) {
  struct Case {
    std::string text, folded;
  };
  const Case cases[] = {
      {"Ошибка в модуле", "ошибка в модуле"},
      {"ΣΟΦΊΑ σοφία", "σοφία σοφία"},
      {"CAFÉ CRÈME", "cafe creme"},
      {"Ёлка Їжак", "ёлка їжак"},
      {"ＡＢＣ", "ａｂｃ"},
      {"foo:bar foo.bar", "foo bar foo bar"},
      {"(缓存)，失效。", " 缓存 失效 "},
      {"e\xCC\x81t\xC3\xA9", "ete"},  // a combining accent is dropped
      {"a\xFF"
       "b",
       "a b"},  // invalid UTF-8 separates
  };
  for (const auto& c : cases) EXPECT_EQ(folded_words(c.text), c.folded) << c.text;
  EXPECT_FALSE(has_word_character("--...，"));
  EXPECT_TRUE(has_word_character("-É-"));
}

// What a typed word is: a letter or digit the tokenizer keeps. The kinds of
// character the tokenizer keeps in a word without being letters, and the
// letters newest to Unicode, which the tokenizer keeps although its tables
// do not know them.
TEST(WordFold, AWordIsALetterOrDigitTheTokenizerKeeps) {
  struct Case {
    const char* what;
    std::string text;
    bool word;
  };
  const Case cases[] = {
      {"Latin", "é", true},
      {"CJK", "缓存", true},
      {"CJK Extension H", "𱍐𱍑", true},
      {"Kawi", "𑼄𑼅", true},
      {"Arabic-Indic digit", "٣", true},
      {"Roman numeral", "Ⅻ", true},
      {"emoji the tables know", "🚀", false},
      {"emoji newer than the tables", "🤔", false},
      {"emoji with a skin tone", "👍🏽", false},
      {"skin tone alone", "🏽", false},
      {"private use", "\uE0A0", false},
      {"supplementary private use", "\U000F0000", false},
      {"combining mark alone", "\u0301", false},
      {"spacing mark alone", "\u0903", false},
      {"trade mark", "™", false},
      {"dash and ellipsis", "—…", false},
      {"a letter among symbols", "🤔x🏽", true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_letter_or_digit(c.text), c.word) << c.what;
}

}  // namespace
}  // namespace tamsel::text
