// The word folding checked against the index's own tokenizer: every code
// point, read by FTS5's tokenizer as it reads a document, must come out as
// the fold says.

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
  // The index's tables' tokenizer, called as FTS5 calls it for a document:
  // the tokens are those a table stores, without building and sorting an
  // index of a million of them.
  fts5_api* api = nullptr;
  {
    auto get = prepare(db.get(), "SELECT fts5(?1)");
    sqlite3_bind_pointer(get.get(), 1, &api, "fts5_api_ptr", nullptr);
    ASSERT_EQ(sqlite3_step(get.get()), SQLITE_ROW);
  }
  ASSERT_NE(api, nullptr);
  void* tokenizer_data = nullptr;
  fts5_tokenizer calls{};
  ASSERT_EQ(api->xFindTokenizer(api, "unicode61", &tokenizer_data, &calls), SQLITE_OK);
  const char* arguments[] = {"remove_diacritics", "2"};
  Fts5Tokenizer* tokenizer = nullptr;
  ASSERT_EQ(calls.xCreate(tokenizer_data, arguments, 2, &tokenizer), SQLITE_OK);
  const std::unique_ptr<Fts5Tokenizer, void (*)(Fts5Tokenizer*)> owned(tokenizer, calls.xDelete);

  // Each code point between two "a": one token "a<folded>a" unless it
  // separates the two.
  std::vector<char32_t> points;
  for (char32_t c = 1; c <= 0x10FFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF) points.push_back(c);
  constexpr std::size_t kPerDocument = 4096;
  std::vector<std::string> all_tokens;
  for (std::size_t i = 0; i < points.size(); i += kPerDocument) {
    std::string sample;
    for (std::size_t j = i; j < std::min(points.size(), i + kPerDocument); ++j)
      sample += "a" + utf8(points[j]) + "a ";
    ASSERT_EQ(calls.xTokenize(
                  tokenizer, &all_tokens, FTS5_TOKENIZE_DOCUMENT, sample.data(),
                  static_cast<int>(sample.size()),
                  [](void* context, int, const char* token, int size, int, int) {
                    static_cast<std::vector<std::string>*>(context)->emplace_back(
                        token, static_cast<std::size_t>(size));
                    return SQLITE_OK;
                  }),
              SQLITE_OK);
  }

  std::size_t at = 0;
  auto next_token = [&]() -> std::string {
    return at < all_tokens.size() ? all_tokens[at++] : std::string();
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
